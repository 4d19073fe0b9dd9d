// The window's loopback media host: only granted files, only with the
// per-run secret, byte ranges as the player asks for them.
#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hosts/channel.h"
#include "hosts/media_server.h"
#include "app.h"
#include "dispatcher.h"
#include "json/value.h"
#include "json/writer.h"
#include "media_grants.h"
#include "platform/dialogs.h"
#include "support/time_scale.h"

namespace fs = std::filesystem;
using cvt::app::MediaGrants;
using cvt::app::MediaServer;

namespace {

// Test fixture: a temporary directory, a grant list and a running media server that shares the
// list, so grants added after the start take effect. The process id keeps parallel test processes
// out of each other's files. start() may yield no server, so each test checks the pointer before
// calling target() or client(), which dereference it.
struct Served {
    fs::path dir = fs::temp_directory_path() / ("cvt-media-" + std::to_string(::getpid()));
    std::shared_ptr<MediaGrants> grants = std::make_shared<MediaGrants>();
    std::unique_ptr<MediaServer> server;
    Served() {
        fs::create_directories(dir);
        server = MediaServer::start(grants, "cvt://app");
    }
    ~Served() {
        // The server goes first so that it no longer serves files from the directory while that is
        // being deleted.
        server.reset();
        fs::remove_all(dir);
    }
    std::string file(const std::string& name, const std::string& bytes) {
        auto p = (dir / name).string();
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before its path is returned.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // The path part of a file's address, as the page's fileUrl builds it.
    std::string target(const std::string& path) const {
        // The base address begins with the origin. Cutting that off leaves the secret part, which
        // the encoded file path follows.
        auto base = server->base_url();
        return base.substr(server->origin().size()) + cvt::app::channel::percent_encode_path(path);
    }
    httplib::Client client() const {
        httplib::Client c(server->origin());
        // Bounds the wait for data to five seconds, so a stalled answer fails the test instead of
        // hanging it.
        c.set_read_timeout(5, 0);
        return c;
    }
};

}  // namespace

TEST(MediaServer, ServesGrantedFilesWholeAndByRange) {
    Served s;
    ASSERT_TRUE(s.server);
    // The name holds characters with a meaning in an address: an unescaped # or ? would cut the
    // path short, and a bare %41 would be decoded to "A".
    const auto path = s.file("clip #1 ?x %41 ñ.mp4", "0123456789");
    s.grants->grant(path);
    auto c = s.client();

    auto whole = c.Get(s.target(path), {{"Origin", "cvt://app"}});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, "0123456789");
    EXPECT_EQ(whole->get_header_value("Content-Type"), "video/mp4");
    EXPECT_EQ(whole->get_header_value("Access-Control-Allow-Origin"), "cvt://app");
    EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");

    // The file has 10 bytes, so the last valid position is 9. An end past it is clamped (5-999
    // becomes 5-9) and "-2" means the last two bytes. A start at 10 or a reversed range gets 416
    // with the size alone in Content-Range.
    struct Case {
        const char* range;
        int status;
        const char* body;
        const char* content_range;
    } cases[] = {
        {"bytes=2-4", 206, "234", "bytes 2-4/10"}, {"bytes=7-", 206, "789", "bytes 7-9/10"},
        {"bytes=-2", 206, "89", "bytes 8-9/10"},   {"bytes=5-999", 206, "56789", "bytes 5-9/10"},
        {"bytes=10-", 416, "", "bytes */10"},      {"bytes=4-2", 416, "", "bytes */10"},
    };
    for (const auto& k : cases) {
        auto r = c.Get(s.target(path), {{"Range", k.range}});
        // The result is empty when no response arrived, so this has to hold before the status is
        // read.
        ASSERT_TRUE(r) << k.range;
        EXPECT_EQ(r->status, k.status) << k.range;
        EXPECT_EQ(r->body, k.body) << k.range;
        EXPECT_EQ(r->get_header_value("Content-Range"), k.content_range) << k.range;
    }
    auto head = c.Head(s.target(path));
    ASSERT_TRUE(head);
    // A HEAD answer must announce the full size although it carries no body.
    EXPECT_EQ(head->get_header_value("Content-Length"), "10");
}

