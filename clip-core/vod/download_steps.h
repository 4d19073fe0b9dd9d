#pragma once
// The pure pieces of a broadcast download with yt-dlp: the stretch with its
// margins, the connection counts of a mode, the format of a quality, the file
// names, the command line, the lines yt-dlp prints for us, and the record
// kept beside the finished file.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "json/value.h"
#include "twitch/streams.h"
#include "vod/metadata.h"

namespace cvt::vod {

// Broadcast time a stretch download fetches: the asked stretch with 20 s
// before and after, cut at the broadcast's end when its length is known.
struct VodRange {
    std::uint64_t origin_ms = 0;
    std::uint64_t covers_ms = 0;
    bool operator==(const VodRange&) const = default;
};

inline constexpr std::uint64_t kRangeMarginMs = 20000;

// None when either end is missing (the whole broadcast); the user's sentence
// for an empty or reversed stretch, or one that starts past the end.
tl::expected<std::optional<VodRange>, std::string> download_range(std::optional<std::uint64_t> from_ms,
                                                                  std::optional<std::uint64_t> to_ms,
                                                                  std::uint64_t duration_ms);

// The connection counts tried in order, one yt-dlp run each.
tl::expected<std::vector<unsigned>, std::string> download_mode_connections(std::string_view mode);

// yt-dlp's format selector for a quality; none for an unknown one.
std::optional<std::string> quality_format(std::string_view quality);

// "twitch-vod-<id>" or "twitch-vod-<id>-<origin>-<covers>": the name of the
// media file without its extension, and of yt-dlp's info and partial files.
std::string download_stem(std::string_view id, const std::optional<VodRange>& range);

// A stretch's file as the editor names it: "twitch-vod-<id>-<origin>-<covers>.mp4".
bool is_stretch_file_name(std::string_view name);

struct YtDlpRun {
    bool progress_delta = false;  // this yt-dlp knows --progress-delta
    std::string ffmpeg_folder;    // the folder of the FFmpeg yt-dlp must use
    unsigned connections = 1;
    std::string format;
    std::string output_template;  // folder / stem + ".%(ext)s"
    // Only the broadcast's description (its info file), no media: the
    // editor fetches a stretch's segments itself.
    bool describe_only = false;
    std::string url;  // last, after "--", so it is never read as an option
};

std::vector<std::string> yt_dlp_arguments(const YtDlpRun& run);

// One "vod-progress|..." line, read: the larger of the two totals, the
// percent below 100 until the end.
struct ProgressReading {
    std::uint64_t downloaded_bytes = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t bytes_per_second = 0;
    std::uint64_t eta_seconds = 0;
    double percent = 0.0;
};
std::optional<ProgressReading> read_progress_line(std::string_view line);

// The path of a "vod-file|..." line, trimmed; none for another line.
std::optional<std::string> read_file_line(std::string_view line);

// Whether yt-dlp's info document is about this broadcast: its "id" string,
// without leading "v"s, equals the id. A document without a string "id"
// (or none at all) has nothing to say against it.
bool info_names_broadcast(const json::Value& info, std::string_view id);

// Lets through the first call and then at most one per interval: progress
// events and free-space questions need not follow every line yt-dlp prints.
class Pacer {
public:
    using Clock = std::chrono::steady_clock;
    explicit Pacer(Clock::duration interval) : interval_(interval) {}
    bool due(Clock::time_point now) {
        if (last_ && now - *last_ < interval_) return false;
        last_ = now;
        return true;
    }

private:
    Clock::duration interval_;
    std::optional<Clock::time_point> last_;
};

// The record of a finished download, from the broadcast as the page gave it,
// yt-dlp's info document (null when there is none) and the measured file.
struct RecordingFacts {
    std::string quality;
    std::string media_path;
    std::uint64_t duration_ms = 0;
    std::uint64_t downloaded_at_unix_ms = 0;
    std::optional<VodRange> range;
    std::vector<VodMarkerMetadata> markers;
};
VodMetadata recording_metadata(const twitch::StreamInfo& stream, const json::Value& info, RecordingFacts facts);

}  // namespace cvt::vod
