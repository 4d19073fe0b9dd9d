#include "platform/temporary_names.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <string>

#include "io/unique_fd.h"
#include "platform/random.h"

namespace cvt::platform {

namespace {

constexpr std::string_view kMark = ".tmp-";
constexpr std::size_t kTokenDigits = 12;
// The extensions our writers give; any other ending is not ours.
constexpr std::string_view kExtensions[] = {"", ".mp4", ".part"};

bool all_digits(std::string_view s) {
    if (s.empty() || s.size() > 10) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_token(std::string_view s) {
    if (s.size() != kTokenDigits) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Drawn once: every name of one process carries the same token, so a name
// can be formed again to find or clean up what it holds.
const std::string& process_token() {
    static const std::string token = random_hex(kTokenDigits / 2);
    return token;
}

// The highest process number the kernel hands out; a "writer" above it is a
// date or a count in a name of the user's, never one of ours.
pid_t highest_pid() {
    static const pid_t highest = [] {
        long value = 0;
        std::ifstream in("/proc/sys/kernel/pid_max");
        // The kernel's own ceiling when the setting cannot be read.
        if (!(in >> value) || value <= 0 || value > (1L << 22)) return pid_t{1 << 22};
        return static_cast<pid_t>(value);
    }();
    return highest;
}

// A name's writer, and where its target's name ends (the mark's place).
struct Writer {
    pid_t pid = 0;
    std::size_t target_size = 0;
};

// "<target>.tmp-<pid>-<n>" (ending included in rest): the writer, if any.
std::optional<Writer> writer_before(std::string_view rest) {
    const auto dash = rest.rfind('-');
    if (dash == std::string_view::npos || !all_digits(rest.substr(dash + 1))) return std::nullopt;
    // The mark ends before the dash, with the process number between.
    const auto mark = rest.rfind(kMark, dash);
    if (mark == std::string_view::npos || mark == 0 || mark + kMark.size() >= dash) return std::nullopt;
    const std::string_view digits = rest.substr(mark + kMark.size(), dash - mark - kMark.size());
    if (!all_digits(digits)) return std::nullopt;
    pid_t pid = 0;
    auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (err != std::errc() || end != digits.data() + digits.size() || pid <= 0 || pid > highest_pid())
        return std::nullopt;
    return Writer{pid, mark};
}

std::optional<Writer> read_writer(std::string_view file_name, bool with_token) {
    for (std::string_view ext : kExtensions) {
        if (file_name.size() <= ext.size() || file_name.substr(file_name.size() - ext.size()) != ext) continue;
        std::string_view rest = file_name.substr(0, file_name.size() - ext.size());
        if (with_token) {
            if (rest.size() <= kTokenDigits + 1 || !is_token(rest.substr(rest.size() - kTokenDigits)) ||
                rest[rest.size() - kTokenDigits - 1] != '-')
                continue;
            rest.remove_suffix(kTokenDigits + 1);
        }
        if (auto writer = writer_before(rest)) return writer;
    }
    return std::nullopt;
}

std::optional<pid_t> writer_of(std::string_view file_name, bool with_token) {
    if (auto writer = read_writer(file_name, with_token)) return writer->pid;
    return std::nullopt;
}

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A file or folder of this user at path, never a link nor what it points to.
bool ours_to_remove(const std::filesystem::path& path, struct stat& st) {
    return ::lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) && st.st_uid == ::getuid();
}

void remove_tree(const std::filesystem::path& path) {
    // remove_all takes the links inside a folder away, never what they point to.
    std::error_code ignore;
    std::filesystem::remove_all(path, ignore);
}

// A leftover of ours whose writer's lock nobody holds. The sweep holds the
// lock itself while it removes, so a writer that made the name a moment ago
// and locks it only now finds its name taken and moves to another.
void remove_if_unlocked(const std::filesystem::path& path) {
    struct stat st {};
    if (!ours_to_remove(path, st)) return;
    io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat held {};
    if (!fd || ::fstat(fd.get(), &held) != 0 || !same_inode(st, held)) return;
    // Held: its writer is at work. No lock to be had at all: cannot tell, left.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
    remove_tree(path);
}

// An earlier version's leftover, known only by its writer's number.
void remove_if_dead(const std::filesystem::path& path, pid_t writer) {
    struct stat st {};
    if (writer == ::getpid() || !ours_to_remove(path, st) || !process_gone(writer)) return;
    remove_tree(path);
}

// What a sweep does with one entry of a folder: nothing for a name not of
// the shapes taken.
void sweep(const std::filesystem::path& path, const std::string& name, Shapes shapes) {
    if (const auto writer = temporary_name_writer(name)) {
        // This process's own are at work or already gone.
        if (*writer != ::getpid()) remove_if_unlocked(path);
        return;
    }
    if (shapes != Shapes::with_earlier) return;
    if (const auto writer = earlier_temporary_name_writer(name)) remove_if_dead(path, *writer);
}

}  // namespace

std::filesystem::path temporary_name(const std::filesystem::path& target, unsigned n, std::string_view extension) {
    std::string name = target.string();
    name += kMark;
    name += std::to_string(::getpid());
    name += '-';
    name += std::to_string(n);
    name += '-';
    name += process_token();
    name += extension;
    return name;
}

std::optional<pid_t> temporary_name_writer(std::string_view file_name) { return writer_of(file_name, true); }

std::optional<pid_t> earlier_temporary_name_writer(std::string_view file_name) { return writer_of(file_name, false); }

bool process_gone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

bool lock_as_writer(int fd, const std::filesystem::path& path) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
    struct stat at {
    }, held{};
    return ::lstat(path.c_str(), &at) == 0 && ::fstat(fd, &held) == 0 && same_inode(at, held);
}

void remove_dead_temporaries(const std::filesystem::path& folder, Shapes shapes) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        sweep(it->path(), it->path().filename().string(), shapes);
}

void remove_dead_temporaries_where(const std::filesystem::path& folder,
                                   const std::function<bool(std::string_view target)>& is_target) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const auto writer = read_writer(name, true);
        // This process's own are at work or already gone.
        if (!writer || writer->pid == ::getpid() || !is_target(std::string_view(name).substr(0, writer->target_size)))
            continue;
        remove_if_unlocked(it->path());
    }
}

void remove_dead_temporaries_of(const std::filesystem::path& target, Shapes shapes) {
    const std::string prefix = target.filename().string() + std::string(kMark);
    if (prefix.size() == kMark.size()) return;  // no file name: nothing is a temporary of it
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        // The mark must be the one right after the target's name: "a.tmp-1"
        // has temporaries of its own that are no temporaries of "a".
        const std::string_view after(std::string_view(name).substr(prefix.size()));
        if (after.find(kMark) != std::string_view::npos) continue;
        sweep(it->path(), name, shapes);
    }
}

}  // namespace cvt::platform
