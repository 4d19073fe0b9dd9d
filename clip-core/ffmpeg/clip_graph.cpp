/*
 * Turns an export plan into the argument list of one FFmpeg run. The layers are checked first, so
 * a bad layout comes back as an error before any graph text exists. Each kept segment then adds
 * its own chains, ending in a picture and a sound label that carry the segment's index, and one
 * concat joins the pairs in order. Captions, muting and levelling come after that join.
 */
#include "ffmpeg/clip_graph.h"

#include <fmt/format.h>

#include "ffmpeg/export_command.h"
#include "ffmpeg/filter_text.h"
#include "ffmpeg/sound_chain.h"

namespace cvt::ffmpeg {

std::string ClipGraphError::text() const { return "InvalidComposition(" + output::debug_quoted(layout_error) + ")"; }

tl::expected<std::vector<std::string>, ClipGraphError> build_clip_graph(const output::ExportPlan& plan) {
    const std::uint32_t W = plan.canvas_size.width;
    const std::uint32_t H = plan.canvas_size.height;
    const std::uint32_t fps = plan.fps;
    if (auto e = output::validate_layers(plan.layers, plan.source_size.width, plan.source_size.height, W, H))
        return tl::unexpected(ClipGraphError{e->text()});
    const auto layers = output::visible_layers_by_z(plan.layers);
    const auto tracks = output::unmuted_tracks(plan.audio);

    std::vector<std::string> chains;
    std::string join;
    std::uint64_t c0 = 0;
    for (std::size_t i = 0; i < plan.segments.size(); ++i) {
        const auto& seg = plan.segments[i];
        const std::uint64_t len = seg.end_ms - seg.start_ms;
        const std::uint64_t c1 = c0 + len;
        // Counted from the running output positions, not from each length, so rounding does not
        // add up over many cuts.
        const std::uint64_t frames = frame_count(fps, c0, c1);
        c0 = c1;
        // Picture and sound cut at the same instants: a cut at a frame's
        // boundary at that frame's own time.
        const std::string start = cut_text(plan.frames, seg.start_ms);
        const std::string end = cut_text(plan.frames, seg.end_ms);

        // One copy of the picture per layer, and for a blurred background one more, the last: two
        // layers with blur give m = 3, and copy 2 feeds the background.
        const std::size_t m = layers.size() + (plan.blurred_background ? 1 : 0);
        // Timestamps restart at zero before fps resamples; end_frame comes after it because it
        // counts frames at the output rate.
        std::string split =
            fmt::format("[0:v]trim=start={}:end={},setpts=PTS-STARTPTS,fps={},trim=end_frame={},split={}", start, end,
                        fps, frames, m);
        for (std::size_t k = 0; k < m; ++k) split += fmt::format("[v{}s{}]", i, k);
        chains.push_back(std::move(split));

        if (plan.blurred_background)
            chains.push_back(
                fmt::format("[v{}s{}]scale={}:{}:force_original_aspect_ratio=increase,crop={}:{},gblur=sigma=24[bg{}]",
                            i, m - 1, W, H, W, H, i));
        else chains.push_back(fmt::format("{}[bg{}]", color_source("black", W, H, frames, fps), i));

        for (std::size_t k = 0; k < layers.size(); ++k) {
            const auto& l = layers[k].get();
            // exact=1 stops crop from rounding to the chroma grid; scaling then covers the target
            // box and the second crop takes off the overhang.
            chains.push_back(fmt::format(
                "[v{}s{}]crop={}:{}:{}:{}:exact=1,scale={}:{}:force_original_aspect_ratio=increase,crop={}:{}[l{}_{}]",
                i, k, l.source.width, l.source.height, l.source.x, l.source.y, l.dest.width, l.dest.height,
                l.dest.width, l.dest.height, i, k));
        }
        // The layers are opaque and lie inside the canvas (validate_layers),
        // so pasting them in drawing order over the background gives what a
        // chain of overlays gives, at a fraction of the cost: overlay blends
        // every pixel through an alpha plane. One thread keeps the pasting
        // in order where layers overlap.
        std::string stack = fmt::format("[bg{}]", i);
        // The background is the first input, hence 0_0 here and the extra one in inputs; a single
        // layer at 10,20 gives 0_0|10_20.
        std::string layout = "0_0";
        for (std::size_t k = 0; k < layers.size(); ++k) {
            const auto& l = layers[k].get();
            stack += fmt::format("[l{}_{}]", i, k);
            layout += fmt::format("|{}_{}", l.dest.x, l.dest.y);
        }
        chains.push_back(
            fmt::format("{}xstack=inputs={}:layout={}:threads=1[vseg{}]", stack, layers.size() + 1, layout, i));

        if (!tracks.empty()) {
            std::string inputs;
            for (const auto& tr : tracks) {
                const std::uint32_t a = tr.get().index;
                // The first entry with this index decides; without one the stream stays at 0 dB.
                float gain = 0.0f;
                for (const auto& t : plan.audio.tracks)
                    if (t.index == a) {
                        gain = t.muted ? 0.0f : limited_gain_db(t.gain_db);
                        break;
                    }
                chains.push_back(fmt::format("[0:a:{}]atrim=start={}:end={},asetpts=PTS-STARTPTS,volume={}dB[a{}_{}]",
                                             a, start, end, float_text(gain), i, a));
                inputs += fmt::format("[a{}_{}]", i, a);
            }
            chains.push_back(mix_chain(inputs, tracks.size(), fmt::format("[amix{}]", i)));
            // The fade-out starts one fade before the end: 1000 ms with a 30 ms fade gives 0.970.
            // In a segment shorter than the fade it starts at 0, as the unsigned difference would
            // wrap.
            const std::uint64_t fade = plan.segment_fade_ms;
            chains.push_back(fmt::format("[amix{}]afade=t=in:st=0:d={},afade=t=out:st={}:d={}[aseg{}]", i,
                                         seconds_text(fade), seconds_text(len > fade ? len - fade : 0),
                                         seconds_text(fade), i));
        } else {
            // concat is told a=1, so a segment without sound still has to supply an audio stream.
            chains.push_back(silence_chain(len, fmt::format("[aseg{}]", i)));
        }
        join += fmt::format("[vseg{}][aseg{}]", i, i);
    }
    chains.push_back(fmt::format("{}concat=n={}:v=1:a=1[cv][ca]", join, plan.segments.size()));

    std::string video = "[cv]";
    if (plan.captions_path) {
        chains.push_back(fmt::format("[cv]subtitles=filename={}[outv]", filter_path(*plan.captions_path)));
        video = "[outv]";
    }
    // Runs on the joined sound, so a range is first mapped through the kept segments to where it
    // lands on the output.
    const std::string audio = mute_and_level(chains, "[ca]", plan.audio, [&](std::uint64_t from, std::uint64_t to) {
        return project::map_to_timeline(plan.segments, from, to);
    });

    return export_command({CommandInput{{}, plan.source_path}}, chains, video, audio, plan.encoder, plan.quality,
                          plan.x264_preset, plan.output_path);
}

}  // namespace cvt::ffmpeg
