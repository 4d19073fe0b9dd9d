#include "thumbnail/thumbnail.h"

#include <array>

#include <fmt/format.h>

namespace cvt::thumbnail {

namespace {

constexpr std::string_view kIncompleta = "La imagen llegó incompleta.";
constexpr std::string_view kMalCodificada = "La imagen llegó mal codificada.";
constexpr std::string_view kVacia = "La miniatura llegó vacía.";

constexpr std::array<std::int8_t, 256> tabla() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    constexpr std::string_view abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < abc.size(); ++i) t[static_cast<unsigned char>(abc[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr auto kTabla = tabla();

// The Base64 text of a data URL, or the text itself when it is not one.
tl::expected<std::string_view, std::string> cuerpo_base64(std::string_view texto) {
    constexpr std::string_view kData = "data:";
    const auto inicio = texto.find_first_not_of(" \r\n");
    if (inicio == std::string_view::npos || texto.substr(inicio, kData.size()) != kData) return texto;
    const auto coma = texto.find(',', inicio);
    constexpr std::string_view kMarca = ";base64";
    if (coma == std::string_view::npos || coma - inicio < kMarca.size() ||
        texto.substr(coma - kMarca.size(), kMarca.size()) != kMarca) {
        return tl::unexpected(std::string(kMalCodificada));
    }
    return texto.substr(coma + 1);
}

}  // namespace

tl::expected<std::string, std::string> decodificar_imagen(std::string_view texto) {
    auto cuerpo = cuerpo_base64(texto);
    if (!cuerpo) return tl::unexpected(cuerpo.error());

    std::string limpio;
    limpio.reserve(cuerpo->size());
    for (char c : *cuerpo) {
        if (c != ' ' && c != '\n' && c != '\r') limpio.push_back(c);
    }
    if (limpio.size() % 4 != 0) return tl::unexpected(std::string(kIncompleta));

    std::string bytes;
    bytes.reserve(limpio.size() / 4 * 3);
    for (std::size_t g = 0; g < limpio.size(); g += 4) {
        std::array<std::uint32_t, 4> v{};
        int relleno = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = limpio[g + static_cast<std::size_t>(i)];
            if (c == '=') {
                if (i < 2) return tl::unexpected(std::string(kMalCodificada));
                ++relleno;
                continue;
            }
            // A character after "=" inside its group.
            if (relleno > 0) return tl::unexpected(std::string(kMalCodificada));
            const std::int8_t d = kTabla[static_cast<unsigned char>(c)];
            if (d < 0) return tl::unexpected(std::string(kMalCodificada));
            v[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(d);
        }
        const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        bytes.push_back(static_cast<char>((n >> 16) & 0xFF));
        if (relleno < 2) bytes.push_back(static_cast<char>((n >> 8) & 0xFF));
        if (relleno < 1) bytes.push_back(static_cast<char>(n & 0xFF));
    }

    if (bytes.empty()) return tl::unexpected(std::string(kVacia));
    if (bytes.size() > kTopeBytes) {
        return tl::unexpected(fmt::format(
            "La miniatura pesa {:.1f} MB y el tope son {} MB. Baja la calidad o simplifica lo que se ve.",
            static_cast<double>(bytes.size()) / 1048576.0, kTopeBytes / (1024 * 1024)));
    }
    return bytes;
}

std::string nombre_propuesto(std::string_view id, std::uint32_t width, std::uint32_t height) {
    return fmt::format("miniatura-{}-{}x{}.jpg", id, width, height);
}

std::string texto_destino_desconocido(std::string_view id) {
    return fmt::format("Destino de miniatura desconocido: {}", id);
}

}  // namespace cvt::thumbnail
