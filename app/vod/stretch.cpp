#include "vod/stretch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "media/curl.h"
#include "media/ffmpeg_stream.h"
#include "media/locators.h"
#include "media/tools.h"
#include "mp4/container.h"
#include "platform/job.h"
#include "platform/small_file.h"
#include "text/lines.h"
#include "text/unicode_space.h"
#include "util/saturating.h"
#include "vod/checks.h"
#include "vod/download_state.h"
#include "vod/segment_media.h"
#include "vod/segments.h"

namespace cvt::app::vod {

namespace fs = std::filesystem;

namespace {

// No byte for this long gives a request up (it is asked again): a service
// that has the segment sends it within seconds; a slow one still sends.
constexpr double kSegmentStallSeconds = 20;
// A segment of any broadcast weighs a few MiB; this is no segment.
constexpr std::uint64_t kMaxSegmentBytes = 1ull << 30;
// A two-day broadcast's playlist of one-second segments weighs some MiB.
constexpr std::uint64_t kMaxPlaylistBytes = 64ull << 20;
// The pause before the second try, doubled for each further one; a
// Retry-After is honoured up to kLongestPause.
constexpr auto kFirstPause = std::chrono::milliseconds(500);
constexpr auto kLongestPause = std::chrono::seconds(30);
constexpr auto kStretchProgressInterval = std::chrono::milliseconds(500);
constexpr auto kLookInterval = std::chrono::milliseconds(50);

// What curl tells of the answer, on its error output after the transfer:
// the status, Retry-After, and the address after any redirect (last, as it
// may hold any character).
constexpr std::string_view kAnswerMark = "cvt-answer|";
constexpr const char* kAnswerFormat = "%{stderr}\ncvt-answer|%{http_code}|%header{retry-after}|%{url_effective}\n";

constexpr const char* kPlaylistFailedText =
    "No se pudo descargar el tramo del VOD: la lista de segmentos no llegó tras {} intentos. No se guardó el tramo.";
constexpr std::string_view kJoiningStage = "Uniendo y comprobando el tramo…";

// Every sentence of a stretch names the part of the broadcast it is about,
// never a file of its run folder: those names are the editor's own.
std::string span_words(const cvt::vod::BroadcastSpan& span) {
    return fmt::format("la parte del directo de {} a {}", cvt::vod::broadcast_clock(span.from_ms),
                       cvt::vod::broadcast_clock_up(span.to_ms));
}

std::string no_segments_text(const cvt::vod::VodRange& fetched) {
    return fmt::format(
        "No se pudo descargar el tramo del VOD: la lista de segmentos no tiene nada de {}. No se guardó el tramo.",
        span_words({fetched.origin_ms, cvt::util::sat_add(fetched.origin_ms, fetched.covers_ms)}));
}

std::string lost_text(const cvt::vod::BroadcastSpan& lost) {
    return fmt::format(
        "No se pudo descargar el tramo completo del VOD: {} no llegó entera tras {} intentos. No se "
        "guardó el tramo.",
        span_words(lost), kSegmentTries);
}

// `serves`: the span of the stretch's segments that start from it.
std::string init_failed_text(const cvt::vod::BroadcastSpan& serves) {
    return fmt::format(
        "No se pudo descargar el tramo del VOD: el inicio que necesita {} no llegó entero tras {} "
        "intentos. No se guardó el tramo.",
        span_words(serves), kSegmentTries);
}

// `tool`: FFmpeg's own words, if any, after the sentence.
std::string join_failed_text(const cvt::vod::BroadcastSpan& span, std::string_view tool = {}) {
    std::string text = fmt::format("No se pudo unir el tramo del VOD: FFmpeg no pudo juntar {}. No se guardó el tramo.",
                                   span_words(span));
    if (!tool.empty()) text += " " + std::string(tool);
    return text;
}

// FFmpeg names the file it writes by its path, inside the run folder: that
// path goes, and what FFmpeg says of the file stays.
std::string without_run_folder(std::string said, const fs::path& work) {
    const std::string folder = work.string();
    if (folder.empty()) return said;
    for (std::size_t at; (at = said.find(folder)) != std::string::npos;) {
        std::size_t end = at + folder.size();
        while (end < said.size() && said[end] != ' ' && said[end] != ':' && said[end] != '\'' && said[end] != '"' &&
               said[end] != '\n')
            ++end;
        said.replace(at, end - at, "el tramo");
    }
    return said;
}

// The requests running now, so that a cancel, a full drive or a part that
// can no longer arrive ends them all at once; and the pauses between tries,
// which the same stop cuts short.
class Requests {
public:
    std::function<void(std::optional<platform::ChildRef>)> sharer() {
        auto mine = std::make_shared<pid_t>(0);
        return [this, mine](std::optional<platform::ChildRef> child) {
            std::lock_guard lk(m_);
            if (!child) {
                running_.erase(*mine);
                return;
            }
            *mine = child->pid;
            if (stopped_) platform::kill_process_tree(child->pid);
            else running_.insert(child->pid);
        };
    }
    void stop() {
        std::lock_guard lk(m_);
        stopped_ = true;
        for (pid_t pid : running_) platform::kill_process_tree(pid);
        woken_.notify_all();
    }
    bool stopped() {
        std::lock_guard lk(m_);
        return stopped_;
    }
    // False when stopped meanwhile.
    bool pause(std::chrono::steady_clock::duration d) {
        std::unique_lock lk(m_);
        return !woken_.wait_for(lk, d, [this] { return stopped_; });
    }

private:
    std::mutex m_;
    std::condition_variable woken_;
    std::set<pid_t> running_;
    bool stopped_ = false;
};

std::string segment_name(std::size_t i) { return fmt::format("{:06}.seg", i); }

// The playlist index of a segment's file in the run folder ("000012.seg").
std::optional<std::size_t> segment_index(const std::string& name) {
    if (name.size() != 10 || !name.ends_with(".seg")) return std::nullopt;
    std::size_t index = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + 6, index);
    if (ec != std::errc() || end != name.data() + 6) return std::nullopt;
    return index;
}

// `work` (which asks through `requests`) on a thread of its own, while this
// one watches the download's cancel: it ends every request at once, where a
// stalled one would otherwise hold the cancel for its stall bound, try
// after try.
template <class Work>
auto watching_cancel(Requests& requests, VodDownloadState& st, Work&& work) {
    auto running = std::async(std::launch::async, std::forward<Work>(work));
    while (running.wait_for(kLookInterval) != std::future_status::ready)
        if (st.cancel.load()) requests.stop();
    return running.get();
}

// The header dump of a first try's shared request ("headers-12"): each
// answer's announced length tells the size of a segment still arriving.
constexpr std::string_view kHeadersPrefix = "headers-";
// A first try's dump holds the heads of at most 16 answers and their redirects.
constexpr std::uint64_t kMaxHeaderDumpBytes = 1 << 20;

// Bytes that arrived and the total they are measured against. A segment's
// bytes count as they come: its file as it grows, and once the joiner has
// taken it, what it held. A segment is measured by its size once it arrived
// whole; the others by the mean of what is known of segment sizes: those
// sizes, and the lengths the answers announced as they began (so a segment
// still arriving is weighed by what its answer said, not by what has come
// of it). Before anything is known the total is unknown (0) and the percent
// does not move: a guess from files still growing would run ahead of the
// bytes. A segment given up counts for neither. The percent never steps
// back and stays below 100.
class Tally {
public:
    Tally(fs::path work, std::size_t first, std::size_t count)
        : work_(std::move(work)), first_(first), sizes_(count), lost_(count, 0), handed_(count, 0) {}
    void arrived(std::size_t nth, std::uint64_t bytes) {
        std::lock_guard lk(m_);
        sizes_[nth] = bytes;
    }
    void lost(std::size_t nth) {
        std::lock_guard lk(m_);
        lost_[nth] = 1;
    }
    // The joiner has taken a segment: its bytes count from here on, not its
    // file, which the joiner removes after telling so.
    void handed(std::size_t nth) {
        std::lock_guard lk(m_);
        if (handed_[nth]) return;
        handed_[nth] = 1;
        handed_bytes_ += sizes_[nth].value_or(0);
    }
    StretchProgress now() {
        std::lock_guard lk(m_);
        std::vector<std::uint64_t> on_disk(sizes_.size(), 0);
        std::uint64_t sampled = 0;
        std::size_t samples = 0;
        std::error_code ec;
        for (fs::directory_iterator it(work_, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.starts_with(kHeadersPrefix)) {
                if (auto dump = platform::read_small_file(it->path(), kMaxHeaderDumpBytes))
                    for (std::uint64_t length : cvt::vod::announced_lengths(*dump)) {
                        sampled += length;
                        ++samples;
                    }
                continue;
            }
            const auto index = segment_index(name);
            if (!index || *index < first_ || *index - first_ >= sizes_.size()) continue;
            const std::size_t k = *index - first_;
            if (lost_[k] || handed_[k]) continue;
            std::error_code size_ec;
            const auto size = it->file_size(size_ec);
            if (!size_ec) on_disk[k] = static_cast<std::uint64_t>(size);
        }
        std::uint64_t downloaded = handed_bytes_, known = 0;
        for (std::size_t k = 0; k < sizes_.size(); ++k) {
            downloaded += on_disk[k];
            if (sizes_[k] && !lost_[k]) {
                known += *sizes_[k];
                sampled += *sizes_[k];
                ++samples;
            }
        }
        // A segment asked again starts its file afresh: what it had still
        // counts as seen.
        downloaded_ = std::max(downloaded_, downloaded);
        if (samples == 0) return {percent_, downloaded_, 0};
        const std::uint64_t mean = sampled / samples;
        std::uint64_t total = known;
        for (std::size_t k = 0; k < sizes_.size(); ++k)
            if (!sizes_[k] && !lost_[k]) total += std::max(mean, on_disk[k]);
        total = std::max(total, downloaded_);
        if (total != 0)
            percent_ = std::max(percent_,
                                std::min(static_cast<double>(downloaded_) / static_cast<double>(total) * 100.0, 99.9));
        return {percent_, downloaded_, total};
    }

private:
    std::mutex m_;
    fs::path work_;
    std::size_t first_;
    std::vector<std::optional<std::uint64_t>> sizes_;  // of those that arrived whole
    std::vector<char> lost_;
    std::vector<char> handed_;
    std::uint64_t handed_bytes_ = 0;
    std::uint64_t downloaded_ = 0;
    double percent_ = 0;
};

struct Answer {
    bool whole = false;  // 200, and curl read the body to its end
    std::optional<std::chrono::seconds> retry_after;
    std::string address;  // after any redirect
};

Answer read_answer(const media::CurlTransfer& t) {
    Answer a;
    const std::size_t at = t.err.rfind(kAnswerMark);
    if (at == std::string::npos) return a;
    std::string_view rest = std::string_view(t.err).substr(at + kAnswerMark.size());
    rest = rest.substr(0, rest.find('\n'));
    const std::size_t bar1 = rest.find('|');
    const std::size_t bar2 = bar1 == std::string_view::npos ? bar1 : rest.find('|', bar1 + 1);
    if (bar2 == std::string_view::npos) return a;
    const std::string_view status = rest.substr(0, bar1);
    const std::string_view retry = text::trim_ascii_space(rest.substr(bar1 + 1, bar2 - bar1 - 1));
    a.address = std::string(rest.substr(bar2 + 1));
    unsigned seconds = 0;
    if (auto [end, ec] = std::from_chars(retry.data(), retry.data() + retry.size(), seconds);
        ec == std::errc() && end == retry.data() + retry.size() && !retry.empty())
        a.retry_after = std::chrono::seconds(std::min<unsigned>(seconds, 24 * 3600));
    a.whole = t.ok() && status == "200";
    return a;
}

// The stages of retries, told by the threads that fetch and sent by the
// one that waits for them.
class Stages {
public:
    void add(std::string stage) {
        std::lock_guard lk(m_);
        pending_.push_back(std::move(stage));
    }
    std::vector<std::string> take() {
        std::lock_guard lk(m_);
        return std::exchange(pending_, {});
    }

private:
    std::mutex m_;
    std::vector<std::string> pending_;
};

// A body judged by its own framing and content too: a service that
// announces fewer bytes than it sends gets a body cut short taken whole by
// curl, which drops the rest with at most a note of its own; and a service
// may answer 200 with anything, a web page, or another body in a segment's
// framing, among them.
using BodyCheck = std::function<bool(const fs::path&)>;

// What a segment's body carries, in the framing expected of it; none when
// it is not whole in it.
std::optional<cvt::vod::SegmentMedia> media_in(const fs::path& file, cvt::vod::SegmentFraming framing,
                                               const cvt::vod::InitTracks& tracks) {
    mp4::FileSource f(file);
    const auto length = f.length();
    if (!length) return std::nullopt;
    return framing == cvt::vod::SegmentFraming::transport_stream ? cvt::vod::read_ts_media(f, *length)
                                                                 : cvt::vod::read_fmp4_media(f, *length, tracks);
}

cvt::vod::InitTracks init_tracks_of(const fs::path& file) {
    mp4::FileSource f(file);
    const auto length = f.length();
    return length ? cvt::vod::read_init_tracks(f, *length) : cvt::vod::InitTracks{};
}

std::optional<cvt::vod::SegmentFraming> init_framing_of(const fs::path& file) {
    mp4::FileSource f(file);
    const auto length = f.length();
    if (!length) return std::nullopt;
    return cvt::vod::init_section_framing(f, *length);
}

// One address into `file`, asked until kSegmentTries tries are spent, from
// try `first` (the tries before it failed with `before`); each try writes
// the file afresh. The answer of the last try. `retrying` is told before
// each new try (its number); `body_whole`, when given, judges each body
// that curl took whole. A body sent compressed is decoded by curl
// (`--compressed`: whatever encoding the answer names) and written as the
// segment it is, read here within `max_bytes` however small it came.
Answer fetch_to_file(Requests& requests, const std::string& url, const fs::path& file, std::uint64_t max_bytes,
                     const BodyCheck& body_whole, unsigned first = 1, Answer before = {},
                     const std::function<void(unsigned)>& retrying = {}) {
    auto pause = std::chrono::steady_clock::duration(kFirstPause);
    Answer answer = std::move(before);
    for (unsigned attempt = 1; attempt <= kSegmentTries && !requests.stopped(); ++attempt) {
        if (attempt < first) {
            pause *= 2;
            continue;
        }
        if (attempt > 1) {
            if (retrying) retrying(attempt);
            const auto wait = answer.retry_after ? std::clamp<std::chrono::steady_clock::duration>(
                                                       *answer.retry_after, pause / 2, kLongestPause)
                                                 : pause / 2;
            if (!requests.pause(wait)) break;
        }
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return {};
        media::CurlPlan plan;
        plan.max_bytes = max_bytes;
        plan.urls_on_stdin = true;
        plan.stall_s = kSegmentStallSeconds;
        plan.stall_bytes = 1;
        plan.share = requests.sharer();
        auto t =
            media::curl_transfer({"--location", "--compressed", "--write-out", kAnswerFormat, "--url", url}, plan, fd);
        ::close(fd);
        answer = t ? read_answer(*t) : Answer{};
        if (answer.whole && body_whole) answer.whole = body_whole(file);
        if (answer.whole) break;
        pause *= 2;
    }
    return answer;
}

// The first try of several segments through one curl, one transfer after
// another on its connection: a program started per segment costs more than
// the segment on a fast line. Each transfer's own exit code and status come
// on curl's output, one line each; a segment not named there did not
// arrive. By playlist index, the answers.
constexpr std::string_view kBatchMark = "cvt-segment|";
constexpr const char* kBatchFormat =
    "cvt-segment|%{exitcode}|%{http_code}|%header{retry-after}|%{filename_effective}\n";

std::vector<std::pair<std::size_t, Answer>> fetch_batch(Requests& requests, const cvt::vod::MediaPlaylist& playlist,
                                                        std::size_t from, std::size_t to, const fs::path& work,
                                                        const std::function<bool(std::size_t)>& segment_whole) {
    std::vector<std::pair<std::size_t, Answer>> out;
    for (std::size_t i = from; i < to; ++i) out.emplace_back(i, Answer{});
    const fs::path answers = work / fmt::format("answers-{}", from);
    const int fd = ::open(answers.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return out;
    // Each answer's head as it comes, for the progress (Tally). No
    // --compressed here: curl writes these files itself and bounds them by
    // the lengths announced, which a compressed body's decoded bytes pass; a
    // segment sent compressed is asked again alone, read within its bound.
    std::vector<std::string> args = {"--location", "--write-out", kBatchFormat, "--dump-header",
                                     (work / fmt::format("{}{}", kHeadersPrefix, from)).string()};
    for (std::size_t i = from; i < to; ++i)
        args.insert(args.end(), {"--url", playlist.segments[i].url, "--output", (work / segment_name(i)).string()});
    media::CurlPlan plan;
    plan.max_bytes = kMaxSegmentBytes;
    plan.urls_on_stdin = true;
    plan.stall_s = kSegmentStallSeconds;
    plan.stall_bytes = 1;
    plan.share = requests.sharer();
    (void)media::curl_transfer(args, plan, fd);
    ::close(fd);
    auto text = platform::read_small_file(answers, 64 * (to - from + 1) + (to - from) * 4096);
    if (!text) return out;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        if (!line.starts_with(kBatchMark)) continue;
        line.remove_prefix(kBatchMark.size());
        std::vector<std::string_view> fields;
        for (int f = 0; f < 3; ++f) {
            const std::size_t bar = line.find('|');
            if (bar == std::string_view::npos) break;
            fields.push_back(line.substr(0, bar));
            line.remove_prefix(bar + 1);
        }
        if (fields.size() != 3) continue;
        const std::string name = fs::path(std::string(line)).filename().string();
        std::size_t index = 0;
        if (auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), index);
            ec != std::errc() || std::string_view(end) != ".seg" || index < from || index >= to)
            continue;
        Answer& a = out[index - from].second;
        a.whole = fields[0] == "0" && fields[1] == "200" && segment_whole(index);
        const std::string_view retry = text::trim_ascii_space(fields[2]);
        unsigned seconds = 0;
        if (auto [end, ec] = std::from_chars(retry.data(), retry.data() + retry.size(), seconds);
            ec == std::errc() && end == retry.data() + retry.size() && !retry.empty())
            a.retry_after = std::chrono::seconds(std::min<unsigned>(seconds, 24 * 3600));
    }
    std::error_code ec;
    fs::remove(answers, ec);
    return out;
}

