// Where an export cuts, read off real exports of a clip whose every frame
// shows its own number: the part after a cut begins with the frame the
// paused preview shows at the cut's time (the frame whose span holds it),
// the part before it ends with the frame before that one, and stretches
// that go on without a cut skip and repeat nothing. At 30 fps and at
// 30000/1001, for cuts inside a frame and on a frame's very start, and from
// an MPEG-TS file, whose times start 11.4 s in (its sound a little before
// its picture; its first export reads it twice, the next one once, knowing
// its start).

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "support/dialog_call.h"
#include "support/media_fixture.h"
#include "support/time_scale.h"
#include "testbed/env_guard.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Eleven cells in a row, each white when its bit of the frame number is
// set; the twelfth is grey, so that no row reads as another's.
constexpr int kBits = 11;
constexpr int kCell = 16;

struct Rate {
    const char* text;  // as FFmpeg takes it
    std::int64_t num, den;
    const char* container = "mp4";
};

// Named by its rate in the test list, which carries the parameter.
void PrintTo(const Rate& r, std::ostream* os) { *os << r.text << " " << r.container; }

std::string export_call(const std::string& command, const json& args, const fs::path& chosen) {
    return cvt::test::call_with_dialogs(command, args.dump(), {json(chosen.string()).dump()},
                                        std::chrono::seconds(300));
}

// The number every frame of a video shows in its top left box of
// kBits + 1 cells of `cell` pixels.
std::vector<int> frame_numbers(const fs::path& video, int cell) {
    auto r = cvt::platform::run_captured("ffmpeg",
                                         {"-v", "error", "-i", video.string(), "-vf",
                                          "crop=" + std::to_string(cell * (kBits + 1)) + ":" + std::to_string(cell) +
                                              ":0:0,scale=" + std::to_string(kBits + 1) + ":1:flags=area,format=gray",
                                          "-f", "rawvideo", "-"});
    EXPECT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
    std::vector<int> out;
    if (!r) return out;
    for (std::size_t at = 0; at + kBits + 1 <= r->out.size(); at += kBits + 1) {
        int n = 0;
        for (int bit = 0; bit < kBits; ++bit)
            if (static_cast<unsigned char>(r->out[at + bit]) > 128) n |= 1 << bit;
        out.push_back(n);
    }
    return out;
}

// The frames on either side of every place where the numbers jump (a
// repeated frame is no jump).
std::vector<std::pair<int, int>> jumps(const std::vector<int>& n) {
    std::vector<std::pair<int, int>> out;
    for (std::size_t i = 1; i < n.size(); ++i)
        if (n[i] != n[i - 1] && n[i] != n[i - 1] + 1) out.emplace_back(n[i - 1], n[i]);
    return out;
}

class ExportCutFrames : public ::testing::TestWithParam<Rate> {
protected:
    cvt::testing::TempDir dir;
    fs::path source;
    EnvGuard preset{"CORVANTA_X264_PRESET", "ultrafast"};

    void SetUp() override {
        const Rate& rate = GetParam();
        source = dir / (std::string("contador.") + rate.container);
        const std::string picture =
            std::string("nullsrc=s=") + std::to_string(kBits + 1) + "x1:r=" + rate.text + ":d=4,geq=lum='if(lt(X\\," +
            std::to_string(kBits) + ")\\,16+219*bitand(floor(N/pow(2\\,X))\\,1)\\,128)':cb=128:cr=128,scale=" +
            std::to_string((kBits + 1) * kCell) + ":" + std::to_string(kCell) + ":flags=neighbor,format=yuv420p";
        std::vector<std::string> args{
            "-f",       "lavfi",   "-i",      picture,     "-f",  "lavfi", "-i",   "sine=d=4:sample_rate=48000",
            "-c:v",     "libx264", "-preset", "ultrafast", "-qp", "0",     "-c:a", "aac",
            "-shortest"};
        // Far enough in that reads placed as for a file starting at 0 miss
        // every cut.
        if (std::string(rate.container) == "ts") args.insert(args.end(), {"-output_ts_offset", "10"});
        args.push_back(source.string());
        cvt::testing::make_media(args);
        ASSERT_EQ(frame_numbers(source, kCell).at(45), 45);
        // Where the picture begins on the file's clock: FFmpeg counts from
        // the stream that begins first.
        auto starts = cvt::platform::run_captured(
            "ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=start_time:format=start_time",
                        "-of", "default=nw=1:nk=1", source.string()});
        ASSERT_TRUE(starts && starts->status.success());
        std::istringstream lines(starts->out);
        std::vector<double> seconds;
        for (double s; lines >> s;) seconds.push_back(s);
        ASSERT_GE(seconds.size(), 2u) << starts->out;
        video_offset_us = std::llround((seconds.front() - seconds.back()) * 1e6);
    }

    std::int64_t video_offset_us = 0;
    // The frame whose span holds t ms on the file's clock.
    std::int64_t frame_at(std::int64_t ms) const {
        return (ms * 1000 - video_offset_us) * GetParam().num / (GetParam().den * 1'000'000);
    }

    // The box of the source on the canvas, its cells 90 pixels wide.
    static json dest() { return {{"x", 0}, {"y", 0}, {"width", 1080}, {"height", 90}}; }
    json base() const {
        return {{"source_path", source.string()},
                {"audio_tracks", {{{"index", 0}, {"label", "Pista 1"}, {"muted", false}, {"gain_db", 0}}}},
                {"normalize", false},
                {"blurred_background", false},
                {"fps", 30},
                {"quality", 18}};
    }
    static json segment(int from, int to) { return {{"start_ms", from}, {"end_ms", to}}; }
    static json video(const std::string& id, int start, int duration, int source_in) {
        return {{"id", id},
                {"start_ms", start},
                {"duration_ms", duration},
                {"kind", {{"type", "video"}, {"source_id", "principal"}, {"source_in_ms", source_in}}},
                {"dest", dest()}};
    }
    std::vector<int> exported(const std::string& command, const json& request) {
        const fs::path out = dir / (command + ".mp4");
        const std::string answer = export_call(command, {{"request", request}}, out);
        EXPECT_EQ(answer, json(out.string()).dump());
        return frame_numbers(out, 90);
    }
};

