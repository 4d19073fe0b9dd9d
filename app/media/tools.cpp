#include "media/tools.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "media/engine_cache.h"
#include "platform/environment.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/temporary_names.h"

namespace cvt::app::media {

namespace fs = std::filesystem;

std::optional<fs::path> program_dir() { return platform::executable_dir(); }

namespace {

// Tells one binary from another for the answers kept per process; a program
// without a stamp is kept under its own name.
std::string key_of(const std::string& program, const std::optional<BinaryStamp>& stamp) {
    return stamp ? fmt::format("{}\n{}\n{}", stamp->path, stamp->size_bytes, stamp->mtime_ns) : program;
}

std::mutex programs_file_mutex;

// What a "-version" answer is kept by: its first line, which names the
// version, cut on a character boundary.
std::string first_line_of(std::string_view out) {
    constexpr std::size_t kMostBytes = 256;
    std::size_t cut = std::min({out.find('\n'), out.size(), kMostBytes});
    while (cut > 0 && cut < out.size() && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    std::string_view line = out.substr(0, cut);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return std::string(line);
}

// "<program> -version" answers the same for as long as the binary is the
// same, and each run is a process start (an export would wait for it); so
// its first line is kept per binary for the process and in the cache folder.
// A program that is not there is asked again next time.
std::optional<std::string> version_text(const std::string& program) {
    static std::mutex m;
    static std::map<std::string, std::optional<std::string>> answers;
    const auto stamp = stamp_of(program);
    const std::string key = stamp ? key_of(program, stamp) : std::string();
    if (!key.empty()) {
        std::lock_guard lk(m);
        if (auto it = answers.find(key); it != answers.end()) return it->second;
    }
    const auto file = stamp ? programs_cache_file() : std::nullopt;
    std::optional<std::string> out;
    if (file) out = program_version(*file, *stamp);
    if (!out) {
        auto r = platform::run_captured(program, {"-version"}, platform::CaptureLimits{kToolQuestionBound, {}});
        if (r && r->status.success()) {
            out = first_line_of(r->out);
            if (file) {
                std::lock_guard lk(programs_file_mutex);
                remember_program(*file, *stamp, *out);
            }
        }
        // One that ran out of time on a busy machine is asked again next time.
        if (r && r->timed_out) return out;
    }
    if (!key.empty()) {
        std::lock_guard lk(m);
        answers.try_emplace(key, out);
    }
    return out;
}

}  // namespace

bool program_answers(const std::string& program, std::string_view version_flag, const ChildShare& share) {
    const auto stamp = stamp_of(program);
    if (!stamp) return false;
    const auto file = programs_cache_file();
    if (file && program_proven(*file, *stamp)) return true;
    // A "-version" answer is remembered with its text.
    if (version_flag == "-version") return version_text(program).has_value();
    auto r = platform::run_captured(program, {std::string(version_flag)},
                                    platform::CaptureLimits{kToolQuestionBound, share});
    const bool answered = r && r->status.success();
    if (answered && file) {
        std::lock_guard lk(programs_file_mutex);
        remember_program(*file, *stamp);
    }
    return answered;
}

std::optional<std::string> locate_tool(std::string_view name) {
    if (auto dir = program_dir()) {
        fs::path cand = *dir / "vendor" / "ffmpeg" / std::string(name);
        std::error_code ec;
        if (fs::is_regular_file(cand, ec)) return cand.string();
    }
    if (program_answers(std::string(name), "-version")) return std::string(name);
    return std::nullopt;
}

namespace {

// A trial that a listed hardware encoder can really run here: one tiny frame.
bool trial_encode(const std::string& ffmpeg, EncoderKind k) {
    auto r = platform::run_captured(
        ffmpeg,
        {"-hide_banner", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=black:s=256x256:r=25:d=0.04",
         "-frames:v", "1", "-c:v", std::string(ffmpeg::encoder_name(k)), "-f", "null", "-"},
        platform::CaptureLimits{kToolQuestionBound, {}});
    return r && r->status.success();
}

EncoderKind probe_encoder_uncached(const std::string& ffmpeg) {
    auto r =
        platform::run_captured(ffmpeg, {"-hide_banner", "-encoders"}, platform::CaptureLimits{kToolQuestionBound, {}});
    if (!r) return EncoderKind::Libx264;
    // Builds list encoders for hardware the machine may not have; only a
    // trial run tells. The trials run side by side (each is mostly FFmpeg
    // starting up); the first listed that works wins.
    std::vector<std::pair<EncoderKind, std::future<bool>>> trials;
    for (EncoderKind k : {EncoderKind::Nvenc, EncoderKind::Qsv, EncoderKind::Amf}) {
        if (r->out.find(ffmpeg::encoder_name(k)) == std::string::npos) continue;
        trials.emplace_back(k, std::async(std::launch::async, [&ffmpeg, k] { return trial_encode(ffmpeg, k); }));
    }
    std::optional<EncoderKind> chosen;
    for (auto& [k, works] : trials) {
        if (works.get() && !chosen) chosen = k;
    }
    return chosen.value_or(EncoderKind::Libx264);
}

std::optional<int> major_version_of(const std::string& ffmpeg) {
    const auto text = version_text(ffmpeg);
    if (!text) return std::nullopt;
    const std::string& out = *text;
    constexpr std::string_view kHead = "version ";
    auto at = out.find(kHead);
    if (at == std::string::npos) return std::nullopt;
    std::size_t i = at + kHead.size();
    if (i < out.size() && out[i] == 'n') ++i;  // release tags like n7.0
    int v = 0;
    std::size_t start = i;
    while (i < out.size() && out[i] >= '0' && out[i] <= '9' && i - start < 4) v = v * 10 + (out[i++] - '0');
    if (i == start) return std::nullopt;
    return v;
}

}  // namespace

namespace {

// The encoder per binary for this process; the cache file carries it
// across processes.
std::mutex encoder_cache_mutex;
std::map<std::string, EncoderKind> encoder_cache;
// One probe at a time, so two first asks run the trials once.
std::mutex probing_mutex;

std::optional<EncoderKind> known(const std::string& key) {
    std::lock_guard lk(encoder_cache_mutex);
    if (auto it = encoder_cache.find(key); it != encoder_cache.end()) return it->second;
    return std::nullopt;
}

void remember(const std::string& key, const std::optional<BinaryStamp>& stamp, EncoderKind kind) {
    {
        std::lock_guard lk(encoder_cache_mutex);
        encoder_cache[key] = kind;
    }
    if (!stamp) return;
    if (auto file = encoder_cache_file()) write_cached_encoder(*file, *stamp, kind);
}

enum class Source { Process, File, Trials };

std::pair<EncoderKind, Source> probe_encoder_from(const std::string& ffmpeg) {
    const auto stamp = stamp_of(ffmpeg);
    const std::string key = key_of(ffmpeg, stamp);
    if (auto k = known(key)) return {*k, Source::Process};
    std::lock_guard probing(probing_mutex);
    if (auto k = known(key)) return {*k, Source::Process};
    if (auto file = encoder_cache_file(); file && stamp) {
        if (auto k = read_cached_encoder(*file, *stamp)) {
            std::lock_guard lk(encoder_cache_mutex);
            encoder_cache[key] = *k;
            return {*k, Source::File};
        }
    }
    const EncoderKind k = probe_encoder_uncached(ffmpeg);
    remember(key, stamp, k);
    return {k, Source::Trials};
}

}  // namespace

EncoderKind probe_encoder(const std::string& ffmpeg) { return probe_encoder_from(ffmpeg).first; }

void forget_probed_encoders() {
    std::lock_guard lk(encoder_cache_mutex);
    encoder_cache.clear();
}

void drop_encoder(const std::string& ffmpeg) {
    const auto stamp = stamp_of(ffmpeg);
    {
        std::lock_guard lk(encoder_cache_mutex);
        encoder_cache.erase(key_of(ffmpeg, stamp));
    }
    if (auto file = encoder_cache_file(); file && stamp) drop_cached_encoder(*file, *stamp);
}

std::string x264_preset() {
    const auto asked = platform::env_value("CORVANTA_X264_PRESET");
    if (asked && ffmpeg::is_x264_preset(*asked)) return *asked;
    return std::string(ffmpeg::DEFAULT_X264_PRESET);
}

std::jthread recheck_encoder_in_background() {
    return std::jthread([] {
        const auto ffmpeg = locate_tool("ffmpeg");
        if (!ffmpeg) return;
        // Remembered answers are used at once; the machine may have changed
        // since (a driver, a GPU), so the trials run again behind them.
        if (probe_encoder_from(*ffmpeg).second == Source::Trials) return;
        // Tests that open hundreds of editors on one machine take the answer
        // they were given: the trials are three FFmpeg starts at every start.
        if (platform::env_value("CORVANTA_KEEP_ENCODER_ANSWER") == "1") return;
        const auto stamp = stamp_of(*ffmpeg);
        const EncoderKind fresh = probe_encoder_uncached(*ffmpeg);
        remember(key_of(*ffmpeg, stamp), stamp, fresh);
    });
}

std::optional<int> ffmpeg_major_version(const std::string& ffmpeg) { return major_version_of(ffmpeg); }

TempFile& TempFile::operator=(TempFile&& o) noexcept {
    if (this != &o) {
        TempFile old(std::move(*this));
        path_ = std::exchange(o.path_, {});
    }
    return *this;
}

TempFile::~TempFile() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove(path_, ec);
}

namespace {

std::mutex g_dir_m;
std::optional<fs::path> g_dir;

void remove_private_dir() {
    std::lock_guard lk(g_dir_m);
    if (g_dir) ::rmdir(g_dir->c_str());  // only when empty: a file still in use stays
}

fs::path temp_base() {
    if (auto t = platform::env_value("TMPDIR"); t && t->front() == '/') return *t;
    return "/tmp";
}

}  // namespace

tl::expected<fs::path, std::string> private_temp_dir() {
    std::lock_guard lk(g_dir_m);
    if (g_dir) return *g_dir;
    std::string tmpl = (temp_base() / fmt::format("corvanta-{}-XXXXXX", ::getpid())).string();
    if (::mkdtemp(tmpl.data()) == nullptr) return tl::unexpected(std::string(std::strerror(errno)));
    g_dir = fs::path(tmpl);
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(remove_private_dir);
    }
    return *g_dir;
}