// Which segments of the stretch arrived and which were given up, as the
// joiner waits on them in order.
class Arrivals {
public:
    enum : char { pending = 0, arrived = 1, lost = 2 };
    explicit Arrivals(std::size_t count) : state_(count, pending) {}
    void set(std::size_t k, char state) {
        std::lock_guard lk(m_);
        state_[k] = state;
        changed_.notify_all();
    }
    // pending once nothing more will come.
    char wait(std::size_t k) {
        std::unique_lock lk(m_);
        changed_.wait(lk, [&] { return state_[k] != pending || over_; });
        return state_[k];
    }
    void over() {
        std::lock_guard lk(m_);
        over_ = true;
        changed_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable changed_;
    std::vector<char> state_;
    bool over_ = false;
};

// The joined file of the segments [first, end) of the stretch, and what
// they carry.
struct Joined {
    std::size_t first = 0, end = 0;
    tl::expected<fs::path, std::string> file = tl::unexpected(std::string());
    cvt::vod::StretchMedia media;
};

// The segments judged in order as the joiner takes them: what each carries
// (once it arrived), and a new request for one that does not go on from the
// segment before it, until it does or its tries are spent (false: it is
// given up, as one lost).
struct InOrder {
    std::function<const cvt::vod::SegmentMedia&(std::size_t)> media;
    std::function<bool(std::size_t, const cvt::vod::SegmentMedia& before, std::uint64_t before_ms)> ask_again;
};

// FFmpeg copying the streams of the segments as they follow one another,
// each after the init section it starts from when that changes, fed on its
// standard input while the others still arrive, and each removed once
// handed, so the stretch is never on disk twice. A segment of the head
// margin given up starts the file again after it; one of the tail margin
// ends it before it: the file is the run of segments around the asked part,
// as judge_stretch keeps it. A hole in the asked part ends it too (the
// stretch is refused). Segments come over several connections out of
// order, so whether each goes on from the one before it is judged here, as
// they are handed in order; one that does not is asked again before it is
// handed, and given up like a lost one when it stays wrong.
Joined join_as_they_arrive(VodDownloadState& st, const cvt::vod::MediaPlaylist& playlist,
                           const cvt::vod::StretchSegments& which, Arrivals& arrivals, Tally& tally,
                           const fs::path& work, const InOrder& in_order) {
    Joined out;
    auto ffmpeg = media::locate_tool("ffmpeg");
    if (!ffmpeg) {
        out.file = tl::unexpected(std::string(media::kFfmpegNotBesideApp));
        return out;
    }
    const fs::path file = work / "joined.mp4";
    std::vector<char> buf(1 << 16);
    for (std::size_t start = which.first;;) {
        auto job =
            platform::Job::start({.program = *ffmpeg,
                                  .args = {"-nostdin", "-hide_banner", "-loglevel", "error", "-i", "pipe:0", "-map",
                                           "0:v", "-map", "0:a?", "-c", "copy", "-f", "mp4", "-y", file.string()},
                                  .bound = platform::UntilCancel{},
                                  .out = platform::JobOutput::null(),
                                  .err = platform::JobOutput::tail(4096),
                                  .input = true,
                                  .share = share_child(st)});
        // The file's part of the broadcast up to the segment `last` (a
        // start again after the last segment names that one).
        const auto joined_span = [&](std::size_t last) {
            const auto at = [&](std::size_t k) { return playlist.segments[std::min(k, which.end - 1)].span; };
            return cvt::vod::BroadcastSpan{at(start).from_ms, at(last).to_ms};
        };
        if (!job) {
            out.file = tl::unexpected(join_failed_text(joined_span(start), job.error()));
            return out;
        }
        bool write_failed = false;
        std::size_t i = start;
        // The last segment FFmpeg was handed, or was being handed.
        std::size_t last = start;
        bool again = false;
        {
            platform::UniqueFd in = job->take_stdin();
            // From `from` on: what stands before a segment's first packet is
            // not the joiner's.
            auto hand_over = [&](const fs::path& part, std::uint64_t from) {
                const int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
                if (fd < 0) return false;
                bool ok = from == 0 || ::lseek(fd, static_cast<off_t>(from), SEEK_SET) >= 0;
                while (ok) {
                    const ssize_t n = ::read(fd, buf.data(), buf.size());
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) {
                        ok = n == 0;
                        break;
                    }
                    if (!platform::write_all(in.get(), std::string_view(buf.data(), static_cast<std::size_t>(n)))) {
                        ok = false;
                        break;
                    }
                }
                ::close(fd);
                return ok;
            };
            std::size_t init = cvt::vod::kNoInitSection;
            std::optional<cvt::vod::SegmentMedia> before;
            std::uint64_t before_ms = 0;
            out.media = {};
            for (; i < which.end && !write_failed; ++i) {
                char state = arrivals.wait(i - which.first);
                if (state == Arrivals::arrived && before &&
                    cvt::vod::judge_following(*before, before_ms, in_order.media(i),
                                              playlist.segments[i].discontinuity) != cvt::vod::SegmentFault::none &&
                    !in_order.ask_again(i, *before, before_ms))
                    state = Arrivals::lost;
                if (state != Arrivals::arrived) {
                    again = state == Arrivals::lost && i < which.asked_first;
                    break;
                }
                last = i;
                const std::size_t wanted = playlist.segments[i].init;
                if (wanted != init && wanted != cvt::vod::kNoInitSection &&
                    !hand_over(work / fmt::format("init-{}.seg", wanted), 0))
                    write_failed = true;
                init = wanted;
                const fs::path part = work / segment_name(i);
                const cvt::vod::SegmentMedia& carried = in_order.media(i);
                if (!write_failed && !hand_over(part, carried.first_byte)) write_failed = true;
                out.media.add(carried);
                before = carried;
                before_ms = playlist.segments[i].span.to_ms - playlist.segments[i].span.from_ms;
                tally.handed(i - which.first);
                std::error_code removed;
                fs::remove(part, removed);
            }
            if (again) job->kill_tree();
        }
        auto ended = job->wait();
        if (again) {
            start = i + 1;
            continue;
        }
        out.first = start;
        out.end = i;
        if (!ended) out.file = tl::unexpected(join_failed_text(joined_span(last), ended.error()));
        else if (!ended->status.success())
            out.file = tl::unexpected(
                join_failed_text(joined_span(last), text::last_error_line(without_run_folder(ended->err, work), 300)));
        // FFmpeg ended by itself before it had all it was handed.
        else if (write_failed) out.file = tl::unexpected(join_failed_text(joined_span(last)));
        else out.file = file;
        return out;
    }
}

}  // namespace

