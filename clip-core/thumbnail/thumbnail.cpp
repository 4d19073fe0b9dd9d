/*
 * Turns the page's image text into bytes and builds the file name and the sentences that go with
 * it. decode_image works in stages, each relying on the one before: the data URL prefix comes off,
 * blanks are dropped, the length must be a multiple of four, then each group of four characters
 * becomes one to three bytes. Emptiness and the size limit are judged last, on the decoded bytes.
 * A failure at any stage returns a Spanish sentence for the user instead of a partial image.
 */
#include "thumbnail/thumbnail.h"

#include <array>

#include <fmt/format.h>

namespace cvt::thumbnail {

namespace {

constexpr std::string_view kIncompleteText = "La imagen llegó incompleta.";
constexpr std::string_view kBadlyEncodedText = "La imagen llegó mal codificada.";
constexpr std::string_view kEmptyText = "La miniatura llegó vacía.";

// Maps a byte to its six-bit value, or to -1 outside the alphabet. With 256 entries any unsigned
// char can index it unchecked. "=" also maps to -1, so decode_image must handle it before the
// lookup.
constexpr std::array<std::int8_t, 256> decode_table() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    constexpr std::string_view abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < abc.size(); ++i) t[static_cast<unsigned char>(abc[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr auto kDecodeTable = decode_table();

// The Base64 text of a data URL, or the text itself when it is not one.
tl::expected<std::string_view, std::string> base64_body(std::string_view text) {
    constexpr std::string_view kData = "data:";
    const auto start = text.find_first_not_of(" \r\n");
    // The npos test has to come first, since substr throws when its start lies past the end.
    // Leading blanks are skipped only to recognise the prefix.
    if (start == std::string_view::npos || text.substr(start, kData.size()) != kData) return text;
    const auto comma = text.find(',', start);
    constexpr std::string_view kMarker = ";base64";
    // The marker must end right before the first comma. Comparing lengths first keeps the
    // subtraction below from wrapping around when the comma comes early.
    if (comma == std::string_view::npos || comma - start < kMarker.size() ||
        text.substr(comma - kMarker.size(), kMarker.size()) != kMarker) {
        return tl::unexpected(std::string(kBadlyEncodedText));
    }
    return text.substr(comma + 1);
}

}  // namespace

tl::expected<std::string, std::string> decode_image(std::string_view text) {
    auto body = base64_body(text);
    if (!body) return tl::unexpected(body.error());

    std::string clean;
    clean.reserve(body->size());
    for (char c : *body) {
        if (c != ' ' && c != '\n' && c != '\r') clean.push_back(c);
    }
    // Empty text passes, 0 being a multiple of four, and is reported after the loop. From here on
    // a group's four characters can be read without a bounds check.
    if (clean.size() % 4 != 0) return tl::unexpected(std::string(kIncompleteText));

    std::string bytes;
    bytes.reserve(clean.size() / 4 * 3);
    for (std::size_t g = 0; g < clean.size(); g += 4) {
        std::array<std::uint32_t, 4> v{};
        int padding = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = clean[g + static_cast<std::size_t>(i)];
            if (c == '=') {
                if (i < 2) return tl::unexpected(std::string(kBadlyEncodedText));
                ++padding;
                continue;
            }
            // A character after "=" inside its group.
            if (padding > 0) return tl::unexpected(std::string(kBadlyEncodedText));
            const std::int8_t d = kDecodeTable[static_cast<unsigned char>(c)];
            if (d < 0) return tl::unexpected(std::string(kBadlyEncodedText));
            v[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(d);
        }
        // The first character holds the highest bits: "TWFu" gives 19, 22, 5 and 46, so n is
        // 0x4D616E, the bytes "Man". A padded place stays 0 and its byte is not written: "TQ=="
        // gives only "M".
        const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        bytes.push_back(static_cast<char>((n >> 16) & 0xFF));
        if (padding < 2) bytes.push_back(static_cast<char>((n >> 8) & 0xFF));
        if (padding < 1) bytes.push_back(static_cast<char>(n & 0xFF));
    }

    if (bytes.empty()) return tl::unexpected(std::string(kEmptyText));
    // Exactly kMaxBytes still passes. The sentence counts in units of 1048576 bytes, so 2621440
    // bytes read as 2.5 MB.
    if (bytes.size() > kMaxBytes) {
        return tl::unexpected(
            fmt::format("La miniatura pesa {:.1f} MB y el tope son {} MB. Baja la calidad o simplifica lo que se ve.",
                        static_cast<double>(bytes.size()) / 1048576.0, kMaxBytes / (1024 * 1024)));
    }
    return bytes;
}

std::string proposed_name(std::string_view id, std::uint32_t width, std::uint32_t height) {
    return fmt::format("miniatura-{}-{}x{}.jpg", id, width, height);
}

std::string unknown_target_text(std::string_view id) { return fmt::format("Destino de miniatura desconocido: {}", id); }

}  // namespace cvt::thumbnail