std::string local_input(std::string_view path) {
    std::error_code ec;
    fs::path p(path);
    fs::path abs = p.is_absolute() ? p : fs::absolute(p, ec);
    if (ec) abs = p;
    return "file:" + abs.string();
}

std::vector<std::string> inputs_as_local_files(std::vector<std::string> args) {
    bool lavfi = false;  // the options of the input being read name lavfi
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-f" && i + 1 < args.size()) {
            lavfi = args[i + 1] == "lavfi";
        } else if (args[i] == "-i" && i + 1 < args.size()) {
            std::string& input = args[i + 1];
            if (!lavfi && input != "-" && input.rfind("pipe:", 0) != 0) input = local_input(input);
            lavfi = false;
            ++i;
        }
    }
    return args;
}

std::string inputs_as_given(std::string text, const std::vector<std::string>& args) {
    const auto local = inputs_as_local_files(args);
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == local[i]) continue;
        for (auto at = text.find(local[i]); at != std::string::npos; at = text.find(local[i], at + args[i].size()))
            text.replace(at, local[i].size(), args[i]);
    }
    return text;
}

void remove_private_temp_dir_now() {
    std::lock_guard lk(g_dir_m);
    if (!g_dir) return;
    std::error_code ec;
    fs::remove_all(*g_dir, ec);
    g_dir.reset();
}

