// The desktop window under a virtual display: it opens with the page at its
// configured size, the first section is drawn, and the page's confirm and
// alert reach native boxes that the test answers with the keyboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <thread>

#include "support/private_tree.h"
#include "support/time_scale.h"
#include "host_process.h"
#include "testbed/loopback_http.h"

using namespace cvt::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kScreenW = 1280, kScreenH = 1024;

template <class F>
bool eventually(F&& f, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + cvt::test::scaled(limit);
    while (std::chrono::steady_clock::now() < until) {
        if (f()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return f();
}

// How many times a display that does not start is started again, and how
// long one start may take to name its display on a loaded machine. The page
// tests' display (startDisplay in tests/frontend/window.mjs) starts the same
// way and says the same of each try.
constexpr int kDisplayTries = 3;
constexpr std::chrono::milliseconds kDisplayLimit = 60s;

// A virtual display. Xvfb names its display once it accepts clients; a start
// that names none (it ends first, writes something else, or says nothing in
// time) is started again a few times, and one that never does leaves
// `started()` false with each try's exit status and output in `failure()`.
// The first line Xvfb writes decides at once: anything but a number is no
// display, whatever Xvfb does next, so that try is stopped then and there.
// It never resets: by default the last client to leave (a look through
// xdotool) makes Xvfb start afresh, closing a connection that was still
// being set up, and an editor starting just then finds no display.
// `program` stands in for Xvfb.
class Display {
public:
    explicit Display(const fs::path& dir, const std::string& program = "Xvfb") : dir_(dir) {
        for (int attempt = 1; attempt <= kDisplayTries; ++attempt) {
            const fs::path err = dir / ("xvfb-" + std::to_string(attempt) + ".err");
            auto xvfb = std::make_unique<Proc>(
                std::vector<std::string>{program, "-displayfd", "1", "-screen", "0",
                                         std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24", "-nolisten",
                                         "tcp", "-noreset"},
                std::map<std::string, std::string>{}, err);
            const auto limit = cvt::test::scaled(kDisplayLimit);
            const auto t0 = std::chrono::steady_clock::now();
            const auto line = xvfb->read_line(limit);
            if (line && !line->empty() && line->find_first_not_of("0123456789") == std::string::npos) {
                name_ = ":" + *line;
                xvfb_ = std::move(xvfb);
                return;
            }
            // What ended it, unless it was the stop here.
            const auto end_of = [&](int status) {
                if (status >= 0) return ", exit status " + std::to_string(status);
                if (xvfb->end_signal() == SIGKILL && line) return std::string();
                return ", killed by signal " + std::to_string(xvfb->end_signal());
            };
            std::string why;
            if (line) {
                why = "it wrote «" + *line + "» instead of a display number" + end_of(xvfb->stop(SIGKILL));
            } else {
                // Its output closed without a line, so it is ending: within
                // what is left of the limit, or the limit stops it.
                const auto spent =
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
                if (xvfb->ended_within(std::max(limit - spent, std::chrono::milliseconds(0)))) {
                    why = "it ended before naming a display" + end_of(xvfb->wait());
                } else {
                    xvfb->stop(SIGKILL);
                    why = "no display number within " + std::to_string(limit.count() / 1000) + " s";
                }
            }
            std::string said = slurp(err);
            while (!said.empty() && std::isspace(static_cast<unsigned char>(said.back()))) said.pop_back();
            failure_ +=
                "try " + std::to_string(attempt) + " of " + program + ": " + why + "; error output «" + said + "»\n";
        }
    }
    bool started() const { return !name_.empty(); }
    const std::string& failure() const { return failure_; }
    const std::string& name() const { return name_; }

    ProcessResult x(std::vector<std::string> argv) const { return run(argv, {{"DISPLAY", name_}}, dir_); }

    // Window ids whose title matches the pattern.
    std::vector<std::string> windows(const std::string& pattern) const {
        auto r = x({"xdotool", "search", "--name", pattern});
        std::vector<std::string> ids;
        std::istringstream in(r.out);
        for (std::string id; in >> id;) ids.push_back(id);
        return ids;
    }
    void press(const std::string& window, const std::string& key) const {
        x({"xdotool", "windowfocus", "--sync", window});
        x({"xdotool", "key", key});
    }
    // The screen as RGB bytes.
    std::string grab(const fs::path& file) const {
        x({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
           std::to_string(kScreenW) + "x" + std::to_string(kScreenH), "-i", name_, "-frames:v", "1", "-f", "rawvideo",
           "-pix_fmt", "rgb24", file.string()});
        return slurp(file);
    }

private:
    fs::path dir_;
    std::unique_ptr<Proc> xvfb_;
    std::string name_;
    std::string failure_;
};

double share_of_colour(const std::string& rgb, unsigned char r, unsigned char g, unsigned char b) {
    if (rgb.size() < 3) return 0;
    std::size_t hits = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        auto near = [](unsigned char a, unsigned char w) { return std::abs(int(a) - int(w)) <= 3; };
        if (near(rgb[i], r) && near(rgb[i + 1], g) && near(rgb[i + 2], b)) ++hits;
    }
    return double(hits) / double(rgb.size() / 3);
}

}  // namespace

