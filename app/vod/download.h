#pragma once
// A past broadcast, or a stretch of it, onto the user's disk: reused when
// the library has it, else planned, fetched (a whole broadcast by yt-dlp,
// with fewer connections when the service throttles; a stretch segment by
// segment by the editor, from the playlist yt-dlp names), checked, and
// recorded so that the library finds it later. Used by the download command
// and the batch montage.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "app.h"
#include "errors/error.h"
#include "json/value.h"
#include "platform/child_ref.h"
#include "twitch/streams.h"
#include "vod/metadata_file.h"
#include "vod/plan.h"

namespace cvt::app::vod {

// A download the user (or the batch) cancelled whose partial file a later
// run of the same download continues.
inline constexpr std::string_view kDownloadCancelledText =
    "Descarga cancelada. El archivo parcial se conserva para reanudarla.";
// One cancelled with nothing a later run continues: before yt-dlp wrote
// anything, or a stretch (whose segments go with its run folder).
inline constexpr std::string_view kCancelledNothingKeptText =
    "Descarga cancelada. El VOD sigue sin estar en este equipo.";

// The page yt-dlp reads for a broadcast whose address was checked: that
// address, or the same page under a replaced web address (a loopback
// service in tests).
std::string broadcast_page(const std::string& url, const std::string& video_id);

// The plan against the real drive.
tl::expected<cvt::vod::VodDownloadPlan, std::string> plan_vod_download(const cvt::twitch::StreamInfo& stream,
                                                                       const std::string& destination,
                                                                       const std::string& quality);

struct VodRequest {
    cvt::twitch::StreamInfo stream;
    std::string destination;
    std::string quality;
    std::string mode;
    std::optional<std::uint64_t> from_ms;
    std::optional<std::uint64_t> to_ms;
    // Args::order of the page's call; 0 for a batch's stretch.
    std::uint64_t order = 0;
};

// yt-dlp's description of the broadcast it fetched (the members the
// recording's metadata takes); null when the file is missing, larger than any
// such description, or not JSON.
json::Value read_info_document(const std::filesystem::path& p);

// Blocks until the download has ended; the answer or the user's sentence.
// One at a time per state: a second call while one runs is refused.
tl::expected<cvt::vod::VodDownloadResult, Error> fetch_twitch_vod(App& app, VodDownloadState& st,
                                                                  const VodRequest& req);

// A line of ours is short; a longer one is cut there, so that output without
// line feeds cannot grow without bound.
inline constexpr std::size_t kMaxOutputLineBytes = 64 * 1024;

// Reads yt-dlp's standard output to its end through an 8 KiB buffer, handing
// on each line (line feed and a carriage return before it removed). A line
// that is not UTF-8 is skipped and an over-long one cut; reading goes on
// regardless, so yt-dlp never blocks on a full pipe.
void read_output_lines(int fd, const std::function<void(std::string_view line)>& on_line);

// Whether that yt-dlp lists --progress-delta in its help; asked once per
// program path for the life of the process (a question cut short by its
// bound or a cancel is asked again next time). A cancel reaches the question
// through `share`.
bool yt_dlp_knows_progress_delta(const std::string& yt_dlp,
                                 const std::function<void(std::optional<platform::ChildRef>)>& share = {});

// The folder of the FFmpeg that was found, a bare name on the PATH resolved
// to where it lies, so yt-dlp runs the same program.
std::string ffmpeg_folder_of(const std::string& ffmpeg);

}  // namespace cvt::app::vod
