/*
 * Turns an export request into the plan the graph builders read, by two routes. Both refuse bad
 * kept segments with a text for the user, then move the cuts to the frame boundaries of `frames`.
 * The single-clip route keeps segments and muted ranges in source milliseconds. The project route
 * instead cuts every track item by the kept segments and places the pieces on the joined montage,
 * scales them to the output size, and carries the muted ranges to the same montage time. In both,
 * `frames` is moved into the plan only at the end, because the alignment still reads it.
 */
#include "output/plan.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "project/geometry.h"
#include "project/sizes.h"

namespace cvt::output {

// Only the tracks are set: muted ranges start empty and the other members keep their defaults
// until the caller fills them in.
AudioMix AudioMix::make(std::vector<AudioTrack> tracks) {
    AudioMix m;
    m.tracks = std::move(tracks);
    return m;
}

// The references point into `mix.tracks`, so the mix must outlive the result and its track list
// must not change meanwhile.
std::vector<std::reference_wrapper<const AudioTrack>> unmuted_tracks(const AudioMix& mix) {
    std::vector<std::reference_wrapper<const AudioTrack>> out;
    for (const auto& t : mix.tracks)
        if (!t.muted) out.emplace_back(t);
    return out;
}

bool is_regular_file(const std::string& path) {
    // With an error code the check does not throw: a path that is missing or cannot be examined
    // simply counts as no file.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

namespace {

tl::expected<std::vector<project::Segment>, std::string> checked_segments(
    const std::vector<project::SegmentDto>& segments) {
    auto v = project::validate_segments(segments);
    if (!v) return tl::unexpected(project::export_selection_refusal(v.error()));
    return std::move(*v);
}

// Leaves the muted ranges empty on purpose: one export stores them in source time, the other in
// montage time, so each caller adds its own.
AudioMix audio_of(const std::vector<AudioTrackDto>& dtos, bool normalize) {
    std::vector<AudioTrack> tracks;
    tracks.reserve(dtos.size());
    for (const auto& d : dtos) tracks.push_back(AudioTrack{d.label, d.index, d.gain_db, d.muted});
    AudioMix mix = AudioMix::make(std::move(tracks));
    mix.normalize = normalize;
    return mix;
}

std::uint32_t round_u32(float f) { return project::sat_u32(project::round_i64(f)); }

// Corners are rounded and the size follows from them, so neighbouring boxes
// that touched before still touch after scaling.
project::Rect scale_rect(const project::Rect& r, float f) {
    const float x = static_cast<float>(r.x);
    const float y = static_cast<float>(r.y);
    project::Rect s;
    s.x = project::round_i64(x * f);
    s.y = project::round_i64(y * f);
    // With f = 2/3, boxes at x 0 and 100, each 100 wide, get the edges 0, 67 and 133, so the
    // widths are 67 and 66. Rounding the second width by itself would give 67 and end the box at
    // 134.
    const std::int64_t right = project::round_i64((x + static_cast<float>(r.width)) * f);
    const std::int64_t bottom = project::round_i64((y + static_cast<float>(r.height)) * f);
    // The difference of two 64-bit corners may not fit in 64 bits, hence the wider type before
    // saturating. The floor of 1 keeps a thin box drawable: at f = 2/3 a box at x 1, 1 wide, has
    // both edges at 1 and would otherwise have no width.
    s.width = std::max<std::uint32_t>(project::sat_u32(project::sat_i64(static_cast<__int128>(right) - s.x)), 1);
    s.height = std::max<std::uint32_t>(project::sat_u32(project::sat_i64(static_cast<__int128>(bottom) - s.y)), 1);
    return s;
}

}  // namespace

std::vector<project::TranscriptWord> transcript_of(const std::vector<TranscriptionWordDto>& words) {
    std::vector<project::TranscriptWord> out;
    out.reserve(words.size());
    for (const auto& w : words) out.push_back({w.text, w.start_ms, w.end_ms});
    return out;
}

tl::expected<ExportPlan, std::string> build_export_plan(const ExportRequest& request, std::string output_path,
                                                        EncoderKind encoder, FrameTimes frames) {
    auto segments = checked_segments(request.segments);
    if (!segments) return tl::unexpected(segments.error());
    // Checked as the user made them; cut where the preview shows the cuts.
    *segments = align_kept(*segments, frames);

    std::vector<Layer> layers;
    layers.reserve(request.layers.size());
    for (const auto& l : request.layers) layers.push_back(Layer::from_dto(l));
    // Runs before anything goes into the plan and reports only the first fault. The canvas is the
    // fixed one, which `ExportPlan::canvas_size` also has by default.
    if (auto e = validate_layers(layers, request.source_width, request.source_height, CANVAS_WIDTH, CANVAS_HEIGHT))
        return tl::unexpected("El montaje no es exportable: " + e->text());

    AudioMix audio = audio_of(request.audio_tracks, request.normalize);
    for (const auto& r : request.mute_ranges) project::add_range(audio.mute_ranges, r.start_ms, r.end_ms);
    // Aligned after all ranges are gathered, with the same frames as the segments, so sound and
    // picture change at matching boundaries.
    audio.mute_ranges = align_muted(audio.mute_ranges, frames);

    ExportPlan plan;
    plan.source_path = request.source_path;
    plan.output_path = std::move(output_path);
    plan.segments = std::move(*segments);
    plan.layers = std::move(layers);
    plan.source_size = Size{request.source_width, request.source_height};
    plan.audio = std::move(audio);
    plan.fps = request.fps;
    plan.blurred_background = request.blurred_background;
    plan.encoder = encoder;
    plan.quality = request.quality;
    plan.frames = std::move(frames);
    return plan;
}

tl::expected<OutputPlan, std::string> compose_output(const ProjectExportRequest& request, std::string output_path,
                                                     EncoderKind encoder, const FileCheck& music_exists,
                                                     FrameTimes frames) {
    auto checked = checked_segments(request.segments);
    if (!checked) return tl::unexpected(checked.error());
    // The one list that both the items and the muted ranges are mapped through below; using the
    // unaligned segments for either would shift it against the other.
    const std::vector<project::Segment> kept = align_kept(*checked, frames);

    const project::OutputSize* size = request.output_size ? project::output_size_by_id(*request.output_size) : nullptr;
    // A request with no size, or with an id the lookup does not find, gets the default.
    // `DEFAULT_OUTPUT_SIZE` must therefore stay an id the lookup knows, since `size` is
    // dereferenced from here on.
    if (size == nullptr) size = project::output_size_by_id(DEFAULT_OUTPUT_SIZE);

    const project::Project project = project::Project::from_dto(request.project);

    std::vector<project::Track> tracks;
    tracks.reserve(project.tracks.size());
    for (const auto& track : project.tracks) {
        // Hidden tracks are kept, with their flag, so the track order stays as in the project;
        // leaving them out of the picture is up to the timeline code.
        project::Track cut;
        cut.visible = track.visible;
        for (const auto& item : track.items) {
            // One item gives a piece for each kept segment it overlaps. Say it runs 10000–50000
            // and the kept segments are 0–20000 and 30000–60000: its pieces land at 10000–20000
            // and 20000–40000 of the montage, with ids ending in `_r0` and `_r1`.
            std::uint64_t n = 0;
            for (const auto& seg : kept) {
                const std::uint64_t a = std::max(item.start_ms, seg.start_ms);
                const std::uint64_t b = std::min(item.end_ms(), seg.end_ms);
                // The first test must come first, as `b - a` is unsigned and would wrap. A piece
                // that is too short is dropped without closing the time it took on the montage.
                if (b <= a || b - a < project::MIN_ITEM_MS) continue;
                const auto mapped = project::map_to_timeline(kept, a, b);
                if (mapped.empty()) continue;
                project::Item piece = item;
                piece.id = fmt::format("{}_r{}", item.id, n);
                // The range a–b lies inside a single kept segment, so its first mapped stretch is
                // the one to use.
                piece.start_ms = mapped.front().start_ms;
                piece.duration_ms = mapped.front().end_ms - mapped.front().start_ms;
                ++n;
                if (auto* v = std::get_if<project::VideoKind>(&piece.kind)) {
                    const float s = project::Item::effective_speed(item.speed);
                    // The source is consumed at the item's speed, so the skipped time is scaled by
                    // it. For the second piece above, at speed 2, that is 2 × (30000 − 10000) =
                    // 40000 ms further into the source.
                    const std::uint64_t skip = project::round_u64(s * static_cast<float>(a - item.start_ms));
                    v->source_in_ms = project::sat_add(v->source_in_ms, skip);
                }
                cut.items.push_back(std::move(piece));
            }
        }
        // Stable, so pieces with the same start keep the order of the project's list; `slices_of`
        // shows the first item of a track that covers a moment.
        std::stable_sort(cut.items.begin(), cut.items.end(),
                         [](const project::Item& x, const project::Item& y) { return x.start_ms < y.start_ms; });
        tracks.push_back(std::move(cut));
    }

    // Item boxes are laid out for a height of 1080 when horizontal and 1920 otherwise. A
    // horizontal output 720 high gives f = 0.667.
    const float f =
        static_cast<float>(size->height) / (size->orientation == project::Orientation::Horizontal ? 1080.0f : 1920.0f);
    // At full size the boxes and font sizes stay exactly as stored, with no trip through float and
    // rounding.
    if (std::fabs(f - 1.0f) >= std::numeric_limits<float>::epsilon()) {
        for (auto& t : tracks)
            for (auto& it : t.items) {
                it.dest = scale_rect(it.dest, f);
                if (auto* text = std::get_if<project::TextKind>(&it.kind))
                    text->font_size = std::max<std::uint32_t>(round_u32(static_cast<float>(text->font_size) * f), 1);
            }
    }

    AudioMix audio = audio_of(request.audio_tracks, request.normalize);
    std::vector<project::Segment> muted;
    for (const auto& r : request.mute_ranges) project::add_range(muted, r.start_ms, r.end_ms);
    // Aligned in source time first, because the frames are the source's, and only then mapped.
    // With the kept segments of the example above, a mute of 15000–35000 becomes 15000–20000 and
    // 20000–25000 on the montage, and the part in the removed stretch vanishes.
    for (const auto& r : align_muted(muted, frames))
        for (const auto& p : project::map_to_timeline(kept, r.start_ms, r.end_ms))
            project::add_range(audio.mute_ranges, p.start_ms, p.end_ms);

    OutputPlan plan;
    // The order here is the FFmpeg input order: main video, images, then music. With music last,
    // leaving it out does not shift the index of any other input.
    plan.sources.push_back(OutputSource{std::string(MAIN_SOURCE_ID), request.source_path, SourceKind::Video});
    for (const auto& img : request.image_sources) plan.sources.push_back(OutputSource{img, img, SourceKind::Image});
    // Music whose file is gone is no error: the export goes on without it, and both its source and
    // `plan.music` are left out together.
    if (request.music && music_exists(request.music->path)) {
        plan.sources.push_back(OutputSource{request.music->path, request.music->path, SourceKind::Music});
        plan.music = MusicPlan{request.music->path, request.music->gain_db, request.music->duck};
    }
    plan.tracks = std::move(tracks);
    plan.output_path = std::move(output_path);
    plan.audio = std::move(audio);
    plan.width = size->width;
    plan.height = size->height;
    plan.fps = request.fps;
    plan.blurred_background = request.blurred_background;
    plan.encoder = encoder;
    plan.quality = request.quality;
    plan.frames = std::move(frames);
    return plan;
}

}  // namespace cvt::output
