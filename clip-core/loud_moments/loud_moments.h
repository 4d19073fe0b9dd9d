#pragma once
// Loud stretches of a long soundtrack: the audio arrives as 8 kHz mono s16le,
// is reduced to one loudness level per 500 ms block, and the blocks that
// stand 6 dB above the file's median become ranked moments.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/read.h"

namespace cvt::loud_moments {

inline constexpr std::uint32_t kMuestrasPorSegundo = 8000;
inline constexpr std::uint32_t kMuestrasPorBloque = 4000;
inline constexpr std::uint64_t kMsPorBloque = 500;
inline constexpr std::size_t kMaxMomentos = 40;

struct MomentoSonoro {
    std::uint64_t desde_ms = 0;
    std::uint64_t hasta_ms = 0;
    std::uint64_t pico_ms = 0;
    float fuerza_db = 0.0f;
    bool operator==(const MomentoSonoro&) const = default;
};

// 20·log10(rms) of a block from its sum of squares; -inf for pure silence.
float nivel(double suma_cuadrados, std::uint64_t muestras);

// Turns a byte stream of s16le samples into block levels, whatever the sizes
// of the pieces it arrives in (a sample split across two pieces included).
class Niveles {
public:
    void alimentar(std::span<const std::uint8_t> bytes);
    // Closes a partial last block, if any samples are in it.
    void terminar();
    const std::vector<float>& niveles() const { return niveles_; }
    // Milliseconds covered by the complete blocks so far.
    std::uint64_t ms_analizados() const { return niveles_.size() * kMsPorBloque; }

private:
    void cerrar_bloque();

    std::vector<float> niveles_;
    double suma_ = 0.0;
    std::uint32_t cuenta_ = 0;
    std::optional<std::uint8_t> byte_suelto_;
};

// Decides when the "listening" progress goes out: once per minute of audio.
class RitmoDeAviso {
public:
    // The minute to report for this much analysed audio, or none yet.
    std::optional<std::uint64_t> tras(std::uint64_t ms_analizados);

private:
    std::uint64_t ultimo_ms_ = 0;
};

// The median of the finite levels (upper middle), or none when every block is silent.
std::optional<float> mediana(const std::vector<float>& niveles);

// Runs of consecutive blocks at or above the threshold, [first, last].
struct Tramo {
    std::size_t primero = 0, ultimo = 0;
    bool operator==(const Tramo&) const = default;
};
std::vector<Tramo> tramos_fuertes(const std::vector<float>& niveles, float umbral);
// Bridges gaps of up to five quiet blocks.
std::vector<Tramo> unir_tramos(const std::vector<Tramo>& tramos);

// The whole ranking: at most 40 moments, most forceful first.
std::vector<MomentoSonoro> momentos(const std::vector<float>& niveles);

// The progress texts.
std::string etapa_escuchando(std::uint64_t minutos);
std::string etapa_final(std::size_t momentos);

// FFmpeg's arguments (without the program).
std::vector<std::string> argumentos_ffmpeg(const std::string& path);

}  // namespace cvt::loud_moments

namespace cvt::json {

template <>
struct Record<loud_moments::MomentoSonoro> {
    static constexpr std::string_view name = "MomentoSonoro";
    static const auto& fields() {
        using R = loud_moments::MomentoSonoro;
        static const auto f = std::make_tuple(field("desde_ms", &R::desde_ms), field("hasta_ms", &R::hasta_ms),
                                              field("pico_ms", &R::pico_ms), field("fuerza_db", &R::fuerza_db));
        return f;
    }
};

}  // namespace cvt::json
