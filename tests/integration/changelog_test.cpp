// changelog through curl against a loopback server.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "host_process.h"
#include "measured_invoke.h"
#include "testbed/loopback_http.h"

using namespace cvt::test;
namespace fs = std::filesystem;

TEST(Changelog, AnswersTheDocumentOrSaysWhy) {
    CVT_REQUIRE(have_program("curl"), "curl (not on the PATH)");
    fs::path dir = fresh_dir("changelog");
    LoopbackHttp server;
    server.Get("/ok.json", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"entries":[{"version":"0.3.3 beta","date":"2 nov","items":["* Nuevo","+ Algo"]}]})",
                        "application/json");
    });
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
        res.set_chunked_content_provider("application/json", [doc](std::size_t offset, httplib::DataSink& sink) {
            if (offset < doc.size())
                return sink.write(doc.data() + offset, std::min<std::size_t>(doc.size() - offset, 1 << 16));
            sink.done();
            return true;
        });
    });
    server.Get("/endless.json", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
            static const std::string block(1 << 16, ' ');
            return sink.write(block.data(), block.size());
        });
    });
    ASSERT_TRUE(server.start());
    // A port that nothing listens on.
    httplib::Server closed;
    int closed_port = closed.bind_to_any_port("127.0.0.1");
    closed.stop();

    auto invoke = [&](const std::string& url) {
        return run({CVT_EXE, "invoke", "changelog"}, {{"CORVANTA_CHANGELOG_URL", url}}, dir);
    };
    const std::string base = server.url();
    auto ok = invoke(base + "/ok.json");
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_EQ(ok.out, R"({"entries":[{"version":"0.3.3 beta","date":"2 nov","items":["* Nuevo","+ Algo"]}]})"
                      "\n");

    // A long document is read whole.
    auto long_doc = invoke(base + "/long.json");
    EXPECT_EQ(long_doc.code, 0) << last_line(long_doc.err);
    EXPECT_NE(long_doc.out.find(long_item), std::string::npos);

    struct Case {
        std::string url;
        std::string text;
    } cases[] = {
        {base + "/missing.json", "Las novedades no están disponibles ahora mismo (404)."},
        {base + "/moved.json", "Las novedades no están disponibles ahora mismo (301)."},
        {"http://127.0.0.1:" + std::to_string(closed_port) + "/x.json", "No se pudo conectar para leer las novedades."},
        {base + "/endless.json", "No se pudo conectar para leer las novedades."},
    };
    for (const auto& c : cases) {
        auto r = invoke(c.url);
        EXPECT_EQ(r.code, 1) << c.url;
        EXPECT_EQ(last_line(r.err), c.text) << c.url;
    }
    // The endless one is cut at the bound, not kept.
    auto endless = invoke_measured("changelog", "{}", {{"CORVANTA_CHANGELOG_URL", base + "/endless.json"}}, dir);
    EXPECT_EQ(endless.last_err_line, "No se pudo conectar para leer las novedades.");
    const long idle = invoke_measured("probe_clip", R"({"path":"/dev/zero"})", {}, dir).max_rss_kib;
    EXPECT_TRUE(peak_within(endless.max_rss_kib, 100 * 1024, idle)) << endless.max_rss_kib / 1024 << " MiB";

    auto broken = invoke(base + "/broken.json");
    EXPECT_EQ(broken.code, 1);
    EXPECT_EQ(last_line(broken.err).rfind("Novedades ilegibles: ", 0), 0u) << broken.err;

    server.stop();
    fs::remove_all(dir);
}
