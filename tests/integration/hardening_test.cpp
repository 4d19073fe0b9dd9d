// The editor under hostile input and abnormal ends: special files, a NUL in
// a path and oversized projects are refused at once; a path never reaches
// FFmpeg as an address; children and temporary files go with the editor.

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config.h"
#include "host_process.h"
#include "measured_invoke.h"
#include "platform/process.h"
#include "platform/reserved_file.h"
#include "projectfile/project_file.h"
#include "testbed/loopback_http.h"
#include "testbed/read_file.h"
#include "support/proc_inspect.h"
#include "support/time_scale.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace cvt::test;

extern char** environ;

namespace {

std::string as_json(const std::string& s) { return json(s).dump(); }

// fn(0) ... fn(n - 1) on four threads: many editors at once, but not so
// many that each cannot find a core.
template <class F>
void each_in_parallel(std::size_t n, F fn) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < n;) fn(i);
        });
    for (auto& w : workers) w.join();
}

class Hardening : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fresh_dir("hardening-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        env_ = {{"XDG_DATA_HOME", (dir_ / "data").string()},
                {"TMPDIR", dir_.string()},
                {"CORVANTA_DIALOG_SCRIPT", (dir_ / "dialogs.jsonl").string()}};
        std::ofstream(dir_ / "dialogs.jsonl") << as_json((dir_ / "salida.mp4").string()) << "\n";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A short clip made by the real FFmpeg.
    fs::path clip(const std::string& name, int seconds = 1) {
        const fs::path p = dir_ / name;
        auto r = cvt::platform::run_captured(
            "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=" + std::to_string(seconds),
                       "-f", "lavfi", "-i", "sine=d=" + std::to_string(seconds), "-c:v", "libx264", "-preset",
                       "ultrafast", "-c:a", "aac", "-shortest", p.string()});
        EXPECT_TRUE(r && r->status.success());
        return p;
    }
    static json clip_request(const std::string& source) {
        return {{"source_path", source},
                {"source_width", 320},
                {"source_height", 240},
                {"segments", {{{"start_ms", 0}, {"end_ms", 1000}}}},
                {"layers",
                 {{{"id", "game"},
                   {"name", "Juego"},
                   {"source", {{"x", 0}, {"y", 0}, {"width", 320}, {"height", 240}}},
                   {"dest", {{"x", 0}, {"y", 0}, {"width", 1080}, {"height", 1920}}},
                   {"z", 0},
                   {"visible", true}}}},
                {"audio_tracks", {{{"index", 0}, {"label", "Pista 1"}, {"muted", false}, {"gain_db", 0}}}},
                {"normalize", false},
                {"blurred_background", false},
                {"fps", 25},
                {"quality", 30},
                {"captions_enabled", false}};
    }
    static json project_request(const std::string& source, const std::vector<std::string>& images) {
        json items = json::array();
        items.push_back({{"id", "v1"},
                         {"kind", {{"type", "video"}, {"source_id", "principal"}, {"source_in_ms", 0}}},
                         {"start_ms", 0},
                         {"duration_ms", 1000},
                         {"dest", {{"x", 0}, {"y", 0}, {"width", 1080}, {"height", 1920}}}});
        for (const auto& img : images)
            items.push_back({{"id", "i" + std::to_string(items.size())},
                             {"kind", {{"type", "image"}, {"source_id", img}}},
                             {"start_ms", 0},
                             {"duration_ms", 1000},
                             {"dest", {{"x", 0}, {"y", 0}, {"width", 540}, {"height", 540}}}});
        return {{"source_path", source},
                {"image_sources", images},
                {"project", {{"tracks", {{{"items", items}, {"visible", true}}}}}},
                {"segments", {{{"start_ms", 0}, {"end_ms", 1000}}}},
                {"audio_tracks", {{{"index", 0}, {"label", "Pista 1"}, {"muted", false}, {"gain_db", 0}}}},
                {"normalize", false},
                {"fps", 25},
                {"quality", 30},
                {"captions_enabled", false},
                {"output_size", nullptr}};
    }

    fs::path dir_;
    std::map<std::string, std::string> env_;
};

