/*
 * Checks how ffprobe's JSON is reduced to the facts the editor needs: size, duration, frame rate
 * and labelled audio tracks. Odd or missing values fall back to defaults, while unreadable JSON, a
 * file with no video stream and a video longer than 24 hours are refused with a Spanish message.
 * Most tests build a small probe answer as text and parse it; the last also fixes the exact JSON
 * sent back.
 */
#include <gtest/gtest.h>

#include "ffmpeg/media_info.h"

using namespace cvt::ffmpeg;

// The quotient is rounded to the nearest whole number, halves upwards: 5/2 gives 3 and 1/2 gives
// 1. Results outside 1 to 240 and malformed text become 30, so 1/3, which rounds to 0, gives 30.
// The limit applies to the quotient and not the numerator: 241/12 gives 20.
TEST(MediaInfo, FrameRateFromFraction) {
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"30000/1001", 30}, {"24000/1001", 24}, {"60/1", 60},   {"1/2", 1},    {"1/3", 30},    {"0/0", 30},
        {"1000/1", 30},     {"240/1", 240},     {"241/1", 30},  {"30", 30},    {"x/1", 30},    {"60/-1", 30},
        {"+50/2", 25},      {"5/2", 3},         {"241/12", 20}, {"nan/1", 30}, {"60/1/2", 30},
    };
    for (auto [text, fps] : cases) EXPECT_EQ(frame_rate_from_fraction(text), fps) << text;
}

namespace {
// Both arguments are the inside of their brackets, so an empty format yields an empty object, not
// a missing one.
std::string doc(const std::string& streams, const std::string& format) {
    return "{\"streams\":[" + streams + "],\"format\":{" + format + "}}";
}
const std::string kVideo = R"({"codec_type":"video","width":1920,"height":1080,"r_frame_rate":"60/1"})";
}  // namespace

TEST(MediaInfo, DurationIsTruncatedAndCappedAt24Hours) {
    struct Case {
        std::string format;
        std::uint64_t ms;
        const char* refusal;  // the start of the refusal, when refused
    };
    // Only a string holding a non-negative number counts as a duration; a bare JSON number, "N/A"
    // or a negative gives 0 and is still accepted. Fractions of a millisecond are cut, not
    // rounded: 12.3459 s is 12345. Exactly 86400 s passes and half a second more is refused.
    const Case cases[] = {
        {R"("duration":"12.3459")", 12345, nullptr},
        {R"("duration":"86400.000000")", 86'400'000, nullptr},
        {"", 0, nullptr},
        {R"("duration":12.5)", 0, nullptr},
        {R"("duration":"N/A")", 0, nullptr},
        {R"("duration":"-3")", 0, nullptr},
        {R"("duration":"86400.5")", 0,
         "El vídeo dura 24.0 h y el editor admite hasta 24. Recorta el material antes de traerlo."},
        {R"("duration":"1e300")", 0, "El vídeo dura "},  // saturates rather than wrapping to a small value
    };
    for (const auto& c : cases) {
        auto r = media_info_from_ffprobe(doc(kVideo, c.format));
        if (c.refusal) {
            ASSERT_FALSE(r) << c.format;
            EXPECT_TRUE(r.error().starts_with(c.refusal)) << r.error();
        } else {
            // The text after << is evaluated only when the check fails, so error() is not called
            // on a successful result.
            ASSERT_TRUE(r) << c.format << ": " << r.error();
            EXPECT_EQ(r->duration_ms, c.ms) << c.format;
        }
    }
}

TEST(MediaInfo, AudioLabelsAndOrder) {
    // Tracks are numbered among the audio streams alone: "Juego" is the fourth stream but has
    // index 2. A label comes from a non-empty string title, then from the handler name, except the
    // generic "SoundHandler"; failing both it is "Pista" and the index plus one.
    const std::string streams = R"({"codec_type":"audio","tags":{"title":"Micro"}},)"
                                R"({"codec_type":"video","width":-5,"height":1080.0},)"
                                R"({"codec_type":"audio","tags":{"title":"","handler_name":"SoundHandler"}},)"
                                R"({"codec_type":"audio","tags":{"handler_name":"Juego"}},)"
                                R"({"codec_type":"subtitle"},)"
                                R"({"codec_type":"audio","tags":{"title":7}},)"
                                R"({"codec_type":"audio"})";
    auto r = media_info_from_ffprobe(doc(streams, ""));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->audio_tracks.size(), 5u);
    const std::pair<std::uint32_t, const char*> want[] = {
        {0, "Micro"}, {1, "Pista 2"}, {2, "Juego"}, {3, "Pista 4"}, {4, "Pista 5"}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(r->audio_tracks[i].index, want[i].first);
        EXPECT_EQ(r->audio_tracks[i].label, want[i].second);
    }
    EXPECT_EQ(r->width, 0u);   // negative
    EXPECT_EQ(r->height, 0u);  // not an integer
    EXPECT_EQ(r->fps, 30u);    // absent
}

TEST(MediaInfo, RefusalsAndAnswerShape) {
    auto bad = media_info_from_ffprobe("{\"streams\":");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("Respuesta de ffprobe ilegible: ")) << bad.error();
    EXPECT_TRUE(bad.error().find(" at line 1 column ") != std::string::npos) << bad.error();
    // Missing streams, streams of the wrong JSON type and audio alone all end in the same refusal.
    // The codec type is matched by exact case, so "Video" does not count.
    for (const char* d : {R"({})", R"({"streams":{}})", R"({"streams":[{"codec_type":"audio"}]})",
                          R"({"streams":[{"codec_type":"Video"}]})"}) {
        auto r = media_info_from_ffprobe(d);
        ASSERT_FALSE(r) << d;
        EXPECT_EQ(r.error(), "El archivo no contiene pista de vídeo");
    }
    MediaInfo m;
    m.width = 1080;
    m.height = 1920;
    m.duration_ms = 5000;
    m.fps = 60;
    // The quotes in the label show that text is escaped on the way out.
    m.audio_tracks = {{0, "Micro \"1\""}};
    EXPECT_EQ(
        media_info_json(m),
        R"({"width":1080,"height":1920,"duration_ms":5000,"fps":60,"audio_tracks":[{"index":0,"label":"Micro \"1\""}]})");
}
