#include "platform/reserved_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "io/unique_fd.h"
#include "platform/temporary_names.h"

namespace cvt::platform {

using io::UniqueFd;

namespace {

// "<name>: <system error>", with errno left set for a caller that words the
// failure its own way.
std::string failure(const std::filesystem::path& p, int e) {
    std::string text = p.string() + ": " + std::strerror(e);
    errno = e;
    return text;
}

// The name still holds the empty file we claimed it with: nobody has put
// anything of theirs there since.
bool still_our_claim(const std::filesystem::path& name, const struct stat& claim) {
    struct stat now {};
    return ::lstat(name.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == claim.st_dev &&
           now.st_ino == claim.st_ino && now.st_size == 0;
}

tl::expected<void, int> place_onto_claim(const std::filesystem::path& from, const std::filesystem::path& to) {
    UniqueFd claim(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!claim) return tl::unexpected(errno);
    struct stat mine {};
    if (::fstat(claim.get(), &mine) != 0) {
        const int e = errno;
        ::unlink(to.c_str());  // made a moment ago by the exclusive open: ours
        return tl::unexpected(e);
    }
    // Closed before the rename: a network share may refuse to rename over
    // a file that is still open.
    claim.reset();
    // The rename replaces whatever is at the name, so it goes ahead only
    // while that is still our claim; a file someone put there meanwhile is
    // theirs, and the name counts as taken.
    if (!still_our_claim(to, mine)) return tl::unexpected(EEXIST);
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int e = errno;
        if (still_our_claim(to, mine)) ::unlink(to.c_str());
        return tl::unexpected(e);
    }
    return {};
}

}  // namespace

DurableSteps DurableSteps::system() {
    return DurableSteps{[](int fd) { return ::fsync(fd); },
                        [](const char* from, const char* to) { return ::rename(from, to); }};
}

tl::expected<void, std::string> ReservedFile::reserve(const NameFn& name, mode_t mode) {
    remove();
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path p = name(attempt);
        UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd && errno == EEXIST) continue;
        if (!fd) return tl::unexpected(failure(p, errno));
        // Taken by a sweep before the lock was: that sweep removes it.
        if (!lock_as_writer(fd.get(), p)) continue;
        (void)::fchmod(fd.get(), mode);
        path_ = std::move(p);
        lock_ = std::move(fd);
        return {};
    }
    return tl::unexpected(failure(name(0), EEXIST));
}

void ReservedFile::adopt(std::filesystem::path path) {
    remove();
    path_ = std::move(path);
}

void ReservedFile::remove() {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
    lock_.reset();
}

tl::expected<void, int> ReservedFile::commit(const std::filesystem::path& target, const DurableSteps& steps) {
    // The rename must never publish a name whose data may still be only in
    // memory: after a power cut the target would be empty or torn.
    {
        UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd || steps.fsync(fd.get()) != 0) return tl::unexpected(errno);
    }
    if (steps.rename(path_.c_str(), target.c_str()) != 0) return tl::unexpected(errno);
    path_.clear();
    lock_.reset();
    // Makes the rename itself durable. Some file systems cannot sync a
    // folder (EINVAL); the file is complete under its name either way.
    const auto folder = target.parent_path();
    UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir && steps.fsync(dir.get()) != 0 && errno != EINVAL) return tl::unexpected(errno);
    return {};
}

tl::expected<void, std::string> ReservedFile::replace(const std::filesystem::path& target) {
    if (auto r = commit(target); !r) return tl::unexpected(std::string(std::strerror(r.error())));
    return {};
}

// The one moved from is left with nothing to remove.
ReservedFolder::ReservedFolder(ReservedFolder&& o) noexcept
    : path_(std::exchange(o.path_, {})), lock_(std::move(o.lock_)) {}

ReservedFolder& ReservedFolder::operator=(ReservedFolder&& o) noexcept {
    if (this != &o) {
        remove();
        path_ = std::exchange(o.path_, {});
        lock_ = std::move(o.lock_);
    }
    return *this;
}