// The private temporary folders of processes of this test's TMPDIR.
std::vector<fs::path> private_folders(const fs::path& tmp) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(tmp))
        if (e.path().filename().string().rfind("corvanta-", 0) == 0) out.push_back(e.path());
    return out;
}

}  // namespace

// Every command that reads a path the user gave: a FIFO, endless devices, a
// folder and a NUL in the name are each refused with a sentence, at once.
TEST_F(Hardening, SpecialFilesAndNulInPathsAreRefusedAtOnce) {
    const fs::path fifo = dir_ / "fifo.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(dir_ / "carpeta.mp4");
    const std::string real = clip("real.mp4").string();
    const std::string nul = (dir_ / "a.mp4").string() + "\\u0000.txt";

    // Where each command takes its path: the argument text around "@".
    const std::vector<std::pair<std::string, std::string>> commands = {
        {"probe_clip", R"({"path":@})"},
        {"mp4_revisar", R"({"path":@})"},
        {"mp4_rehacer", R"({"path":@})"},
        {"waveform_peaks", R"({"path":@,"buckets":10})"},
        {"open_project", R"({"path":@})"},
        {"hud_en_tramo", R"({"path":@,"desdeMs":0,"hastaMs":1000,"ancho":1920,"alto":1080})"},
        {"momentos_por_sonido", R"({"path":@})"},
        {"propose_webcam", R"({"sourcePath":@,"sourceWidth":320,"sourceHeight":240})"},
        {"transcribe_clip", R"({"sourcePath":@})"},
        {"pavilo_precheck", R"({"path":@})"},
        {"export_clip", R"({"request":{"source_path":@}})"},
        {"export_project", R"({"request":{"source_path":@}})"},
        {"export_project", R"({"request":{"source_path":)" + as_json(real) + R"(,"image_sources":[@]}})"},
        {"export_project", R"({"request":{"source_path":)" + as_json(real) + R"(,"music":{"path":@}}})"},
    };
    struct Input {
        std::string json_text;
        std::string refusal;
    };
    const std::vector<Input> inputs = {
        {as_json(fifo.string()), "No es un archivo normal: " + fifo.string()},
        {as_json("/dev/zero"), "No es un archivo normal: /dev/zero"},
        {as_json("/dev/urandom"), "No es un archivo normal: /dev/urandom"},
        {as_json((dir_ / "carpeta.mp4").string()), "No es un archivo normal: " + (dir_ / "carpeta.mp4").string()},
        {"\"" + nul + "\"", "La ruta contiene un carácter nulo."},
    };
    std::vector<std::pair<std::string, std::string>> cases;
    std::vector<std::string> refusals;
    for (const auto& [command, shape] : commands) {
        for (const auto& in : inputs) {
            std::string args = shape;
            args.replace(args.find('@'), 1, in.json_text);
            cases.emplace_back(command, args);
            refusals.push_back(in.refusal);
        }
    }
    // Music is never fetched: an address is refused like a special file,
    // not dropped from the export without a word.
    const std::string address = "http://127.0.0.1:9/musica.mp3";
    cases.emplace_back("export_project", R"({"request":{"source_path":)" + as_json(real) + R"(,"music":{"path":)" +
                                             as_json(address) + "}}}");
    refusals.push_back("No es un archivo normal: " + address);
    each_in_parallel(cases.size(), [&](std::size_t i) {
        const auto& [command, args] = cases[i];
        Measured r = invoke_measured(command, args, env_, dir_);
        EXPECT_EQ(r.code, 1) << command << " " << args;
        EXPECT_EQ(r.last_err_line, refusals[i]) << command << " " << args;
    });
    // A target with a NUL in its name is refused too, and nothing is written.
    Measured save =
        invoke_measured("save_project",
                        R"({"path":")" + nul +
                            R"(","project":{"version":1,"source_path":"a.mp4","project":{"tracks":[]},"segments":[]}})",
                        env_, dir_);
    EXPECT_EQ(save.last_err_line, "La ruta contiene un carácter nulo.");
    EXPECT_FALSE(fs::exists(dir_ / "a.mp4"));

    // Each refusal takes less than a second: timed through the loopback host,
    // where no process start is in the way.
    Proc served({CVT_EXE, "serve"}, env_, dir_ / "serve.err");
    auto line = served.read_line(std::chrono::seconds(30));
    ASSERT_TRUE(line);
    const std::string token = line->substr(line->find("token=") + 6);
    const std::string port = line->substr(17, line->find('/', 17) - 17);
    httplib::Client c("127.0.0.1", std::stoi(port));
    c.set_read_timeout(10);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [command, args] = cases[i];
        const std::string msg =
            R"({"key":")" + token + R"(","kind":"invoke","command":)" + as_json(command) + R"(,"args":)" + args + "}";
        const auto t0 = std::chrono::steady_clock::now();
        auto r = c.Post("/__cvt/call", {{"X-Corvanta-Token", token}, {"Origin", "http://127.0.0.1:" + port}}, msg,
                        "application/json");
        const auto took = std::chrono::steady_clock::now() - t0;
        ASSERT_TRUE(r) << command << " " << args;
        EXPECT_EQ(r->body, R"({"ok":false,"error":)" + as_json(refusals[i]) + "}") << command << " " << args;
        EXPECT_LT(took, scaled(std::chrono::milliseconds(1000))) << command << " " << args;
    }
}

