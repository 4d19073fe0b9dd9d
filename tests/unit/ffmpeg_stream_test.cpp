// The sentences of a failed FFmpeg stream, shared by the loud-moment scan
// and the game-display reading: each step's text as the user reads it.

#include <gtest/gtest.h>

#include "media/ffmpeg_stream.h"

namespace cvt::app::media {
namespace {

TEST(FfmpegStreamTexts, EachFailedStepAndTheErrorExcerpt) {
    using Step = StreamFailure::Step;
    struct Case {
        StreamFailure failure;
        const char* output;
        const char* source;
        const char* want;
    };
    const Case cases[] = {
        {{Step::start, "No such file or directory"},
         "audio",
         "audio",
         "No se pudo arrancar FFmpeg: No such file or directory"},
        {{Step::output, ""}, "audio", "audio", "FFmpeg no devolvió audio."},
        {{Step::output, ""}, "imagen", "vídeo", "FFmpeg no devolvió imagen."},
        {{Step::read, "Input/output error"}, "imagen", "vídeo", "Se cortó la lectura del vídeo: Input/output error"},
        {{Step::wait, "No child processes"}, "audio", "audio", "FFmpeg no terminó bien: No child processes"},
    };
    for (const auto& c : cases) EXPECT_EQ(stream_failure_text(c.failure, c.output, c.source), c.want);

    EXPECT_EQ(ffmpeg_could_not_read("audio", " \n"), "FFmpeg no pudo leer el audio.");
    EXPECT_EQ(ffmpeg_could_not_read("vídeo", "x.mp4: Invalid data found when processing input\n"),
              "FFmpeg no pudo leer el vídeo: x.mp4: Invalid data found when processing input");
}

}  // namespace
}  // namespace cvt::app::media