TEST(MediaServer, RefusesWithoutTheSecretTheGrantOrTheLoopbackHost) {
    Served s;
    ASSERT_TRUE(s.server);
    const auto granted = s.file("a.mp4", "abc");
    const auto other = s.file("b.mp4", "secreto");
    s.grants->grant(granted);
    auto c = s.client();

    // The file is granted and only the leading secret differs, so the 403 comes from the secret
    // alone. With the right secret, a path that was not granted gets 404 instead.
    auto wrong_secret = c.Get("/0123456789abcdef0123456789abcdef" + cvt::app::channel::percent_encode_path(granted));
    ASSERT_TRUE(wrong_secret);
    EXPECT_EQ(wrong_secret->status, 403);
    auto not_granted = c.Get(s.target(other));
    ASSERT_TRUE(not_granted);
    EXPECT_EQ(not_granted->status, 404);
    // Another spelling of a granted file is another path.
    auto dotted = c.Get(s.target((s.dir / "." / "a.mp4").string()));
    ASSERT_TRUE(dotted);
    EXPECT_EQ(dotted->status, 404);
    // Secret and grant are both right here; only the Host header names something other than the
    // loopback address, as happens when a foreign DNS name is pointed at this machine.
    auto rebinding = c.Get(s.target(granted), {{"Host", "evil.example:80"}});
    ASSERT_TRUE(rebinding);
    EXPECT_EQ(rebinding->status, 403);
    auto posted = c.Post(s.target(granted), "x", "text/plain");
    ASSERT_TRUE(posted);
    // Pins only that a POST does not succeed; the exact refusal is left open.
    EXPECT_NE(posted->status, 200);
    // Granted but not a regular file.
    s.grants->grant(s.dir.string());
    auto folder = c.Get(s.target(s.dir.string()));
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->status, 404);
}

TEST(MediaServer, EmptyAndVanishedFilesAnswerAtOnce) {
    Served s;
    ASSERT_TRUE(s.server);
    const auto empty = s.file("vacío.mp4", "");
    s.grants->grant(empty);
    auto c = s.client();
    // The clock covers all three requests below, so none of them may wait for bytes that will not
    // come.
    const auto t0 = std::chrono::steady_clock::now();
    auto r = c.Get(s.target(empty));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "");
    auto ranged = c.Get(s.target(empty), {{"Range", "bytes=0-"}});
    ASSERT_TRUE(ranged);
    // An empty file has no byte 0, so even the widest range cannot be met, while the plain request
    // above succeeds with an empty body.
    EXPECT_EQ(ranged->status, 416);
    fs::remove(empty);
    auto gone = c.Get(s.target(empty));
    ASSERT_TRUE(gone);
    // The grant is still there; the answer turns to 404 because the file is looked at again for
    // each request.
    EXPECT_EQ(gone->status, 404);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, cvt::test::scaled(std::chrono::seconds(2)));
}

TEST(MediaServer, StopsWhileAClientHoldsAConnection) {
    Served s;
    ASSERT_TRUE(s.server);
    const auto path = s.file("a.mp4", std::string(1 << 20, 'x'));
    s.grants->grant(path);
    // This client must outlive the reset below: with keep-alive its connection stays open after
    // the one-byte answer, and that open connection is what the shutdown has to cope with.
    httplib::Client idle(s.server->origin());
    idle.set_keep_alive(true);
    ASSERT_TRUE(idle.Get(s.target(path), {{"Range", "bytes=0-0"}}));
    const auto t0 = std::chrono::steady_clock::now();
    // Destroying the server here, inside the timed part, measures the shutdown. The fixture's
    // destructor then resets an empty pointer, which does nothing.
    s.server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, cvt::test::scaled(std::chrono::seconds(2)));
}