TEST_F(Hardening, AHugeProjectIsRefusedWithoutReadingIt) {
    const fs::path huge = dir_ / "enorme.cvtclip";
    {
        std::ofstream f(huge, std::ios::binary);
        f << R"({"version":1,"source_path":")";
    }
    fs::resize_file(huge, 200u << 20);
    Measured small = invoke_measured("probe_clip", R"({"path":"/dev/zero"})", env_, dir_);
    Measured r = invoke_measured("open_project", R"({"path":)" + as_json(huge.string()) + "}", env_, dir_);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.last_err_line, "El proyecto es demasiado grande para abrirlo (200 MB).");
    // About what a call that reads nothing needs; far from 200 MB.
    EXPECT_LT(r.max_rss_kib, small.max_rss_kib + 32 * 1024);
}

// A project just under the size cap whose bulk is an unknown key's long
// array: read in memory proportional to the file, never many times it.
TEST_F(Hardening, AProjectUnderTheCapIsReadInBoundedMemory) {
    const fs::path big = dir_ / "grande.cvtclip";
    {
        std::ofstream f(big, std::ios::binary);
        f << R"({"version":1,"source_path":"clip.mp4","project":{"tracks":[]},)"
          << R"("segments":[{"start_ms":0,"end_ms":1000}],"relleno":[)";
        std::string zeros;
        for (int i = 0; i < (1 << 19); ++i) zeros += "0,";
        for (int i = 0; i < 63; ++i) f << zeros;
        f << "0]}";
    }
    ASSERT_LT(fs::file_size(big), 64u << 20);
    Measured r = invoke_measured("open_project", R"({"path":)" + as_json(big.string()) + "}", env_, dir_);
    std::cout << "[ measured ] open_project of " << fs::file_size(big) / (1 << 20) << " MiB: peak "
              << r.max_rss_kib / 1024 << " MiB, " << r.took.count() << " ms\n";
    EXPECT_LT(r.max_rss_kib, 400 * 1024);
    if (r.code == 0) {
        EXPECT_EQ(r.out.find("relleno"), std::string::npos);
        EXPECT_NE(r.out.find(R"("source_path":"clip.mp4")"), std::string::npos) << r.out.substr(0, 300);
    } else {
        EXPECT_EQ(r.code, 1);
        EXPECT_LT(r.err_bytes, 1024u) << r.last_err_line.substr(0, 300);
    }
}

