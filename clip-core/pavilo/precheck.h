#pragma once
// Whether the service would take an exported clip, judged from the file's
// name, size and media probe alone, so it can run after every export.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ffmpeg/media_info.h"
#include "json/read.h"

namespace cvt::pavilo {

struct PrecheckResult {
    bool ok = false;
    std::string code;  // empty when accepted
    std::string reason;
    std::uint64_t size_bytes = 0;
    std::uint64_t duration_ms = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 0;
};

inline constexpr std::uint64_t kMaxClipBytes = 209'715'200;  // 200 MiB
inline constexpr std::uint64_t kMaxClipDurationMs = 60'000;

// The rules on the name and the size alone (the first six), which need no
// probe: the verdict of the first one broken, its measured values zero
// except the size; none when they all hold.
std::optional<PrecheckResult> name_size_verdict(std::string_view name, std::uint64_t size_bytes);

// The service's rules in their order; the first one broken gives the
// verdict. `name` is the file's final component as valid UTF-8.
PrecheckResult precheck_verdict(std::string_view name, std::uint64_t size_bytes, const ffmpeg::MediaInfo& media);

}  // namespace cvt::pavilo

namespace cvt::json {

template <>
struct Record<pavilo::PrecheckResult> {
    static constexpr std::string_view name = "PrecheckResult";
    static const auto& fields() {
        using R = pavilo::PrecheckResult;
        static const auto f =
            std::make_tuple(field("ok", &R::ok), field("code", &R::code), field("reason", &R::reason),
                            field("size_bytes", &R::size_bytes), field("duration_ms", &R::duration_ms),
                            field("width", &R::width), field("height", &R::height), field("fps", &R::fps));
        return f;
    }
};

}  // namespace cvt::json
