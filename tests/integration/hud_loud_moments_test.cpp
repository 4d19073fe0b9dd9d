// hud_in_range and find_loud_moments through the real executable and real
// FFmpeg, on media generated here.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "text/lines.h"
#include "hud/hud.h"
#include "json/read.h"
#include "platform/process.h"
#include "loud_moments/loud_moments.h"

namespace fs = std::filesystem;

namespace cvt {
namespace {

// What one run of the program left behind. The exit status decides which stream `answer` is taken
// from; `events` is filled from the error output either way, so a test can also check that a
// refused call reported no progress.
struct Output {
    bool ok = false;
    std::string answer;               // stdout, or the rejection text
    std::vector<json::Value> events;  // payloads of "vod://progress"
};

// Runs the program to its end as a child process and sorts its two streams. If it can't be
// started, the caller gets a default Output: not ok, with an empty answer.
Output invoke_analysis(const std::string& command, const std::string& args) {
    auto r = platform::run_captured(CVT_EXE, {"invoke", command, args});
    // EXPECT rather than ASSERT: the ASSERT macros return without a value, so they only compile in
    // void functions.
    EXPECT_TRUE(r.has_value());
    Output s;
    if (!r) return s;
    s.ok = r->status.success();
    std::vector<std::string> lines;
    text::BoundedLineSplitter sp;
    // The lines are kept as copies because they are read twice: here for the events, and below for
    // the text of a rejection.
    auto keep = [&](std::string_view l) { lines.emplace_back(l); };
    sp.feed(r->err, keep);
    sp.finish(keep);
    for (const auto& l : lines) {
        auto v = json::parse(l);
        // Error output mixes events with plain text, so a line that is not JSON, not an object or
        // has no "event" is passed over, not treated as a failure.
        if (!v || !v->is_object() || !v->find("event")) continue;
        if (v->find("event")->as_string() == "vod://progress") s.events.push_back(*v->find("payload"));
    }
    if (s.ok) {
        // Trailing line feeds go, so that tests can compare the whole answer with an exact string
        // such as "[]".
        s.answer = r->out;
        while (!s.answer.empty() && s.answer.back() == '\n') s.answer.pop_back();
    } else {
        // The rejection follows the events and may span lines (a tool's error output).
        for (const auto& l : lines) {
            // A match by prefix: rfind with position 0 can only match at the start of the line. It
            // drops events of every name, not just the progress ones kept above.
            if (l.rfind("{\"event\":", 0) == 0) continue;
            // Lines are joined again with line feeds between them: "a" and "b" give "a\nb".
            s.answer += (s.answer.empty() ? "" : "\n") + l;
        }
    }
    return s;
}

// Makes one media file. "-v error" leaves only real errors in the text shown on failure, and "-y"
// keeps FFmpeg from stopping to ask about overwriting.
void ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"-v", "error", "-y"});
    auto r = platform::run_captured("ffmpeg", args);
    // A failed ASSERT leaves this function only; `p` still returns the path and the calling test
    // goes on.
    ASSERT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
}

