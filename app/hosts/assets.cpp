/*
 * Finds a front-end file in the built-in table by its path and unpacks its Brotli data into a
 * string.
 */
#include "hosts/assets.h"

#include <brotli/decode.h>

namespace cvt::app::assets {

const Asset* find(std::string_view path) {
    for (const Asset& a : table()) {
        // The pointer refers to the table's own entry, not to a copy.
        if (a.path == path) return &a;
    }
    return nullptr;
}

std::optional<std::string> decompress(const Asset& asset) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::nullopt;
    std::string out;
    const std::uint8_t* next_in = asset.brotli.data();
    std::size_t avail_in = asset.brotli.size();
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    char buf[16384];
    // Each round appends only the bytes it wrote to the buffer. Truncated data ends the loop
    // asking for more input, which is not success, so no partial file is returned.
    while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t* next_out = reinterpret_cast<std::uint8_t*>(buf);
        std::size_t avail_out = sizeof buf;
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(buf, sizeof buf - avail_out);
    }
    BrotliDecoderDestroyInstance(st);
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

}  // namespace cvt::app::assets
