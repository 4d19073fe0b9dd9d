// The export commands end to end through `invoke`: a scripted save dialog,
// real FFmpeg on generated sources, the progress events, the retry on the
// CPU when the GPU encoder fails, and the user's chosen file never left
// broken.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host_process.h"
#include "platform/process.h"
#include "support/shared_media.h"
#include "support/time_scale.h"
#include "testbed/env_guard.h"
#include "testbed/read_file.h"
#include "testbed/run_process.h"

namespace {

namespace fs = std::filesystem;
using cvt::test::slurp;
using nlohmann::json;

// One progress line as the command printed it. `stage` is the text the user sees, so tests compare
// it literally, ellipsis included.
struct Event {
    double percent = 0;
    std::string stage;
};

// `events` is picked out of `r.err` in printing order; `r.err` itself stays whole, so failures can
// still show everything the command wrote.
struct Outcome {
    cvt::test::ProcessResult r;
    std::vector<Event> events;
};

class ExportInvoke : public ::testing::Test {
protected:
    static fs::path dir_;
    static fs::path src_;

    static void SetUpTestSuite() {
        // The process id keeps apart test processes that run at the same time, since each one
        // deletes its whole folder at the end.
        dir_ = fs::temp_directory_path() / ("cvt-export-invoke-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        src_ = dir_ / "fuente.mp4";
        // Two seconds at 5 fps, so about ten frames of 1920x1080 with a 440 Hz tone. The sizes and
        // times in the requests below rely on these numbers; change them together.
        ASSERT_TRUE(cvt::test::shared_ffmpeg_output(
            {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=5:d=2", "-f", "lavfi", "-i",
             "sine=f=440:d=2:sample_rate=48000", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest"},
            src_));
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        // The error_code overload reports a failed removal through `ec` instead of throwing out of
        // the teardown.
        fs::remove_all(dir_, ec);
    }

    fs::path out_dir_;
    void SetUp() override {
        out_dir_ = dir_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(out_dir_);
    }

    // Runs the command with the dialog answering `dialog_line`, PATH led by
    // `path_head` when given.
    Outcome invoke(const std::string& command, const json& args, const std::string& dialog_line,
                   const std::string& path_head = "") {
        // The script is named after the command, so a second invoke of the same command overwrites
        // the first answer. The temporary stream closes at the end of its statement, which puts
        // the answer on disk before the child starts.
        const fs::path script = out_dir_.parent_path() / (std::string(command) + "-dialog.jsonl");
        std::ofstream(script) << dialog_line << "\n";
        EnvGuard d("CORVANTA_DIALOG_SCRIPT", script.string());
        // Declared outside the `if` so that the changed PATH lasts until the child has run; a
        // guard local to the branch would be gone by then. It stays empty when no `path_head` is
        // given.
        std::optional<EnvGuard> p;
        if (!path_head.empty()) p.emplace("PATH", path_head + ":" + std::getenv("PATH"));
        Outcome o;
        o.r = cvt::test::run_process({CVT_EXE, "invoke", command, args.dump()});
        std::istringstream lines(o.r.err);
        for (std::string line; std::getline(lines, line);) {
            // With exceptions off, a line that is not JSON gives a discarded value, which is no
            // object, so ordinary log lines on stderr are skipped. is_object() has to come first
            // because value() throws on anything but an object.
            auto j = json::parse(line, nullptr, false);
            if (j.is_object() && j.value("event", "") == "export://progress")
                o.events.push_back({j["payload"]["percent"].get<double>(), j["payload"]["stage"].get<std::string>()});
        }
        return o;
    }

    // Keeps 0-800 ms and 1200-2000 ms of the source, 1.6 s in all, with one caption word inside
    // each part. The two layers fill the 1080x1920 canvas exactly: the camera is 608 high at the
    // top and the game starts at y 608 with 1312 more, 608 + 1312 = 1920. In these lists the extra
    // pair of braces makes an array of objects; dropping one changes the JSON's shape.
    static json clip_request() {
        return {{"source_path", src_.string()},
                {"source_width", 1920},
                {"source_height", 1080},
                {"segments", {{{"start_ms", 0}, {"end_ms", 800}}, {{"start_ms", 1200}, {"end_ms", 2000}}}},
                {"layers",
                 {{{"id", "cam"},
                   {"name", "Cámara"},
                   {"source", {{"x", 1440}, {"y", 0}, {"width", 480}, {"height", 270}}},
                   {"dest", {{"x", 0}, {"y", 0}, {"width", 1080}, {"height", 608}}},
                   {"z", 1},
                   {"visible", true}},
                  {{"id", "game"},
                   {"name", "Juego"},
                   {"source", {{"x", 240}, {"y", 0}, {"width", 1440}, {"height", 1080}}},
                   {"dest", {{"x", 0}, {"y", 608}, {"width", 1080}, {"height", 1312}}},
                   {"z", 0},
                   {"visible", true}}}},
                {"audio_tracks", {{{"index", 0}, {"label", "Pista 1"}, {"muted", false}, {"gain_db", 0}}}},
                {"normalize", false},
                {"blurred_background", true},
                {"fps", 5},
                {"quality", 30},
                {"captions_enabled", true},
                {"caption_words",
                 {{{"start_ms", 100}, {"end_ms", 500}, {"text", "hola"}},
                  {{"start_ms", 1300}, {"end_ms", 1700}, {"text", "{mundo}"}}}}};
    }

    // One visible track with a single item that covers the whole source and canvas. The font name
    // holds a comma and a line break on purpose: exports built from this request must still
    // succeed with it. Tests take a fresh copy and change single fields by index, so the track and
    // item order matters to them.
    static json project_request() {
        json video = {{"id", "v1"},
                      {"kind", {{"type", "video"}, {"source_id", "principal"}, {"source_in_ms", 0}}},
                      {"start_ms", 0},
                      {"duration_ms", 2000},
                      {"dest", {{"x", 0}, {"y", 0}, {"width", 1080}, {"height", 1920}}}};
        return {{"source_path", src_.string()},
                {"project", {{"tracks", {{{"items", {video}}, {"visible", true}}}}}},
                {"segments", {{{"start_ms", 0}, {"end_ms", 2000}}}},
                {"audio_tracks", {{{"index", 0}, {"label", "Pista 1"}, {"muted", false}, {"gain_db", -3}}}},
                {"normalize", true},
                {"fps", 5},
                {"quality", 30},
                {"captions_enabled", true},
                {"caption_words", {{{"start_ms", 200}, {"end_ms", 900}, {"text", "señal"}}}},
                {"caption_style", {{"font_name", "DejaVu Sans, Bold\n"}}},
                {"output_size", nullptr}};
    }

    // The whole file decodes without a single error.
    static void expect_playable(const fs::path& p) {
        // The null output decodes each frame and writes nothing. At `-v error` FFmpeg prints only
        // errors, so an empty stderr is the real check; a decoder can complain and the exit status
        // still be zero.
        auto r = cvt::platform::run_captured("ffmpeg", {"-v", "error", "-i", p.string(), "-f", "null", "-"});
        // ASSERT returns from this helper only, not from the test that called it; the caller goes
        // on with the failure already recorded.
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->status.success());
        EXPECT_EQ(r->err, "");
        // `csv=p=0` drops the section name, which leaves just "1080,1920" and a newline for the
        // first video stream.
        auto probe = cvt::platform::run_captured("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                             "stream=width,height", "-of", "csv=p=0", p.string()});
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->out, "1080,1920\n");
    }

    // Lists one level only, files and folders alike. A temporary file left by an export shows up
    // here as an extra name.
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(out_dir_)) out.insert(e.path().filename().string());
        return out;
    }