// The tests share one folder per process, created before the first and removed after the last.
// Media is made on first use by `p` and reused by later tests, so no test may alter a file it gets
// from there.
class Analysis : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps test processes running at the same time out of each other's
        // folders.
        dir_ = fs::temp_directory_path() / ("cvt-hud-sonido-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    // Each test process makes only the media it uses.
    static std::string p(const std::string& name) {
        const fs::path path = dir_ / name;
        if (fs::exists(path)) return path.string();
        if (name == "hud.mp4") {
            // 90 s at 2 fps, one key frame a second. Lanes from the top: white
            // 20 s to 75 s, red from 25 s, white from 30 s, red from 70 s.
            ffmpeg({"-f", "lavfi", "-i", "color=c=0x404040:s=640x360:r=2:d=90", "-vf",
                    "drawbox=x=0:y=205:w=60:h=17:c=white:t=fill:enable='between(t,20,74.9)',"
                    "drawbox=x=0:y=227:w=60:h=17:c=red:t=fill:enable='gte(t,25)',"
                    "drawbox=x=0:y=247:w=60:h=17:c=white:t=fill:enable='gte(t,30)',"
                    "drawbox=x=0:y=267:w=60:h=17:c=red:t=fill:enable='gte(t,70)'",
                    "-c:v", "libx264", "-preset", "ultrafast", "-g", "2", "-pix_fmt", "yuv420p", path.string()});
        } else if (name == "directo 42.m4a") {
            // 130 s: a quiet tone with two loud bursts that start mid-block.
            ffmpeg({"-f", "lavfi", "-i",
                    "aevalsrc='0.01*sin(2*PI*440*t)+0.5*sin(2*PI*880*t)*between(t,10.25,13.25)"
                    "+0.8*sin(2*PI*660*t)*between(t,95.25,97.25)':s=8000:d=130",
                    "-c:a", "aac", path.string()});
        } else if (name == "tono.wav") {
            // One steady tone, so no stretch is louder than the rest.
            ffmpeg({"-f", "lavfi", "-i", "sine=f=440:r=8000:d=5", "-c:a", "pcm_s16le", path.string()});
        } else if (name == "mudo.mp4") {
            // A picture with no audio track at all.
            ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=64x36:d=1", "-pix_fmt", "yuv420p", path.string()});
        } else if (name == "roto.mp4") {
            // Plain text under a video's name: it exists and is a regular file, so the failure has
            // to come from FFmpeg itself.
            std::FILE* f = std::fopen(path.c_str(), "w");
            std::fputs("no es un vídeo\n", f);
            std::fclose(f);
        }
        // A name not listed above gets a path with no file behind it, which is how the
        // missing-file case is made.
        return path.string();
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // The path is pasted in without JSON escaping, so it must hold no quotes or backslashes. The
    // default size is that of hud.mp4.
    static std::string args_hud(const std::string& path, std::uint64_t from_ms, std::uint64_t to_ms,
                                std::uint32_t width = 640, std::uint32_t height = 360) {
        return "{\"path\":\"" + path + "\",\"desdeMs\":" + std::to_string(from_ms) +
               ",\"hastaMs\":" + std::to_string(to_ms) + ",\"ancho\":" + std::to_string(width) +
               ",\"alto\":" + std::to_string(height) + "}";
    }
    // Turns the JSON answer into the program's own type. JSON of the wrong shape fails the test
    // and gives an empty reading, so the caller's comparisons still run.
    static hud::HudReading verdict_of(const Output& s) {
        auto v = json::parse(s.answer);
        EXPECT_TRUE(v.has_value()) << s.answer;
        auto l = json::read_value<hud::HudReading>(*v);
        EXPECT_TRUE(l.has_value()) << s.answer;
        return l ? *l : hud::HudReading{};
    }
    static fs::path dir_;
};
fs::path Analysis::dir_;

// Sample times are spread evenly over the range, not taken from the frames:
// each bound may be off by about one key-frame interval.
void near(std::uint64_t real, std::uint64_t want, const char* what) {
    // The margin is added on either side, never subtracted: these are unsigned, and a `want` below
    // 1500 would wrap round. A `want` of 8000 accepts 6500 to 9500.
    EXPECT_LE(real, want + 1500) << what;
    EXPECT_GE(real + 1500, want) << what;
}

// The expected bounds reach from 12 s before a group's first change to 6 s after its last: changes
// at 20 to 30 s give 8 to 36 s, and changes at 70 and 75 s give 58 to 81 s.
TEST_F(Analysis, HudLanesChangingTogetherBecomeMoments) {
    const auto whole_file = invoke_analysis("hud_en_tramo", args_hud(p("hud.mp4"), 0, 90000));
    ASSERT_TRUE(whole_file.ok) << whole_file.answer;
    const auto l = verdict_of(whole_file);
    EXPECT_EQ(l.lanes, (std::vector<std::string>{"legible", "legible", "legible", "legible"}));
    EXPECT_TRUE(l.readable);
    EXPECT_EQ(l.notice, "");
    ASSERT_EQ(l.events.size(), 2u) << whole_file.answer;
    // Three lanes at 20, 25 and 30 s first; then lane 3 on at 70 s with lane 0 off at 75 s.
    EXPECT_EQ(l.events[0].lanes, 3u);
    near(l.events[0].from_ms, 8000, "first from");
    near(l.events[0].to_ms, 36000, "first to");
    EXPECT_EQ(l.events[1].lanes, 2u);
    near(l.events[1].from_ms, 58000, "second from");
    near(l.events[1].to_ms, 81000, "second to");

    // A later range is read from the file's own times.
    const auto range = verdict_of(invoke_analysis("hud_en_tramo", args_hud(p("hud.mp4"), 50000, 90000)));
    // From 50 s on, lanes 1 and 2 are already lit and stay so, hence "quieto"; only lane 3 (70 s)
    // and lane 0 (75 s) still change.
    EXPECT_EQ(range.lanes, (std::vector<std::string>{"legible", "quieto", "quieto", "legible"}));
    ASSERT_EQ(range.events.size(), 1u);
    // Times count from the start of the file, not of the range, so they equal those of the second
    // moment above.
    near(range.events[0].from_ms, 58000, "range from");
    near(range.events[0].to_ms, 81000, "range to");
}

// The range starts at 200 s in a 90 s file. That is a successful answer with a notice, not a
// rejection.
TEST_F(Analysis, HudRangeWithoutKeyFramesIsAnAnswer) {
    const auto s = invoke_analysis("hud_en_tramo", args_hud(p("hud.mp4"), 200000, 260000));
    ASSERT_TRUE(s.ok) << s.answer;
    // The raw text is compared, which also fixes the key names and their order.
    EXPECT_EQ(s.answer,
              R"({"carriles":["quieto","quieto","quieto","quieto"],"se_puede_leer":false,"aviso":"Los cuatro )"
              R"(retratos están quietos: o algo fijo los tapa, o en este tramo no hay partida.","sucesos":[]})");
}

