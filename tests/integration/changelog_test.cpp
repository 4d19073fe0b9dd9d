// changelog through curl against a loopback server.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "host_process.h"
#include "measured_invoke.h"
#include "support/time_scale.h"
#include "testbed/loopback_http.h"

using namespace cvt::test;
namespace fs = std::filesystem;

// Runs the `changelog` command as a separate process against a local server whose routes each
// misbehave in one way, and checks its exit code, output and last error line. A readable document
// must come back on stdout with sorted keys and exit code 0; the failures must end with exit code
// 1 and one Spanish sentence. The routes are registered before the server starts, and the stalled
// one holds its handler until `released` is set, so that flag must be raised before the server is
// stopped.
TEST(Changelog, AnswersTheDocumentOrSaysWhy) {
    CVT_REQUIRE(have_program("curl"), "curl (not on the PATH)");
    fs::path dir = fresh_dir("changelog");
    LoopbackHttp server;
    server.Get("/ok.json", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"entries":[{"version":"0.3.3 beta","date":"2 nov","items":["* Nuevo","+ Algo"]}]})",
                        "application/json");
    });
    // The target is a valid document, so a client that followed the redirect would succeed; the
    // case below expects the 301 itself to be reported.
    server.Get("/moved.json", [](const httplib::Request&, httplib::Response& res) {
        res.status = 301;
        res.set_header("Location", "/ok.json");
    });
    server.Get("/broken.json", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html>no</html>", "text/html");
    });
    // Both sent in chunks, which curl's own size limit does not stop.
    const std::string long_item = "+ " + std::string(5 << 20, 'x');
    server.Get("/long.json", [&](const httplib::Request&, httplib::Response& res) {
        const std::string doc = R"({"entries":[{"version":"1.0.0","date":"hoy","items":[")" + long_item + R"("]}]})";
        // The provider runs after the handler has returned, so it holds its own copy of `doc`.
        res.set_chunked_content_provider("application/json", [doc](std::size_t offset, httplib::DataSink& sink) {
            // Each call sends at most 65536 bytes from `offset`; the document is slightly over 5
            // MiB, so it takes 80 full blocks and a short last one before `done` ends the
            // response.
            if (offset < doc.size())
                return sink.write(doc.data() + offset, std::min<std::size_t>(doc.size() - offset, 1 << 16));
            sink.done();
            return true;
        });
    });
    // Spaces are valid JSON whitespace and `done` is never called, so only a limit on size or time
    // can end this read.
    server.Get("/endless.json", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
            static const std::string block(1 << 16, ' ');
            return sink.write(block.data(), block.size());
        });
    });
    // 50 MB of garbage, announced as such.
    server.Get("/garbage.json", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(50'000'000, "application/json",
                                 [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                     static const std::string block(1 << 16, '#');
                                     return sink.write(block.data(), std::min(length, block.size()));
                                 });
    });
    // The head and a start, then nothing until the test ends.
    std::atomic<bool> released{false};
    server.Get("/stall.json", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [&](std::size_t offset, httplib::DataSink& sink) {
            // 12 is the exact length of the opening text, which leaves the JSON unfinished while
            // the connection stays open.
            if (offset == 0) return sink.write(R"({"entries":[)", 12);
            while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Returning false drops the response instead of completing it.
            return false;
        });
    });
    // Keys out of byte order at every level, members the format does not
    // name, and a repeated key.
    server.Get("/unordered.json", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"meta":{"z":1,"a":[{"b":1,"a":2}]},"entries":[{"items":["+ a"],"extra":true,)"
                        R"("date":"hoy","version":"1.0","date":"ayer"},"x"]})",
                        "application/json");
    });
    ASSERT_TRUE(server.start());
    // Nothing listens on this port, so the connection is refused at once rather than timing out.
    const int closed_port = closed_loopback_port();
    ASSERT_NE(closed_port, 0);

    // `env` is taken by value, so adding the URL never alters the table of cases.
    auto invoke = [&](const std::string& url, std::map<std::string, std::string> env = {}) {
        env["CORVANTA_CHANGELOG_URL"] = url;
        return run({CVT_EXE, "invoke", "changelog"}, env, dir);
    };
    const std::string base = server.url();
    auto ok = invoke(base + "/ok.json");
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_EQ(ok.out, R"({"entries":[{"date":"2 nov","items":["* Nuevo","+ Algo"],"version":"0.3.3 beta"}]})"
                      "\n");

    // Every object's keys in ascending byte order, as a map holds them: a
    // repeated key once, with its last value.
    auto unordered = invoke(base + "/unordered.json");
    EXPECT_EQ(unordered.code, 0) << unordered.err;
    EXPECT_EQ(unordered.out, R"({"entries":[{"date":"ayer","extra":true,"items":["+ a"],"version":"1.0"},"x"],)"
                             R"("meta":{"a":[{"a":2,"b":1}],"z":1}})"
                             "\n");

    // A long document is read whole.
    auto long_doc = invoke(base + "/long.json");
    EXPECT_EQ(long_doc.code, 0) << last_line(long_doc.err);
    EXPECT_NE(long_doc.out.find(long_item), std::string::npos);

    // 8 MiB is 8388608 bytes: the 5 MiB document passes, while the endless body and the 50000000
    // bytes of garbage go over.
    const std::string too_large = "Las novedades pasan de 8 MiB: eso no es un registro de cambios.";
    struct Case {
        std::string url;
        std::string text;
        // The HTTP bounds shortened, for a peer that stalls.
        std::map<std::string, std::string> env;
    } cases[] = {
        {base + "/missing.json", "Las novedades no están disponibles ahora mismo (404).", {}},
        {base + "/moved.json", "Las novedades no están disponibles ahora mismo (301).", {}},
        {"http://127.0.0.1:" + std::to_string(closed_port) + "/x.json",
         "No se pudo conectar para leer las novedades.",
         {}},
        {base + "/endless.json", too_large, {}},
        {base + "/garbage.json", too_large, {}},
        {base + "/stall.json",
         "El servidor de las novedades no respondió a tiempo.",
         {{"CORVANTA_HTTP_TIMEOUT_SCALE", http_timeout_scale(0.05)}}},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        auto r = invoke(c.url, c.env);
        EXPECT_EQ(r.code, 1) << c.url;
        EXPECT_EQ(last_line(r.err), c.text) << c.url;
        EXPECT_LT(std::chrono::steady_clock::now() - start, scaled(std::chrono::seconds(15))) << c.url;
    }
    // Set only after the stall case has run, and before `stop`, which would otherwise wait for a
    // handler still looping.
    released = true;
    // The endless one is cut at the bound, not kept.
    auto endless = invoke_measured("changelog", "{}", {{"CORVANTA_CHANGELOG_URL", base + "/endless.json"}}, dir);
    EXPECT_EQ(endless.last_err_line, too_large);
    // A run of another command gives the memory baseline against which the 100 MiB bound (102400
    // KiB) is judged.
    const long idle = invoke_measured("probe_clip", R"({"path":"/dev/zero"})", {}, dir).max_rss_kib;
    EXPECT_TRUE(peak_within(endless.max_rss_kib, 100 * 1024, idle)) << endless.max_rss_kib / 1024 << " MiB";

    auto broken = invoke(base + "/broken.json");
    EXPECT_EQ(broken.code, 1);
    // `rfind` from position 0 tests the prefix only, leaving the parser's own detail after the
    // colon free to change.
    EXPECT_EQ(last_line(broken.err).rfind("Novedades ilegibles: ", 0), 0u) << broken.err;

    server.stop();
    fs::remove_all(dir);
}
