#include "ffmpeg/error_excerpt.h"

namespace cvt::ffmpeg {

namespace {
bool blanco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace

std::string error_excerpt(std::string_view err, std::size_t max_chars) {
    while (!err.empty() && blanco(err.front())) err.remove_prefix(1);
    while (!err.empty() && blanco(err.back())) err.remove_suffix(1);
    std::size_t chars = 0;
    for (std::size_t i = 0; i < err.size(); ++i) {
        const bool continuacion = (static_cast<unsigned char>(err[i]) & 0xC0) == 0x80;
        if (!continuacion && chars++ == max_chars) return std::string(err.substr(0, i));
    }
    return std::string(err);
}

}  // namespace cvt::ffmpeg
