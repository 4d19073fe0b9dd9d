#include "mp4/container.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

namespace cvt::mp4 {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return b > kMax - a ? kMax : a + b; }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) { return a != 0 && b > kMax / a ? kMax : a * b; }

std::uint64_t be(const unsigned char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

bool leer_be(Fuente& f, std::uint64_t offset, std::size_t n, std::uint64_t& out) {
    std::array<unsigned char, 8> b{};
    if (!f.leer(offset, std::span(b.data(), n))) return false;
    out = be(b.data(), n);
    return true;
}

std::uint64_t duracion_de_mvhd(Fuente& f, const CajaMp4& mvhd) {
    const std::uint64_t cuerpo = sat_add(mvhd.offset, mvhd.header);
    std::uint64_t version = 0;
    if (!leer_be(f, cuerpo, 1, version)) return 0;
    // Version byte, three flag bytes, then the creation and modification
    // times: 8 bytes each in version 1, 4 bytes each otherwise.
    const bool largo = version == 1;
    const std::uint64_t escala_en = sat_add(cuerpo, largo ? 20 : 12);
    std::uint64_t escala = 0;
    std::uint64_t duracion = 0;
    if (!leer_be(f, escala_en, 4, escala)) return 0;
    if (!leer_be(f, sat_add(escala_en, 4), largo ? 8 : 4, duracion)) return 0;
    if (escala == 0) return 0;
    return sat_mul(duracion, 1000) / escala;
}

bool nombre_mp4(const std::filesystem::path& nombre) {
    std::string ext = nombre.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".mp4" || ext == ".m4v" || ext == ".mov";
}

}  // namespace

bool FuenteMemoria::leer(std::uint64_t offset, std::span<unsigned char> out) {
    if (offset > bytes_.size() || bytes_.size() - offset < out.size()) return false;
    std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return true;
}