    // A stand-in FFmpeg on the PATH: the one-frame h264_nvenc trial passes,
    // so the export picks the GPU encoder; everything else is the real FFmpeg
    // (whose h264_nvenc fails here, there being no CUDA), unless `cpu_too_fails`.
    fs::path gpu_wrapper(bool cpu_too_fails) {
        // The two variants get separate folders, so a test asking for one cannot pick up a script
        // written for the other.
        const fs::path wdir = out_dir_.parent_path() / (std::string("bin-") + (cpu_too_fails ? "bad" : "good"));
        fs::create_directories(wdir);
        // Looked up while the wrapper is not yet on this process's PATH, and called by that path
        // in the script. Calling plain `ffmpeg` from the script would find the wrapper again and
        // loop.
        const auto real = cvt::platform::find_on_path("ffmpeg");
        EXPECT_TRUE(real);
        // CVT_GPU_GONE=1: the GPU has gone since its trial passed.
        std::string body =
            "#!/bin/sh\ncase \"$*\" in\n  *color=c=black:s=256x256*h264_nvenc*) [ \"$CVT_GPU_GONE\" = 1 ] && exit 1; "
            "exit 0;;\n";
        // `$*` joins the arguments, so the pattern matches a command line with libx264 somewhere
        // before `-progress`: the export itself, not a run without progress output. The text sent
        // to stderr is what the failure test expects to find in the error message.
        if (cpu_too_fails) body += "  *libx264*-progress*) echo 'stand-in CPU failure' >&2; exit 1;;\n";
        // `exec` replaces the shell, so the caller sees the real tool's exit status and its
        // signals reach that tool. `"$@"` passes arguments with spaces on unsplit, which `$*`
        // would not.
        body += "esac\nexec '" + *real + "' \"$@\"\n";
        std::ofstream(wdir / "ffmpeg") << body;
        // A file made by ofstream has no execute permission, and without it the script could not
        // be run as `ffmpeg`.
        fs::permissions(wdir / "ffmpeg", fs::perms::owner_all);
        return wdir;
    }
};

