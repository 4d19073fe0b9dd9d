// Any bytes as a user's video: the box reader walks them without reading
// outside them, lists boxes in order inside the range it was given, and the
// wrapper check gives an answer, never a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mp4/container.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    cvt::mp4::MemorySource source(bytes);

    const auto boxes = cvt::mp4::read_boxes(source, 0, size);
    if (boxes.size() > cvt::mp4::kMaxBoxes) std::abort();
    std::uint64_t next = 0;
    for (const auto& b : boxes) {
        // Each box starts where the one before it said it ends, with room for
        // its header inside the range.
        if (b.offset != next || b.offset >= size || size - b.offset < 8) std::abort();
        if (b.size < 8 || (b.header != 8 && b.header != 16)) std::abort();
        next = b.offset + b.size < b.offset ? UINT64_MAX : b.offset + b.size;
    }

    const auto wrapper = cvt::mp4::inspect_wrapper(source, size);
    if (!(cvt::mp4::inspect_wrapper(source, size) == wrapper)) std::abort();
    (void)cvt::mp4::playable(wrapper);
    (void)cvt::mp4::is_iso_bmff(source, size, "clip.bin");
    (void)cvt::mp4::check(source, size, "clip.mp4");
    return 0;
}
