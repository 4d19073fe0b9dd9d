#include "media/curl.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "net/address.h"
#include "platform/environment.h"
#include "platform/job.h"
#include "platform/peer_progress.h"
#include "platform/read_some.h"
#include "text/lines.h"
#include "text/unicode_space.h"
#include "text/utf8.h"

namespace cvt::app::media {

namespace {

// curl options that take a value, short and long forms. Anything else that
// starts with "-" is taken for a flag without a value.
struct ValueOption {
    std::string_view shrt;
    std::string_view lng;
};
constexpr ValueOption kValueOptions[] = {
    {"-X", "--request"},     {"-H", "--header"},       {"-d", "--data"},
    {"", "--data-raw"},      {"", "--data-binary"},    {"", "--data-urlencode"},
    {"", "--data-ascii"},    {"", "--json"},           {"-F", "--form"},
    {"", "--form-string"},   {"-u", "--user"},         {"", "--oauth2-bearer"},
    {"-A", "--user-agent"},  {"-e", "--referer"},      {"-b", "--cookie"},
    {"-c", "--cookie-jar"},  {"-m", "--max-time"},     {"", "--connect-timeout"},
    {"-o", "--output"},      {"-T", "--upload-file"},  {"", "--retry"},
    {"", "--retry-delay"},   {"", "--retry-max-time"}, {"", "--max-filesize"},
    {"", "--cacert"},        {"", "--capath"},         {"-E", "--cert"},
    {"", "--key"},           {"-x", "--proxy"},        {"", "--limit-rate"},
    {"-Y", "--speed-limit"}, {"-y", "--speed-time"},   {"-r", "--range"},
    {"-C", "--continue-at"}, {"", "--resolve"},        {"", "--connect-to"},
    {"", "--interface"},     {"-w", "--write-out"},    {"-D", "--dump-header"},
    {"", "--max-redirs"},    {"", "--proto"},          {"", "--proto-redir"},
    {"", "--url-query"},     {"", "--variable"},       {"", "--expect100-timeout"},
};

// Options that would escape the bounds: a second request with options of its
// own, or another config. And curl's own retries: a retry writes the whole
// body again after what a failed attempt already wrote to the same output,
// and each one waits out the stall bound again.
constexpr std::string_view kRefusedOptions[] = {"-:",
                                                "--next",
                                                "-K",
                                                "--config",
                                                "-q",
                                                "--disable",
                                                "--retry",
                                                "--retry-delay",
                                                "--retry-max-time",
                                                "--retry-all-errors",
                                                "--retry-connrefused"};

// Options whose value may name a file curl sends: "@file", or "name=@file"
// in a form. A literal "@" elsewhere only costs the total bound.
constexpr std::string_view kBodyOptions[] = {"-d",     "--data", "--data-binary", "--data-urlencode", "--data-ascii",
                                             "--json", "-F",     "--form"};

bool sends_file(std::string_view opt, std::string_view value) {
    if (opt == "-T" || opt == "--upload-file") return true;
    for (auto o : kBodyOptions)
        if (opt == o) return value.find('@') != std::string_view::npos;
    return false;
}

// What the file an option sends weighs, where that is plain: a file to
// upload, or a body "@file" sent as it is. None for the rest (forms,
// standard input, a file that cannot be read).
std::optional<std::uint64_t> sent_file_bytes(std::string_view opt, std::string_view value) {
    std::string_view path;
    if (opt == "-T" || opt == "--upload-file") path = value;
    else if ((opt == "--data-binary" || opt == "--json") && value.starts_with('@')) path = value.substr(1);
    else return std::nullopt;
    if (path.empty() || path == "-" || path == ".") return std::nullopt;
    std::error_code ec;
    const auto size = std::filesystem::file_size(std::filesystem::path(path), ec);
    if (ec) return std::nullopt;
    return size;
}

bool takes_value(std::string_view opt) {
    for (const auto& o : kValueOptions)
        if (opt == o.lng || (!o.shrt.empty() && opt == o.shrt)) return true;
    return false;
}

// A double-quoted config value; curl reads \\ \" \t \n \r \v back.
std::string quoted(std::string_view v) {
    std::string out = "\"";
    for (char c : v) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\v': out += "\\v"; break;
            default: out += c;
        }
    }
    out += '"';
    return out;
}

void add_config_line(std::string& config, std::string_view option, std::string_view value) {
    config += option;
    config += ' ';
    config += quoted(value);
    config += '\n';
}