TEST(MediaGrants, WhatTheUserChoseAndNothingElse) {
    // The scripted answers are JSON texts used up in order: the open dialog gets the first, the
    // save dialog the second, and the last open gets null, which stands for a cancelled dialog.
    // Reordering the calls below would change which path each one returns.
    auto dialogs = std::make_unique<cvt::platform::ScriptedDialogs>(
        std::vector<std::string>{"\"/videos/elegido.mp4\"", "\"/videos/guardado.mp4\"", "null"});
    cvt::app::App app(std::move(dialogs), nullptr, {"/videos/arranque.mp4"});
    EXPECT_TRUE(app.media_grants().granted("/videos/arranque.mp4"));
    // Checked before the dialog runs: the path becomes readable through being chosen, not by being
    // in the script.
    EXPECT_FALSE(app.media_grants().granted("/videos/elegido.mp4"));
    EXPECT_EQ(app.dialogs().open_file({}), "/videos/elegido.mp4");
    EXPECT_EQ(app.dialogs().save_file({}, "x.mp4"), "/videos/guardado.mp4");
    EXPECT_FALSE(app.dialogs().open_file({}));
    EXPECT_TRUE(app.media_grants().granted("/videos/elegido.mp4"));
    EXPECT_TRUE(app.media_grants().granted("/videos/guardado.mp4"));
    EXPECT_FALSE(app.media_grants().granted("/videos/otro.mp4"));
    EXPECT_FALSE(app.media_grants().granted(""));
}

// Titles are previewed in their fonts, so the page may read font files:
// those the font list offers and those a project's titles name, and of the
// latter only real font files (a project names any path it likes).
TEST(MediaGrants, TheFontsOfTheListAndOfTitlesAndNothingElse) {
    Served s;
    ASSERT_TRUE(s.server);
    // This app has its own grant list, apart from the fixture's. The fixture lends its directory
    // here and its server only at the end.
    cvt::app::App app(std::make_unique<cvt::platform::ScriptedDialogs>(std::vector<std::string>{}), nullptr, {});
    // Runs one command and returns its answer, with "!" in front of an error so that callers can
    // test the first character. The callback writes to a local by reference, so the answer has to
    // arrive before the dispatcher returns.
    auto call = [&](std::string_view name, const std::string& args) {
        auto v = cvt::json::parse(args);
        EXPECT_TRUE(v) << args;
        std::string out;
        EXPECT_TRUE(cvt::app::command_dispatcher(app, name, std::move(*v),
                                                 [&](cvt::app::Answer a) { out = a ? *a : "!" + a.error(); }));
        return out;
    };
    // The escaped text comes with its surrounding quotes, which is why the JSON fragments below
    // add none around it.
    auto quoted = [](const std::string& text) {
        std::string out;
        cvt::json::append_escaped(out, text);
        return out;
    };

    auto listed = cvt::json::parse(call("list_fonts", "{}"));
    ASSERT_TRUE(listed && listed->is_array() && !listed->items().empty());
    for (const auto& f : listed->items()) EXPECT_TRUE(app.media_grants().granted(f.find("path")->as_string()));

    struct Case {
        std::string name;
        std::string bytes;  // none: made below or absent
        bool granted;
    };
    // A font needs both a known extension, in either case, and matching first bytes: "texto.ttf"
    // fails on its bytes, "firma.txt" on its extension, and "corta.ttf" is too short to tell. The
    // first entry gives its length explicitly because its bytes begin with a NUL, which would
    // otherwise end the string at once.
    const std::vector<Case> cases = {
        {"truetype.ttf", std::string("\0\1\0\0", 4) + "tablas", true},
        {"cff.OTF", "OTTOtablas", true},
        {"web.woff2", "wOF2tablas", true},
        {"texto.ttf", "hola, no soy una fuente", false},
        {"firma.txt", "OTTOtablas", false},
        {"corta.ttf", "OT", false},
        {"falta.ttf", "", false},
        {"carpeta.ttf", "", false},
        {"tubo.ttf", "", false},
    };
    // A project of one title per font.
    auto titles = [&](const std::vector<std::string>& fonts) {
        std::string items;
        for (std::size_t i = 0; i < fonts.size(); ++i) {
            if (i) items += ",";
            // Each title lasts one second and starts at its index in seconds, so they do not
            // overlap on the track: title 2 runs from 2000 to 3000 ms.
            items += R"({"id":"t)" + std::to_string(i) + R"(","kind":{"type":"text","content":"GG","font_path":)" +
                     quoted(fonts[i]) + R"(},"start_ms":)" + std::to_string(i * 1000) +
                     R"(,"duration_ms":1000,"dest":{"x":0,"y":0,"width":100,"height":100},"source_rect":null})";
        }
        return R"({"tracks":[{"items":[)" + items + R"(],"visible":true}]})";
    };
    std::vector<std::string> fonts;
    for (const auto& c : cases) {
        // Entries with no bytes are not written: one stays missing, and the others are made below
        // as a folder and a FIFO. Their paths still go into the project.
        if (!c.bytes.empty()) s.file(c.name, c.bytes);
        fonts.push_back((s.dir / c.name).string());
    }
    fs::create_directory(s.dir / "carpeta.ttf");
    // A FIFO named like a font must not hold the call.
    ASSERT_EQ(::mkfifo((s.dir / "tubo.ttf").c_str(), 0600), 0);
    // One project names all the fonts, good and bad. The command must not answer with an error
    // because of the bad ones; they are simply not granted.
    ASSERT_NE(call("project_apply", R"({"project":)" + titles(fonts) + R"(,"ops":[]})").rfind('!', 0), 0u);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(app.media_grants().granted(fonts[i]), cases[i].granted) << cases[i].name;
    }

    // An opened project's titles likewise; the media host serves the font as one.
    const auto opened_font = s.file("abierta.otf", "OTTOtablas");
    const auto doc = s.file("p.cvtclip", R"({"version":1,"source_path":"","image_sources":[],"project":)" +
                                             titles({opened_font}) + R"(,"segments":[]})");
    ASSERT_NE(call("open_project", R"({"path":)" + quoted(doc) + "}").rfind('!', 0), 0u);
    EXPECT_TRUE(app.media_grants().granted(opened_font));
    // Opening a project grants the fonts its titles name, but not the project file itself.
    EXPECT_FALSE(app.media_grants().granted(doc));
    // The app's grant does not reach the fixture's server, so the font is granted there too before
    // it is requested.
    s.grants->grant(opened_font);
    auto c = s.client();
    auto got = c.Get(s.target(opened_font));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->get_header_value("Content-Type"), "font/otf");
}

