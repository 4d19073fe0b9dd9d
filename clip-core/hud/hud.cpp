#include "hud/hud.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace cvt::hud {

namespace {

// Truncates toward zero, saturating at both ends (NaN gives 0).
std::uint32_t a_u32(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967296.0f) return UINT32_MAX;
    return static_cast<std::uint32_t>(v);
}

constexpr float kArriba = 0.5741f;
constexpr float kAltoFranja = 0.2131f;
constexpr float kAltoBanda = 0.0407f;
constexpr std::array<float, kRetratos> kTopes = {0.5741f, 0.6341f, 0.6896f, 0.7465f};

constexpr float kCambioVisible = 0.03f;
constexpr float kCambioClaro = 0.08f;
constexpr float kTapadoSiMasDe = 0.45f;
constexpr std::uint64_t kVentanaMs = 45000;
constexpr std::uint64_t kAntesMs = 12000;
constexpr std::uint64_t kDespuesMs = 6000;

}  // namespace

Franja franja(std::uint32_t ancho, std::uint32_t alto) {
    const float w = static_cast<float>(ancho);
    const float h = static_cast<float>(alto);
    Franja f;
    f.x = a_u32(0.0365f * w);
    f.y = a_u32(kArriba * h);
    f.w = std::max<std::uint32_t>(1, a_u32(0.0229f * w));
    f.h = std::max<std::uint32_t>(1, a_u32(kAltoFranja * h));
    return f;
}

std::array<Banda, kRetratos> bandas(std::uint32_t alto_franja) {
    const float h = static_cast<float>(alto_franja);
    std::array<Banda, kRetratos> out{};
    for (std::size_t k = 0; k < kRetratos; ++k) {
        const float top = kTopes[k];
        out[k].r0 = a_u32(((top + (-kArriba)) / kAltoFranja) * h);
        out[k].r1 = std::min(alto_franja, a_u32((((top + kAltoBanda) + (-kArriba)) / kAltoFranja) * h));
    }
    return out;
}

std::optional<std::string> tamano_invalido(std::uint32_t ancho, std::uint32_t alto) {
    if (ancho == 0 || alto == 0 || ancho > kLadoMaximo || alto > kLadoMaximo) {
        return fmt::format("El tamaño del vídeo no es válido ({}×{}): el ancho y el alto deben estar entre 1 y {} píxeles.",
                           ancho, alto, kLadoMaximo);
    }
    return std::nullopt;
}

MuestraHud medir_cuadro(std::span<const std::uint8_t> rgb, const Franja& f, const std::array<Banda, kRetratos>& b) {
    MuestraHud m;
    const std::size_t fila = std::size_t{f.w} * 3;
    for (std::size_t k = 0; k < kRetratos; ++k) {
        if (b[k].r1 <= b[k].r0) continue;
        std::uint64_t brillantes = 0, rojos = 0;
        for (std::uint32_t r = b[k].r0; r < b[k].r1; ++r) {
            const std::uint8_t* p = rgb.data() + std::size_t{r} * fila;
            for (std::uint32_t c = 0; c < f.w; ++c, p += 3) {
                const unsigned R = p[0], G = p[1], B = p[2];
                if (R >= 191 && G >= 191 && B >= 191) ++brillantes;
                if (R >= 91 && G + G / 2 < R && B + B / 2 < R) ++rojos;
            }
        }
        const std::uint64_t area = std::uint64_t{b[k].r1 - b[k].r0} * f.w;
        m.brillo[k] = static_cast<float>(brillantes) / static_cast<float>(area);
        m.rojo[k] = static_cast<float>(rojos) / static_cast<float>(area);
    }
    return m;
}

void repartir_tiempos(std::vector<MuestraHud>& muestras, std::uint64_t desde_ms, std::uint64_t hasta_ms) {
    const std::size_t n = muestras.size();
    if (n == 0) return;
    if (n == 1) {
        muestras[0].time_ms = desde_ms;
        return;
    }
    const std::uint64_t paso = (hasta_ms - desde_ms) / (n - 1);
    for (std::size_t i = 0; i < n; ++i) muestras[i].time_ms = desde_ms + i * paso;
}

std::string_view nombre(EstadoRetrato e) {
    switch (e) {
        case EstadoRetrato::legible: return "legible";
        case EstadoRetrato::quieto: return "quieto";
        case EstadoRetrato::tapado: return "tapado";
    }
    return "quieto";
}

std::vector<float> mediana_movil(std::span<const float> valores) {
    const std::size_t n = valores.size();
    std::vector<float> out(n);
    std::array<float, 5> ventana{};
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t a = i >= 2 ? i - 2 : 0;
        const std::size_t b = std::min(n, i + 3);
        const std::size_t len = b - a;
        std::copy(valores.begin() + a, valores.begin() + b, ventana.begin());
        std::sort(ventana.begin(), ventana.begin() + len);
        out[i] = ventana[len / 2];
    }
    return out;
}

