/*
 * Checks a request for a broadcast's sound, builds yt-dlp's command line for it and turns the
 * output back into progress. AudioOutputReader drives the reading: chunks pass through the line
 * splitter to end_line, which merges a progress line into the last progress shown or hands on a
 * retry note as a stage. The progress template and the line parser share a prefix and a field
 * order, so they must change together.
 */
#include "vod/audio_steps.h"

#include <algorithm>
#include <variant>

#include "text/unicode_space.h"
#include "text/utf8.h"
#include "twitch/link.h"
#include "vod/checks.h"
#include "vod/metadata_file.h"

namespace cvt::vod {

tl::expected<void, std::string> check_audio_request(std::string_view video_id, std::string_view url) {
    if (!is_broadcast_id(video_id)) return tl::unexpected(std::string(kBadAudioIdText));
    auto link = twitch::parse_twitch_link(url);
    // A link that does not parse, or parses to something other than a Vod, leaves this null and is
    // refused like a link to another broadcast.
    const auto* vod = link ? std::get_if<twitch::Vod>(&*link) : nullptr;
    if (!vod || vod->id != video_id)
        return tl::unexpected(std::string("La URL y el identificador del VOD no corresponden al mismo directo."));
    return {};
}

std::string audio_file_name(std::string_view video_id) { return "audio-" + std::string(video_id) + ".m4a"; }

// "--no-part" makes yt-dlp write straight to `temp_path` instead of a ".part" name beside it. "--"
// ends the options, so the address after it is never read as one.
std::vector<std::string> audio_arguments(std::string_view temp_path, std::string_view url) {
    return {"--no-playlist", "--no-part",
            // Without it the progress lines come separated by carriage
            // returns, all on one line.
            "--newline", "--abort-on-unavailable-fragments", "--retries", "10", "--fragment-retries", "12", "-f",
            "bestaudio", "--progress-template",
            "download:audio-progress|%(progress.downloaded_bytes)s|%(progress.total_bytes_estimate)s", "-o",
            std::string(temp_path), "--", std::string(url)};
}

namespace {

// Below 100 until the end: the answer itself says the file is there.
double percent_of(std::uint64_t downloaded, std::uint64_t total) {
    if (total == 0) return 0.0;
    return std::min(static_cast<double>(downloaded) / static_cast<double>(total) * 100.0, 99.0);
}

}  // namespace

std::optional<AudioProgress> read_audio_progress_line(std::string_view line) {
    constexpr std::string_view prefix = "audio-progress|";
    if (!line.starts_with(prefix)) return std::nullopt;
    line.remove_prefix(prefix.size());
    // "audio-progress|500|2000.7" gives 500 and 2000, so 25 percent; a line that ends early leaves
    // the rest at 0.
    std::uint64_t n[2] = {0, 0};
    for (auto& value : n) {
        const std::size_t bar = line.find('|');
        value = parse_progress_number(text::trim_unicode_space(line.substr(0, bar)));
        if (bar == std::string_view::npos) break;
        line.remove_prefix(bar + 1);
    }
    AudioProgress p;
    p.downloaded_bytes = n[0];
    p.total_bytes = n[1];
    p.percent = percent_of(p.downloaded_bytes, p.total_bytes);
    return p;
}

AudioProgress carry_progress(const AudioProgress& earlier, AudioProgress now) {
    if (now.total_bytes == 0 && earlier.total_bytes != 0) {
        now.total_bytes = earlier.total_bytes;
        now.percent = percent_of(now.downloaded_bytes, now.total_bytes);
    }
    // A growing estimate would otherwise pull the percent back.
    now.percent = std::max(now.percent, earlier.percent);
    return now;
}

void AudioOutputReader::feed(std::string_view chunk) {
    if (stopped_) return;
    lines_.feed(chunk, [this](std::string_view line, bool cut) { end_line(line, cut); });
}

void AudioOutputReader::finish() {
    // No test of `stopped_` is needed here, as end_line makes it for the leftover line too.
    lines_.finish([this](std::string_view line, bool cut) { end_line(line, cut); });
}

void AudioOutputReader::end_line(std::string_view line, bool cut) {
    if (cut || stopped_) return;
    if (!text::is_valid_utf8(line)) {
        // Nothing resets this, so later chunks are dropped before they are split.
        stopped_ = true;
    } else if (auto p = read_audio_progress_line(line)) {
        shown_ = carry_progress(shown_, *p);
        on_progress_(shown_);
    } else if (auto retry = read_retry_line(line); retry && on_retry_) {
        on_retry_(shown_, retry_stage(*retry));
    }
}

}  // namespace cvt::vod
