// changelog through curl against a loopback server.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "host_process.h"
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

    struct Case {
        std::string url;
        std::string text;
    } cases[] = {
        {base + "/missing.json", "Las novedades no están disponibles ahora mismo (404)."},
        {base + "/moved.json", "Las novedades no están disponibles ahora mismo (301)."},
        {"http://127.0.0.1:" + std::to_string(closed_port) + "/x.json", "No se pudo conectar para leer las novedades."},
    };
    for (const auto& c : cases) {
        auto r = invoke(c.url);
        EXPECT_EQ(r.code, 1) << c.url;
        EXPECT_EQ(last_line(r.err), c.text) << c.url;
    }
    auto broken = invoke(base + "/broken.json");
    EXPECT_EQ(broken.code, 1);
    EXPECT_EQ(last_line(broken.err).rfind("Novedades ilegibles: ", 0), 0u) << broken.err;

    server.stop();
    fs::remove_all(dir);
}