FuenteArchivo::FuenteArchivo(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

FuenteArchivo::~FuenteArchivo() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::uint64_t> FuenteArchivo::largo() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool FuenteArchivo::leer(std::uint64_t offset, std::span<unsigned char> out) {
    if (fd_ < 0 || offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
    std::size_t hecho = 0;
    while (hecho < out.size()) {
        const ssize_t n = ::pread(fd_, out.data() + hecho, out.size() - hecho, static_cast<off_t>(offset + hecho));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        hecho += static_cast<std::size_t>(n);
    }
    return true;
}

std::vector<CajaMp4> leer_cajas(Fuente& f, std::uint64_t inicio, std::uint64_t fin) {
    std::vector<CajaMp4> cajas;
    std::uint64_t pos = inicio;
    while (cajas.size() < kMaxCajas && pos < fin && fin - pos >= 8) {
        std::array<unsigned char, 8> h{};
        if (!f.leer(pos, h)) break;
        CajaMp4 c;
        c.offset = pos;
        c.size = be(h.data(), 4);
        std::memcpy(c.kind.data(), h.data() + 4, 4);
        if (c.size == 1) {
            if (!leer_be(f, sat_add(pos, 8), 8, c.size)) break;
            c.header = 16;
        }
        // Size 0 ("to the end of the file") ends the list like any size too
        // small to hold its own header.
        if (c.size < 8) break;
        cajas.push_back(c);
        pos = sat_add(pos, c.size);
    }
    return cajas;
}

EnvoltorioMp4 examinar_envoltorio(Fuente& f, std::uint64_t largo) {
    EnvoltorioMp4 e;
    const auto arriba = leer_cajas(f, 0, largo);
    auto moov = std::find_if(arriba.begin(), arriba.end(), [](const CajaMp4& c) { return c.es("moov"); });
    if (moov == arriba.end()) return e;
    e.tiene_moov = true;
    const auto hijos = leer_cajas(f, sat_add(moov->offset, moov->header), sat_add(moov->offset, moov->size));
    e.fragmentado = std::any_of(hijos.begin(), hijos.end(), [](const CajaMp4& c) { return c.es("mvex"); });
    auto mvhd = std::find_if(hijos.begin(), hijos.end(), [](const CajaMp4& c) { return c.es("mvhd"); });
    if (mvhd != hijos.end()) e.duracion_ms = duracion_de_mvhd(f, *mvhd);
    return e;
}

EnvoltorioMp4 examinar_envoltorio(const std::filesystem::path& path) {
    FuenteArchivo f(path);
    return examinar_envoltorio(f, f.largo().value_or(0));
}

bool reproducible(const EnvoltorioMp4& e) { return e.tiene_moov && !(e.fragmentado && e.duracion_ms == 0); }

bool es_iso_bmff(Fuente& f, std::uint64_t largo, const std::filesystem::path& nombre) {
    if (nombre_mp4(nombre)) return true;
    const auto primera = leer_cajas(f, 0, std::min<std::uint64_t>(largo, 16));
    return !primera.empty() && primera.front().es("ftyp");
}

std::uint64_t bytes_necesarios(std::uint64_t bytes) { return sat_mul(bytes, 2); }

std::uint64_t segundos_de_arreglo(std::uint64_t necesarios) {
    return std::max<std::uint64_t>(1, necesarios / (80ull * 1024 * 1024));
}

RevisionMp4 revisar(Fuente& f, std::uint64_t largo, const std::filesystem::path& nombre) {
    RevisionMp4 r;
    r.bytes = largo;
    r.bytes_necesarios = bytes_necesarios(largo);
    r.segundos = segundos_de_arreglo(r.bytes_necesarios);
    if (!es_iso_bmff(f, largo, nombre)) {
        // Another container: the player's own business, and a repair would
        // have to put MP4 content under its name.
        r.reproducible = true;
        return r;
    }
    const EnvoltorioMp4 e = examinar_envoltorio(f, largo);
    if (!e.tiene_moov) {
        r.motivo = kMotivoSinCabecera;
    } else if (!reproducible(e)) {
        r.motivo = kMotivoFragmentadoSinDuracion;
    } else {
        r.reproducible = true;
    }
    return r;
}

RevisionMp4 revision_ilegible() {
    RevisionMp4 r;
    r.motivo = kMotivoSinCabecera;
    r.segundos = segundos_de_arreglo(0);
    return r;
}

EsperaApertura espera_al_abrir(std::uint64_t duracion_ms) {
    if (duracion_ms < 7'200'000) return {};
    const double s = std::ceil(static_cast<double>(duracion_ms) / 3'600'000.0 * 70.0);
    // 2^64 as a double: anything at or above it does not fit.
    const std::uint64_t segundos = s >= 18446744073709551616.0 ? kMax : static_cast<std::uint64_t>(s);
    return {true, std::max<std::uint64_t>(1, segundos)};
}

std::filesystem::path ruta_rehecha(const std::filesystem::path& fuente, unsigned intento) {
    std::filesystem::path p = fuente;
    p.replace_extension(intento == 0 ? std::string("rehecho.mp4") : "rehecho-" + std::to_string(intento) + ".mp4");
    return p;
}

std::optional<std::uint64_t> total_size_de_linea(std::string_view linea) {
    constexpr std::string_view kClave = "total_size=";
    if (linea.substr(0, kClave.size()) != kClave) return std::nullopt;
    std::string_view v = linea.substr(kClave.size());
    constexpr std::string_view kBlanco = " \t\r\n\f\v";
    const auto a = v.find_first_not_of(kBlanco);
    if (a == std::string_view::npos) return std::nullopt;
    v = v.substr(a, v.find_last_not_of(kBlanco) - a + 1);
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (n > (kMax - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

double porcentaje_de_arreglo(std::uint64_t escritos, std::uint64_t total) {
    if (total == 0) return 0.0;
    return std::min(99.0, static_cast<double>(escritos) / static_cast<double>(total) * 100.0);
}

}  // namespace cvt::mp4