fs::path ExportInvoke::dir_;
fs::path ExportInvoke::src_;

// Checks a run that succeeds with one encoder: it opens at 0 with `first_stage`, never falls, and
// closes at 100 with "Listo". Equal neighbours are allowed, as a percentage may be reported twice.
void expect_rising_to_done(const std::vector<Event>& events, const std::string& first_stage) {
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().percent, 0.0);
    EXPECT_EQ(events.front().stage, first_stage);
    for (std::size_t i = 1; i < events.size(); ++i) EXPECT_GE(events[i].percent, events[i - 1].percent);
    EXPECT_EQ(events.back().percent, 100.0);
    EXPECT_EQ(events.back().stage, "Listo");
    // FFmpeg's progress was seen between the start and the end.
    EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                            [](const Event& e) { return e.stage.rfind("Exportando… ", 0) == 0 && e.percent > 0; }));
}

TEST_F(ExportInvoke, ClipWithCaptionsIsPlayable) {
    const fs::path out = out_dir_ / "clip salida.mp4";
    // The scripted dialog answer is a JSON string, and the command prints the chosen path in the
    // same form on stdout. The space in the file name has to survive the whole way.
    auto o = invoke("export_clip", {{"request", clip_request()}}, json(out.string()).dump());
    ASSERT_EQ(o.r.code, 0) << o.r.err;
    EXPECT_EQ(o.r.out, json(out.string()).dump() + "\n");
    expect_playable(out);
    expect_rising_to_done(o.events, "Codificando con libx264…");
    EXPECT_EQ(names(), std::set<std::string>{"clip salida.mp4"});
}

TEST_F(ExportInvoke, ProjectReplacesTheChosenFileOnlyWhenDone) {
    const fs::path out = out_dir_ / "montaje.mp4";
    // Text that is no video: if the export left it in place, expect_playable would fail. The
    // names() check at the end then shows that no temporary file stayed beside the result.
    std::ofstream(out) << "earlier file";
    auto o = invoke("export_project", {{"request", project_request()}}, json(out.string()).dump());
    ASSERT_EQ(o.r.code, 0) << o.r.err;
    EXPECT_EQ(o.r.out, json(out.string()).dump() + "\n");
    expect_playable(out);
    expect_rising_to_done(o.events, "Codificando con libx264…");
    EXPECT_EQ(names(), std::set<std::string>{"montaje.mp4"});
}

