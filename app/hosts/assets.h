#pragma once
// The front end carried inside the executable: each file of ui/ compressed
// with Brotli, keyed by its path ("/index.html", "/main.js", ...).

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace cvt::app::assets {

struct Asset {
    std::string_view path;
    std::string_view mime;
    std::span<const unsigned char> brotli;
};

// The whole table (generated at build time).
std::span<const Asset> table();
// The entry at exactly this path, or null.
const Asset* find(std::string_view path);
// The file's bytes, or nothing when the stored data does not decompress.
std::optional<std::string> decompress(const Asset& asset);

}  // namespace cvt::app::assets
