#pragma once
// One way to run FFmpeg and read what it writes to its standard output while
// it decodes: both pipes drained, FFmpeg ended (killed and reaped) on every
// early return, and the sentences of a failed read in one place. The
// analyses on top (loud moments, the game display, the waveform, the face
// detector's frames) keep only their own work.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "platform/process.h"

namespace cvt::app::media {

// The sentences of a streamed read.
inline constexpr std::string_view kFfmpegNotInstalled = "No encuentro FFmpeg en esta instalación.";
inline constexpr std::string_view kFfmpegNotBesideApp = "No se encontró FFmpeg junto a la aplicación";
// "No se pudo arrancar FFmpeg: <the system's reason>".
std::string ffmpeg_start_failed(std::string_view why);
// "FFmpeg no terminó bien: <the system's reason>".
std::string ffmpeg_wait_failed(std::string_view why);
// "Se cortó la lectura del <what>: <the system's reason>".
std::string read_cut(std::string_view what, std::string_view why);
// "FFmpeg no devolvió <what>.".
std::string no_output(std::string_view what);
// "FFmpeg no pudo leer el <what>: <excerpt of its error output>", or
// "FFmpeg no pudo leer el <what>." when it said nothing.
std::string ffmpeg_could_not_read(std::string_view what, std::string_view errors);

struct StreamOptions {
    std::size_t chunk_bytes = 64 * 1024;
    // Only whole chunks of chunk_bytes are handed over (frames); a trailing
    // partial one is dropped. Otherwise each read is handed over as it comes.
    bool whole_chunks = false;
    // Error output kept for StreamEnd::errors; otherwise it goes to /dev/null.
    bool keep_errors = true;
    // A deeper pipe lets FFmpeg run on while the reader waits for a CPU.
    bool deep_pipe = false;
};

struct StreamEnd {
    platform::ExitStatus status;
    bool stopped = false;  // the consumer asked to stop; FFmpeg was killed
    std::string errors;    // FFmpeg's error output when kept
};

struct StreamFailure {
    enum class Step { start, output, read, wait } step = Step::start;
    std::string why;  // the system's description (empty for output)
};

// The consumer answers false to stop early.
using ChunkFn = std::function<bool(std::span<const std::uint8_t> chunk)>;

// The user's sentence for a failed stream: `output` names what FFmpeg was to
// give ("FFmpeg no devolvió <output>."), `source` what was being read
// ("Se cortó la lectura del <source>: …").
std::string stream_failure_text(const StreamFailure& failure, std::string_view output, std::string_view source);

// Runs FFmpeg with args and hands its standard output to on_chunk, in order.
tl::expected<StreamEnd, StreamFailure> stream_ffmpeg(const std::string& ffmpeg, const std::vector<std::string>& args,
                                                     const StreamOptions& options, const ChunkFn& on_chunk);

}  // namespace cvt::app::media
