#pragma once
// What a thumbnail save checks before anything is asked of the user: the
// target, and the image text the page sends (standard Base64, optionally
// as a data URL), decoded with the editor's own fault texts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace cvt::thumbnail {

inline constexpr std::size_t kMaxBytes = 2 * 1024 * 1024;

// Decodes the image. Spaces, line feeds and carriage returns are skipped;
// a "data:<type>;base64," prefix is accepted. Errors are the user's texts:
// incomplete, badly encoded, empty, or over the 2 MiB limit.
tl::expected<std::string, std::string> decode_image(std::string_view text);

// "miniatura-{id}-{w}x{h}.jpg"
std::string proposed_name(std::string_view id, std::uint32_t width, std::uint32_t height);

std::string unknown_target_text(std::string_view id);

}  // namespace cvt::thumbnail