void remove_stale_temp_dirs() {
    std::error_code ec;
    for (fs::directory_iterator it(temp_base(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // corvanta-<pid>-XXXXXX
        if (name.rfind("corvanta-", 0) != 0) continue;
        const auto dash = name.find('-', 9);
        if (dash == std::string::npos || name.size() != dash + 7) continue;
        pid_t owner = 0;
        auto [p, perr] = std::from_chars(name.data() + 9, name.data() + dash, owner);
        if (perr != std::errc() || p != name.data() + dash || owner <= 0 || owner == ::getpid()) continue;
        // Only our own folders (never through a link), and only when the
        // owner is gone: a live process of that number may be using it.
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
        if (!platform::process_gone(owner)) continue;
        std::error_code rm;
        fs::remove_all(it->path(), rm);
    }
}

namespace {

fs::path next_temp_path(std::string_view stem, std::string_view suffix) {
    static std::atomic<std::uint64_t> counter{0};
    const std::uint64_t n = counter.fetch_add(1);
    std::string name = fmt::format("corvanta-{}-{}-{}{}", stem, ::getpid(), n, suffix);
    auto dir = private_temp_dir();
    // Without a private folder the path names a folder that does not exist, so
    // whoever writes it fails instead of writing into a shared place.
    fs::path folder = dir ? *dir : temp_base() / fmt::format("corvanta-{}-unavailable", ::getpid()) / "none";
    return folder / name;
}

}  // namespace

TempFile temp_path(std::string_view stem, std::string_view suffix) { return TempFile(next_temp_path(stem, suffix)); }

tl::expected<TempFile, std::string> write_temp_file(std::string_view stem, std::string_view suffix,
                                                    std::string_view contents) {
    auto failed = [](std::string_view why) {
        return tl::unexpected(std::string(kTempFileNotMadeText) + std::string(why));
    };
    auto fail = [&](int e) { return failed(std::strerror(e)); };
    if (auto dir = private_temp_dir(); !dir) return failed(dir.error());
    fs::path p = next_temp_path(stem, suffix);
    platform::UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return fail(errno);  // not ours: leave whatever is there alone
    TempFile g(p);
    if (auto w = platform::write_all(fd.get(), contents); !w) return failed(w.error());
    if (fd.close() != 0) return fail(errno);
    return g;
}

}  // namespace cvt::app::media
