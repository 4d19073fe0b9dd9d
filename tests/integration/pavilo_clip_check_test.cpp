// The pre-check on small clips made with the real FFmpeg and measured by the
// real ffprobe.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "json/read.h"
#include "support/media_fixture.h"
#include "pavilo/clip_check.h"

using namespace cvt;
using cvt::testing::TempDir;

namespace {

// Checks the pre-check's answers against clips whose properties are known in advance, because make
// builds them from synthetic FFmpeg sources. Three tests compare the whole serialized result, so
// the verdict, its text and the measured numbers are held together. Another covers files that give
// an error and no result at all. Several cases break more than one rule at once, which pins the
// order in which the rules speak.
std::filesystem::path make(const TempDir& dir, const std::string& name, const std::string& video,
                           const std::string& codec, const std::string& audio = "") {
    auto out = dir / name;
    std::vector<std::string> a{"-f", "lavfi", "-i", video};
    // The encoder options must follow both inputs, since FFmpeg takes an option placed before an
    // input as belonging to that input. PCM keeps the sound at its exact length: at 8000 Hz one
    // millisecond is 8 samples.
    if (!audio.empty()) a.insert(a.end(), {"-f", "lavfi", "-i", audio, "-c:a", "pcm_u8"});
    a.insert(a.end(), {"-c:v", codec});
    if (codec == "libx264") a.insert(a.end(), {"-preset", "ultrafast"});
    a.push_back(out.string());
    cvt::testing::make_media(a);
    return out;
}

}  // namespace