// https anywhere; plain http to this machine only (the tests' stand-ins).
enum class Scheme { refused, https, loopback_http };
Scheme scheme_of(std::string_view url) {
    const auto o = cvt::net::origin_of(url);
    if (!o) return Scheme::refused;
    if (o->scheme == "https") return Scheme::https;
    if (o->scheme == "http" && cvt::net::is_loopback_host(o->host)) return Scheme::loopback_http;
    return Scheme::refused;
}

std::string seconds(double s) { return fmt::format("{:.3f}", s); }

std::optional<std::uint16_t> parse_status(std::string_view s) {
    s = text::trim_ascii_space(s);
    if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
    std::uint16_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

constexpr std::size_t kErrorHeadBytes = 4096;

// curl stops at once, before any body, when the announced length is over
// --max-filesize.
constexpr int kFileTooLargeCode = 63;

constexpr std::string_view kCurlExitText = "curl terminó con código {}";
constexpr std::string_view kRefusedOptionText = "curl: {} no se admite";
constexpr const char* kUrlWithoutValueText = "curl: --url sin valor";
constexpr std::string_view kOptionWithoutValueText = "curl: {} sin valor";
constexpr const char* kNoAddressText = "curl: falta la dirección";
constexpr std::string_view kCurlNotRunText = "No se pudo ejecutar curl: {}";
constexpr std::string_view kAnswerTooLargeText = "{}la respuesta pasa de {} MiB";
constexpr const char* kNoStatusText = "curl no devolvió el código de respuesta";

// What the user reads for each way a transfer fails.
constexpr const char* kTransferInterruptedText = "La transferencia se interrumpió. Prueba de nuevo.";
constexpr const char* kRedirectRefusedText = "El servidor redirigió a una dirección que no se admite.";
constexpr const char* kHostNotFoundText = "No se encontró el servidor. Comprueba tu conexión y prueba de nuevo.";
constexpr const char* kConnectionRefusedText =
    "El servidor no acepta la conexión. Comprueba tu conexión y prueba de nuevo más tarde.";
constexpr const char* kServerErrorText = "El servidor respondió con un error. Prueba de nuevo más tarde.";
constexpr const char* kTimedOutText = "El servidor no respondió a tiempo. Comprueba tu conexión y prueba de nuevo.";
constexpr const char* kConnectionCutText = "La conexión se cortó antes de terminar. Prueba de nuevo.";
constexpr const char* kNoSecureConnectionText =
    "No se pudo establecer una conexión segura con el servidor. Prueba de nuevo más tarde.";
constexpr const char* kConnectionFailedText = "Falló la conexión con el servidor. Prueba de nuevo.";
constexpr const char* kStalledText = "La transferencia se detuvo: ";
constexpr std::string_view kStalledReasonText = "el servidor no recibió ni envió datos en {} s.";
constexpr std::string_view kUnansweredText =
    "El servidor recibió el archivo entero pero no respondió en {}. Prueba de nuevo más tarde.";
constexpr std::string_view kUnansweredReasonText = "el servidor recibió el archivo entero pero no respondió en {}.";

std::string whole_seconds(double s) { return fmt::format("{:.0f}", std::max(1.0, s)); }

// "5 min", or seconds where the bound is not whole minutes (shortened).
std::string answer_wait_words(double s) {
    const long whole = std::lround(s);
    if (whole >= 60 && whole % 60 == 0) return fmt::format("{} min", whole / 60);
    return whole_seconds(s) + " s";
}

// The stall bound of a request that sends a file, counted on what the peer
// acknowledged: less than plan.stall_bytes a second over the last
// plan.stall_s seconds ends it. Once the peer has acknowledged the whole
// file, with nothing left to send, the wait for its answer is bounded by
// plan.answer_s instead: the kernel acknowledges what lands in the peer's
// buffers, so a peer still reading the tail slowly, or working on the file
// before it answers, shows no progress at all from here. An answer that
// has begun is held to the stall bound again.
class StallWatch {
public:
    using Clock = std::chrono::steady_clock;
    enum class Verdict { going, stalled, unanswered };

    StallWatch(pid_t pid, const CurlPlan& plan, std::uint64_t body_bytes)
        : progress_(pid),
          window_(as_duration(plan.stall_s)),
          answer_window_(as_duration(plan.answer_s)),
          min_rate_(plan.stall_bytes),
          body_bytes_(body_bytes) {}

    // How long to wait for curl's output before looking again.
    int poll_ms() const {
        const auto quarter = std::chrono::duration_cast<std::chrono::milliseconds>(window_ / 4).count();
        return static_cast<int>(std::clamp<long long>(quarter, 20, 250));
    }

    // Whether the peer has fallen below a bound.
    Verdict look() {
        const auto now = Clock::now();
        if (!samples_.empty() && now - samples_.back().first < std::chrono::milliseconds(poll_ms()))
            return Verdict::going;
        // Counters that cannot be read show no progress: the bound holds.
        if (auto c = progress_.sample()) last_ = *c;
        if (awaiting_answer(now)) {
            // The stall window starts afresh when the answer does.
            samples_.assign(1, {now, last_.total()});
            return now - *delivered_at_ >= answer_window_ ? Verdict::unanswered : Verdict::going;
        }
        const std::uint64_t count = last_.total();
        samples_.emplace_back(now, count);
        while (samples_.size() > 2 && now - samples_[1].first >= window_) samples_.pop_front();
        const auto span = now - samples_.front().first;
        if (span < window_) return Verdict::going;
        const double secs = std::chrono::duration<double>(span).count();
        const std::uint64_t gained = count - std::min(count, samples_.front().second);
        return static_cast<double>(gained) < min_rate_ * secs ? Verdict::stalled : Verdict::going;
    }

private:
    static Clock::duration as_duration(double s) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    }

    // The peer holds the whole file and nothing of its answer has come yet.
    bool awaiting_answer(Clock::time_point now) {
        if (answer_begun_) return false;
        const bool delivered = body_bytes_ > 0 && last_.acknowledged >= body_bytes_ && !last_.sending;
        if (!delivered) {
            delivered_at_.reset();
            return false;
        }
        if (!delivered_at_) {
            delivered_at_ = now;
            received_when_delivered_ = last_.received;
        }
        answer_begun_ = last_.received > received_when_delivered_;
        return !answer_begun_;
    }

    platform::PeerProgress progress_;
    Clock::duration window_;
    Clock::duration answer_window_;
    double min_rate_;
    std::uint64_t body_bytes_;
    platform::PeerCount last_;
    std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
    std::optional<Clock::time_point> delivered_at_;
    std::uint64_t received_when_delivered_ = 0;
    bool answer_begun_ = false;
};