// Projects just under the size cap made of millions of small elements (empty
// image paths, segments, words, one-letter paths) or of a quarter million
// long image paths are refused from their text before a tree is built; one
// with as many elements, or image paths, as a project may hold opens. Each
// in a small multiple of the cap.
TEST_F(Hardening, ProjectsOfMillionsOfElementsStayInBoundedMemory) {
    struct Shape {
        std::string name;
        std::string list_key;
        std::string element;
        std::size_t count;
        bool opens;
    };
    const std::size_t most = cvt::projectfile::kMaxElements;
    const std::vector<Shape> shapes = {
        {"empty-images", "image_sources", R"("")", 21'000'000, false},
        {"segments", "segments", R"({"start_ms":0,"end_ms":1})", 2'400'000, false},
        {"words", "transcription_words", R"({"start_ms":0,"end_ms":1,"text":"a","removed":false})", 1'200'000, false},
        {"short-images", "image_sources", R"("/a")", 12'600'000, false},
        {"segments-at-the-limit", "segments", R"({"start_ms":0,"end_ms":1})", most / 3 - 100, true},
        {"long-images", "image_sources", "\"/" + std::string(240, 'a') + "\"", 249'900, false},
        {"long-images-at-the-limit", "image_sources", "\"/" + std::string(4000, 'a') + "\"",
         cvt::projectfile::kMaxImageSources, true},
    };
    for (const auto& shape : shapes) {
        const fs::path doc = dir_ / (shape.name + ".cvtclip");
        {
            std::ofstream f(doc, std::ios::binary);
            f << R"({"version":1,"source_path":"clip.mp4","project":{"tracks":[]},)";
            if (shape.list_key != "segments") f << R"("segments":[],)";
            f << '"' << shape.list_key << R"(":[)";
            std::string run;
            for (int i = 0; i < 4096; ++i) run += shape.element + ",";
            std::size_t left = shape.count - 1;
            for (; left >= 4096; left -= 4096) f << run;
            for (; left > 0; --left) f << shape.element << ",";
            f << shape.element << "]}";
        }
        ASSERT_LT(fs::file_size(doc), 64u << 20) << shape.name;
        Measured r = invoke_measured("open_project", R"({"path":)" + as_json(doc.string()) + "}", env_, dir_);
        std::cout << "[ measured ] open_project of " << shape.name << " (" << fs::file_size(doc) / 1024
                  << " KiB): peak " << r.max_rss_kib / 1024 << " MiB, " << r.took.count() << " ms\n";
        if (shape.opens) {
            EXPECT_EQ(r.code, 0) << shape.name << ": " << r.last_err_line;
        } else {
            EXPECT_EQ(r.code, 1) << shape.name;
            EXPECT_EQ(r.last_err_line, cvt::projectfile::kTooManyElementsText) << shape.name;
        }
        EXPECT_LT(r.max_rss_kib, 256 * 1024) << shape.name;
        fs::remove(doc);
    }
}

// An FFmpeg and a yt-dlp that fail with one line of 1 GiB: the editor keeps
// a bounded part of it and rejects with a short line.
TEST_F(Hardening, AGibibyteErrorLineOfAChildGivesAShortRejection) {
    const std::string real = clip("real.mp4").string();
    std::map<std::string, std::string> env = env_;
    env["PATH"] = std::string(CVT_TESTS_DIR) + "/stand-ins/loud-errors:" + std::getenv("PATH");
    env["CORVANTA_TWITCH_WEB_URL"] = "http://127.0.0.1:9/";
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"export_clip", json{{"request", clip_request(real)}}.dump()},
        {"mp4_rehacer", R"({"path":)" + as_json(real) + "}"},
        {"descargar_audio_vod", R"({"videoId":"123","url":"https://www.twitch.tv/videos/123"})"},
    };
    // A sanitized editor needs about 140 MiB before it reads anything (the
    // sanitizer's shadow and allocator); there what the call adds is bounded.
    const long idle = invoke_measured("probe_clip", R"({"path":"/dev/zero"})", env_, dir_).max_rss_kib;
    each_in_parallel(calls.size(), [&](std::size_t i) {
        const auto& [command, args] = calls[i];
        Measured r = invoke_measured(command, args, env, dir_);
        std::cout << "[ measured ] " << command << ": peak " << r.max_rss_kib / 1024 << " MiB (idle " << idle / 1024
                  << " MiB), " << r.took.count() << " ms, " << r.err_bytes << " bytes of error output\n";
        EXPECT_EQ(r.code, 1) << command;
        EXPECT_LT(r.err_bytes, 1024u) << command;
        EXPECT_FALSE(r.last_err_line.empty()) << command;
        if (kUnderAsan) EXPECT_LT(r.max_rss_kib - idle, 32 * 1024) << command << " (idle: " << idle / 1024 << " MiB)";
        else EXPECT_LT(r.max_rss_kib, 100 * 1024) << command;
    });
    EXPECT_FALSE(fs::exists(dir_ / "salida.mp4"));
}

