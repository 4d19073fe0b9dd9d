/*
 * Prepares a broadcast download and interprets what comes of it. A requested stretch is widened to
 * a range, which gives the file its stem, and the run's settings become yt-dlp's arguments. Those
 * arguments make yt-dlp print lines with fixed prefixes, which the two line readers here take
 * apart again, so templates and readers must agree. At the end the broadcast's listing, yt-dlp's
 * info JSON and the facts of the download are merged into the recording's metadata.
 */
#include "vod/download_steps.h"

#include <algorithm>

#include <fmt/format.h>

#include "text/unicode_space.h"
#include "util/saturating.h"
#include "vod/checks.h"
#include "vod/metadata_file.h"

namespace cvt::vod {

namespace {

const json::Value* string_member(const json::Value& v, std::string_view key) {
    if (!v.is_object()) return nullptr;
    const json::Value* m = v.find(key);
    // A missing member and one of another type look the same to the callers, which then use their
    // fallback.
    return m && m->is_string() ? m : nullptr;
}

}  // namespace

tl::expected<std::optional<VodRange>, std::string> download_range(std::optional<std::uint64_t> from_ms,
                                                                  std::optional<std::uint64_t> to_ms,
                                                                  std::uint64_t duration_ms) {
    // Success with no range inside, meaning the whole broadcast; it takes both ends to ask for a
    // stretch.
    if (!from_ms || !to_ms) return std::optional<VodRange>();
    const std::string empty = "El tramo pedido del VOD está vacío o del revés.";
    if (*to_ms <= *from_ms) return tl::unexpected(empty);
    // Stops at 0, since the unsigned subtraction would wrap for a stretch near the start.
    const std::uint64_t origin = *from_ms < kRangeMarginMs ? 0 : *from_ms - kRangeMarginMs;
    std::uint64_t end = util::sat_add(*to_ms, kRangeMarginMs);
    // A duration of 0 is unknown and must not cap the end, or every range would come out empty.
    if (duration_ms != 0) end = std::min(end, duration_ms);
    // Reached when the stretch starts so far past the known duration that even the margin does not
    // bring it back. It also keeps the length below from wrapping.
    if (end <= origin) return tl::unexpected(empty);
    return std::optional<VodRange>(VodRange{origin, end - origin});
}

tl::expected<std::vector<unsigned>, std::string> download_mode_connections(std::string_view mode) {
    // Each list falls to a single connection, the gentlest setting; an unknown mode is an error
    // and gets no default.
    if (mode == "fast") return std::vector<unsigned>{8, 4, 1};
    if (mode == "balanced") return std::vector<unsigned>{4, 1};
    if (mode == "compatible") return std::vector<unsigned>{1};
    return tl::unexpected(std::string("Modo de descarga de VOD desconocido."));
}

std::optional<std::string> quality_format(std::string_view quality) {
    if (quality == "original") return "best";
    // The part after "/" is yt-dlp's fallback: with no format of that height or less, the best one
    // is taken instead of failing.
    if (quality == "1080") return "best[height<=1080]/best";
    if (quality == "720") return "best[height<=720]/best";
    return std::nullopt;
}

std::string download_stem(std::string_view id, const std::optional<VodRange>& range) {
    if (!range) return fmt::format("twitch-vod-{}", id);
    // Origin and length keep stretches of one broadcast from sharing a file. is_stretch_file_name
    // recognises this very form, so the two must change together.
    return fmt::format("twitch-vod-{}-{}-{}", id, range->origin_ms, range->covers_ms);
}

bool is_stretch_file_name(std::string_view name) {
    constexpr std::string_view kHead = "twitch-vod-", kTail = ".mp4";
    if (!name.starts_with(kHead) || !name.ends_with(kTail)) return false;
    name.remove_prefix(kHead.size());
    name.remove_suffix(kTail.size());
    // Three runs of digits joined by dashes: the broadcast, its origin, its length.
    int numbers = 0;
    // `numbers` counts the dashes passed, one less than the runs. "twitch-vod-123-5000-60000.mp4"
    // ends with 2 and is accepted; "twitch-vod-123.mp4", a whole broadcast, ends with 0 and is
    // not. An empty run, as in "1--2", is refused.
    for (std::size_t start = 0;; ++numbers) {
        const auto dash = name.find('-', start);
        const auto number = name.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) return false;
        if (dash == std::string_view::npos) return numbers + 1 == 3;
        start = dash + 1;
    }
}