tl::expected<FetchedStretch, StretchFailure> fetch_stretch(const StretchRequest& req, const StretchHooks& hooks) {
    auto failed = [](std::string text) {
        return tl::unexpected(StretchFailure{StretchFailure::Kind::failed, std::move(text)});
    };
    auto cancelled = [] { return tl::unexpected(StretchFailure{StretchFailure::Kind::cancelled, {}}); };
    Requests requests;

    // The playlist, and the address its relative ones are resolved against.
    const fs::path playlist_file = req.work / "playlist.m3u8";
    if (hooks.st.cancel.load()) return cancelled();
    const Answer listed_answer = watching_cancel(requests, hooks.st, [&] {
        return fetch_to_file(requests, req.playlist_url, playlist_file, kMaxPlaylistBytes, {});
    });
    if (hooks.st.cancel.load()) return cancelled();
    if (!listed_answer.whole) return failed(fmt::format(kPlaylistFailedText, kSegmentTries));
    auto text = platform::read_small_file(playlist_file, kMaxPlaylistBytes);
    if (!text) return failed(std::string(cvt::vod::kUnreadablePlaylistText));
    auto playlist = cvt::vod::read_media_playlist(*text, listed_answer.address);
    if (!playlist) return failed(std::move(playlist.error()));
    const auto which = cvt::vod::stretch_segments(*playlist, req.fetched, req.asked_from, req.asked_to);
    if (which.first >= which.end) return failed(no_segments_text(req.fetched));
    // Before any request: an address the editor does not fetch would
    // otherwise cost its tries, and the shared first try of its neighbours.
    if (!cvt::vod::fetches_all_of(*playlist, which, listed_answer.address))
        return failed(std::string(cvt::vod::kForeignAddressPlaylistText));

    // The init sections the stretch's segments start from, first: each is
    // whole in one framing, which its segments must then be whole in.
    std::set<std::size_t> inits;
    for (std::size_t i = which.first; i < which.end; ++i)
        if (playlist->segments[i].init != cvt::vod::kNoInitSection) inits.insert(playlist->segments[i].init);
    std::vector<cvt::vod::SegmentFraming> init_framing(playlist->init_sections.size(),
                                                       cvt::vod::SegmentFraming::iso_boxes);
    std::vector<cvt::vod::InitTracks> init_tracks(playlist->init_sections.size());
    const std::optional<std::size_t> init_lost =
        watching_cancel(requests, hooks.st, [&]() -> std::optional<std::size_t> {
            for (std::size_t init : inits) {
                const BodyCheck framed = [&init_framing, &init_tracks, init](const fs::path& file) {
                    const auto framing = init_framing_of(file);
                    if (framing) init_framing[init] = *framing;
                    if (framing != cvt::vod::SegmentFraming::iso_boxes) return framing.has_value();
                    // Boxes with no picture track (a picture, a page's
                    // icon) are no init section of a broadcast's video.
                    init_tracks[init] = init_tracks_of(file);
                    return init_tracks[init].video();
                };
                if (!fetch_to_file(requests, playlist->init_sections[init], req.work / fmt::format("init-{}.seg", init),
                                   kMaxSegmentBytes, framed)
                         .whole)
                    return init;
            }
            return std::nullopt;
        });
    if (hooks.st.cancel.load()) return cancelled();
    if (init_lost) {
        cvt::vod::BroadcastSpan serves{std::numeric_limits<std::uint64_t>::max(), 0};
        for (std::size_t i = which.first; i < which.end; ++i) {
            if (playlist->segments[i].init != *init_lost) continue;
            serves.from_ms = std::min(serves.from_ms, playlist->segments[i].span.from_ms);
            serves.to_ms = playlist->segments[i].span.to_ms;
        }
        return failed(init_failed_text(serves));
    }
    const auto framing_of = [&](std::size_t i) {
        const std::size_t init = playlist->segments[i].init;
        return init == cvt::vod::kNoInitSection ? cvt::vod::SegmentFraming::transport_stream : init_framing[init];
    };
    const auto announced_ms = [&](std::size_t i) {
        return playlist->segments[i].span.to_ms - playlist->segments[i].span.from_ms;
    };

    // The segments, up to `connections` at once, in order.
    const std::size_t count = which.end - which.first;
    // What each carries, once taken: written by the thread that fetches it
    // before it is told arrived, read by the joiner after.
    std::vector<cvt::vod::SegmentMedia> carried(count);
    // Whole in its framing, and carrying what its playlist entry says on
    // its own: a picture, for no longer than announced.
    const auto segment_taken = [&](std::size_t i) {
        const std::size_t init = playlist->segments[i].init;
        auto media = media_in(req.work / segment_name(i), framing_of(i),
                              init < init_tracks.size() ? init_tracks[init] : cvt::vod::InitTracks{});
        if (!media || cvt::vod::judge_segment(*media, announced_ms(i)) != cvt::vod::SegmentFault::none) return false;
        carried[i - which.first] = *media;
        return true;
    };
    Tally tally(req.work, which.first, count);
    std::vector<char> arrived(count, 0);
    // Asked for all its tries in vain (not merely left when the others stopped).
    std::vector<char> gave_up(count, 0);
    Stages stages;
    // What the user is told of the nth segment's further tries.
    const auto retries_told = [&stages](std::size_t nth) {
        return [&stages, nth](unsigned attempt) {
            stages.add(cvt::vod::retry_stage({nth + 1, attempt, kSegmentTries}));
        };
    };
    // The nth segment is whole in `file`: its size counts from now on.
    const auto count_arrived = [&tally](std::size_t nth, const fs::path& file) {
        std::error_code ec;
        const auto size = fs::file_size(file, ec);
        tally.arrived(nth, ec ? 0 : static_cast<std::uint64_t>(size));
    };
    Arrivals arrivals(count);
    std::atomic<std::size_t> next{0};
    std::atomic<unsigned> finished{0};
    // Each takes the next run of segments for its first try, then asks again
    // for those of the run that failed, one by one.
    const std::size_t batch = std::clamp<std::size_t>(count / std::max(1u, req.connections) / 2, 1, 16);
    auto worker = [&] {
        for (std::size_t k; (k = next.fetch_add(batch)) < count && !requests.stopped();) {
            const std::size_t from = which.first + k;
            const std::size_t to = std::min(from + batch, which.end);
            for (auto& [i, first_try] : fetch_batch(requests, *playlist, from, to, req.work, segment_taken)) {
                if (requests.stopped()) break;
                const fs::path file = req.work / segment_name(i);
                const std::size_t nth = i - which.first;
                const Answer a = first_try.whole
                                     ? first_try
                                     : fetch_to_file(
                                           requests, playlist->segments[i].url, file, kMaxSegmentBytes,
                                           [&segment_taken, at = i](const fs::path&) { return segment_taken(at); }, 2,
                                           first_try, retries_told(nth));
                if (a.whole) {
                    count_arrived(nth, file);
                    arrived[nth] = 1;
                    arrivals.set(nth, Arrivals::arrived);
                    continue;
                }
                tally.lost(nth);
                arrivals.set(nth, Arrivals::lost);
                if (!requests.stopped()) {
                    gave_up[nth] = 1;
                    // The stretch is refused now: what is still coming is of no use.
                    if (i >= which.asked_first && i < which.asked_end) requests.stop();
                }
            }
        }
        ++finished;
    };
    const unsigned workers = static_cast<unsigned>(std::clamp<std::size_t>(req.connections, 1, count));
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) threads.emplace_back(worker);
    // A segment that does not go on from the one before it is asked again
    // by the joiner, with the tries after the first.
    const InOrder in_order{[&](std::size_t i) -> const cvt::vod::SegmentMedia& { return carried[i - which.first]; },
                           [&](std::size_t i, const cvt::vod::SegmentMedia& before, std::uint64_t before_ms) {
                               const std::size_t nth = i - which.first;
                               const fs::path file = req.work / segment_name(i);
                               const BodyCheck follows = [&, i, nth](const fs::path&) {
                                   return segment_taken(i) &&
                                          cvt::vod::judge_following(before, before_ms, carried[nth],
                                                                    playlist->segments[i].discontinuity) ==
                                              cvt::vod::SegmentFault::none;
                               };
                               const Answer a = fetch_to_file(requests, playlist->segments[i].url, file,
                                                              kMaxSegmentBytes, follows, 2, {}, retries_told(nth));
                               if (a.whole) {
                                   count_arrived(nth, file);
                                   return true;
                               }
                               tally.lost(nth);
                               arrived[nth] = 0;
                               if (!requests.stopped()) {
                                   gave_up[nth] = 1;
                                   if (i >= which.asked_first && i < which.asked_end) requests.stop();
                               }
                               return false;
                           }};
    Joined joined;
    auto joiner = std::async(std::launch::async, [&] {
        joined = join_as_they_arrive(hooks.st, *playlist, which, arrivals, tally, req.work, in_order);
    });
    bool space_stop = false;
    auto last_told = std::chrono::steady_clock::now() - kStretchProgressInterval;
    // Looked at every round and again before anything is told: a cancel can
    // come from within a stage's own listener, and nothing is told after it,
    // not even the progress of this same round.
    const auto stopping = [&] {
        if (hooks.st.cancel.load()) requests.stop();
        return requests.stopped();
    };
    while (finished.load() < workers) {
        std::this_thread::sleep_for(kLookInterval);
        for (const auto& stage : stages.take())
            if (hooks.stage && !stopping()) hooks.stage(stage);
        if (stopping()) continue;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_told < kStretchProgressInterval) continue;
        last_told = now;
        if (hooks.progress) hooks.progress(tally.now());
        if (hooks.low_space && hooks.low_space()) {
            space_stop = true;
            requests.stop();
        }
    }
    for (auto& t : threads) t.join();
    arrivals.over();
    // The last byte is in: FFmpeg still ends the file, and the download
    // checks it, which for a long stretch takes a while of its own. A cancel
    // ends FFmpeg through the download's child slot.
    if (!requests.stopped() && !hooks.st.cancel.load()) {
        if (hooks.progress) hooks.progress(tally.now());
        if (hooks.stage) hooks.stage(std::string(kJoiningStage));
    }
    // The joiner may still ask for a segment again: the cancel ends that
    // request too, and its retries are told. Its end is taken at once.
    while (joiner.wait_for(kLookInterval) != std::future_status::ready) {
        for (const auto& stage : stages.take())
            if (hooks.stage && !stopping()) hooks.stage(stage);
        stopping();
    }
    joiner.get();
    if (hooks.st.cancel.load()) return cancelled();
    if (space_stop) return tl::unexpected(StretchFailure{StretchFailure::Kind::space, {}});

    // A part of the asked one given up for good refuses the stretch, naming
    // what was given up (not what was left unasked once it was).
    bool refused = false;
    for (std::size_t i = which.asked_first; i < which.asked_end; ++i) refused |= gave_up[i - which.first] != 0;
    std::vector<bool> by_index(playlist->segments.size(), false);
    for (std::size_t k = 0; k < count; ++k) by_index[which.first + k] = refused ? !gave_up[k] : arrived[k] != 0;
    const auto verdict = cvt::vod::judge_stretch(*playlist, which, by_index);
    if (verdict.refused) return failed(lost_text(verdict.lost));

    if (!joined.file) return failed(std::move(joined.file.error()));
    if (joined.first != verdict.first || joined.end != verdict.end)
        return failed(join_failed_text({playlist->segments[std::min(joined.first, which.end - 1)].span.from_ms,
                                        playlist->segments[std::min(joined.end, which.end - 1)].span.to_ms}));
    return FetchedStretch{std::move(*joined.file), verdict.kept, joined.media};
}

}  // namespace cvt::app::vod