struct Run {
    platform::ExitStatus status;
    bool too_large = false;
    bool refused_start = false;
    bool stalled = false;
    bool unanswered = false;
    std::string out;  // when out_fd < 0 and keep_output
    std::string err;
};

// Runs curl; its output goes to out_fd, or is kept (keep_output) or dropped.
// More than max_bytes of output, or a start that plan.accept_start turns
// down, stops curl at once.
tl::expected<Run, std::string> run_curl(const CurlCommand& cmd, const CurlPlan& plan, std::uint64_t max_bytes,
                                        int out_fd, bool keep_output) {
    auto child = platform::Job::start({.program = "curl",
                                       .args = cmd.argv,
                                       .bound = platform::BoundByArguments{},
                                       .out = platform::JobOutput::pipe(),
                                       .err = platform::JobOutput::head(kErrorHeadBytes),
                                       .input = true,
                                       .share = plan.share});
    if (!child) return tl::unexpected(child.error());
    {
        platform::UniqueFd in = child->take_stdin();
        (void)platform::write_all(in.get(), cmd.config);  // curl reports a config it could not read
    }
    Run run;
    platform::UniqueFd out = child->take_stdout();
    std::optional<StallWatch> watch;
    if (cmd.watch_peer) watch.emplace(child->pid(), plan, cmd.body_bytes);
    std::uint64_t total = 0;
    char buf[65536];
    std::string write_error;
    std::string start;
    bool start_judged = !plan.accept_start || plan.start_bytes == 0;
    for (;;) {
        if (watch) {
            pollfd p{out.get(), POLLIN, 0};
            const int ready = ::poll(&p, 1, watch->poll_ms());
            if (const auto verdict = watch->look(); verdict != StallWatch::Verdict::going) {
                run.stalled = verdict == StallWatch::Verdict::stalled;
                run.unanswered = verdict == StallWatch::Verdict::unanswered;
                child->kill_tree();
                break;
            }
            if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        }
        ssize_t n = platform::read_some(out.get(), buf, sizeof buf);
        if (n <= 0) break;
        total += static_cast<std::uint64_t>(n);
        if (total > max_bytes) {
            run.too_large = true;
            child->kill_tree();
            break;
        }
        const std::string_view chunk(buf, static_cast<std::size_t>(n));
        if (!start_judged) {
            start.append(chunk.substr(0, plan.start_bytes - start.size()));
            if (start.size() == plan.start_bytes) {
                start_judged = true;
                if (!plan.accept_start(start)) {
                    run.refused_start = true;
                    child->kill_tree();
                    break;
                }
            }
        }
        if (out_fd >= 0) {
            if (auto w = platform::write_all(out_fd, chunk); !w) {
                write_error = w.error();
                child->kill_tree();
                break;
            }
            if (plan.on_bytes) plan.on_bytes(total);
        } else if (keep_output) {
            run.out.append(chunk);
        }
    }
    out.reset();
    auto end = child->wait();
    if (!end) return tl::unexpected(end.error());
    if (!write_error.empty()) return tl::unexpected(write_error);
    run.status = end->status;
    run.err = std::move(end->err);
    return run;
}