TEST(Window, OpensWithThePageAndNativeBoxes) {
    for (const char* tool : {"Xvfb", "xdotool", "xprop", "ffmpeg"}) {
        CVT_REQUIRE(have_program(tool), tool << " (not on the PATH)");
    }
    fs::path dir = fresh_dir("window");
    Display display(dir);
    ASSERT_TRUE(display.started()) << display.failure();

    // A release server that offers a version whose signature cannot verify.
    LoopbackHttp server;
    std::atomic<int> manifests{0}, packages{0};
    server.Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
        ++manifests;
        res.set_content(R"({"version":"9.9.9","platforms":{"linux-x86_64":{"url":")" + server.url("/pkg.tar.gz") +
                            R"(","signature":"bm8gZXMgdW5hIGZpcm1h"}}})",
                        "application/json");
    });
    server.Get("/pkg.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
        ++packages;
        res.set_content("paquete", "application/gzip");
    });
    ASSERT_TRUE(server.start());

    // A download cut short, given as the start-up clip: opening it asks the
    // repair question through the page's confirm, which must be a native box.
    fs::path whole = dir / "entero.mp4", cut = dir / "cortado.mp4";
    ASSERT_EQ(display
                  .x({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=3",
                      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-movflags",
                      "frag_keyframe+empty_moov", whole.string()})
                  .code,
              0);
    {
        std::string bytes = slurp(whole);
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() * 6 / 10);
    }

    Proc app({CVT_EXE, cut.string()},
             {{"DISPLAY", display.name()},
              {"XDG_DATA_HOME", (dir / "data").string()},
              {"CORVANTA_UPDATE_URL", server.url("/latest.json")},
              {"ASAN_OPTIONS", "detect_leaks=0"}},
             dir / "app.err");

    std::string main_window;
    ASSERT_TRUE(eventually(
        [&] {
            auto ids = display.windows("^Corvanta Clip Editor \\(beta\\)$");
            if (!ids.empty()) main_window = ids.back();
            return !ids.empty();
        },
        90s))
        << slurp(dir / "app.err");

    // The window made the data folder and its web view's folder in it, both
    // its owner's alone (what the web view puts inside is its own affair).
    const fs::path data = dir / "data" / "com.corvantastudio.corvantaclipedit";
    EXPECT_EQ(cvt::test::loose_modes(data, {"webview"}), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_directory(data / "webview"));

    // Opened at its configured size, which this screen holds; the window
    // manager is told the minimum.
    auto geometry = display.x({"xdotool", "getwindowgeometry", main_window}).out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(geometry, m, std::regex(R"(Geometry: (\d+)x(\d+))"))) << geometry;
    EXPECT_EQ(std::stoi(m[1]), 1180);
    EXPECT_EQ(std::stoi(m[2]), 860);
    auto hints = display.x({"xprop", "-id", main_window, "WM_NORMAL_HINTS"}).out;
    EXPECT_NE(hints.find("minimum size: 900 by 640"), std::string::npos) << hints;

    // The page drawn on its first section: the page's background and panels
    // fill most of the window and the accent colour marks the chosen rail
    // section and the export button.
    fs::path raw = dir / "screen.rgb";
    ASSERT_TRUE(eventually(
        [&] {
            std::string rgb = display.grab(raw);
            double page = share_of_colour(rgb, 0x14, 0x17, 0x1c) + share_of_colour(rgb, 0x1d, 0x22, 0x29);
            return page > 0.3 && share_of_colour(rgb, 0x2f, 0x6f, 0xd6) > 0.002;
        },
        60s))
        << slurp(dir / "app.err");
    fs::path shot = fs::current_path() / "window-first-section.png";
    display.x({"ffmpeg", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-video_size",
               std::to_string(kScreenW) + "x" + std::to_string(kScreenH), "-i", raw.string(), shot.string()});
    RecordProperty("screenshot", shot.string());
    EXPECT_TRUE(fs::exists(shot));

    // The silent update check shows the bar, with its install button focused.
    ASSERT_TRUE(eventually([&] { return manifests > 0; }, 60s));
    ASSERT_TRUE(eventually([&] { return share_of_colour(display.grab(raw), 0x3a, 0x2e, 0x10) > 0.01; }, 30s));

    auto box_open = [&] { return !display.windows("^Corvanta Clip Editor$").empty(); };
    auto box = [&] { return display.windows("^Corvanta Clip Editor$").back(); };

    // The repair question arrives as a native yes/no box; "no" closes it and
    // nothing is installed.
    ASSERT_TRUE(eventually(box_open, 90s)) << "no confirm box\n" << slurp(dir / "app.err");
    display.press(box(), "Escape");
    ASSERT_TRUE(eventually([&] { return !box_open(); }, 30s));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(packages, 0);

    app.stop(SIGTERM);
    server.stop();
    fs::remove_all(dir);
}

