/*
 * Maps an encoder kind to its FFmpeg name and builds the video arguments around it, writing one
 * quality number under whichever options that encoder reads.
 */
#include "ffmpeg/encoder.h"

namespace cvt::ffmpeg {

std::string_view encoder_name(EncoderKind k) {
    switch (k) {
        case EncoderKind::Nvenc: return "h264_nvenc";
        case EncoderKind::Qsv: return "h264_qsv";
        case EncoderKind::Amf: return "h264_amf";
        case EncoderKind::Libx264: break;
    }
    return "libx264";
}

// Anything but libx264 counts as hardware, so a newly added kind gets the lowered quality too.
bool is_gpu(EncoderKind k) { return k != EncoderKind::Libx264; }

bool is_x264_preset(std::string_view name) {
    for (std::string_view p :
         {"ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow", "slower", "veryslow", "placebo"})
        if (name == p) return true;
    return false;
}

std::vector<std::string> encoder_args(EncoderKind k, std::uint8_t quality, std::string_view x264_preset) {
    unsigned q = quality;
    // 23 becomes 19, while 2 becomes 0: the test comes first because the unsigned subtraction
    // would wrap.
    if (is_gpu(k)) q = q < HARDWARE_QUALITY_BONUS ? 0 : q - HARDWARE_QUALITY_BONUS;
    const std::string qs = std::to_string(q);
    std::vector<std::string> a{"-c:v", std::string(encoder_name(k))};
    switch (k) {
        case EncoderKind::Nvenc: a.insert(a.end(), {"-preset", "p5", "-rc", "vbr", "-cq", qs}); break;
        case EncoderKind::Qsv: a.insert(a.end(), {"-global_quality", qs}); break;
        case EncoderKind::Amf:
            a.insert(a.end(), {"-quality", "balanced", "-rc", "cqp", "-qp_i", qs, "-qp_p", qs});
            break;
        case EncoderKind::Libx264: a.insert(a.end(), {"-preset", std::string(x264_preset), "-crf", qs}); break;
    }
    // faststart puts the index at the front of the file, so playback can begin before all of it
    // has loaded.
    a.insert(a.end(), {"-pix_fmt", "yuv420p", "-movflags", "+faststart"});
    return a;
}

}  // namespace cvt::ffmpeg
