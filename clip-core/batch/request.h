#pragma once
// The records a batch montage is made of: the request of the batch command
// with its moments, the per-clip result (element of the answer, row of the
// summary file and `result` of a progress event) and the progress payload.
// The request is read strictly through the JSON layer: a required key
// missing, a listed key given twice or a value of the wrong type refuses it
// with the reader's text; unknown keys are skipped.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "captions/style_dto.h"
#include "json/read.h"
#include "twitch/streams.h"

namespace cvt::batch {

// One moment on the broadcast's own time line (0 = its first instant).
struct MomentRequest {
    std::string title;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
};

struct BatchRequest {
    bool captions = false;
    twitch::StreamInfo stream;
    std::vector<MomentRequest> moments;
    std::string destination;
    std::string template_id;
    std::string quality;        // download quality: "original", "1080", "720"
    std::string download_mode;  // "fast", "balanced", "compatible"
    std::string language;       // "auto", "es", "en"
    bool blurred_background = false;
    // Only the 8-bit range is the reader's; 16..32 is checked by the run.
    std::uint8_t video_quality = 0;
    std::optional<captions::CaptionGroupingDto> caption_grouping;
    std::optional<captions::CaptionStyleDto> caption_style;
    std::optional<std::string> model;
};

// The request as the command channel hands it over (no positions in texts).
tl::expected<BatchRequest, std::string> read_batch_request(const json::Value& v);

// The states of a clip, as written.
inline constexpr std::string_view kClipPending = "pending";
inline constexpr std::string_view kClipReady = "ready";
inline constexpr std::string_view kClipFailed = "failed";
inline constexpr std::string_view kClipCancelled = "cancelled";

struct BatchClipResult {
    std::string title;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::string status = std::string(kClipPending);
    std::optional<std::string> project_path;
    std::optional<std::string> video_path;
    std::optional<std::string> error;
    std::vector<std::string> warnings;
};

// Compact JSON, keys in field order, absent texts as null.
std::string write_batch_clip_json(const BatchClipResult& clip);

// The payload of "montage://progress".
struct BatchProgress {
    std::uint64_t index = 0;  // 0-based position of the clip
    std::uint64_t total = 0;  // clips in the batch
    std::string title;
    std::string stage;
    double percent = 0.0;                   // of the current stage of this clip
    std::optional<BatchClipResult> result;  // only in the event that ends the clip
};

// Compact JSON: index, total, title, stage, percent, result.
std::string write_batch_progress_json(const BatchProgress& progress);

}  // namespace cvt::batch

namespace cvt::json {

template <>
struct Record<batch::MomentRequest> {
    static constexpr std::string_view name = "MomentRequest";
    static const auto& fields() {
        using R = batch::MomentRequest;
        static const auto f =
            std::make_tuple(field("title", &R::title), field("start_ms", &R::start_ms), field("end_ms", &R::end_ms));
        return f;
    }
};

template <>
struct Record<batch::BatchRequest> {
    static constexpr std::string_view name = "BatchRequest";
    static const auto& fields() {
        using R = batch::BatchRequest;
        static const auto f =
            std::make_tuple(field("captions", &R::captions), field("stream", &R::stream), field("moments", &R::moments),
                            field("destination", &R::destination), field("template_id", &R::template_id),
                            field("quality", &R::quality), field("download_mode", &R::download_mode),
                            field("language", &R::language), field("blurred_background", &R::blurred_background),
                            field("video_quality", &R::video_quality), field("caption_grouping", &R::caption_grouping),
                            field("caption_style", &R::caption_style), field("model", &R::model));
        return f;
    }
};

template <>
struct Record<batch::BatchClipResult> {
    static constexpr std::string_view name = "BatchClipResult";
    static const auto& fields() {
        using R = batch::BatchClipResult;
        static const auto f = std::make_tuple(
            field("title", &R::title), field("start_ms", &R::start_ms), field("end_ms", &R::end_ms),
            field("status", &R::status), field("project_path", &R::project_path), field("video_path", &R::video_path),
            field("error", &R::error), field("warnings", &R::warnings));
        return f;
    }
};

template <>
struct Record<batch::BatchProgress> {
    static constexpr std::string_view name = "BatchProgress";
    static const auto& fields() {
        using R = batch::BatchProgress;
        static const auto f =
            std::make_tuple(field("index", &R::index), field("total", &R::total), field("title", &R::title),
                            field("stage", &R::stage), field("percent", &R::percent), field("result", &R::result));
        return f;
    }
};

}  // namespace cvt::json