// Kept segments of one clip: a start inside a frame or on a frame's start,
// and a cut whose two sides fall inside frames or on their starts.
TEST_P(ExportCutFrames, TheClipExportCutsWhereThePreviewShowsTheCut) {
    const Rate& r = GetParam();
    // 30 fps: 371 lies inside frame 11, 400 is frame 12's start. At
    // 30000/1001 only every thirtieth frame starts on a whole millisecond
    // (1001, 2002); frame 62 starts at 2068.73, so 2068 still shows 61.
    struct Cut {
        int from, left_end, right_start, to;
    };
    const std::vector<Cut> cuts = r.num == 30 ? std::vector<Cut>{{371, 1400, 2068, 3000}, {400, 1371, 2100, 3000}}
                                              : std::vector<Cut>{{371, 1001, 2068, 3000}, {1001, 1871, 2002, 3000}};
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.from);
        json request = base();
        request.update({{"source_width", (kBits + 1) * kCell},
                        {"source_height", kCell},
                        {"segments", {segment(c.from, c.left_end), segment(c.right_start, c.to)}},
                        {"layers",
                         {{{"id", "g"},
                           {"name", "Juego"},
                           {"source", {{"x", 0}, {"y", 0}, {"width", (kBits + 1) * kCell}, {"height", kCell}}},
                           {"dest", dest()},
                           {"z", 0},
                           {"visible", true}}}}});
        const std::vector<int> n = exported("export_clip", request);
        ASSERT_FALSE(n.empty());
        EXPECT_EQ(n.front(), frame_at(c.from));
        EXPECT_EQ(jumps(n), (std::vector<std::pair<int, int>>{{frame_at(c.left_end) - 1, frame_at(c.right_start)}}));
    }
}

// A project cut with "Cortar aquí" and its left part removed: the item
// that is left starts at its cut's frame. A second cut further on joins two
// stretches of the source; a split that removed nothing joins nothing.
TEST_P(ExportCutFrames, TheProjectExportCutsWhereThePreviewShowsTheCut) {
    const Rate& r = GetParam();
    const int cut = 1371;
    const int split = r.num == 30 ? 1400 : 1001;  // a frame's very start
    json request = base();
    request.update(
        {{"segments", {segment(0, 3000)}},
         {"project",
          {{"tracks",
            {{{"visible", true},
              {"items",
               {video("b", 0, 500, cut), video("b2", 500, 400, cut + 500), video("c", 900, 600, split)}}}}}}}});
    const std::vector<int> n = exported("export_project", request);
    ASSERT_FALSE(n.empty());
    EXPECT_EQ(n.front(), frame_at(cut));
    EXPECT_EQ(jumps(n), (std::vector<std::pair<int, int>>{{frame_at(cut + 900) - 1, frame_at(split)}}));
}

INSTANTIATE_TEST_SUITE_P(Rates, ExportCutFrames,
                         ::testing::Values(Rate{"30", 30, 1}, Rate{"30000/1001", 30000, 1001}, Rate{"30", 30, 1, "ts"}),
                         [](const auto& info) {
                             const std::string name = info.param.num == 30 ? "Thirty" : "NtscThirty";
                             return std::string(info.param.container) == "ts" ? name + "InMpegTs" : name;
                         });

}  // namespace
