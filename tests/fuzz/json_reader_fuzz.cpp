// Any text: the reader answers a project or a fault, never crashes; what it
// reads is written back and reads again to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/read.h"
#include "json/writer.h"
#include "project/dto.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    // The generic tree: whatever parses writes back and parses to the same text.
    if (auto tree = cvt::json::parse(text)) {
        std::string once = cvt::json::to_compact(*tree);
        auto again = cvt::json::parse(once);
        if (!again || cvt::json::to_compact(*again) != once) std::abort();
        cvt::json::sort_keys(*tree);
        (void)cvt::json::to_pretty(*tree);
    }

    auto project = cvt::json::read_text<cvt::project::ProjectDto>(text);
    if (!project) {
        if (project.error().empty()) std::abort();
        return 0;
    }
    for (bool pretty : {false, true}) {
        std::string written = pretty ? cvt::json::to_json_pretty(*project) : cvt::json::to_json(*project);
        auto back = cvt::json::read_text<cvt::project::ProjectDto>(written);
        // A value the reader took is one the writer can write back readably.
        if (!back) std::abort();
        std::string rewritten = pretty ? cvt::json::to_json_pretty(*back) : cvt::json::to_json(*back);
        if (rewritten != written) std::abort();
    }
    return 0;
}
