#pragma once
// The arithmetic of a batch run, apart from its effects: which stretch of a
// moment becomes a clip, how the batch's folders are named, which export
// choices a batch accepts, and what a clip's recording must cover.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "batch/request.h"
#include "json/read.h"
#include "project/segments.h"

namespace cvt::batch {

inline constexpr std::size_t kMaxMoments = 100;
inline constexpr std::uint64_t kMaxClipMs = 60'000;
inline constexpr std::uint64_t kMinMomentMs = 500;
// How far the cut's probed length may stray from the window: FFmpeg ends a
// cut on a frame, so a few frames either way are expected.
inline constexpr std::uint64_t kTrimToleranceMs = 100;

inline constexpr const char* kMomentOutsideText = "El momento queda fuera del directo o tiene sus límites invertidos.";
inline constexpr const char* kMomentTooShortText = "El momento dura menos de medio segundo.";
inline constexpr const char* kMomentCountText = "Selecciona entre 1 y 100 momentos.";
inline constexpr const char* kExportChoicesText = "Calidad o idioma de montaje no admitidos.";
inline constexpr const char* kNotCoveredText = "El archivo local no cubre todo el momento.";
inline constexpr const char* kIncompleteText =
    "El vídeo local está incompleto: el momento termina fuera del archivo real.";

// A clip's stretch of the broadcast, in broadcast milliseconds.
struct ClipWindow {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    bool operator==(const ClipWindow&) const = default;
};

// The moment itself when it lasts at most a minute, else its central minute
// (an odd millisecond left over goes to the end). The moment must lie in a
// broadcast of broadcast_ms and last at least half a second.
tl::expected<ClipWindow, std::string> clip_window(std::uint64_t start_ms, std::uint64_t end_ms,
                                                  std::uint64_t broadcast_ms);

// "001-22650": the 1-based position, at least three digits, and the window's
// start. Made of numbers only, so no title ever reaches a path.
std::string clip_folder_name(std::size_t index, std::uint64_t start_ms);

// "clips-<unix ms>-<n>".
std::string batch_folder_name(std::uint64_t unix_ms, unsigned n);

// The export quality (16 to 32) and the transcription language ("auto",
// "es", "en") every clip of a batch uses.
tl::expected<void, std::string> check_export_choices(std::uint64_t video_quality, std::string_view language);

// Whether a recording holding broadcast time [origin_ms, origin_ms +
// covers_ms) (covers_ms 0: the whole broadcast) and probed at duration_ms
// holds the window; the sentence when it does not.
std::optional<std::string> recording_shortfall(const ClipWindow& w, std::uint64_t origin_ms, std::uint64_t covers_ms,
                                               std::uint64_t duration_ms);

// Whether a cut probed at probed_ms is the window's length, give or take
// kTrimToleranceMs.
bool trim_length_fits(std::uint64_t probed_ms, std::uint64_t length_ms);

// The words a clip of length_ms can show: a word starting at or after the
// clip's end, or not before its own end, is dropped; the rest end at most at
// the clip's end. Order kept.
std::vector<project::TranscriptWord> fit_words_to_clip(std::vector<project::TranscriptWord> words,
                                                       std::uint64_t length_ms);

// The clip of one moment: its title and window, "pending".
tl::expected<BatchClipResult, std::string> batch_clip_window(const MomentRequest& moment, std::uint64_t broadcast_ms);

// One clip per moment, in order, or the sentence of the first bad moment.
tl::expected<std::vector<BatchClipResult>, std::string> prepare_batch_clips(const std::vector<MomentRequest>& moments,
                                                                            std::uint64_t broadcast_ms);

// The answer of a batch and the content of its summary file "lote.json".
struct BatchResult {
    std::string directory;
    std::vector<BatchClipResult> clips;
    bool cancelled = false;
};

// The summary file's bytes: pretty, two-space indent, keys in field order.
std::string batch_manifest_text(const BatchResult& result);

}  // namespace cvt::batch

namespace cvt::json {

template <>
struct Record<batch::BatchResult> {
    static constexpr std::string_view name = "BatchResult";
    static const auto& fields() {
        using R = batch::BatchResult;
        static const auto f = std::make_tuple(field("directory", &R::directory), field("clips", &R::clips),
                                              field("cancelled", &R::cancelled));
        return f;
    }
};

}  // namespace cvt::json