// The window's toolkit is a module loaded only for a window: `invoke` (and
// `serve`, the same start) never map it, and an editor without the module
// beside it says why it cannot open a window instead of crashing.
TEST(Window, ItsToolkitIsLoadedOnlyForTheWindow) {
    const fs::path dir = fresh_dir("window-module");
    const auto invoked = run_process({CVT_EXE, "invoke", "engine_status", "{}"},
                                     {"LD_DEBUG=files", "XDG_CACHE_HOME=" + (dir / "cache").string()});
    EXPECT_EQ(invoked.code, 0) << invoked.err;
    EXPECT_NE(invoked.err.find("libc.so"), std::string::npos) << "the loader's trace is missing";
    EXPECT_EQ(invoked.err.find("libwebkit2gtk"), std::string::npos);
    EXPECT_EQ(invoked.err.find("libgtk-3"), std::string::npos);

    const fs::path alone = dir / "corvanta-clip";
    fs::copy_file(CVT_EXE, alone);
    const auto opened = run_process({alone.string()}, {"ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(opened.code, 101);
    EXPECT_NE(opened.err.find("no se pudo arrancar la aplicación: "), std::string::npos) << opened.err;
    EXPECT_NE(opened.err.find("corvanta-window.so"), std::string::npos) << opened.err;
    fs::remove_all(dir);
}

// A test display that does not start is started again, and one that never
// starts fails with each try's exit status and output, never with an empty
// display name.
TEST(Window, TestDisplayStartsAgainOrSaysWhy) {
    CVT_REQUIRE(have_program("Xvfb"), "Xvfb (not on the PATH)");
    fs::path dir = fresh_dir("window-display");
    // A stand-in for Xvfb that counts its starts and does as told on each.
    auto stand_in = [&](const std::string& name, const std::string& body) {
        const fs::path path = dir / name;
        const std::string count = path.string() + ".tries";
        std::ofstream(path) << "#!/bin/sh\necho x >> '" << count << "'\ntries=$(wc -l < '" << count << "')\n"
                            << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path;
    };
    auto tries = [](const fs::path& path) {
        const std::string t = slurp(path.string() + ".tries");
        return std::count(t.begin(), t.end(), '\n');
    };
    auto occurrences = [](const std::string& text, const std::string& part) {
        int n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    struct Case {
        const char* name;
        const char* body;
        const char* why;
    };
    for (const Case& c : {
             Case{"exits", "echo 'no hay pantalla' >&2; exit 3",
                  "it ended before naming a display, exit status 3; error output «no hay pantalla»"},
             Case{"writes", "echo 'sin número'; exec sleep 600", "it wrote «sin número» instead of a display number"},
             Case{"killed", "kill -KILL $$", "it ended before naming a display, killed by signal 9; error output «»"},
         }) {
        const fs::path program = stand_in(c.name, c.body);
        Display display(dir, program.string());
        EXPECT_FALSE(display.started()) << c.name;
        EXPECT_EQ(occurrences(display.failure(), c.why), kDisplayTries) << display.failure();
        EXPECT_EQ(tries(program), kDisplayTries) << c.name;
    }
    // The real one, on its second start.
    const fs::path late = stand_in("late", "if [ \"$tries\" -lt 2 ]; then exit 1; fi\nexec Xvfb \"$@\"");
    Display display(dir, late.string());
    ASSERT_TRUE(display.started()) << display.failure();
    EXPECT_TRUE(std::regex_match(display.name(), std::regex(":[0-9]+")));
    EXPECT_EQ(tries(late), 2);
    EXPECT_NE(display.failure().find("try 1 of " + late.string() + ": it ended before naming a display, exit status 1"),
              std::string::npos)
        << display.failure();
}

#ifdef CVT_WINDOW_PROBE
namespace {

// The window probe's page as far as its last question: the alert, the file
// chooser of a command and the confirm come one after the other, each only
// once the page has the answer to the one before, and each is answered by
// `answer` (the box's window, the key that closes it). Green at the end says
// the page had every answer.
template <class Answer>
void walk_the_probe(const Display& display, const fs::path& dir, std::chrono::milliseconds first_limit,
                    Answer&& answer) {
    fs::path raw = dir / "screen.rgb";
    auto share = [&](unsigned char r, unsigned char g, unsigned char b) {
        return share_of_colour(display.grab(raw), r, g, b);
    };
    auto boxes = [&] { return display.windows("^Corvanta Clip Editor$"); };

    ASSERT_TRUE(eventually([&] { return !boxes().empty(); }, first_limit)) << "no alert box\n"
                                                                           << slurp(dir / "app.err");
    const std::string alert = boxes().back();
    answer(alert, "Return");

    // The command's file chooser opens only after the alert was answered;
    // dismissed, it answers null and the page turns purple.
    std::vector<std::string> choosers;
    ASSERT_TRUE(eventually([&] { return !(choosers = display.windows("^Abrir archivo$")).empty(); }, 60s))
        << slurp(dir / "app.err");
    answer(choosers.back(), "Escape");
    ASSERT_TRUE(eventually([&] { return share(0x80, 0x30, 0xa0) > 0.3; }, 60s)) << slurp(dir / "app.err");

    // The confirm follows; the answered alert's window can outlive the
    // page's next step for a moment: the confirm is the other box.
    std::string confirm;
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& id : boxes())
                if (id != alert) confirm = id;
            return !confirm.empty();
        },
        60s))
        << slurp(dir / "app.err");
    answer(confirm, "Return");
    EXPECT_TRUE(eventually([&] { return share(0x20, 0xa0, 0x40) > 0.3; }, 60s)) << slurp(dir / "app.err");
}

}  // namespace

