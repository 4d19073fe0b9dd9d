#pragma once
// Every HTTP request of the editor, through the curl program. One builder
// makes curl's argument vector and the config it reads on standard input, so
// every request is bounded in time and size and may speak https only (http
// only to this machine, which is where the test stand-ins live).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "platform/child_ref.h"
#include "platform/process.h"

namespace cvt::app::media {

// An address that is neither https nor http to a loopback host.
inline constexpr std::string_view kUnsafeAddress =
    "Esa dirección no es segura: solo se admite https:// (o http:// hacia este mismo equipo).";

// What an API answer may weigh: Helix pages and the service's replies are a
// few kilobytes; anything near this is not an answer we asked for.
inline constexpr std::uint64_t kMaxAnswerBytes = 4ull << 20;

enum class CurlPace {
    answer,    // connect and total bounds: an API call
    transfer,  // connect and stall bounds: a long download or upload
};

struct CurlPlan {
    CurlPace pace = CurlPace::answer;
    // curl's --max-filesize and the most bytes read from its output.
    std::uint64_t max_bytes = kMaxAnswerBytes;
    // The URLs go on standard input too (an address that carries a secret,
    // or one that its caller does not control).
    bool urls_on_stdin = false;
    double connect_s = 15;
    double total_s = 60;  // answer
    // transfer, and any request that sends a file: slower than stall_bytes a
    // second for this long. A file sent counts as sent once the peer has
    // acknowledged it, not when curl has handed it to the system.
    double stall_s = 30;
    unsigned stall_bytes = 1024;
    // A request that sends a file, once the peer has acknowledged all of it:
    // how long its answer may take to begin. A service may check or store a
    // large file before it answers, so this is longer than a stall, and it
    // is not one: the peer has everything, it only has not answered.
    double answer_s = 300;
    // transfer: once the first start_bytes of the body are in, accept_start
    // says whether they look like what was asked for; if not, curl is
    // stopped at once rather than at max_bytes. A shorter body is left to the
    // caller's own check of the whole.
    std::size_t start_bytes = 0;
    std::function<bool(std::string_view)> accept_start;
    // transfer: told the body's bytes so far each time a piece of it is
    // written out (on the thread that runs the transfer).
    std::function<void(std::uint64_t)> on_bytes;
    // Told of curl once it runs and again (none) once it is reaped, so that
    // a cancel can end it.
    std::function<void(std::optional<platform::ChildRef>)> share;
};

// curl's command line (fixed options, the bounds, and the URLs unless they go
// on standard input) and the config it reads on standard input: the caller's
// options with their values, headers and data included, which every local
// user could read on a command line. The bounds and protocols come after the
// config on the command line, so nothing in it overrides them. Refuses an
// option that would start a second request or read another config, and any
// address that is neither https nor http to a loopback host (kUnsafeAddress).
struct CurlCommand {
    std::vector<std::string> argv;
    std::string config;
    // The stall bound is ours, on the peer's acknowledged progress, instead
    // of curl's --speed-limit.
    bool watch_peer = false;
    // What the files sent weigh (0 when unknown): once the peer has
    // acknowledged that much and nothing is left to send, it is waited on
    // for its answer (answer_s) instead of being held to the stall bound.
    std::uint64_t body_bytes = 0;
};
tl::expected<CurlCommand, std::string> curl_command_for(const std::vector<std::string>& args, const CurlPlan& plan);

struct CurlAnswer {
    std::uint16_t status = 0;
    std::string body;  // UTF-8, invalid sequences replaced
};

struct CurlRequestOptions {
    // Starts the text of a request that got no reply; it names the service.
    std::string_view unreachable = "No se pudo hablar con Twitch: ";
    bool urls_on_stdin = false;
    // The most an answer may weigh.
    std::uint64_t max_bytes = kMaxAnswerBytes;
};

// An API call: the caller's curl arguments (method, headers, data, URL) in
// order. Every HTTP status is an answer; a transfer that curl reports as
// failed (connection refused, reply cut short, no answer in time, …) is
// `unreachable` followed by curl's message, and an answer above
// options.max_bytes is refused without being kept. A call that sends a file
// (--upload-file, or a body read from "@file") has the stall bound instead of
// the total one, so a slow peer that keeps reading is not cut off.
tl::expected<CurlAnswer, std::string> curl_request(const std::vector<std::string>& args,
                                                   const CurlRequestOptions& options = {});

// How an API call failed, for a caller that tells the user more than that it
// failed.
enum class CurlFault {
    refused,    // the arguments (an unsafe address, a refused option)
    no_reply,   // curl could not run, connect, or read a whole reply
    timed_out,  // no reply within the time bound, or the peer stalled
    too_large,  // the answer was over options.max_bytes
};
struct CurlFailure {
    CurlFault fault;
    std::string text;  // as curl_request words it
};
// curl_request with the kind of failure.
tl::expected<CurlAnswer, CurlFailure> curl_exchange(const std::vector<std::string>& args,
                                                    const CurlRequestOptions& options = {});

// A download or upload: the response body goes to out_fd (-1: dropped).
// curl never retries: a retry would write after what a failed attempt
// already wrote, so a failed transfer is the caller's to start afresh.
// `too_large` when more than plan.max_bytes came or the peer announced more
// (curl refuses that before the body), `refused_start` when
// plan.accept_start turned down the first bytes (curl is stopped then).
struct CurlTransfer {
    platform::ExitStatus status;
    bool too_large = false;
    bool refused_start = false;
    std::string err;  // the start of curl's error output
    // The peer acknowledged too little of a file sent for stall_s seconds
    // (curl is stopped then, and err has nothing of it).
    bool stalled = false;
    double stall_s = 0;
    // The peer acknowledged the whole file sent and gave no answer for
    // answer_s seconds (curl is stopped then).
    bool unanswered = false;
    double answer_s = 0;
    bool ok() const { return status.success() && !too_large && !refused_start && !stalled && !unanswered; }
    // curl's last non-blank line of error output, one line, cut short.
    std::string last_error_line() const;
    // curl_failure_sentence, or the stall's or the missing answer's own.
    std::string failure_sentence() const;
};
// What happened to a transfer curl reported as failed, as a sentence in the
// user's words that says what to do next; curl's own line goes after it.
std::string curl_failure_sentence(const platform::ExitStatus& status);

tl::expected<CurlTransfer, std::string> curl_transfer(const std::vector<std::string>& args, CurlPlan plan, int out_fd);

// The time bounds multiplied by CORVANTA_HTTP_TIMEOUT_SCALE, a number from 0
// to 1 that lets a test wait for a peer that never answers in seconds.
CurlPlan scaled_by_environment(CurlPlan plan);

}  // namespace cvt::app::media
