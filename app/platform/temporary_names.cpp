#include "platform/temporary_names.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

namespace cvt::platform {

namespace {

constexpr std::string_view kMark = ".tmp-";
// The extensions our writers give; any other ending is not ours.
constexpr std::string_view kExtensions[] = {"", ".mp4", ".part"};

bool all_digits(std::string_view s) {
    if (s.empty() || s.size() > 10) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::filesystem::path temporary_name(const std::filesystem::path& target, unsigned n, std::string_view extension) {
    std::string name = target.string();
    name += kMark;
    name += std::to_string(::getpid());
    name += '-';
    name += std::to_string(n);
    name += extension;
    return name;
}

std::optional<pid_t> temporary_name_writer(std::string_view file_name) {
    for (std::string_view ext : kExtensions) {
        if (file_name.size() <= ext.size() || file_name.substr(file_name.size() - ext.size()) != ext) continue;
        const std::string_view rest = file_name.substr(0, file_name.size() - ext.size());
        const auto dash = rest.rfind('-');
        if (dash == std::string_view::npos || !all_digits(rest.substr(dash + 1))) continue;
        // The mark ends before the dash, with the process number between.
        const auto mark = rest.rfind(kMark, dash);
        if (mark == std::string_view::npos || mark == 0 || mark + kMark.size() >= dash) continue;
        const std::string_view digits = rest.substr(mark + kMark.size(), dash - mark - kMark.size());
        if (!all_digits(digits)) continue;
        pid_t pid = 0;
        auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
        if (err != std::errc() || end != digits.data() + digits.size() || pid <= 0) continue;
        return pid;
    }
    return std::nullopt;
}

bool process_gone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

void remove_dead_temporaries(const std::filesystem::path& folder) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto writer = temporary_name_writer(it->path().filename().string());
        if (!writer || *writer == ::getpid()) continue;
        // Only our own files and folders, never through a link.
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || st.st_uid != ::getuid()) continue;
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
        if (!process_gone(*writer)) continue;
        if (S_ISREG(st.st_mode)) {
            ::unlink(it->path().c_str());
        } else {
            std::error_code rm;
            std::filesystem::remove_all(it->path(), rm);  // links inside are removed, not followed
        }
    }
}

void remove_dead_temporaries_of(const std::filesystem::path& target) {
    const std::string prefix = target.filename().string() + std::string(kMark);
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        const auto writer = temporary_name_writer(name);
        if (!writer || *writer == ::getpid()) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) ||
            st.st_uid != ::getuid() || !process_gone(*writer))
            continue;
        // remove_all takes the links inside a folder away, never what they point to.
        std::error_code ignore;
        std::filesystem::remove_all(it->path(), ignore);
    }
}

}  // namespace cvt::platform