// window.alert in the page is a native message box that the page waits on,
// a command's dialog answers the page's call, and window.confirm hands back
// the native box's answer.
TEST(Window, AlertAndConfirmAreNativeBoxesThePageWaitsFor) {
    for (const char* tool : {"Xvfb", "xdotool", "ffmpeg"}) {
        CVT_REQUIRE(have_program(tool), tool << " (not on the PATH)");
    }
    fs::path dir = fresh_dir("window-probe");
    Display display(dir);
    ASSERT_TRUE(display.started()) << display.failure();
    Proc app(
        {CVT_WINDOW_PROBE},
        {{"DISPLAY", display.name()}, {"XDG_DATA_HOME", (dir / "data").string()}, {"ASAN_OPTIONS", "detect_leaks=0"}},
        dir / "app.err");

    bool first = true;
    walk_the_probe(display, dir, 90s, [&](const std::string& box, const char* key) {
        if (first) {
            // While the alert is up the page has not gone on.
            std::this_thread::sleep_for(500ms);
            EXPECT_LT(share_of_colour(display.grab(dir / "screen.rgb"), 0x20, 0x40, 0xa0), 0.01);
            first = false;
        }
        display.press(box, key);
    });

    app.stop(SIGTERM);
    fs::remove_all(dir);
}