TEST_F(Analysis, HudRejections) {
    struct Case {
        std::string args, text;
    };
    // An empty range (5000 to 5000) is refused with the same sentence as a reversed one. The size
    // cases take their text from hud::invalid_size, so they check that the size is refused, not
    // the wording.
    const Case cases[] = {
        {args_hud(p("no-esta.mp4"), 0, 1000), "El archivo no existe: " + p("no-esta.mp4")},
        {args_hud(dir_.string(), 5000, 5000), "No es un archivo normal: " + dir_.string()},  // the path comes first
        {args_hud(p("hud.mp4"), 5000, 5000), "El tramo está del revés."},
        {args_hud(p("hud.mp4"), 6000, 5000), "El tramo está del revés."},
        {args_hud(p("hud.mp4"), 0, 1000, 0, 360), *hud::invalid_size(0, 360)},
        {args_hud(p("hud.mp4"), 0, 1000, 640, 16385), *hud::invalid_size(640, 16385)},
    };
    for (const auto& c : cases) {
        const auto s = invoke_analysis("hud_en_tramo", c.args);
        EXPECT_FALSE(s.ok) << c.args;
        EXPECT_EQ(s.answer, c.text) << c.args;
    }
    const auto broken = invoke_analysis("hud_en_tramo", args_hud(p("roto.mp4"), 0, 1000));
    EXPECT_FALSE(broken.ok);
    // Only the start is compared, since FFmpeg's own message follows it.
    EXPECT_EQ(broken.answer.rfind("FFmpeg no pudo leer el vídeo: ", 0), 0u) << broken.answer;
}