std::vector<std::string> yt_dlp_arguments(const YtDlpRun& run) {
    // "--print" silences yt-dlp's notes, its retries among them; "--verbose"
    // brings them back on the error output, where they become the stage. A
    // run that only describes fetches nothing to retry and needs neither:
    // its notes, one a step, come on the output as they are, and the verbose
    // header would start FFmpeg, FFprobe and other programs only to print
    // their versions, seconds on a busy machine before the stretch begins.
    std::vector<std::string> a = {"--no-config", "--no-playlist", "--continue", "--windows-filenames",
                                  "--newline",   "--progress",    "--no-colors"};
    if (run.progress_delta) a.insert(a.end(), {"--progress-delta", "0.5"});
    if (!run.describe_only) a.emplace_back("--verbose");
    // The five fields of the template are read by position in read_progress_line, so adding or
    // moving one means changing both.
    a.insert(a.end(), {"--merge-output-format", "mp4", "--write-info-json", "--abort-on-unavailable-fragments",
                       "--retries", "10", "--fragment-retries", "12", "--file-access-retries", "5", "--retry-sleep",
                       "http:exp=1:8", "--retry-sleep", "fragment:exp=1:8", "--progress-template",
                       "download:vod-progress|%(progress.downloaded_bytes)s|%(progress.total_bytes)s|"
                       "%(progress.total_bytes_estimate)s|%(progress.speed)s|%(progress.eta)s"});
    // "after_move" prints the path once the file is in its final place, and read_file_line picks
    // it up. A describing run moves no file and has none to report.
    if (!run.describe_only) a.insert(a.end(), {"--print", "after_move:vod-file|%(filepath)s"});
    a.insert(a.end(), {"--ffmpeg-location", run.ffmpeg_folder, "--concurrent-fragments",
                       std::to_string(run.connections), "--format", run.format, "--output", run.output_template});
    if (run.describe_only) a.push_back("--skip-download");
    a.push_back("--");
    a.push_back(run.url);
    return a;
}

std::optional<ProgressReading> read_progress_line(std::string_view line) {
    constexpr std::string_view prefix = "vod-progress|";
    if (!line.starts_with(prefix)) return std::nullopt;
    line.remove_prefix(prefix.size());
    std::uint64_t n[5] = {0, 0, 0, 0, 0};
    for (int i = 0; i < 5; ++i) {
        const std::size_t bar = line.find('|');
        // Unknown fields print as "NA" and become 0. "vod-progress|500|NA|2000.7|100|15" gives 500
        // bytes of 2000, so 25 percent, at 100 bytes a second with 15 seconds left.
        n[i] = parse_progress_number(line.substr(0, bar));
        if (bar == std::string_view::npos) break;
        line.remove_prefix(bar + 1);
    }
    ProgressReading r;
    r.downloaded_bytes = n[0];
    // The exact total and the estimate are often not both known; the larger skips the one that is
    // 0.
    r.total_bytes = std::max(n[1], n[2]);
    r.bytes_per_second = n[3];
    r.eta_seconds = n[4];
    if (r.total_bytes != 0) {
        // An estimate can fall below what has already arrived, so the share is capped short of
        // 100.
        r.percent =
            std::min(static_cast<double>(r.downloaded_bytes) / static_cast<double>(r.total_bytes) * 100.0, 99.9);
    }
    return r;
}

std::optional<std::string> read_file_line(std::string_view line) {
    constexpr std::string_view prefix = "vod-file|";
    if (!line.starts_with(prefix)) return std::nullopt;
    // A line with nothing behind the prefix gives an empty path, not none.
    return std::string(text::trim_ascii_space(line.substr(prefix.size())));
}

bool info_names_broadcast(const json::Value& info, std::string_view id) {
    const json::Value* named = string_member(info, "id");
    // Info without an id contradicts nothing and is accepted; only a different id is a mismatch. A
    // leading "v" is dropped below, so "v123" names broadcast "123".
    if (!named) return true;
    std::string_view s = named->as_view();
    while (s.starts_with('v')) s.remove_prefix(1);
    return s == id;
}

// The listing in `stream` comes first for most fields, with `info` filling gaps, but the title is
// taken from `info` when it has one. `facts` is passed by value so that its strings and markers
// can be moved out.
VodMetadata recording_metadata(const twitch::StreamInfo& stream, const json::Value& info, RecordingFacts facts) {
    VodMetadata m;
    m.schema_version = 1;
    m.provider = "twitch";
    m.video_id = stream.id;
    m.broadcaster_id = stream.broadcaster_id;
    m.broadcaster_login = stream.broadcaster_login;
    if (m.broadcaster_login.empty()) {
        if (const auto* up = string_member(info, "uploader_id")) m.broadcaster_login = up->as_string();
    }
    const auto* title = string_member(info, "title");
    m.title = title ? title->as_string() : stream.title;
    m.game_id = stream.game_id;
    if (info.is_object()) {
        if (const auto* ch = info.find("chapters"); ch && ch->is_array()) m.chapters = read_info_chapters(ch->items());
    }
    m.game_name = stream.game_name;
    // Needs the chapters read above: without a game in the listing, the first chapter's category
    // stands in.
    if (m.game_name.empty() && !m.chapters.empty()) m.game_name = m.chapters.front().category;
    m.created_at = stream.created_at;
    m.duration_ms = facts.duration_ms;
    m.url = stream.url;
    m.quality = std::move(facts.quality);
    m.media_path = std::move(facts.media_path);
    m.downloaded_at_unix_ms = facts.downloaded_at_unix_ms;
    m.markers = std::move(facts.markers);
    // Without a range, origin and length keep the defaults of VodMetadata.
    if (facts.range) {
        m.origin_ms = facts.range->origin_ms;
        m.covers_ms = facts.range->covers_ms;
    }
    return m;
}

}  // namespace cvt::vod