tl::expected<void, std::string> ReservedFolder::reserve(const ReservedFile::NameFn& name, mode_t mode) {
    remove();
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path p = name(attempt);
        if (::mkdir(p.c_str(), mode) != 0) {
            if (errno == EEXIST) continue;
            return tl::unexpected(failure(p, errno));
        }
        UniqueFd fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd && errno != ENOENT) {
            const int e = errno;
            ::rmdir(p.c_str());
            return tl::unexpected(failure(p, e));
        }
        // Taken by a sweep before the lock was: that sweep removes it.
        if (!fd || !lock_as_writer(fd.get(), p)) continue;
        path_ = std::move(p);
        lock_ = std::move(fd);
        return {};
    }
    return tl::unexpected(failure(name(0), EEXIST));
}

void ReservedFolder::remove() {
    if (!path_.empty()) {
        std::error_code ignore;
        std::filesystem::remove_all(path_, ignore);
    }
    release();
}

void ReservedFolder::release() {
    path_.clear();
    lock_.reset();
}

std::string SafeWriteError::message() const {
    return step == Step::reserve && !reserve_text.empty() ? reserve_text : std::string(std::strerror(code));
}

tl::expected<void, SafeWriteError> write_file_safely(const std::filesystem::path& target, std::string_view bytes,
                                                     const PartName& part, const DurableSteps& steps) {
    using Step = SafeWriteError::Step;
    auto fail = [](Step step, int code) { return tl::unexpected(SafeWriteError{step, code, {}}); };
    // The temporary name is taken exclusively and never through a symlink
    // (reserve opens O_CREAT|O_EXCL|O_NOFOLLOW): whatever already stands at a
    // name, planted or left by another save, is skipped, never written through.
    ReservedFile file;
    if (auto r = file.reserve(part.name, part.mode); !r)
        return tl::unexpected(SafeWriteError{Step::reserve, errno, r.error()});
    UniqueFd fd(::open(file.path().c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return fail(Step::write, errno);
    // A replaced file keeps its permissions: a private document stays private.
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(fd.get(), old.st_mode & 07777) != 0)
        return fail(Step::write, errno);
    for (std::string_view left = bytes; !left.empty();) {
        const ssize_t n = ::write(fd.get(), left.data(), left.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(Step::write, errno);
        left.remove_prefix(static_cast<std::size_t>(n));
    }
    if (fd.close() != 0) return fail(Step::write, errno);
    if (auto r = file.commit(target, steps); !r) return fail(Step::commit, r.error());
    return {};
}

tl::expected<void, int> place_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Each way either places the file or leaves both names as they were; a
    // drive that does not offer one answers EINVAL, EPERM, EOPNOTSUPP or the
    // like, and the next is tried. Only a name already taken ends it at once.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno == EEXIST) return tl::unexpected(EEXIST);
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return {};
    }
    if (errno == EEXIST) return tl::unexpected(EEXIST);
    return place_onto_claim(from, to);
}

tl::expected<std::filesystem::path, int> link_destination(const std::filesystem::path& target) {
    // As many links as the kernel follows in one path.
    constexpr int kMaxLinks = 40;
    std::filesystem::path at = target;
    std::string text(PATH_MAX, '\0');
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        const ssize_t n = ::readlink(at.c_str(), text.data(), text.size());
        if (n < 0) {
            // ELOOP here is a loop among the folders on the way.
            if (errno == ELOOP) return tl::unexpected(ELOOP);
            return at;  // no link (EINVAL), nothing there, or the write's own trouble
        }
        if (static_cast<std::size_t>(n) >= text.size()) return tl::unexpected(ENAMETOOLONG);
        const std::filesystem::path next(text.substr(0, static_cast<std::size_t>(n)));
        // A relative link is read from its own folder; joined without
        // normalising, "folder-link/../x" still means what the kernel means.
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return tl::unexpected(ELOOP);
}

void flush_file_to_disk(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd) (void)::fdatasync(fd.get());
}

}  // namespace cvt::platform