TEST_F(Analysis, SoundBurstsOverAQuietBedBecomeTwoMoments) {
    const auto s = invoke_analysis("momentos_por_sonido", "{\"path\":\"" + p("directo 42.m4a") + "\"}");
    ASSERT_TRUE(s.ok) << s.answer;
    auto v = json::parse(s.answer);
    ASSERT_TRUE(v.has_value());
    const auto m = json::read_value<std::vector<loud_moments::LoudMoment>>(*v);
    ASSERT_TRUE(m.has_value());
    // Bounds are whole 500 ms blocks, widened by 8 s before and 4 s after. The burst from 95.25 to
    // 97.25 s fills 95000 to 97500 and so gives 87000 to 101500.
    ASSERT_EQ(m->size(), 2u) << s.answer;
    // The louder burst (95.25 to 97.25 s, blocks 190 to 194) first.
    EXPECT_EQ((*m)[0].from_ms, 95000u - 8000);
    EXPECT_EQ((*m)[0].to_ms, 97500u + 4000);
    // The burst has a constant level, so any of its blocks may come out as the peak.
    EXPECT_GE((*m)[0].peak_ms, 95000u);
    EXPECT_LT((*m)[0].peak_ms, 97500u);
    // The burst from 10.25 to 13.25 s touches blocks 20 to 26, that is 10000 to 13500. It comes
    // earlier in the file but second here, as moments are ordered by strength.
    EXPECT_EQ((*m)[1].from_ms, 10000u - 8000);
    EXPECT_EQ((*m)[1].to_ms, 13500u + 4000);
    // Amplitudes of 0.8 and 0.5 lie about 4 dB apart.
    EXPECT_GT((*m)[0].strength_db, (*m)[1].strength_db);
    EXPECT_GT((*m)[1].strength_db, 25.0f);  // about 34 dB over a tone at -43 dB

    std::vector<std::string> stages;
    for (const auto& e : s.events) {
        // The id is the file's name without its extension.
        EXPECT_EQ(e.find("video_id")->as_string(), "directo 42");
        // std::to_string writes six decimals, hence "@0.000000" below.
        stages.push_back(e.find("stage")->as_string() + " @" + std::to_string(e.find("percent")->as_number()));
    }
    // 130 s hold two full minutes, so there are two listening events, both at 0 percent, and then
    // the closing one.
    EXPECT_EQ(stages, (std::vector<std::string>{"Escuchando · 1 min @0.000000", "Escuchando · 2 min @0.000000",
                                                "2 momentos @100.000000"}));
}

TEST_F(Analysis, SoundWithoutLoudStretchOrWithoutSound) {
    const auto tone = invoke_analysis("momentos_por_sonido", "{\"path\":\"" + p("tono.wav") + "\"}");
    ASSERT_TRUE(tone.ok) << tone.answer;
    EXPECT_EQ(tone.answer, "[]");
    // Five seconds never reach a full minute, so only the closing event is sent.
    ASSERT_EQ(tone.events.size(), 1u);
    EXPECT_EQ(tone.events[0].find("stage")->as_string(), "0 momentos");

    struct Case {
        std::string path, text;
    };
    const Case cases[] = {
        {p("mudo.mp4"), "Este vídeo no tiene sonido, así que no hay nada que escuchar."},
        {dir_.string(), "No es un archivo normal: " + dir_.string()},
    };
    for (const auto& c : cases) {
        const auto s = invoke_analysis("momentos_por_sonido", "{\"path\":\"" + c.path + "\"}");
        EXPECT_FALSE(s.ok) << c.path;
        EXPECT_EQ(s.answer, c.text);
        // These are refused before any progress is reported.
        EXPECT_TRUE(s.events.empty());
    }
    const auto broken = invoke_analysis("momentos_por_sonido", "{\"path\":\"" + p("roto.mp4") + "\"}");
    EXPECT_EQ(broken.answer.rfind("FFmpeg no pudo leer el audio: ", 0), 0u) << broken.answer;
}

}  // namespace
}  // namespace cvt