// Rejections are one line, whatever they echo: a newline in the caller's
// text or in FFmpeg's complaint becomes a space. Files the check cannot read
// are said to be unreadable, never playable nor missing their header.
TEST_F(Hardening, RejectionsAreOneLine) {
    const std::string real = clip("real.mp4").string();
    const fs::path loop = dir_ / "bucle.mp4";
    fs::create_symlink(loop, loop);
    fs::create_directories(dir_ / "carpeta.mp4");
    const std::string missing = (dir_ / "no\nexiste.mp4").string();
    std::map<std::string, std::string> loud = env_;
    loud["PATH"] = std::string(CVT_TESTS_DIR) + "/stand-ins/loud-errors:" + std::getenv("PATH");
    loud["CVT_LOUD_ERRORS_TEXT"] = "Input #0, mov,mp4\n[mov @ 0x1] moov atom not found\n\nError opening input\n";
    struct Case {
        std::string command, args, rejection;
        std::map<std::string, std::string> env;
    };
    const std::vector<Case> cases = {
        {"mp4_rehacer", R"({"path":)" + as_json(missing) + "}",
         "El archivo no existe: " + (dir_ / "no existe.mp4").string(), env_},
        {"mp4_revisar", R"({"path":)" + as_json(missing) + "}",
         "El archivo no existe: " + (dir_ / "no existe.mp4").string(), env_},
        {"mp4_rehacer", R"({"path":)" + as_json(real) + "}", "FFmpeg no pudo rehacer el archivo: Error opening input",
         loud},
        {"mp4_revisar", R"({"path":"/proc/self/mem"})", "No se pudo leer el archivo /proc/self/mem: Input/output error",
         env_},
        {"mp4_revisar", R"({"path":)" + as_json(loop.string()) + "}",
         "No se pudo leer el archivo " + loop.string() + ": Too many levels of symbolic links", env_},
        {"mp4_revisar", R"({"path":)" + as_json((dir_ / "carpeta.mp4").string()) + "}",
         "No es un archivo normal: " + (dir_ / "carpeta.mp4").string(), env_},
    };
    each_in_parallel(cases.size(), [&](std::size_t i) {
        const Case& c = cases[i];
        Measured r = invoke_measured(c.command, c.args, c.env, dir_);
        EXPECT_EQ(r.code, 1) << c.command << " " << c.args << ": " << r.out;
        EXPECT_EQ(r.err, c.rejection + "\n") << c.command << " " << c.args;
    });
}

