#pragma once
// Progress events and the FFmpeg run of an export.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "app.h"
#include "json/read.h"
#include "media/tools.h"
#include "platform/job.h"
#include "states.h"

namespace cvt::app::media {

struct ProgressPayload {
    double percent = 0.0;  // 0 to 100
    std::string stage;     // the sentence under the progress bar
};

// {"percent":…,"stage":…}, compact, percent first; a non-finite percent is null.
std::string progress_json(const ProgressPayload& p);

// Sends the event to every window. Callers may ignore the error: a lost event
// never stops the work.
tl::expected<void, std::string> emit_progress(const app::App& app, std::string_view event, ProgressPayload p);

// The graph of the first "-filter_complex" goes to a script file ("filter",
// ".ffgraph") and the pair becomes the script option with the file's path:
// "-/filter_complex" from FFmpeg 7 on, "-filter_complex_script" before (an
// unknown version counts as recent). Without "-filter_complex" the list is
// copied and no file is made.
struct GraphOnFile {
    std::vector<std::string> args;
    std::optional<TempFile> script;
};
tl::expected<GraphOnFile, std::string> move_graph_to_file(const std::vector<std::string>& args,
                                                          std::optional<int> ffmpeg_major = std::nullopt);

// The one way FFmpeg runs on the user's media with its progress shown: a
// platform job with no time bound (local work that ends with its input),
// ended through its cancel slot.
struct FfmpegJob {
    // As the caller has them: inputs become "file:" addresses and a filter
    // graph goes to a script file here. They end in "-progress pipe:1".
    std::vector<std::string> args;
    // Each line FFmpeg writes on its standard output, on a drain's thread.
    std::function<void(std::string_view line)> on_progress;
    // The cancel slot (platform::JobSpec::share).
    std::function<void(std::optional<platform::ChildRef>)> share;
};

struct FfmpegEnd {
    platform::ExitStatus status;
    // The last kErrorTailLines lines of its error output, oldest first, each
    // cut at 4 KiB and made valid UTF-8, naming the inputs as FFmpeg got them.
    std::vector<std::string> error_tail;
};
inline constexpr std::size_t kErrorTailLines = 12;

struct FfmpegFault {
    enum class Step { prepare, start, wait } step;
    std::string why;  // prepare: the answer as it is; start, wait: the system's text
};

tl::expected<FfmpegEnd, FfmpegFault> run_ffmpeg(const std::string& ffmpeg, FfmpegJob job);

// Runs one FFmpeg encode whose arguments end in "-progress pipe:1": emits
// "export://progress" from 0 % ("Codificando con {}…") through "Exportando…
// {}%" (never 100), keeps the child in `state` while it runs so that a cancel
// can end it, and answers FFmpeg's last error line on failure.
tl::expected<void, std::string> run_ffmpeg_with_progress(const app::App& app, app::ExportState& state,
                                                         const std::string& ffmpeg,
                                                         const std::vector<std::string>& args, std::uint64_t total_ms,
                                                         EncoderKind encoder);

// The closing event of a finished export: 100 %, "Listo".
void emit_export_done(const app::App& app);

}  // namespace cvt::app::media

namespace cvt::json {

template <>
struct Record<app::media::ProgressPayload> {
    static constexpr std::string_view name = "ProgressPayload";
    static const auto& fields() {
        using R = app::media::ProgressPayload;
        static const auto f = std::make_tuple(field("percent", &R::percent), field("stage", &R::stage));
        return f;
    }
};

}  // namespace cvt::json
