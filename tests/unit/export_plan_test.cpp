// Export plans: the checks, the items cut to the kept segments and laid on
// the montage timeline, scaling to the output size, muted ranges and music.

#include <gtest/gtest.h>

#include "ffmpeg/encoder.h"
#include "output/plan.h"

namespace {

using namespace cvt;
using output::ProjectExportRequest;

// Every item fills the whole 1080x1920 canvas and reads from the source id "principal", so tests
// only vary time, source offset and speed. All times are in milliseconds.
project::ItemDto video_dto(std::string id, std::uint64_t start, std::uint64_t duration, std::uint64_t source_in = 0,
                           float speed = 1.0f) {
    project::ItemDto d;
    d.id = std::move(id);
    d.kind = project::VideoKindDto{"principal", source_in};
    d.start_ms = start;
    d.duration_ms = duration;
    d.dest = {0, 0, 1080, 1920};
    d.speed = speed;
    return d;
}

// All items go on one track, and the kept segments are passed on in the order given, so a test can
// hand them over unsorted. Output size, music, images and mute ranges stay unset for the tests
// that need them to fill in.
ProjectExportRequest request(std::vector<project::ItemDto> items, std::vector<project::SegmentDto> kept) {
    ProjectExportRequest r;
    r.source_path = "src.mp4";
    r.project.tracks.push_back(project::TrackDto{std::move(items), true});
    r.segments = std::move(kept);
    r.audio_tracks = {output::AudioTrackDto{1, "Voz", false, -3.0f}};
    r.normalize = false;
    return r;
}

// Answers the "does this file exist" question that compose_output asks about a path, so these
// plans do not depend on the disk.
auto never = [](const std::string&) { return false; };

TEST(ComposeOutput, CutsItemsToKeptSegments) {
    // The segments are given latest first on purpose. The plan sorts them, so 2000-4000 lands at
    // montage time 0 and 6000-8000 follows directly at 2000.
    const auto plan = compose_output(request({video_dto("v", 0, 10000)}, {{6000, 8000}, {2000, 4000}}), "o.mp4",
                                     ffmpeg::EncoderKind::Nvenc, never);
    ASSERT_TRUE(plan);
    // Has to be an ASSERT: the references below index both pieces.
    ASSERT_EQ(plan->tracks[0].items.size(), 2u);
    const auto& a = plan->tracks[0].items[0];
    const auto& b = plan->tracks[0].items[1];
    // One item split over two segments needs distinct ids, so each piece gets the suffix _r0, _r1
    // in montage order.
    EXPECT_EQ(std::tie(a.id, a.start_ms, a.duration_ms), std::make_tuple(std::string("v_r0"), 0ull, 2000ull));
    EXPECT_EQ(std::tie(b.id, b.start_ms, b.duration_ms), std::make_tuple(std::string("v_r1"), 2000ull, 2000ull));
    // The source offset moves by what was cut off the front: 0 + 2000 for the first piece, 0 +
    // 6000 for the second.
    EXPECT_EQ(std::get<project::VideoKind>(a.kind).source_in_ms, 2000u);
    EXPECT_EQ(std::get<project::VideoKind>(b.kind).source_in_ms, 6000u);
    EXPECT_EQ(plan->encoder, ffmpeg::EncoderKind::Nvenc);
    // The plan's track lists the label before the index, the other way round from AudioTrackDto in
    // request().
    EXPECT_EQ(plan->audio.tracks, (std::vector<output::AudioTrack>{{"Voz", 1, -3.0f, false}}));
    // The main file is registered under the same id that the items from video_dto() point to;
    // without that match they would have no source.
    EXPECT_EQ(plan->sources, (std::vector<output::OutputSource>{{"principal", "src.mp4", output::SourceKind::Video}}));
    EXPECT_EQ(std::tie(plan->width, plan->height), std::make_tuple(1080u, 1920u));
}

TEST(ComposeOutput, ShortOverlapsAndLateItemsDrop) {
    // 249 ms inside the segment: nothing; 250: one piece. A late item leaves its track empty.
    const auto plan = compose_output(
        request({video_dto("a", 0, 1249), video_dto("b", 0, 1250), video_dto("c", 9000, 500)}, {{1000, 3000}}), "o",
        ffmpeg::EncoderKind::Libx264, never);
    ASSERT_EQ(plan->tracks[0].items.size(), 1u);
    // The suffix does not follow the place in the track: "b" is the second item and still gets
    // _r0.
    EXPECT_EQ(plan->tracks[0].items[0].id, "b_r0");
    EXPECT_EQ(plan->tracks[0].items[0].duration_ms, 250u);
    // At speed 2 the source skips twice the cut-away montage time.
    const auto fast = compose_output(request({video_dto("f", 0, 4000, 100, 2.0f)}, {{1000, 3000}}), "o",
                                     ffmpeg::EncoderKind::Libx264, never);
    // The segment starts 1000 ms into the item, which at speed 2 is 2000 ms of source, added to
    // the item's own offset of 100.
    EXPECT_EQ(std::get<project::VideoKind>(fast->tracks[0].items[0].kind).source_in_ms, 2100u);
}

TEST(ComposeOutput, ScalesToTheOutputSize) {
    auto r = request({video_dto("v", 0, 1000)}, {{0, 1000}});
    project::ItemDto t;
    t.id = "t";
    t.kind = project::TextKindDto{"hola", "/f.ttf", 96, 0xFFFFFF};
    t.duration_ms = 1000;
    // A tiny box with odd edges, so that rounding shows: it spans 1 to 1 + 3 = 4 on both axes.
    t.dest = {1, 1, 3, 3};
    r.project.tracks[0].items.push_back(t);
    r.output_size = "720p";
    const auto plan = compose_output(r, "o", ffmpeg::EncoderKind::Libx264, never);
    // 720p means 720 wide for this upright canvas, a factor of 2/3, and 1920 becomes 1280.
    EXPECT_EQ(plan->tracks[0].items[0].dest, (project::Rect{0, 0, 720, 1280}));
    // Corners 1 and 4 scale to 1 and 3 (0.667 and 2.667 rounded): size 2.
    EXPECT_EQ(plan->tracks[0].items[1].dest, (project::Rect{1, 1, 2, 2}));
    // Text must shrink with its box: 96 x 2/3 = 64.
    EXPECT_EQ(std::get<project::TextKind>(plan->tracks[0].items[1].kind).font_size, 64u);
    // A missing size and an unknown one give the same result: the full canvas, with item boxes
    // left unscaled and no error.
    for (std::optional<std::string> id : {std::optional<std::string>{}, std::optional<std::string>{"8k"}}) {
        r.output_size = id;
        const auto p = compose_output(r, "o", ffmpeg::EncoderKind::Libx264, never);
        EXPECT_EQ(std::tie(p->width, p->height), std::make_tuple(1080u, 1920u));
        EXPECT_EQ(p->tracks[0].items[0].dest, (project::Rect{0, 0, 1080, 1920}));
    }
}

// One request is changed step by step, so the order of the blocks matters: each relies on what the
// earlier ones left in it.
TEST(ComposeOutput, MutesMusicAndFaults) {
    auto r = request({video_dto("v", 0, 10000)}, {{0, 2000}, {5000, 9000}});
    // Kept 0-2000 stays in place and 5000-9000 moves to 2000-6000. The mute 1500-6000 therefore
    // becomes 1500-2000 and 2000-3000, which touch and join to 1500-3000. The duplicate adds
    // nothing, and 3000-4000 lies wholly in the cut.
    r.mute_ranges = {{1500, 6000}, {1500, 6000}, {3000, 4000}};
    r.music = output::MusicDto{"song.ogg", -12.0f, true};
    r.image_sources = {"a.png"};
    r.normalize = true;
    auto plan =
        compose_output(r, "o", ffmpeg::EncoderKind::Libx264, [](const std::string& p) { return p == "song.ogg"; });
    EXPECT_EQ(plan->audio.mute_ranges, (std::vector<project::Segment>{{1500, 3000}}));
    EXPECT_TRUE(plan->audio.normalize);
    EXPECT_EQ(plan->music, (output::MusicPlan{"song.ogg", -12.0f, true}));
    // Main file, image and music. The image is listed even though the check above answers false
    // for "a.png"; only the music depends on it.
    EXPECT_EQ(plan->sources.size(), 3u);
    EXPECT_EQ(plan->sources[2], (output::OutputSource{"song.ogg", "song.ogg", output::SourceKind::Music}));

    plan = compose_output(r, "o", ffmpeg::EncoderKind::Libx264);  // the real check: no such file
    // Missing music is dropped, along with its source entry, and the export goes on without it.
    EXPECT_FALSE(plan->music);
    EXPECT_EQ(plan->sources.size(), 2u);
    r.music->path = "/tmp";  // a folder is no music
    EXPECT_FALSE(compose_output(r, "o", ffmpeg::EncoderKind::Libx264)->music);

    // The segments share 900-1000. Overlapping mutes are joined, but overlapping kept segments are
    // refused.
    r.segments = {{0, 1000}, {900, 2000}};
    EXPECT_EQ(compose_output(r, "o", ffmpeg::EncoderKind::Libx264).error(),
              "La selección temporal no es válida: Overlapping");
    r.segments = {};
    EXPECT_EQ(compose_output(r, "o", ffmpeg::EncoderKind::Libx264).error(),
              "La selección temporal no es válida: Empty");
}

TEST(BuildExportPlan, CopiesChecksAndKeepsMutesInSourceTime) {
    output::ExportRequest r;
    r.source_path = "src.mp4";
    r.source_width = 1920;
    r.source_height = 1080;
    // Unsorted again, with a last segment of only 400 ms, which the plan leaves out.
    r.segments = {{4000, 6000}, {0, 2000}, {7000, 7400}};
    r.mute_ranges = {{100, 300}, {200, 500}};
    r.layers = {output::LayerDto{"cam", "Cámara", {0, 0, 480, 270}, {0, 0, 1080, 608}, 1, true}};
    r.audio_tracks = {output::AudioTrackDto{0, "A", true, 2.0f}};
    r.normalize = true;
    r.fps = 25;
    r.quality = 20;
    const auto plan = build_export_plan(r, "o.mp4", ffmpeg::EncoderKind::Qsv);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->segments, (std::vector<project::Segment>{{0, 2000}, {4000, 6000}}));
    // 100-300 and 200-500 overlap and become one range.
    EXPECT_EQ(plan->audio.mute_ranges, (std::vector<project::Segment>{{100, 500}}));
    // The canvas is upright although the source is 1920x1080.
    EXPECT_EQ(plan->canvas_size, (output::Size{1080, 1920}));
    // The request sets no fade, so this value comes from the plan itself.
    EXPECT_EQ(plan->segment_fade_ms, 15u);
    EXPECT_EQ(plan->audio.loudness_target, -14.0f);
    // The only track is muted, so the mix has nothing left to use.
    EXPECT_TRUE(output::unmuted_tracks(plan->audio).empty());
    EXPECT_FALSE(plan->captions_path);
    EXPECT_EQ(std::tie(plan->fps, plan->quality, plan->output_path),
              std::make_tuple(25u, std::uint8_t{20}, std::string("o.mp4")));

    // A second layer with the id "cam" must be refused, and the message names the id.
    r.layers.push_back(r.layers[0]);
    EXPECT_EQ(build_export_plan(r, "o", ffmpeg::EncoderKind::Libx264).error(),
              "El montaje no es exportable: DuplicateId { id: \"cam\" }");
    r.layers.clear();
    EXPECT_EQ(build_export_plan(r, "o", ffmpeg::EncoderKind::Libx264).error(), "El montaje no es exportable: Empty");
}

}  // namespace