std::string talk_failed(const Run& r, std::string_view unreachable, const CurlPlan& plan) {
    if (r.stalled) return std::string(unreachable) + fmt::format(kStalledReasonText, whole_seconds(plan.stall_s));
    if (r.unanswered)
        return std::string(unreachable) + fmt::format(kUnansweredReasonText, answer_wait_words(plan.answer_s));
    std::string msg = text::last_error_line(r.err);
    if (msg.empty()) msg = fmt::format(kCurlExitText, r.status.signal ? 128 + r.status.signal : r.status.code);
    return std::string(unreachable) + msg;
}

}  // namespace

tl::expected<CurlCommand, std::string> curl_command_for(const std::vector<std::string>& args, const CurlPlan& plan) {
    CurlCommand cmd;
    std::vector<std::string> urls;
    bool plain_http = false;
    bool file_body = false;
    std::optional<std::uint64_t> body_bytes = 0;
    auto add_url = [&](const std::string& u) -> bool {
        const Scheme s = scheme_of(u);
        if (s == Scheme::refused) return false;
        plain_http |= s == Scheme::loopback_http;
        if (plan.urls_on_stdin) add_config_line(cmd.config, "--url", u);
        else urls.push_back(u);
        return true;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() < 2 || a.front() != '-') {
            if (!add_url(a)) return tl::unexpected(std::string(kUnsafeAddress));
            continue;
        }
        for (auto refused : kRefusedOptions)
            if (a == refused) return tl::unexpected(fmt::format(kRefusedOptionText, a));
        if (a == "--url") {
            if (i + 1 == args.size()) return tl::unexpected(std::string(kUrlWithoutValueText));
            if (!add_url(args[++i])) return tl::unexpected(std::string(kUnsafeAddress));
            continue;
        }
        if (takes_value(a)) {
            if (i + 1 == args.size()) return tl::unexpected(fmt::format(kOptionWithoutValueText, a));
            if (sends_file(a, args[i + 1])) {
                file_body = true;
                const auto bytes = sent_file_bytes(a, args[i + 1]);
                body_bytes = body_bytes && bytes ? std::optional(*body_bytes + *bytes) : std::nullopt;
            }
            add_config_line(cmd.config, a, args[++i]);
        } else {
            cmd.config += a;
            cmd.config += '\n';
        }
    }
    if (urls.empty() && cmd.config.find("--url ") == std::string::npos)
        return tl::unexpected(std::string(kNoAddressText));

    // A redirect is the peer's choice of address, so it is held to https even
    // from a loopback stand-in: plain http there would reach any host.
    const std::string protocols = plain_http ? "=http,https" : "=https";
    cmd.argv = {"--silent",          "--show-error",
                "--config",          "-",
                "--proto",           protocols,
                "--proto-redir",     "=https",
                "--connect-timeout", seconds(plan.connect_s),
                "--max-filesize",    std::to_string(plan.max_bytes)};
    // A file may take long to send to an honest peer: no total bound then,
    // only the stall bound. curl's own stall bound counts what it handed to
    // the kernel, which holds the whole of a small file at once; ours counts
    // what the peer acknowledged, where the system can tell.
    const bool total_bound = plan.pace == CurlPace::answer && !file_body;
    if (total_bound) cmd.argv.insert(cmd.argv.end(), {"--max-time", seconds(plan.total_s)});
    if (plan.pace == CurlPace::answer) cmd.argv.insert(cmd.argv.end(), {"--write-out", "\n%{http_code}"});
    if (!total_bound) {
        if (file_body && platform::PeerProgress::available()) {
            cmd.watch_peer = true;
            cmd.body_bytes = body_bytes.value_or(0);
        } else {
            const long stall = std::max(1L, std::lround(plan.stall_s));
            cmd.argv.insert(cmd.argv.end(),
                            {"--speed-limit", std::to_string(plan.stall_bytes), "--speed-time", std::to_string(stall)});
        }
    }
    for (auto& u : urls) {
        cmd.argv.push_back("--url");
        cmd.argv.push_back(std::move(u));
    }
    return cmd;
}