// The window's part in a page's call ends within the main-loop turn that
// handed the message over, however late the answer: WebKit lets go of the
// JavaScript context it handed a message in once it has been unused for
// ten seconds, and an answer built in it after that is a use of freed
// memory. Under valgrind's memcheck, which sees into WebKit's libraries,
// the probe's alert, its command's file chooser and its confirm are each
// answered after twelve seconds. The sanitizers and valgrind exclude each
// other: a sanitized build builds the probe this runs once more without
// them (CVT_MEMCHECK_PROBE, tests/CMakeLists.txt).
TEST(WindowMemcheck, LateAnswersUseNothingWebKitLetGo) {
    for (const char* tool : {"Xvfb", "xdotool", "ffmpeg", "valgrind"}) {
        CVT_REQUIRE(have_program(tool), tool << " (not on the PATH)");
    }
    const char* probe_env = std::getenv("CVT_MEMCHECK_PROBE");
    ASSERT_NE(probe_env, nullptr) << "CVT_MEMCHECK_PROBE names the probe without the sanitizers";
    const fs::path probe = probe_env;
    ASSERT_TRUE(fs::exists(probe)) << probe;

    fs::path dir = fresh_dir("window-memcheck");
    Display display(dir);
    ASSERT_TRUE(display.started()) << display.failure();
    const fs::path log = dir / "memcheck.log";
    // Only reads and writes of memory that is not the program's are wanted:
    // without the checks of undefined values and leaks memcheck runs twice
    // as fast. WebKit's own processes run outside it.
    const std::string suppressions = (fs::path(CVT_TESTS_DIR) / "window-probe" / "memcheck.supp").string();
    Proc app({"valgrind", "--tool=memcheck", "--undef-value-errors=no", "--leak-check=no", "--error-limit=no",
              "--child-silent-after-fork=yes", "--num-callers=30", "--suppressions=" + suppressions,
              "--log-file=" + log.string(), probe.string()},
             {{"DISPLAY", display.name()}, {"XDG_DATA_HOME", (dir / "data").string()}}, dir / "app.err");

    // Later than WebKit keeps an unused context.
    constexpr auto kLate = 12s;
    walk_the_probe(display, dir, 300s, [&](const std::string& box, const char* key) {
        std::this_thread::sleep_for(kLate);
        display.press(box, key);
    });
    app.stop(SIGTERM);

    const std::string report = slurp(log);
    const auto summary = report.find("ERROR SUMMARY");
    ASSERT_NE(summary, std::string::npos) << report;
    std::cout << "memcheck: " << report.substr(summary, report.find('\n', summary) - summary) << std::endl;
    for (const char* fault : {"Invalid read", "Invalid write", "Invalid free"}) {
        const auto at = report.find(fault);
        EXPECT_EQ(at, std::string::npos) << report.substr(at == std::string::npos ? 0 : at, 6000);
    }
    if (!HasFailure()) fs::remove_all(dir);
}
#endif
