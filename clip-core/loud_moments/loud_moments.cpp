#include "loud_moments/loud_moments.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cvt::loud_moments {

namespace {
constexpr float kSobreMediana = 6.0f;
constexpr std::size_t kPuente = 6;  // a run joins when it starts at most this many blocks after the last
constexpr std::uint64_t kMinimoMs = 1500;
constexpr std::uint64_t kAntesMs = 8000;
constexpr std::uint64_t kDespuesMs = 4000;
constexpr std::uint64_t kVentanaMaxMs = 60000;
constexpr std::uint64_t kAntesDelPicoMs = 30000;
constexpr std::uint64_t kAvisoCadaMs = 60000;
}  // namespace

float nivel(double suma_cuadrados, std::uint64_t muestras) {
    const double media = suma_cuadrados / static_cast<double>(muestras);
    if (media == 0.0) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(20.0 * std::log10(std::sqrt(media)));
}

void Niveles::cerrar_bloque() {
    niveles_.push_back(nivel(suma_, cuenta_));
    suma_ = 0.0;
    cuenta_ = 0;
}

void Niveles::alimentar(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    auto sumar = [this](std::uint8_t lo, std::uint8_t hi) {
        const auto s = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
        const double x = static_cast<double>(s) / 32768.0;
        suma_ += x * x;
        if (++cuenta_ == kMuestrasPorBloque) cerrar_bloque();
    };
    if (byte_suelto_ && !bytes.empty()) {
        sumar(*byte_suelto_, bytes[0]);
        byte_suelto_.reset();
        i = 1;
    }
    for (; i + 1 < bytes.size(); i += 2) sumar(bytes[i], bytes[i + 1]);
    if (i < bytes.size()) byte_suelto_ = bytes[i];
}

void Niveles::terminar() {
    if (cuenta_ > 0) cerrar_bloque();
}

std::optional<std::uint64_t> RitmoDeAviso::tras(std::uint64_t ms) {
    if (ms < ultimo_ms_ + kAvisoCadaMs) return std::nullopt;
    ultimo_ms_ = ms;
    return ms / 60000;
}

std::optional<float> mediana(const std::vector<float>& niveles) {
    std::vector<float> finitos;
    finitos.reserve(niveles.size());
    for (float v : niveles) {
        if (std::isfinite(v)) finitos.push_back(v);
    }
    if (finitos.empty()) return std::nullopt;
    const auto mid = finitos.begin() + static_cast<std::ptrdiff_t>(finitos.size() / 2);
    std::nth_element(finitos.begin(), mid, finitos.end());
    return *mid;
}

std::vector<Tramo> tramos_fuertes(const std::vector<float>& niveles, float umbral) {
    std::vector<Tramo> out;
    bool dentro = false;
    for (std::size_t i = 0; i < niveles.size(); ++i) {
        const bool fuerte = std::isfinite(niveles[i]) && niveles[i] >= umbral;
        if (fuerte && !dentro) out.push_back({i, i});
        if (fuerte) out.back().ultimo = i;
        dentro = fuerte;
    }
    return out;
}

std::vector<Tramo> unir_tramos(const std::vector<Tramo>& tramos) {
    std::vector<Tramo> out;
    for (const auto& t : tramos) {
        if (!out.empty() && t.primero <= out.back().ultimo + kPuente) {
            out.back().ultimo = t.ultimo;
        } else {
            out.push_back(t);
        }
    }
    return out;
}

std::vector<MomentoSonoro> momentos(const std::vector<float>& niveles) {
    const auto med = mediana(niveles);
    if (!med) return {};
    const float umbral = *med + kSobreMediana;
    const std::uint64_t total_ms = niveles.size() * kMsPorBloque;

    std::vector<MomentoSonoro> out;
    for (const auto& t : unir_tramos(tramos_fuertes(niveles, umbral))) {
        std::size_t pico = t.primero;
        float mejor = -std::numeric_limits<float>::infinity();
        for (std::size_t i = t.primero; i <= t.ultimo; ++i) {
            if (std::isfinite(niveles[i]) && niveles[i] > mejor) {
                mejor = niveles[i];
                pico = i;
            }
        }
        const std::uint64_t inicio = t.primero * kMsPorBloque;
        const std::uint64_t fin = (t.ultimo + 1) * kMsPorBloque;
        if (fin - inicio < kMinimoMs) continue;
        std::uint64_t desde = inicio >= kAntesMs ? inicio - kAntesMs : 0;
        std::uint64_t hasta = std::min(fin + kDespuesMs, total_ms);
        const std::uint64_t pico_ms = pico * kMsPorBloque;
        if (hasta - desde > kVentanaMaxMs) {
            desde = std::max(desde, pico_ms >= kAntesDelPicoMs ? pico_ms - kAntesDelPicoMs : 0);
            hasta = std::min(desde + kVentanaMaxMs, total_ms);
        }
        if (hasta <= desde) continue;
        out.push_back({desde, hasta, pico_ms, niveles[pico] - *med});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const MomentoSonoro& a, const MomentoSonoro& b) { return a.fuerza_db > b.fuerza_db; });
    if (out.size() > kMaxMomentos) out.resize(kMaxMomentos);
    return out;
}

std::string etapa_escuchando(std::uint64_t minutos) { return "Escuchando · " + std::to_string(minutos) + " min"; }
std::string etapa_final(std::size_t momentos) { return std::to_string(momentos) + " momentos"; }

std::vector<std::string> argumentos_ffmpeg(const std::string& path) {
    // Without "-flush_packets 0" FFmpeg flushes every few hundred bytes into a
    // pipe, which costs more than the decoding of a long broadcast.
    return {"-v",  "error", "-i", path, "-vn", "-ac", "1", "-ar", std::to_string(kMuestrasPorSegundo),
            "-flush_packets", "0", "-f", "s16le", "-"};
}

}  // namespace cvt::loud_moments