TEST(PaviloClipCheck, VerdictsOnRealClips) {
    TempDir dir;
    // Names are judged apart from the media: copies of one accepted clip.
    const auto vertical = make(dir, "vertical.mp4", "color=s=1080x1920:r=30:d=0.2", "libx264");
    // The backslash is an ordinary character in a Linux file name, yet it is refused like a path.
    // The last name holds U+0085, a control character of two UTF-8 bytes; its literal is split
    // because the b would otherwise be read as a further hex digit.
    for (const char* name : {"canción ñandú.mp4", "mi..clip.mp4", "a\\b.mp4",
                             "a\xC2\x85"
                             "b.mp4"})
        std::filesystem::copy_file(vertical, dir / name);

    struct Case {
        std::string name;
        std::string video;  // empty: a copy made above
        std::string codec;
        std::string audio;
        std::string code;  // empty: accepted
        std::string reason;
        std::uint64_t duration_ms;
        std::uint32_t width, height, fps;
    };
    const std::string paths = "El nombre del archivo no puede llevar rutas.";
    // The text speaks of a horizontal clip, but the cases also expect it for 1080×1921 and 16×16.
    const std::string size =
        "El Pavilo solo admite 1080×1920 por ahora: un montaje horizontal todavía no se puede enviar.";
    const std::string rate = "El Pavilo admite entre 23 y 60 fotogramas por segundo.";
    // Durations are whole frames rounded up to a millisecond: 0.1 s at 22 fps takes 3 frames, and
    // 3/22 s is 136.4 ms, so 137. The rate limits are inclusive, hence the pairs 22 and 23, 60 and
    // 61. The height of 1921 is odd, which 4:2:0 video in libx264 cannot hold, so that clip is
    // gray ffv1. In the last two the sound sets the length, and 60,001 ms still prints as 60.0 s.
    const Case cases[] = {
        {"vertical.mp4", "", "", "", "", "El Pavilo lo admite.", 200, 1080, 1920, 30},
        {"canción ñandú.mp4", "", "", "", "", "El Pavilo lo admite.", 200, 1080, 1920, 30},
        {"mi..clip.mp4", "", "", "", "request_invalid", paths, 200, 1080, 1920, 30},
        {"a\\b.mp4", "", "", "", "request_invalid", paths, 200, 1080, 1920, 30},
        {"a\xC2\x85"
         "b.mp4",
         "", "", "", "request_invalid", "El nombre del archivo tiene caracteres que no se admiten.", 200, 1080, 1920,
         30},
        {"horizontal.mp4", "color=s=1920x1080:r=30:d=0.2", "libx264", "", "media_unsupported", size, 200, 1920, 1080,
         30},
        {"alto.mkv", "color=s=1080x1921:r=30:d=0.1,format=gray", "ffv1", "", "media_unsupported", size, 100, 1080, 1921,
         30},
        {"fps22.mp4", "color=s=1080x1920:r=22:d=0.1", "libx264", "", "media_unsupported", rate, 137, 1080, 1920, 22},
        {"fps23.mp4", "color=s=1080x1920:r=23:d=0.2", "libx264", "", "", "El Pavilo lo admite.", 218, 1080, 1920, 23},
        {"fps60.mp4", "color=s=1080x1920:r=60:d=0.1", "libx264", "", "", "El Pavilo lo admite.", 100, 1080, 1920, 60},
        {"fps61.mp4", "color=s=1080x1920:r=61:d=0.1", "libx264", "", "media_unsupported", rate, 115, 1080, 1920, 61},
        // Long but tiny: the frame size rule comes after the duration rule.
        {"60000.mkv", "color=s=16x16:r=5:d=60", "mpeg4", "sine=d=60:sample_rate=8000", "media_unsupported", size,
         60'000, 16, 16, 5},
        {"60001.mkv", "color=s=16x16:r=5:d=60", "mpeg4", "sine=d=60.001:sample_rate=8000", "duration_exceeded",
         "El clip dura 60.0 s y el Pavilo admite 60 s.", 60'001, 16, 16, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto clip = c.video.empty() ? dir / c.name : make(dir, c.name, c.video, c.codec, c.audio);
        auto r = app::pavilo::precheck_pavilo_clip(clip.string());
        ASSERT_TRUE(r) << r.error();
        // The encoded size depends on the encoder, so it is read from the disk. A case with no
        // code is an accepted one, which is why ok comes from the empty string.
        pavilo::PrecheckResult want{c.code.empty(), c.code,  c.reason, std::filesystem::file_size(clip),
                                    c.duration_ms,  c.width, c.height, c.fps};
        EXPECT_EQ(json::to_json(*r), json::to_json(want));
    }
}

TEST(PaviloClipCheck, UnmeasurableClipsAreFailuresNotVerdicts) {
    TempDir dir;
    std::ofstream(dir / "texto.mp4") << "no es un vídeo";
    struct Case {
        std::filesystem::path path;
        std::string error;
    };
    // The first two end in the system's own error text. The third exists and has an acceptable
    // name and size, so only the failed probe is left to report.
    const Case cases[] = {
        {dir / "no-such.mp4", "No se pudo leer el clip exportado: No such file or directory"},
        {dir.path, "No se pudo leer el clip exportado: Is a directory"},
        {dir / "texto.mp4", "ffprobe no pudo leer el archivo"},
    };
    for (const auto& c : cases) {
        auto r = app::pavilo::precheck_pavilo_clip(c.path.string());
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error(), c.error) << c.path;
    }
}

// Rules on the name and the size need no media: ffprobe cannot read an empty
// file, yet the verdict stands, with zero for what it could not measure.
TEST(PaviloClipCheck, NameAndSizeVerdictsStandWhateverTheProbeGives) {
    TempDir dir;
    std::ofstream(dir / "empty.mp4").close();
    std::ofstream(dir / "a..b.mp4") << "no es un vídeo";
    struct Case {
        std::string name;
        std::string json;
    };
    // The text is 15 bytes because í takes two in UTF-8. The same bytes under the name texto.mp4
    // are an error in the test above; here the two dots in the name decide.
    const Case cases[] = {
        {"empty.mp4", R"({"ok":false,"code":"request_invalid","reason":"El clip está vacío.","size_bytes":0,)"
                      R"("duration_ms":0,"width":0,"height":0,"fps":0})"},
        {"a..b.mp4", R"({"ok":false,"code":"request_invalid","reason":"El nombre del archivo no puede llevar rutas.",)"
                     R"("size_bytes":15,"duration_ms":0,"width":0,"height":0,"fps":0})"},
    };
    for (const auto& c : cases) {
        auto r = app::pavilo::precheck_pavilo_clip((dir / c.name).string());
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(json::to_json(*r), c.json) << c.name;
    }
}

// The size limits on real clips grown with zeros after their last box
// (sparse files), and a full-length vertical clip.
TEST(PaviloClipCheck, SizeLimitsOnGrownClipsAndALongVerticalClip) {
    TempDir dir;
    auto grown = [&](const std::string& name, const std::string& video, std::uintmax_t bytes) {
        auto out = dir / name;
        // With faststart the index sits ahead of the media data, so the zeros added below follow
        // everything a reader needs.
        cvt::testing::make_media({"-f", "lavfi", "-i", video, "-c:v", "libx264", "-preset", "ultrafast", "-movflags",
                                  "+faststart", out.string()});
        std::filesystem::resize_file(out, bytes);
        return out;
    };
    struct Case {
        std::filesystem::path clip;
        std::string code;
        std::string reason;
        std::uint64_t duration_ms;
        std::uint32_t width, height;
    };
    // The limit is 200 × 1,048,576 = 209,715,200 bytes and is itself allowed. One byte more is
    // refused, although the rounded text then says 200 MB on both sides. The third clip is 300 ×
    // 1,048,576 bytes and also horizontal, and the file size rule wins.
    const Case cases[] = {
        {grown("limite.mp4", "color=s=1080x1920:r=30:d=0.2", 209'715'200), "", "El Pavilo lo admite.", 200, 1080, 1920},
        {grown("uno-mas.mp4", "color=s=1080x1920:r=30:d=0.2", 209'715'201), "asset_too_large",
         "El clip pesa 200 MB y el Pavilo admite 200 MB. Baja la calidad o acórtalo.", 200, 1080, 1920},
        // Of several broken rules the first in order speaks.
        {grown("ancho.mp4", "color=s=1920x1080:r=30:d=0.2", 314'572'800), "asset_too_large",
         "El clip pesa 300 MB y el Pavilo admite 200 MB. Baja la calidad o acórtalo.", 200, 1920, 1080},
        {make(dir, "largo.mp4", "color=s=1080x1920:r=30:d=45", "libx264"), "", "El Pavilo lo admite.", 45'000, 1080,
         1920},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip.filename().string());
        auto r = app::pavilo::precheck_pavilo_clip(c.clip.string());
        ASSERT_TRUE(r) << r.error();
        pavilo::PrecheckResult want{c.code.empty(), c.code,  c.reason, std::filesystem::file_size(c.clip),
                                    c.duration_ms,  c.width, c.height, 30};
        EXPECT_EQ(json::to_json(*r), json::to_json(want));
    }
}
