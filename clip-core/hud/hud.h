#pragma once
// Reading the survivors' portrait column at the lower left of a Dead by
// Daylight broadcast: where to crop, how to measure each portrait band, and
// how the frame-to-frame changes become verdicts and moments.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/read.h"

namespace cvt::hud {

inline constexpr std::size_t kRetratos = 4;

// Frame sizes beyond this are no real video; the strip of a larger one could
// not be held in memory safely.
inline constexpr std::uint32_t kLadoMaximo = 16384;

// The thin strip over the portraits, in frame pixels.
struct Franja {
    std::uint32_t x = 0, y = 0, w = 1, h = 1;
    bool operator==(const Franja&) const = default;
    std::size_t bytes_por_cuadro() const { return std::size_t{w} * h * 3; }
};
Franja franja(std::uint32_t ancho, std::uint32_t alto);

// Rows [r0, r1) of the strip that one portrait covers.
struct Banda {
    std::uint32_t r0 = 0, r1 = 0;
    bool operator==(const Banda&) const = default;
};
std::array<Banda, kRetratos> bandas(std::uint32_t alto_franja);

// The "ancho"/"alto" check of the command: none when usable.
std::optional<std::string> tamano_invalido(std::uint32_t ancho, std::uint32_t alto);

struct MuestraHud {
    std::array<float, kRetratos> brillo{};  // share of bright pixels per band
    std::array<float, kRetratos> rojo{};    // share of red pixels per band
    std::uint64_t time_ms = 0;
};

// One RGB24 frame of the strip (w * h * 3 bytes, rows top to bottom).
MuestraHud medir_cuadro(std::span<const std::uint8_t> rgb, const Franja& f, const std::array<Banda, kRetratos>& b);

// The decoder's timestamps of key frames are not trusted: the samples are
// spread evenly over the requested range instead.
void repartir_tiempos(std::vector<MuestraHud>& muestras, std::uint64_t desde_ms, std::uint64_t hasta_ms);

enum class EstadoRetrato { legible, quieto, tapado };
std::string_view nombre(EstadoRetrato e);

std::vector<float> mediana_movil(std::span<const float> valores);
std::vector<float> cambios_de_retrato(const std::vector<MuestraHud>& muestras, std::size_t retrato);
std::array<EstadoRetrato, kRetratos> estados_de_retratos(const std::vector<MuestraHud>& muestras);

struct SucesoHud {
    std::uint64_t desde_ms = 0;
    std::uint64_t hasta_ms = 0;
    std::uint64_t carriles = 0;
    bool operator==(const SucesoHud&) const = default;
};

struct LecturaHud {
    std::vector<std::string> carriles;
    bool se_puede_leer = false;
    std::string aviso;
    std::vector<SucesoHud> sucesos;
};

// The whole verdict from samples whose times are already set.
LecturaHud leer(const std::vector<MuestraHud>& muestras, std::uint64_t hasta_ms);

// Milliseconds as FFmpeg seconds with three decimals: 1500 gives "1.500".
std::string segundos(std::uint64_t ms);

// FFmpeg's arguments (without the program): key frames of the range only,
// cropped to the strip, raw RGB24 on standard output.
std::vector<std::string> argumentos_ffmpeg(const std::string& path, std::uint64_t desde_ms, std::uint64_t hasta_ms,
                                           const Franja& f);

}  // namespace cvt::hud

namespace cvt::json {

template <>
struct Record<hud::SucesoHud> {
    static constexpr std::string_view name = "SucesoHud";
    static const auto& fields() {
        using R = hud::SucesoHud;
        static const auto f = std::make_tuple(field("desde_ms", &R::desde_ms), field("hasta_ms", &R::hasta_ms),
                                              field("carriles", &R::carriles));
        return f;
    }
};

template <>
struct Record<hud::LecturaHud> {
    static constexpr std::string_view name = "LecturaHud";
    static const auto& fields() {
        using R = hud::LecturaHud;
        static const auto f =
            std::make_tuple(field("carriles", &R::carriles), field("se_puede_leer", &R::se_puede_leer),
                            field("aviso", &R::aviso), field("sucesos", &R::sucesos));
        return f;
    }
};

}  // namespace cvt::json
