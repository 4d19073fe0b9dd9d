#pragma once
// The "vod://progress" event: broadcast downloads and the other long jobs of
// the broadcasts panel report on the same progress line.

#include <cstdint>
#include <string>

#include "app.h"
#include "json/read.h"

namespace cvt::app::vod {

struct VodProgressPayload {
    std::string video_id;
    double percent = 0.0;  // 0 to 100; not finite is written as null
    std::uint64_t downloaded_bytes = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t bytes_per_second = 0;
    std::uint64_t eta_seconds = 0;
    std::string stage;
};

// Compact JSON, keys in the field order above.
std::string vod_progress_json(const VodProgressPayload& p);

// Sends "vod://progress" to every window; a lost event never stops the work.
void emit_vod_progress(const app::App& app, const VodProgressPayload& p);

}  // namespace cvt::app::vod

namespace cvt::json {

template <>
struct Record<app::vod::VodProgressPayload> {
    static constexpr std::string_view name = "VodProgressPayload";
    static const auto& fields() {
        using R = app::vod::VodProgressPayload;
        static const auto f =
            std::make_tuple(field("video_id", &R::video_id), field("percent", &R::percent),
                            field("downloaded_bytes", &R::downloaded_bytes), field("total_bytes", &R::total_bytes),
                            field("bytes_per_second", &R::bytes_per_second), field("eta_seconds", &R::eta_seconds),
                            field("stage", &R::stage));
        return f;
    }
};

}  // namespace cvt::json