// One frame's pixels in a rectangle, as 8-bit grey.
std::string frame_region(const fs::path& file, double at_s, int x, int y, int w, int h) {
    // The output is raw grey, one byte per pixel, so a good run returns exactly w * h bytes. crop
    // takes width and height before x and y, the reverse of this function's parameters. A failed
    // run returns an empty string, so callers must check for that.
    auto r = cvt::platform::run_captured(
        "ffmpeg",
        {"-v", "error", "-ss", std::to_string(at_s), "-i", file.string(), "-frames:v", "1", "-vf",
         "crop=" + std::to_string(w) + ":" + std::to_string(h) + ":" + std::to_string(x) + ":" + std::to_string(y),
         "-pix_fmt", "gray", "-f", "rawvideo", "-"});
    EXPECT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
    return r ? r->out : std::string();
}

// A gap between two items is left out of the file: a word spoken in the
// second item is burned in while its picture shows, and the progress runs to
// the file's end.
TEST_F(ExportInvoke, ProjectWithAGapKeepsCaptionsOnTheirPicture) {
    json request = project_request();
    // `start` serves both as the place on the timeline and as the point in the source, so timeline
    // and source times are equal until the gap is cut.
    const auto video = [](const char* id, int start, int duration) {
        return json{{"id", id},
                    {"kind", {{"type", "video"}, {"source_id", "principal"}, {"source_in_ms", start}}},
                    {"start_ms", start},
                    {"duration_ms", duration},
                    {"dest", {{"x", 0}, {"y", 0}, {"width", 1080}, {"height", 1920}}}};
    };
    // [0, 800) and [1400, 2000): the file lasts 1.4 s, and the word at 1.5 s
    // of the source lands at 0.9 s of it.
    request["project"]["tracks"][0]["items"] = {video("a", 0, 800), video("b", 1400, 600)};
    // Cutting the 600 ms gap moves this word from 1500-1900 ms to 900-1300 ms in the file. The
    // frame compared below, at 1.1 s, sits in the middle of that.
    request["caption_words"] = {{{"start_ms", 1500}, {"end_ms", 1900}, {"text", "después"}}};
    // The band compared below assumes the default caption position, so the request must not carry
    // a style of its own.
    request.erase("caption_style");
    // Changes the shared `request` on each call, so the two exports differ only in the caption
    // switch and the file name. It uses EXPECT because ASSERT cannot return from a lambda that
    // yields a value.
    const auto exported = [&](bool captions, const char* name) {
        request["captions_enabled"] = captions;
        const fs::path out = out_dir_ / name;
        auto o = invoke("export_project", {{"request", request}}, json(out.string()).dump());
        EXPECT_EQ(o.r.code, 0) << o.r.err;
        return std::make_pair(out, o.events);
    };
    const auto [with, events] = exported(true, "subtitulado.mp4");
    const auto [bare, unused] = exported(false, "limpio.mp4");

    // The caption band above the default bottom margin, at 1.1 s.
    const std::string a = frame_region(with, 1.1, 0, 1200, 1080, 400);
    const std::string b = frame_region(bare, 1.1, 0, 1200, 1080, 400);
    // Two failed grabs would both be empty and pass this comparison, hence the next check. A good
    // grab is 1080 * 400 = 432000 bytes.
    ASSERT_EQ(a.size(), b.size());
    ASSERT_FALSE(a.empty());
    // Mean absolute difference in grey levels. The casts matter where char is signed: a pixel of
    // 200 would otherwise read as -56. Small encoding differences stay allowed by the limit of 3,
    // while a caption that changes 2% of the band by 200 levels already gives 4.
    double diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff += std::abs(static_cast<int>(static_cast<unsigned char>(a[i])) - static_cast<unsigned char>(b[i]));
    EXPECT_GT(diff / static_cast<double>(a.size()), 3.0);

    expect_rising_to_done(events, "Codificando con libx264…");
    // The last percentage taken from FFmpeg's own progress, leaving out the closing 100. Measured
    // against the 2.0 s timeline instead of the 1.4 s file, it would stop near 70.
    double last_ffmpeg = 0;
    for (const auto& e : events)
        if (e.stage.rfind("Exportando… ", 0) == 0) last_ffmpeg = e.percent;
    EXPECT_GE(last_ffmpeg, 90.0);
}

