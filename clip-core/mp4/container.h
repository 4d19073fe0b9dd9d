#pragma once
// The MP4 wrapper check: a small reader of ISO base media file boxes that
// looks only at headers (a handful of positioned reads, never media data),
// the playability verdict, and the numbers the repair and the opening flow
// show to the user.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/read.h"

namespace cvt::mp4 {

// Positioned reads over a file or a buffer.
class Fuente {
public:
    virtual ~Fuente() = default;
    // True only when all of `out` was filled from `offset` on.
    virtual bool leer(std::uint64_t offset, std::span<unsigned char> out) = 0;
};

class FuenteMemoria final : public Fuente {
public:
    explicit FuenteMemoria(std::string_view bytes) : bytes_(bytes) {}
    bool leer(std::uint64_t offset, std::span<unsigned char> out) override;

private:
    std::string_view bytes_;
};

// A file opened read-only; `abierta()` is false when it could not be opened.
class FuenteArchivo final : public Fuente {
public:
    explicit FuenteArchivo(const std::filesystem::path& path);
    ~FuenteArchivo() override;
    FuenteArchivo(const FuenteArchivo&) = delete;
    FuenteArchivo& operator=(const FuenteArchivo&) = delete;

    bool abierta() const { return fd_ >= 0; }
    // The file's length, or none when it cannot be read or is not a regular file.
    std::optional<std::uint64_t> largo() const;
    bool leer(std::uint64_t offset, std::span<unsigned char> out) override;

private:
    int fd_ = -1;
};

struct CajaMp4 {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;  // header included
    std::array<char, 4> kind{};
    std::uint64_t header = 8;  // 16 with the 64-bit size
    bool es(std::string_view k) const { return k.size() == 4 && std::string_view(kind.data(), 4) == k; }
};

inline constexpr std::size_t kMaxCajas = 64;

// The boxes from `inicio` up to `fin`, in file order, at most 64. A failed
// read or an impossible size ends the list; it never fails.
std::vector<CajaMp4> leer_cajas(Fuente& f, std::uint64_t inicio, std::uint64_t fin);

struct EnvoltorioMp4 {
    std::uint64_t duracion_ms = 0;
    bool fragmentado = false;
    bool tiene_moov = false;
    bool operator==(const EnvoltorioMp4&) const = default;
};

EnvoltorioMp4 examinar_envoltorio(Fuente& f, std::uint64_t largo);
// A file that cannot be opened gives {0, false, false}.
EnvoltorioMp4 examinar_envoltorio(const std::filesystem::path& path);

// A header is there, and a fragmented file also declares its duration.
bool reproducible(const EnvoltorioMp4& e);

// Only ISO base media files carry the boxes this check reads: the first box
// is "ftyp", or the name says mp4/m4v/mov (any case). Matroska and WebM are
// not judged by it.
bool es_iso_bmff(Fuente& f, std::uint64_t largo, const std::filesystem::path& nombre);

inline constexpr std::string_view kMotivoSinCabecera =
    "No se encuentra la cabecera del vídeo. Puede que la descarga quedara a medias.";
inline constexpr std::string_view kMotivoFragmentadoSinDuracion =
    "Este vídeo se descargó en fragmentos y su cabecera dice que dura cero, así que el reproductor no lo "
    "abre. Hay que rehacer el envoltorio; no se recodifica nada y no se pierde calidad.";

struct RevisionMp4 {
    bool reproducible = false;
    std::string motivo;
    std::uint64_t bytes = 0;
    std::uint64_t bytes_necesarios = 0;
    std::uint64_t segundos = 0;
    bool operator==(const RevisionMp4&) const = default;
};

// Free space a repair needs: the copy beside the original.
std::uint64_t bytes_necesarios(std::uint64_t bytes);
// A repair copies at about 80 MiB per second; at least one second.
std::uint64_t segundos_de_arreglo(std::uint64_t bytes_necesarios);

// The verdict on an opened file of `largo` bytes named `nombre`.
RevisionMp4 revisar(Fuente& f, std::uint64_t largo, const std::filesystem::path& nombre);
// The verdict on a file that cannot be opened or measured.
RevisionMp4 revision_ilegible();

struct EsperaApertura {
    bool avisar = false;
    std::uint64_t segundos = 0;
    bool operator==(const EsperaApertura&) const = default;
};

// Opening two hours or more keeps the window busy about 70 s per hour.
EsperaApertura espera_al_abrir(std::uint64_t duracion_ms);

// Where the repaired copy is written: the extension replaced by
// "rehecho.mp4"; attempt n > 0 gives "rehecho-n.mp4" so an existing file is
// never taken over.
std::filesystem::path ruta_rehecha(const std::filesystem::path& fuente, unsigned intento = 0);

// The bytes written so far from one line of FFmpeg's -progress output
// ("total_size=N"), or none for any other line or a value that is not a
// plain unsigned number.
std::optional<std::uint64_t> total_size_de_linea(std::string_view linea);
// Share written of a source of `total` bytes, never above 99 (0 when total is 0).
double porcentaje_de_arreglo(std::uint64_t escritos, std::uint64_t total);

}  // namespace cvt::mp4

namespace cvt::json {

template <>
struct Record<mp4::RevisionMp4> {
    static constexpr std::string_view name = "RevisionMp4";
    static const auto& fields() {
        using R = mp4::RevisionMp4;
        static const auto f = std::make_tuple(field("reproducible", &R::reproducible), field("motivo", &R::motivo),
                                              field("bytes", &R::bytes),
                                              field("bytes_necesarios", &R::bytes_necesarios),
                                              field("segundos", &R::segundos));
        return f;
    }
};

template <>
struct Record<mp4::EsperaApertura> {
    static constexpr std::string_view name = "EsperaApertura";
    static const auto& fields() {
        using R = mp4::EsperaApertura;
        static const auto f = std::make_tuple(field("avisar", &R::avisar), field("segundos", &R::segundos));
        return f;
    }
};

}  // namespace cvt::json
