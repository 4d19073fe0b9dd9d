/*
 * Plans a batch of clips by pure calculation, with no state kept between calls.
 * prepare_batch_clips sends each moment through batch_clip_window, which takes its limits from
 * clip_window; the first refused moment ends the whole batch with its message. The remaining
 * functions stand apart from that path: they name folders, check the export choices, compare a
 * recording or a finished cut with the window, and fit transcript words to the clip's length.
 */
#include "batch/run_plan.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "util/saturating.h"

namespace cvt::batch {

tl::expected<ClipWindow, std::string> clip_window(std::uint64_t start_ms, std::uint64_t end_ms,
                                                  std::uint64_t broadcast_ms) {
    // The order test comes first because the unsigned subtraction below would wrap if the end came
    // before the start.
    if (end_ms <= start_ms || end_ms > broadcast_ms) return tl::unexpected(std::string(kMomentOutsideText));
    const std::uint64_t length = end_ms - start_ms;
    if (length < kMinMomentMs) return tl::unexpected(std::string(kMomentTooShortText));
    // A moment from 10000 to 100001 lasts 90001, so the shift is 30001 / 2 = 15000 and the window
    // runs from 25000 to 85000, with 15001 left after it.
    const std::uint64_t shift = length >= kMaxClipMs ? (length - kMaxClipMs) / 2 : 0;
    const std::uint64_t start = start_ms + shift;
    return ClipWindow{start, start + std::min(length, kMaxClipMs)};
}

std::string clip_folder_name(std::size_t index, std::uint64_t start_ms) {
    // The position keeps names apart when two moments of a batch give the same window.
    return fmt::format("{:03}-{}", index + 1, start_ms);
}

std::string batch_folder_name(std::uint64_t unix_ms, unsigned n) { return fmt::format("clips-{}-{}", unix_ms, n); }

tl::expected<void, std::string> check_export_choices(std::uint64_t video_quality, std::string_view language) {
    const bool quality_ok = video_quality >= 16 && video_quality <= 32;
    const bool language_ok = language == "auto" || language == "es" || language == "en";
    if (!quality_ok || !language_ok) return tl::unexpected(std::string(kExportChoicesText));
    return {};
}

std::optional<std::string> recording_shortfall(const ClipWindow& w, std::uint64_t origin_ms, std::uint64_t covers_ms,
                                               std::uint64_t duration_ms) {
    const std::uint64_t covered_end = util::sat_add(origin_ms, covers_ms);
    // The start test also protects the subtraction below: past it, the window's end cannot lie
    // before origin_ms.
    if (w.start_ms < origin_ms || (covers_ms > 0 && covered_end < w.end_ms)) return std::string(kNotCoveredText);
    if (w.end_ms - origin_ms > duration_ms) return std::string(kIncompleteText);
    return std::nullopt;
}

bool trim_length_fits(std::uint64_t probed_ms, std::uint64_t length_ms) {
    const std::uint64_t off = probed_ms > length_ms ? probed_ms - length_ms : length_ms - probed_ms;
    return off <= kTrimToleranceMs;
}

std::vector<project::TranscriptWord> fit_words_to_clip(std::vector<project::TranscriptWord> words,
                                                       std::uint64_t length_ms) {
    // Times count from the clip's start. Dropping comes before shortening, so every word kept
    // still ends after it starts: with a length of 5000, a word at 4900-5200 becomes 4900-5000 and
    // one at 5000-5200 goes.
    std::erase_if(words,
                  [&](const project::TranscriptWord& w) { return w.start_ms >= length_ms || w.start_ms >= w.end_ms; });
    for (auto& w : words) w.end_ms = std::min(w.end_ms, length_ms);
    return words;
}

tl::expected<BatchClipResult, std::string> batch_clip_window(const MomentRequest& moment, std::uint64_t broadcast_ms) {
    auto w = clip_window(moment.start_ms, moment.end_ms, broadcast_ms);
    if (!w) return tl::unexpected(w.error());
    BatchClipResult clip;
    clip.title = moment.title;
    clip.start_ms = w->start_ms;
    clip.end_ms = w->end_ms;
    return clip;
}

tl::expected<std::vector<BatchClipResult>, std::string> prepare_batch_clips(const std::vector<MomentRequest>& moments,
                                                                            std::uint64_t broadcast_ms) {
    std::vector<BatchClipResult> clips;
    clips.reserve(moments.size());
    for (const auto& m : moments) {
        auto clip = batch_clip_window(m, broadcast_ms);
        // Clips already prepared are discarded with the failure; a caller never gets a partial
        // list.
        if (!clip) return tl::unexpected(clip.error());
        clips.push_back(std::move(*clip));
    }
    return clips;
}

std::string batch_manifest_text(const BatchResult& result) { return json::to_json_pretty(result); }

}  // namespace cvt::batch
