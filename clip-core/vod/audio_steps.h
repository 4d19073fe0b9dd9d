#pragma once
// The pure pieces of fetching only the sound of a past broadcast: the check
// of the request, the file names in the `vods` folder, yt-dlp's command line
// and the reading of the progress lines it prints for us.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "text/lines.h"

namespace cvt::vod {

inline constexpr std::string_view kBadAudioIdText = "Ese identificador de VOD no es válido.";
inline constexpr std::string_view kAudioStage = "Bajando solo el audio";

// The id must be one or more ASCII digits, and the address a link of the
// streaming service to that same broadcast: the address reaches yt-dlp, which
// would fetch any site, or read a value starting with "-" as an option.
tl::expected<void, std::string> check_audio_request(std::string_view video_id, std::string_view url);

// "audio-<id>.m4a": what every later request of the broadcast reuses.
std::string audio_file_name(std::string_view video_id);
// yt-dlp's arguments: the best audio-only format of `url`, written to
// `temp_path`, progress as one "audio-progress|…" line per update. A piece
// of the broadcast that cannot be fetched ends the run: skipped, it would
// leave a silent hole in a file every later search reuses.
std::vector<std::string> audio_arguments(std::string_view temp_path, std::string_view url);

struct AudioProgress {
    std::uint64_t downloaded_bytes = 0;
    std::uint64_t total_bytes = 0;  // yt-dlp's estimate; 0 when it has none
    double percent = 0.0;           // below 100: the end is the answer itself
};

// One "audio-progress|<downloaded>|<estimate>" line; none for any other line.
// Missing pieces count as 0; numbers are read as yt-dlp prints them, the
// estimate often with a fraction, which is cut off.
std::optional<AudioProgress> read_audio_progress_line(std::string_view line);

// The progress to show after `earlier`: yt-dlp's last line of a finished
// download has no estimate, and the line must not fall back to 0 then, so a
// missing total is the earlier one and the percent never goes down.
AudioProgress carry_progress(const AudioProgress& earlier, AudioProgress now);

// Splits yt-dlp's standard output into lines as it arrives and hands on the
// progress they carry, each carried over the one before; yt-dlp's retry
// notes go to `on_retry` as their stage, with the last progress. Lines of ours are
// short: a longer one is dropped unread, so output without line feeds cannot
// grow without bound. A line that is not UTF-8 ends the reading; the caller
// keeps draining the pipe.
class AudioOutputReader {
public:
    static constexpr std::size_t kMaxLineBytes = 64 * 1024;
    using ProgressFn = std::function<void(const AudioProgress&)>;
    using RetryFn = std::function<void(const AudioProgress&, const std::string& stage)>;

    explicit AudioOutputReader(ProgressFn on_progress, RetryFn on_retry = {})
        : on_progress_(std::move(on_progress)), on_retry_(std::move(on_retry)) {}
    void feed(std::string_view chunk);
    void finish();  // the output has ended: a last line without a line feed counts
    bool stopped() const { return stopped_; }

private:
    void end_line(std::string_view line, bool cut);

    ProgressFn on_progress_;
    RetryFn on_retry_;
    AudioProgress shown_;
    text::BoundedLineSplitter lines_{kMaxLineBytes};
    bool stopped_ = false;
};

}  // namespace cvt::vod
