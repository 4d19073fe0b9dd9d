/*
 * Runs FFmpeg and passes its standard output to a callback on the calling thread, and words the
 * sentences for runs that fail. stream_ffmpeg takes the pipe from the started job, reads it until
 * the end or until the callback answers false, closes it and then waits for the exit. Failures to
 * start, read or wait come back as a StreamFailure, which stream_failure_text turns into a
 * sentence; a nonzero exit comes back in StreamEnd for the caller to judge.
 */
#include "media/ffmpeg_stream.h"
#include "media/tools.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/read_some.h"
#include "text/lines.h"
#include "text/utf8.h"

namespace cvt::app::media {

std::string ffmpeg_start_failed(std::string_view why) { return "No se pudo arrancar FFmpeg: " + std::string(why); }

std::string ffmpeg_wait_failed(std::string_view why) { return "FFmpeg no terminó bien: " + std::string(why); }

std::string read_cut(std::string_view what, std::string_view why) {
    return "Se cortó la lectura del " + std::string(what) + ": " + std::string(why);
}

std::string no_output(std::string_view what) { return "FFmpeg no devolvió " + std::string(what) + "."; }

std::string ffmpeg_could_not_read(std::string_view what, std::string_view errors) {
    const std::string excerpt = text::one_line(text::error_excerpt(errors));
    if (excerpt.empty()) return "FFmpeg no pudo leer el " + std::string(what) + ".";
    return "FFmpeg no pudo leer el " + std::string(what) + ": " + excerpt;
}

std::string stream_failure_text(const StreamFailure& failure, std::string_view output, std::string_view source) {
    switch (failure.step) {
        case StreamFailure::Step::start: return ffmpeg_start_failed(failure.why);
        case StreamFailure::Step::output: return no_output(output);
        case StreamFailure::Step::read: return read_cut(source, failure.why);
        case StreamFailure::Step::wait: return ffmpeg_wait_failed(failure.why);
    }
    return ffmpeg_start_failed(failure.why);
}

tl::expected<StreamEnd, StreamFailure> stream_ffmpeg(const std::string& ffmpeg, const std::vector<std::string>& args,
                                                     const StreamOptions& options, const ChunkFn& on_chunk) {
    using Step = StreamFailure::Step;
    // Error output drains on its own thread the whole time: FFmpeg blocks as
    // soon as a pipe it writes to is full. Local work on the user's media:
    // it ends with its input, or when the reader stops it.
    auto child =
        platform::Job::start({.program = ffmpeg,
                              .args = inputs_as_local_files(args),
                              .bound = platform::UntilCancel{},
                              .out = platform::JobOutput::pipe(),
                              .err = options.keep_errors ? platform::JobOutput::tail(platform::kCapturedErrorBytes)
                                                         : platform::JobOutput::null()});
    if (!child) return tl::unexpected(StreamFailure{Step::start, child.error()});
    platform::UniqueFd out = child->take_stdout();
    // Every early return ends FFmpeg first, so that the drain reaches the end
    // of its pipe; the child's guard then reaps it.
    auto fail = [&](Step step, std::string why) {
        // Killed before the wait, since FFmpeg may be blocked on a pipe nobody reads any more and
        // would then not end by itself.
        child->kill_tree();
        (void)child->wait();
        return tl::unexpected(StreamFailure{step, std::move(why)});
    };
    if (!out) return fail(Step::output, {});
    // Asks for a 1 MiB pipe (1 << 20 bytes). The answer is ignored: when the system refuses, the
    // pipe keeps its size and reading goes on.
    if (options.deep_pipe) (void)::fcntl(out.get(), F_SETPIPE_SZ, 1 << 20);

    StreamEnd end;
    std::vector<std::uint8_t> chunk(options.chunk_bytes);
    std::size_t filled = 0;
    while (!end.stopped) {
        const ssize_t n = platform::read_some(out.get(), chunk.data() + filled, chunk.size() - filled);
        // The error text is built as an argument, before fail kills the child, so later calls
        // cannot change errno first.
        if (n < 0) return fail(Step::read, std::strerror(errno));
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
        // With chunks of 6 bytes, a read of 4 leaves room for 2; the next read asks for those 2
        // and then all 6 are handed over. A rest of 3 at the end is never handed over.
        if (options.whole_chunks && filled < chunk.size()) continue;
        end.stopped = !on_chunk(std::span<const std::uint8_t>(chunk.data(), filled));
        filled = 0;
    }
    out.reset();
    if (end.stopped) child->kill_tree();
    auto done = child->wait();
    if (!done) return tl::unexpected(StreamFailure{Step::wait, done.error()});
    end.status = done->status;
    if (options.keep_errors) end.errors = inputs_as_given(std::move(done->err), args);
    return end;
}

}  // namespace cvt::app::media