namespace {
// Reads this process's resident memory from Linux's /proc. The six characters skipped are
// "VmRSS:"; stoul then passes over the blanks and stops at the unit. The result is 0 when no such
// line can be read.
std::size_t resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
    }
    return 0;
}
}  // namespace

// A long recording streams through a small buffer: reading it whole and from
// near its end does not hold it in memory.
TEST(MediaServer, ALargeFileStreamsWithoutGrowingMemory) {
    Served s;
    ASSERT_TRUE(s.server);
    const auto path = (s.dir / "larga.mkv").string();
    // 512 MiB is eight times the growth allowed at the end, so holding the file in memory even
    // once would fail the check.
    constexpr std::uint64_t kSize = 512ull << 20;
    { std::ofstream f(path, std::ios::binary); }
    fs::resize_file(path, kSize);  // sparse: costs no disk
    s.grants->grant(path);
    auto c = s.client();
    c.set_read_timeout(60, 0);
    const auto before = resident_kib();
    std::uint64_t got = 0;
    // The receiver counts the bytes and drops them. Collecting the body would add the client's own
    // copy to the memory being measured. Returning true keeps the transfer going.
    auto r = c.Get(s.target(path), [&](const char*, std::size_t n) {
        got += n;
        return true;
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(got, kSize);
    // An open range starting 4096 bytes before the end must return exactly those bytes, from an
    // offset of nearly 512 MiB.
    auto tail = c.Get(s.target(path), {{"Range", "bytes=" + std::to_string(kSize - 4096) + "-"}});
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->status, 206);
    EXPECT_EQ(tail->body.size(), 4096u);
    // One reading: two could straddle a growth and wrap the difference.
    const auto after = resident_kib();
    // Memory may also shrink between the readings. Taking the smaller value as the base makes the
    // unsigned difference 0 then instead of a huge number. The limit is 64 MiB, written in KiB.
    EXPECT_LT(after - std::min(before, after), 64u * 1024u);
}