CurlPlan scaled_by_environment(CurlPlan plan) {
    const auto env = platform::env_value("CORVANTA_HTTP_TIMEOUT_SCALE");
    if (!env) return plan;
    char* end = nullptr;
    const double scale = std::strtod(env->c_str(), &end);
    if (end == env->c_str() || *end != '\0' || !(scale > 0) || scale > 1) return plan;
    plan.connect_s *= scale;
    plan.total_s *= scale;
    plan.stall_s *= scale;
    plan.answer_s *= scale;
    return plan;
}

std::string curl_failure_sentence(const platform::ExitStatus& status) {
    if (status.signal != 0) return kTransferInterruptedText;
    switch (status.code) {
        case 1: return kRedirectRefusedText;
        case 6: return kHostNotFoundText;
        case 7: return kConnectionRefusedText;
        case 22: return kServerErrorText;
        case 28: return kTimedOutText;
        case 18:
        case 52:
        case 55:
        case 56: return kConnectionCutText;
        case 35:
        case 60: return kNoSecureConnectionText;
        default: return kConnectionFailedText;
    }
}

std::string CurlTransfer::last_error_line() const { return text::last_error_line(err); }

std::string CurlTransfer::failure_sentence() const {
    if (stalled) return kStalledText + fmt::format(kStalledReasonText, whole_seconds(stall_s));
    if (unanswered) return fmt::format(kUnansweredText, answer_wait_words(answer_s));
    return curl_failure_sentence(status);
}

tl::expected<CurlAnswer, CurlFailure> curl_exchange(const std::vector<std::string>& args,
                                                    const CurlRequestOptions& options) {
    CurlPlan plan;
    plan.urls_on_stdin = options.urls_on_stdin;
    plan.max_bytes = options.max_bytes;
    plan = scaled_by_environment(plan);
    auto cmd = curl_command_for(args, plan);
    if (!cmd) return tl::unexpected(CurlFailure{CurlFault::refused, cmd.error()});
    // The status line that --write-out adds after the body.
    auto run = run_curl(*cmd, plan, plan.max_bytes + 8, -1, true);
    if (!run) return tl::unexpected(CurlFailure{CurlFault::no_reply, fmt::format(kCurlNotRunText, run.error())});
    if (run->too_large || run->status.code == kFileTooLargeCode)
        return tl::unexpected(CurlFailure{CurlFault::too_large,
                                          fmt::format(kAnswerTooLargeText, options.unreachable, plan.max_bytes >> 20)});
    auto failed = [&] {
        constexpr int kTimedOutCode = 28;
        const bool late = run->stalled || run->unanswered || run->status.code == kTimedOutCode;
        return tl::unexpected(CurlFailure{late ? CurlFault::timed_out : CurlFault::no_reply,
                                          talk_failed(*run, options.unreachable, plan)});
    };

    std::string out = text::utf8_lossy(run->out);
    auto nl = out.rfind('\n');
    if (nl == std::string::npos) {
        if (!run->status.success()) return failed();
        return tl::unexpected(CurlFailure{CurlFault::no_reply, kNoStatusText});
    }
    auto status = parse_status(std::string_view(out).substr(nl + 1));
    if (!status || *status == 0) return failed();
    // A reply cut short still shows its status; curl's exit code tells.
    if (!run->status.success()) return failed();
    out.resize(nl);
    return CurlAnswer{*status, std::move(out)};
}

tl::expected<CurlAnswer, std::string> curl_request(const std::vector<std::string>& args,
                                                   const CurlRequestOptions& options) {
    return curl_exchange(args, options).map_error([](CurlFailure f) { return std::move(f.text); });
}

tl::expected<CurlTransfer, std::string> curl_transfer(const std::vector<std::string>& args, CurlPlan plan, int out_fd) {
    plan.pace = CurlPace::transfer;
    plan = scaled_by_environment(plan);
    auto cmd = curl_command_for(args, plan);
    if (!cmd) return tl::unexpected(cmd.error());
    auto run = run_curl(*cmd, plan, plan.max_bytes, out_fd, false);
    if (!run) return tl::unexpected(run.error());
    CurlTransfer t{run->status, run->too_large || run->status.code == kFileTooLargeCode, run->refused_start,
                   std::move(run->err)};
    t.stalled = run->stalled;
    t.stall_s = plan.stall_s;
    t.unanswered = run->unanswered;
    t.answer_s = plan.answer_s;
    return t;
}

}  // namespace cvt::app::media