std::vector<float> cambios_de_retrato(const std::vector<MuestraHud>& muestras, std::size_t retrato) {
    std::vector<float> brillo, rojo;
    brillo.reserve(muestras.size());
    rojo.reserve(muestras.size());
    for (const auto& m : muestras) {
        brillo.push_back(m.brillo[retrato]);
        rojo.push_back(m.rojo[retrato]);
    }
    const auto sb = mediana_movil(brillo);
    const auto sr = mediana_movil(rojo);
    std::vector<float> out(muestras.size(), 0.0f);
    for (std::size_t i = 1; i < out.size(); ++i) {
        out[i] = std::max(std::abs(sb[i] - sb[i - 1]), std::abs(sr[i] - sr[i - 1]));
    }
    return out;
}

std::array<EstadoRetrato, kRetratos> estados_de_retratos(const std::vector<MuestraHud>& muestras) {
    std::array<EstadoRetrato, kRetratos> out;
    out.fill(EstadoRetrato::quieto);
    if (muestras.empty()) return out;
    const float n = static_cast<float>(muestras.size());
    for (std::size_t k = 0; k < kRetratos; ++k) {
        const auto c = cambios_de_retrato(muestras, k);
        const auto j = std::count_if(c.begin(), c.end(), [](float v) { return v > kCambioVisible; });
        if (j == 0) continue;
        out[k] = static_cast<float>(j) / n > kTapadoSiMasDe ? EstadoRetrato::tapado : EstadoRetrato::legible;
    }
    return out;
}

LecturaHud leer(const std::vector<MuestraHud>& muestras, std::uint64_t hasta_ms) {
    const auto estados = estados_de_retratos(muestras);
    LecturaHud l;
    std::size_t legibles = 0, tapados = 0, quietos = 0;
    for (auto e : estados) {
        l.carriles.emplace_back(nombre(e));
        legibles += e == EstadoRetrato::legible;
        tapados += e == EstadoRetrato::tapado;
        quietos += e == EstadoRetrato::quieto;
    }
    if (legibles < 2) {
        if (tapados > 0) {
            l.aviso = fmt::format(
                "{} de los {} retratos tienen algo encima moviéndose —la cámara, una alerta— así que no se pueden "
                "leer. Mover ese elemento fuera de la esquina inferior izquierda arregla la detección.",
                tapados, kRetratos);
        } else if (quietos == kRetratos) {
            l.aviso = "Los cuatro retratos están quietos: o algo fijo los tapa, o en este tramo no hay partida.";
        } else {
            l.aviso = "No hay bastantes retratos legibles para fiarse.";
        }
        return l;
    }
    l.se_puede_leer = true;

    struct Cambio {
        std::uint64_t t;
        std::size_t retrato;
    };
    std::vector<Cambio> cambios;
    for (std::size_t k = 0; k < kRetratos; ++k) {
        if (estados[k] != EstadoRetrato::legible) continue;
        const auto c = cambios_de_retrato(muestras, k);
        for (std::size_t i = 0; i < c.size(); ++i) {
            if (c[i] > kCambioClaro) cambios.push_back({muestras[i].time_ms, k});
        }
    }
    std::stable_sort(cambios.begin(), cambios.end(), [](const Cambio& a, const Cambio& b) { return a.t < b.t; });

    std::size_t i = 0;
    while (i < cambios.size()) {
        const std::uint64_t t0 = cambios[i].t;
        std::size_t j = i;
        std::array<bool, kRetratos> visto{};
        while (j < cambios.size() && cambios[j].t <= t0 + kVentanaMs) visto[cambios[j++].retrato] = true;
        const auto distintos = static_cast<std::uint64_t>(std::count(visto.begin(), visto.end(), true));
        if (distintos >= 2) {
            l.sucesos.push_back({t0 >= kAntesMs ? t0 - kAntesMs : 0, std::min(cambios[j - 1].t + kDespuesMs, hasta_ms),
                                 distintos});
            i = j;
        } else {
            ++i;
        }
    }
    std::stable_sort(l.sucesos.begin(), l.sucesos.end(),
                     [](const SucesoHud& a, const SucesoHud& b) { return a.carriles > b.carriles; });
    return l;
}

std::string segundos(std::uint64_t ms) { return fmt::format("{}.{:03}", ms / 1000, ms % 1000); }

std::vector<std::string> argumentos_ffmpeg(const std::string& path, std::uint64_t desde_ms, std::uint64_t hasta_ms,
                                           const Franja& f) {
    return {"-v",  "error",         "-skip_frame", "nokey", "-ss", segundos(desde_ms), "-to",
            segundos(hasta_ms), "-i", path, "-vf",
            fmt::format("crop={}:{}:{}:{},format=rgb24", f.w, f.h, f.x, f.y),
            "-fps_mode", "passthrough", "-f", "rawvideo", "-"};
}

}  // namespace cvt::hud