// Names that FFmpeg would take for addresses or other protocols reach it only
// as local files of that name: nothing is fetched, no other file is read.
TEST_F(Hardening, PathsNeverReachFfmpegAsAddresses) {
    LoopbackHttp server;
    std::atomic<int> requests{0};
    server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content("x", "video/mp4");
    });
    ASSERT_TRUE(server.start());
    const std::string real = clip("real.mp4").string();
    const std::string image = (dir_ / "imagen.png").string();
    auto made = cvt::platform::run_captured(
        "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=64x64:d=1", "-frames:v", "1", image});
    ASSERT_TRUE(made && made->status.success());

    const Measured missing_peaks = invoke_measured(
        "waveform_peaks", R"({"path":)" + as_json((dir_ / "no-existe.mp4").string()) + R"(,"buckets":10})", env_, dir_);
    const Measured real_peaks =
        invoke_measured("waveform_peaks", R"({"path":)" + as_json(real) + R"(,"buckets":10})", env_, dir_);
    ASSERT_NE(real_peaks.out, missing_peaks.out);
    const std::vector<std::string> forms = {
        server.url("/x.mp4"),
        "concat:" + real + "|" + real,
        "subfile:,start,0,end,0,:" + real,
        "file:" + real,
    };
    const std::vector<std::string> image_forms = {
        server.url("/x.png"),
        "concat:" + image,
        "subfile:,start,0,end,0,:" + image,
        "file:" + image,
    };
    struct Call {
        std::string form;
        std::string command;
        std::string args;
    };
    std::vector<Call> calls;
    for (std::size_t i = 0; i < forms.size(); ++i) {
        const std::string& form = forms[i];
        calls.push_back({form, "waveform_peaks", R"({"path":)" + as_json(form) + R"(,"buckets":10})"});
        calls.push_back({form, "probe_clip", R"({"path":)" + as_json(form) + "}"});
        calls.push_back({form, "export_clip", json{{"request", clip_request(form)}}.dump()});
        calls.push_back({form, "export_project", json{{"request", project_request(form, {})}}.dump()});
        calls.push_back(
            {image_forms[i], "export_project", json{{"request", project_request(real, {image_forms[i]})}}.dump()});
    }
    each_in_parallel(calls.size(), [&](std::size_t i) {
        const Call& c = calls[i];
        Measured r = invoke_measured(c.command, c.args, env_, dir_);
        if (c.command == "waveform_peaks") {
            // What a missing file gives: no sound was read.
            EXPECT_EQ(r.out, missing_peaks.out) << c.form;
            EXPECT_EQ(r.code, missing_peaks.code) << c.form;
            return;
        }
        EXPECT_EQ(r.code, 1) << c.command << " " << c.form << ": " << r.last_err_line;
    });
    EXPECT_FALSE(fs::exists(dir_ / "salida.mp4"));
    EXPECT_EQ(requests.load(), 0);
}

// A killed editor takes its FFmpeg with it; one told to stop ends its
// children, removes its temporary files and its private folder, and exits.
TEST_F(Hardening, ChildrenAndTemporaryFilesGoWithTheEditor) {
    const std::string source = clip("largo.mp4", 20).string();
    json slow = clip_request(source);
    slow["segments"] = {{{"start_ms", 0}, {"end_ms", 20000}}};
    slow["quality"] = 10;

    // SIGKILL to invoke in the middle of an export.
    Proc invoked({CVT_EXE, "invoke", "export_clip", json{{"request", slow}}.dump()}, env_, dir_ / "invoke.err");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<pid_t> encoders;
    while (encoders.empty() && std::chrono::steady_clock::now() < until) {
        encoders = cvt::test::children_named(invoked.pid(), "ffmpeg");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(encoders.empty()) << slurp(dir_ / "invoke.err");
    const pid_t killed = invoked.pid();
    ::kill(killed, SIGKILL);
    invoked.wait();
    for (pid_t p : encoders) EXPECT_TRUE(cvt::test::ends_soon(p, std::chrono::seconds(1))) << "ffmpeg " << p;

    // The folder the killed editor left is removed when the next one starts;
    // the folder of a live process stays.
    const fs::path stale = dir_ / ("corvanta-" + std::to_string(killed) + "-abcdef");
    const fs::path live = dir_ / ("corvanta-" + std::to_string(::getpid()) + "-abcdef");
    fs::create_directories(stale / "sub");
    std::ofstream(stale / "sub" / "f.ass") << "x";
    fs::create_directories(live);

    // SIGTERM to serve in the middle of an export.
    Proc served({CVT_EXE, "serve"}, env_, dir_ / "serve.err");
    auto line = served.read_line(std::chrono::seconds(20));
    ASSERT_TRUE(line);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live));
    fs::remove_all(live);
    const auto at = line->find("token=");
    const std::string token = line->substr(at + 6);
    const std::string port = line->substr(17, line->find('/', 17) - 17);
    EXPECT_EQ(private_folders(dir_).size(), 0u);
    std::thread exporter([&] {
        httplib::Client c("127.0.0.1", std::stoi(port));
        c.set_read_timeout(60);
        json msg = {{"key", token}, {"kind", "invoke"}, {"command", "export_clip"}, {"args", {{"request", slow}}}};
        (void)c.Post("/__cvt/call", {{"X-Corvanta-Token", token}, {"Origin", "http://127.0.0.1:" + port}}, msg.dump(),
                     "application/json");
    });
    encoders.clear();
    const auto until2 = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (encoders.empty() && std::chrono::steady_clock::now() < until2) {
        encoders = cvt::test::children_named(served.pid(), "ffmpeg");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(encoders.empty()) << slurp(dir_ / "serve.err");
    ::kill(served.pid(), SIGTERM);
    EXPECT_EQ(served.wait(), 0);
    exporter.join();
    for (pid_t p : encoders) EXPECT_TRUE(cvt::test::ends_soon(p, std::chrono::seconds(1))) << "ffmpeg " << p;
    EXPECT_EQ(private_folders(dir_).size(), 0u);
    // The next export into the folder removed the output the killed editor
    // was writing; the one told to stop leaves none.
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    EXPECT_FALSE(fs::exists(dir_ / "salida.mp4"));
}

