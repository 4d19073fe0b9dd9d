/*
 * Checks the ffmpeg arguments built for an encoder and a quality: the hardware encoders get the
 * quality lowered by 4, libx264 gets it as given, and every list ends in the same output options.
 */
#include <gtest/gtest.h>

#include "ffmpeg/encoder.h"

using namespace cvt::ffmpeg;

TEST(EncoderArgs, EachEncoderAndTheQualityLowering) {
    using V = std::vector<std::string>;
    struct Case {
        EncoderKind k;
        std::uint8_t q;
        V args;
    };
    const V tail{"-pix_fmt", "yuv420p", "-movflags", "+faststart"};
    auto with_tail = [&](V v) {
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    // The lowering stops at 0: for Qsv 3 and 4 both give 0 and 5 gives 1, where a wrapped 8-bit 3
    // - 4 would give 255. At the top, 255 becomes 251.
    const Case cases[] = {
        {EncoderKind::Nvenc, 23, with_tail({"-c:v", "h264_nvenc", "-preset", "p5", "-rc", "vbr", "-cq", "19"})},
        {EncoderKind::Libx264, 23, with_tail({"-c:v", "libx264", "-preset", "medium", "-crf", "23"})},
        {EncoderKind::Libx264, 0, with_tail({"-c:v", "libx264", "-preset", "medium", "-crf", "0"})},
        {EncoderKind::Qsv, 3, with_tail({"-c:v", "h264_qsv", "-global_quality", "0"})},
        {EncoderKind::Qsv, 4, with_tail({"-c:v", "h264_qsv", "-global_quality", "0"})},
        {EncoderKind::Qsv, 5, with_tail({"-c:v", "h264_qsv", "-global_quality", "1"})},
        {EncoderKind::Amf, 255,
         with_tail({"-c:v", "h264_amf", "-quality", "balanced", "-rc", "cqp", "-qp_i", "251", "-qp_p", "251"})},
    };
    for (const auto& c : cases) EXPECT_EQ(encoder_args(c.k, c.q), c.args) << encoder_name(c.k) << " q" << int(c.q);
    // A preset reaches libx264 only.
    EXPECT_EQ(encoder_args(EncoderKind::Libx264, 23, "ultrafast"),
              with_tail({"-c:v", "libx264", "-preset", "ultrafast", "-crf", "23"}));
    // Relies on the Nvenc row staying first in `cases`.
    EXPECT_EQ(encoder_args(EncoderKind::Nvenc, 23, "ultrafast"), cases[0].args);
    EXPECT_FALSE(is_gpu(EncoderKind::Libx264));
    EXPECT_TRUE(is_gpu(EncoderKind::Amf));
}