TEST_F(ExportInvoke, DismissedDialogAndRequestFaults) {
    // A scripted `null` stands for a dialog closed without a choice. That counts as a failure with
    // its own message, and no progress may have been reported.
    auto o = invoke("export_project", {{"request", project_request()}}, "null");
    EXPECT_EQ(o.r.code, 1);
    EXPECT_EQ(o.r.last_err_line(), "Exportación cancelada");
    EXPECT_TRUE(o.events.empty());

    json no_fps = clip_request();
    no_fps.erase("fps");
    // The dialog would answer `null` here too, yet the error names the missing field and not the
    // cancellation: the arguments are checked first.
    o = invoke("export_clip", {{"request", no_fps}}, "null");
    EXPECT_EQ(o.r.last_err_line(), "invalid args `request` for command `export_clip`: missing field `fps`");
    o = invoke("export_project", json::object(), "null");
    EXPECT_EQ(o.r.last_err_line(),
              "invalid args `request` for command `export_project`: command export_project missing required key "
              "request");

    // Once the file is chosen: nothing visible, and an image nobody supplied.
    const fs::path out = out_dir_ / "x.mp4";
    json hidden = project_request();
    hidden["project"]["tracks"][0]["visible"] = false;
    o = invoke("export_project", {{"request", hidden}}, json(out.string()).dump());
    EXPECT_EQ(o.r.last_err_line(), "Empty");
    json image = project_request();
    // The id is `C:\img\"a".png`. The expected message shows it in quotes, with each backslash and
    // inner quote escaped.
    image["project"]["tracks"][0]["items"][0]["kind"] = {{"type", "image"}, {"source_id", "C:\\img\\\"a\".png"}};
    o = invoke("export_project", {{"request", image}}, json(out.string()).dump());
    EXPECT_EQ(o.r.last_err_line(), "UnknownSource(\"C:\\\\img\\\\\\\"a\\\".png\")");
    // Neither refused export may create the chosen file or leave a temporary one.
    EXPECT_TRUE(names().empty());
}

TEST_F(ExportInvoke, FailingGpuEncoderIsRetriedOnTheCpu) {
    const fs::path out = out_dir_ / "gpu.mp4";
    const fs::path bin = gpu_wrapper(false);
    // The engine check remembers the GPU encoder that passed its trial.
    EnvGuard cache("XDG_CACHE_HOME", (out_dir_.parent_path() / "cache-gpu").string());
    const fs::path remembered =
        out_dir_.parent_path() / "cache-gpu" / "com.corvantastudio.corvantaclipedit" / "encoder.json";
    {
        // The block limits this PATH change to the engine check; the export below gets the same
        // folder through `path_head`.
        EnvGuard p("PATH", bin.string() + ":" + std::getenv("PATH"));
        auto status = cvt::test::run_process({CVT_EXE, "invoke", "engine_status", "{}"});
        ASSERT_EQ(status.code, 0) << status.err;
        EXPECT_NE(status.out.find(R"("encoder":"h264_nvenc")"), std::string::npos) << status.out;
    }
    // This must hold before the export, or the last check, that the file is gone, would pass
    // without having tested anything.
    ASSERT_NE(slurp(remembered).find(R"("encoder":"h264_nvenc")"), std::string::npos) << slurp(remembered);
    auto o = invoke("export_clip", {{"request", clip_request()}}, json(out.string()).dump(), bin.string());
    ASSERT_EQ(o.r.code, 0) << o.r.err;
    EXPECT_EQ(o.r.out, json(out.string()).dump() + "\n");
    expect_playable(out);
    ASSERT_GE(o.events.size(), 4u);
    EXPECT_EQ(o.events[0].stage, "Codificando con h264_nvenc…");
    // Collects the announcements made at 0 percent, leaving out FFmpeg's own "Exportando" lines,
    // whose number at 0 can vary. What remains shows the order: GPU attempt, notice of the retry,
    // CPU attempt.
    std::vector<std::string> zero;
    for (const auto& e : o.events)
        if (e.percent == 0.0 && e.stage.rfind("Exportando", 0) != 0) zero.push_back(e.stage);
    EXPECT_EQ(zero, (std::vector<std::string>{"Codificando con h264_nvenc…",
                                              "El codificador de la GPU falló; reintentando por CPU…",
                                              "Codificando con libx264…"}));
    EXPECT_EQ(o.events.back().stage, "Listo");
    EXPECT_EQ(names(), std::set<std::string>{"gpu.mp4"});
    // The remembered choice failed, so it is forgotten.
    EXPECT_FALSE(fs::exists(remembered));
}