// Each start removes what killed writers left in the data folder and the
// folders the editor writes below it, and nothing else: not a running
// writer's file, not a name of the user's shape, not the web view's folder.
TEST_F(Hardening, EachStartTidiesTheWholeDataFolder) {
    const fs::path data = dir_ / "data" / std::string(cvt::app::config::kIdentifier);
    // A writer that is gone (reaped) and one still at work, holding the
    // lock of what it writes.
    const pid_t dead = dead_pid();
    ASSERT_GT(dead, 0);
    const std::string token = "-0-5e1f0a93c2d7";
    const std::string gone = std::to_string(dead) + token, running = std::to_string(::getpid()) + token;
    const std::vector<std::string> left = {".twitch.json.tmp-" + gone + ".part", "clips/clip.mp4.tmp-" + gone + ".mp4",
                                           "clips/.abc.mp4.tmp-" + gone + ".part",
                                           "vods/.123.json.tmp-" + gone + ".part",
                                           "models/whisper/ggml-base.bin.tmp-" + gone + ".part"};
    const std::vector<std::string> kept = {"clips/otro.mp4.tmp-" + running + ".mp4",
                                           "vods/.124.json.tmp-" + running + ".part",
                                           "clips/partida.tmp-20240815-1.mp4", "webview/cache.tmp-" + gone + ".part"};
    for (const auto& name : left) {
        fs::create_directories((data / name).parent_path());
        std::ofstream(data / name) << "x";
    }
    // A tool's run folder with what it holds.
    fs::create_directories(data / "vods" / ("audio-123.m4a.tmp-" + gone) / "dentro");
    cvt::platform::ReservedFile writing[2];
    for (std::size_t i = 0; i < kept.size(); ++i) {
        fs::create_directories((data / kept[i]).parent_path());
        if (i < std::size(writing)) {
            ASSERT_TRUE(writing[i].reserve([&](unsigned) { return data / kept[i]; }, 0600));
        }
        std::ofstream(data / kept[i]) << "x";
    }

    auto r = run({CVT_EXE, "invoke", "cancel_twitch_vod_download", "{}"}, env_, dir_);
    ASSERT_EQ(r.code, 0) << r.err;
    for (const auto& name : left) EXPECT_FALSE(fs::exists(data / name)) << name;
    EXPECT_FALSE(fs::exists(data / "vods" / ("audio-123.m4a.tmp-" + gone)));
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(data / name)) << name;
}
