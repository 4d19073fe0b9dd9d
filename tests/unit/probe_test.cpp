// The media probe against real ffprobe on files the test generates.

#include <fstream>

#include <gtest/gtest.h>

#include "media/probe.h"
#include "support/media_fixture.h"

// Named in full: these files compile batched with others that have a
// TempDir of their own.
using cvt::testing::make_media;

TEST(ProbeMedia, RealFiles) {
    cvt::testing::TempDir d;
    const std::string tracks = (d / "tracks.mkv").string();
    make_media({"-f",
                "lavfi",
                "-i",
                "color=s=64x36:r=30000/1001:d=1",
                "-f",
                "lavfi",
                "-i",
                "sine=d=1",
                "-f",
                "lavfi",
                "-i",
                "sine=f=220:d=1",
                "-map",
                "0",
                "-map",
                "1",
                "-map",
                "2",
                "-c:v",
                "mpeg4",
                "-c:a",
                "aac",
                "-metadata:s:a:0",
                "title=Micro",
                tracks});
    auto r = cvt::app::media::probe_media(tracks);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(*r);
    const auto& m = **r;
    EXPECT_EQ(m.width, 64u);
    EXPECT_EQ(m.height, 36u);
    EXPECT_EQ(m.fps, 30u);
    EXPECT_NEAR(static_cast<double>(m.duration_ms), 1000.0, 100.0);
    ASSERT_EQ(m.audio_tracks.size(), 2u);
    EXPECT_EQ(m.audio_tracks[0].label, "Micro");
    EXPECT_EQ(m.audio_tracks[1].index, 1u);
    EXPECT_EQ(m.audio_tracks[1].label, "Pista 2");

    // Audio before video in the file: still audio track 0; MP4 names it by its handler.
    const std::string afirst = (d / "afirst.mp4").string();
    make_media({"-f", "lavfi", "-i", "sine=d=1", "-f", "lavfi", "-i", "color=s=32x32:r=25:d=1", "-map", "0", "-map",
                "1", "-c:a", "aac", "-c:v", "mpeg4", afirst});
    r = cvt::app::media::probe_media(afirst);
    ASSERT_TRUE(r && *r);
    ASSERT_EQ((*r)->audio_tracks.size(), 1u);
    EXPECT_EQ((*r)->audio_tracks[0].index, 0u);
    EXPECT_EQ((*r)->audio_tracks[0].label, "SoundHandler");
    EXPECT_EQ((*r)->fps, 25u);

    // Variable frame rate: irregular frame times still give a whole rate in range.
    const std::string vfr = (d / "vfr.mkv").string();
    make_media({"-f", "lavfi", "-i", "color=s=32x32:r=1000:d=1", "-vf",
                "select='eq(n\\,0)+eq(n\\,7)+eq(n\\,50)+eq(n\\,51)+eq(n\\,300)+eq(n\\,900)'", "-fps_mode", "vfr",
                "-c:v", "mjpeg", vfr});
    r = cvt::app::media::probe_media(vfr);
    ASSERT_TRUE(r && *r) << (r ? "" : r.error());
    EXPECT_GE((*r)->fps, 1u);
    EXPECT_LE((*r)->fps, 240u);
    EXPECT_TRUE((*r)->audio_tracks.empty());
}

TEST(ProbeMedia, Refusals) {
    cvt::testing::TempDir d;
    const std::string audio = (d / "audio.m4a").string();
    make_media({"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac", audio});
    // Two frames a whole day apart: a container of 25 hours that takes a few kilobytes.
    const std::string day = (d / "day.mkv").string();
    make_media({"-f", "lavfi", "-i", "color=s=16x16:r=1:d=2", "-vf", "setpts=N*90000/TB", "-fps_mode", "passthrough",
                "-c:v", "mjpeg", day});
    const std::string junk = (d / "junk.mp4").string();
    { std::ofstream(junk) << "not a video"; }
    const std::string missing = (d / "missing.mp4").string();
    const std::string subs = (d / "subs.srt").string();  // readable media, but no picture at all
    { std::ofstream(subs) << "1\n00:00:00,000 --> 00:00:01,000\nhola\n\n"; }

    const std::pair<std::string, std::string> cases[] = {
        {audio, "El archivo no contiene pista de vídeo"},
        {subs, "El archivo no contiene pista de vídeo"},
        {day, "El vídeo dura 25.0 h y el editor admite hasta 24. Recorta el material antes de traerlo."},
        {junk, "ffprobe no pudo leer el archivo"},
        {missing, "El archivo no existe: " + missing},
    };
    for (const auto& [path, text] : cases) {
        auto r = cvt::app::media::probe_media(path);
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error(), text);
    }
}