// Before its encoder, an export started again runs one ffprobe on the
// source and nothing else: what the tools answered is remembered.
TEST_F(ExportInvoke, ASecondExportLooksAtTheSourceOnceBeforeEncoding) {
    const fs::path bin = out_dir_ / "bin";
    const fs::path log = out_dir_ / "runs.log";
    fs::create_directories(bin);
    // Wraps both tools in scripts that append their name and arguments to the log and then become
    // the real tool, so the log holds the runs in the order they started.
    for (const char* tool : {"ffmpeg", "ffprobe"}) {
        const auto real = cvt::platform::find_on_path(tool);
        ASSERT_TRUE(real);
        std::ofstream(bin / tool) << "#!/bin/sh\necho \"" << tool << " $*\" >> '" << log.string() << "'\nexec '"
                                  << *real << "' \"$@\"\n";
        fs::permissions(bin / tool, fs::perms::owner_all);
    }
    EnvGuard cache("XDG_CACHE_HOME", (out_dir_ / "cache").string());
    // Both rounds share the cache folder, which starts empty, and the log is deleted before each.
    // After the loop it therefore holds only the second round, the one where the answers are
    // already remembered.
    for (const char* round : {"first", "again"}) {
        fs::remove(log);
        const fs::path out = out_dir_ / "video" / (std::string(round) + ".mp4");
        fs::create_directories(out.parent_path());
        auto o = invoke("export_clip", {{"request", clip_request()}}, json(out.string()).dump(), bin.string());
        ASSERT_EQ(o.r.code, 0) << o.r.err;
    }
    std::vector<std::string> runs;
    std::istringstream lines(slurp(log));
    // Keeps the text before the first space, the tool's name: "ffprobe -v error" becomes
    // "ffprobe".
    for (std::string line; std::getline(lines, line);) runs.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(runs, (std::vector<std::string>{"ffprobe", "ffmpeg"})) << slurp(log);
    // Shows that the single ffmpeg run was the export and not an encoder trial.
    EXPECT_NE(slurp(log).find("-progress pipe:1"), std::string::npos) << slurp(log);
}

// The remembered encoder is used at once, and each start tries the encoders
// again behind it: a GPU that has gone since is forgotten by the next start.
// The tests' seam keeps the answer instead.
TEST_F(ExportInvoke, EachStartTriesTheRememberedEncoderAgain) {
    const fs::path bin = gpu_wrapper(false);
    const fs::path cache = out_dir_.parent_path() / "cache-recheck";
    const fs::path remembered = cache / "com.corvantastudio.corvantaclipedit" / "encoder.json";
    const std::string path = bin.string() + ":" + std::getenv("PATH");
    auto status = cvt::test::run_process({CVT_EXE, "invoke", "engine_status", "{}"},
                                         {"PATH=" + path, "XDG_CACHE_HOME=" + cache.string()});
    ASSERT_EQ(status.code, 0) << status.err;
    ASSERT_NE(slurp(remembered).find(R"("encoder":"h264_nvenc")"), std::string::npos) << slurp(remembered);
    // The order matters: the round that keeps the answer must come first, because the other one
    // ends with it forgotten and would leave nothing to keep.
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "answer kept" : "tried again");
        // CVT_GPU_GONE makes the wrapper's trial exit with 1, so from here on a new trial
        // contradicts the remembered answer.
        std::map<std::string, std::string> env{{"PATH", path},
                                               {"XDG_CACHE_HOME", cache.string()},
                                               {"XDG_DATA_HOME", (out_dir_.parent_path() / "data-recheck").string()},
                                               {"CVT_GPU_GONE", "1"},
                                               {"CORVANTA_UPDATE_URL", "http://127.0.0.1:9/none.json"}};
        if (keep) env["CORVANTA_KEEP_ENCODER_ANSWER"] = "1";
        // The host waits for the trials when it ends.
        cvt::test::Proc host({CVT_EXE, "serve"}, env, out_dir_.parent_path() / "serve.err");
        // Waits for the host's first line of output, so that it is stopped only once it is up. The
        // file is read after stop() returns, when the trials are over.
        ASSERT_TRUE(host.read_line(cvt::test::scaled(std::chrono::seconds(20))))
            << slurp(out_dir_.parent_path() / "serve.err");
        ASSERT_EQ(host.stop(SIGTERM), 0);
        EXPECT_EQ(slurp(remembered).find(R"("encoder":"h264_nvenc")") != std::string::npos, keep) << slurp(remembered);
    }
}

