// The service's acceptance rules on measured values, and the file name they judge.

#include <string>

#include <gtest/gtest.h>

#include "json/read.h"
#include "pavilo/clip_check.h"
#include "pavilo/precheck.h"

using namespace cvt;

namespace {

ffmpeg::MediaInfo media(std::uint64_t duration_ms, std::uint32_t w, std::uint32_t h, std::uint32_t fps) {
    ffmpeg::MediaInfo m;
    m.duration_ms = duration_ms;
    m.width = w;
    m.height = h;
    m.fps = fps;
    return m;
}

const std::string kPaths = "El nombre del archivo no puede llevar rutas.";
const std::string kSize = "1080×1920";
const std::string kFps = "El Pavilo admite entre 23 y 60 fotogramas por segundo.";

}  // namespace

TEST(PaviloPrecheck, AcceptedClipCarriesItsMeasuresInKeyOrder) {
    auto r = pavilo::precheck_verdict("clip.mp4", 50'000'000, media(45'000, 1080, 1920, 30));
    EXPECT_EQ(json::to_json(r),
              R"({"ok":true,"code":"","reason":"El Pavilo lo admite.","size_bytes":50000000,"duration_ms":45000,)"
              R"("width":1080,"height":1920,"fps":30})");
    // A refusal keeps the measures too.
    auto no = pavilo::precheck_verdict("a..b.mp4", 7, media(10, 20, 30, 40));
    EXPECT_EQ(json::to_json(no), R"({"ok":false,"code":"request_invalid","reason":")" + kPaths +
                                     R"(","size_bytes":7,"duration_ms":10,"width":20,"height":30,"fps":40})");
}

TEST(PaviloPrecheck, FirstBrokenRuleGivesTheVerdict) {
    const auto good = media(45'000, 1080, 1920, 30);
    struct Case {
        std::string name;
        std::uint64_t size;
        ffmpeg::MediaInfo m;
        std::string code;    // empty: accepted
        std::string reason;  // whole sentence, or part of it
    };
    std::string two_byte_128;  // 256 bytes
    for (int i = 0; i < 128; ++i) two_byte_128 += "é";
    const Case cases[] = {
        {"", 1, good, "request_invalid", "El nombre del archivo está vacío o es larguísimo."},
        {std::string(255, 'a'), 1, good, "", "El Pavilo lo admite."},
        {two_byte_128, 1, good, "request_invalid", "El nombre del archivo está vacío o es larguísimo."},
        {"a\\b.mp4", 1, good, "request_invalid", kPaths},
        {"a/b.mp4", 1, good, "request_invalid", kPaths},
        {"mi..clip.mp4", 1, media(0, 1, 1, 1), "request_invalid", kPaths},
        {"x\xC2\x85y.mp4", 1, good, "request_invalid", "El nombre del archivo tiene caracteres que no se admiten."},
        {"x\x7Fy.mp4", 1, good, "request_invalid", "El nombre del archivo tiene caracteres que no se admiten."},
        {"x\ty.mp4", 1, good, "request_invalid", "El nombre del archivo tiene caracteres que no se admiten."},
        {"canción ñandú.mp4", 1, good, "", "El Pavilo lo admite."},
        {"x.mp4", 0, good, "request_invalid", "El clip está vacío."},
        {"x.mp4", 209'715'200, good, "", "El Pavilo lo admite."},
        {"x.mp4", 209'715'201, good, "asset_too_large",
         "El clip pesa 200 MB y el Pavilo admite 200 MB. Baja la calidad o acórtalo."},
        // 200.4 MiB shows the same number as the limit.
        {"x.mp4", 210'134'630, good, "asset_too_large", "El clip pesa 200 MB"},
        {"x.mp4", 314'572'800, media(45'000, 1920, 1080, 30), "asset_too_large", "El clip pesa 300 MB"},
        {"x.mp4", 1, media(0, 1080, 1920, 30), "request_invalid", "El clip no dura nada."},
        {"x.mp4", 1, media(60'000, 1080, 1920, 30), "", "El Pavilo lo admite."},
        {"x.mp4", 1, media(60'001, 1080, 1920, 30), "duration_exceeded",
         "El clip dura 60.0 s y el Pavilo admite 60 s."},
        {"x.mp4", 1, media(95'550, 1920, 1080, 30), "duration_exceeded", "El clip dura 95.5 s"},
        {"x.mp4", 1, media(45'000, 1920, 1080, 30), "media_unsupported",
         "El Pavilo solo admite 1080×1920 por ahora: un montaje horizontal todavía no se puede enviar."},
        {"x.mp4", 1, media(45'000, 1080, 1921, 30), "media_unsupported", kSize},
        {"x.mp4", 1, media(45'000, 1080, 1920, 22), "media_unsupported", kFps},
        {"x.mp4", 1, media(45'000, 1080, 1920, 23), "", "El Pavilo lo admite."},
        {"x.mp4", 1, media(45'000, 1080, 1920, 60), "", "El Pavilo lo admite."},
        {"x.mp4", 1, media(45'000, 1080, 1920, 61), "media_unsupported", kFps},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " size " + std::to_string(c.size) + " ms " + std::to_string(c.m.duration_ms));
        auto r = pavilo::precheck_verdict(c.name, c.size, c.m);
        EXPECT_EQ(r.ok, c.code.empty());
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
    }
}

TEST(PaviloPrecheck, FileNameIsTheLastComponentAsValidText) {
    const std::pair<std::string, std::string> cases[] = {
        {"/tmp/out/clip final.mp4", "clip final.mp4"},
        {"relativo.mp4", "relativo.mp4"},
        {"/tmp/out/", "clip.mp4"},
        {"", "clip.mp4"},
        {"/tmp/a\xFF"
         "b.mp4",
         "a\xEF\xBF\xBD"
         "b.mp4"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(app::pavilo::clip_file_name(path), name) << path;
}
