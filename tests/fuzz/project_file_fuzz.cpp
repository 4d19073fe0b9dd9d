// Feeds arbitrary bytes to the project document reader. Whatever it accepts
// must write out to a text that reads back to the very same text: an opened
// document can always be saved and opened again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "projectfile/project_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto file = cvt::projectfile::read_project_file(text);
    if (!file) return 0;
    const std::string written = cvt::projectfile::write_project_file(*file);
    auto again = cvt::projectfile::read_project_file(written);
    // A non-finite float is written as null, which the reader refuses; the
    // reader never yields one, so every written document must read back.
    if (!again) std::abort();
    if (cvt::projectfile::write_project_file(*again) != written) std::abort();
    return 0;
}