TEST_F(ExportInvoke, BothEncodersFailingLeaveTheChosenFileAlone) {
    const fs::path out = out_dir_ / "montaje.mp4";
    std::ofstream(out) << "earlier file";
    auto o = invoke("export_project", {{"request", project_request()}}, json(out.string()).dump(),
                    gpu_wrapper(true).string());
    EXPECT_EQ(o.r.code, 1);
    const std::string err = o.r.last_err_line();
    // Only the start and the closing bracket are compared. The part between is the real FFmpeg's
    // complaint about the GPU encoder, which depends on the machine.
    EXPECT_EQ(err.rfind("Falló también por CPU: stand-in CPU failure (la GPU había fallado con: ", 0), 0u) << err;
    EXPECT_EQ(err.back(), ')');
    EXPECT_EQ(slurp(out), "earlier file");
    EXPECT_EQ(names(), std::set<std::string>{"montaje.mp4"});
    EXPECT_TRUE(std::none_of(o.events.begin(), o.events.end(), [](const Event& e) { return e.stage == "Listo"; }));
}

// Whatever path leads the save dialog to the project's own video, one of its
// images or its music, or to something that is no regular file, the export
// refuses it before FFmpeg starts and the file is left as it was.
TEST_F(ExportInvoke, NeverWritesOverTheProjectsOwnFiles) {
    const fs::path video = out_dir_ / "partida.mp4";
    // Works on a copy, because a failing check here would overwrite the source that the other
    // tests share.
    fs::copy_file(src_, video);
    const std::string recording = slurp(video);
    std::ofstream(out_dir_ / "logo.png") << "png";
    std::ofstream(out_dir_ / "musica.mp3") << "mp3";
    fs::create_symlink(video, out_dir_ / "enlace.mp4");
    // The folder must exist for `x/../partida.mp4` to resolve; through a missing `x` the path
    // would lead nowhere instead of to the video.
    fs::create_directories(out_dir_ / "x");
    fs::create_directories(out_dir_ / "carpeta.mp4");
    // Opening a pipe for writing blocks until someone reads it, so an export that opened this
    // target before checking it would hang.
    ASSERT_EQ(::mkfifo((out_dir_ / "tubo.mp4").c_str(), 0600), 0);
    const std::set<std::string> before = names();

    json project = project_request();
    project["source_path"] = video.string();
    project["image_sources"] = {(out_dir_ / "logo.png").string()};
    project["music"] = {{"path", (out_dir_ / "musica.mp3").string()}, {"gain_db", -6}};
    json clip = clip_request();
    clip["source_path"] = video.string();
    // The message quotes the path as the dialog gave it, not the file it resolves to: the symlink
    // case names `enlace.mp4` though the video behind it is `partida.mp4`.
    const auto own = [](const fs::path& target, const char* what) {
        return "No se puede guardar en «" + target.string() + "»: es " + what + " y se perdería. Elige otro nombre.";
    };
    const char* kVideo = "el vídeo que estás editando";
    const struct {
        const char* command;
        fs::path target;
        std::string text;
    } cases[] = {
        {"export_project", video, own(video, kVideo)},
        {"export_clip", video, own(video, kVideo)},
        {"export_project", out_dir_ / "enlace.mp4", own(out_dir_ / "enlace.mp4", kVideo)},
        {"export_project", out_dir_ / "x/../partida.mp4", own(out_dir_ / "x/../partida.mp4", kVideo)},
        {"export_project", out_dir_ / "logo.png", own(out_dir_ / "logo.png", "una imagen del proyecto")},
        {"export_project", out_dir_ / "musica.mp3", own(out_dir_ / "musica.mp3", "la música del proyecto")},
        {"export_project", out_dir_ / "tubo.mp4", "No es un archivo normal: " + (out_dir_ / "tubo.mp4").string()},
        {"export_project", out_dir_ / "carpeta.mp4", "No es un archivo normal: " + (out_dir_ / "carpeta.mp4").string()},
    };
    for (const auto& c : cases) {
        const json& request = std::string(c.command) == "export_clip" ? clip : project;
        auto o = invoke(c.command, {{"request", request}}, json(c.target.string()).dump());
        EXPECT_EQ(o.r.code, 1) << c.target;
        EXPECT_EQ(o.r.last_err_line(), c.text);
        // No event at all means the refusal came before any encoder was announced.
        EXPECT_TRUE(o.events.empty()) << c.target;
    }
    // Compared inside EXPECT_TRUE so that a mismatch does not print both videos' bytes, as
    // EXPECT_EQ would.
    EXPECT_TRUE(slurp(video) == recording);
    EXPECT_EQ(slurp(out_dir_ / "logo.png"), "png");
    EXPECT_EQ(slurp(out_dir_ / "musica.mp3"), "mp3");
    EXPECT_TRUE(fs::is_fifo(out_dir_ / "tubo.mp4"));
    EXPECT_EQ(names(), before);
}

// An export into a folder removes what a killed export of the same file
// left, and nothing else: another file's leftovers and the user's own files
// that merely look like temporary names, of whatever number, stay.
TEST_F(ExportInvoke, AnExportRemovesOnlyItsOwnTargetsLeftovers) {
    // Yields the id of a process that has ended. waitpid is needed because an unreaped child still
    // occupies its id, and `_exit` keeps the child from running the test program's exit handlers.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string dead = std::to_string(child);
    const std::string killed = "montaje.mp4.tmp-" + dead + "-0-5e1f0a93c2d7.mp4";
    // Same form and same dead process as `killed`; only the target's name differs, so that name
    // alone must save it.
    const std::string other = "otro.mp4.tmp-" + dead + "-0-5e1f0a93c2d7.mp4";
    // Each name lacks some part of the full pattern. The last comes closest: right target and dead
    // process, but no group of hex digits after the `-0`.
    const std::vector<std::string> users = {"partida.tmp-20240815-1.mp4", "guion.tmp-20240815-2",
                                            "final.tmp-999999-1",         "ideas.tmp-2024-05.mp4",
                                            "final.tmp-" + dead + "-1",   "montaje.mp4.tmp-" + dead + "-0.mp4"};
    for (const auto& name : users) std::ofstream(out_dir_ / name) << "mine";
    std::ofstream(out_dir_ / killed) << "half a video";
    std::ofstream(out_dir_ / other) << "half a video";

    const fs::path out = out_dir_ / "montaje.mp4";
    auto o = invoke("export_project", {{"request", project_request()}}, json(out.string()).dump());
    ASSERT_EQ(o.r.code, 0) << o.r.err;
    expect_playable(out);
    // All the user's files, the other target's leftover and the new video; `killed` is the only
    // earlier file missing.
    std::set<std::string> expected(users.begin(), users.end());
    expected.insert({"montaje.mp4", other});
    EXPECT_EQ(names(), expected);
    for (const auto& name : users) EXPECT_EQ(slurp(out_dir_ / name), "mine") << name;
}

}  // namespace
