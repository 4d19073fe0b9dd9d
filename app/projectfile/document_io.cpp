#include "projectfile/document_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "projectfile/project_file.h"

namespace cvt::app::projectfile {

namespace {

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// Removes the temporary file unless it has been renamed away.
class PartGuard {
public:
    explicit PartGuard(std::string path) : path_(std::move(path)) {}
    PartGuard(const PartGuard&) = delete;
    PartGuard& operator=(const PartGuard&) = delete;
    ~PartGuard() {
        if (armed_) ::unlink(path_.c_str());
    }
    void release() { armed_ = false; }

private:
    std::string path_;
    bool armed_ = true;
};

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now; a failed close may mean the data never reached the file.
    int close() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd);
    }

private:
    int fd_ = -1;
};

std::string folder_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

SaveSteps SaveSteps::system() {
    return SaveSteps{[](int fd) { return ::fsync(fd); },
                     [](const char* from, const char* to) { return ::rename(from, to); }};
}

tl::expected<void, std::string> save_document(const std::string& target, std::string_view bytes,
                                              const SaveSteps& steps) {
    auto part = cvt::projectfile::part_path(target);
    // An empty target or one that names a folder has no file name to put a
    // temporary file beside; creating ".cvtclip.part" in the working folder
    // would leave a stray file behind.
    if (!part) return tl::unexpected(os_error(target.empty() ? ENOENT : EISDIR));

    Fd fd(::open(part->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return tl::unexpected(os_error(errno));
    PartGuard guard(*part);

    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd.get(), p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(os_error(errno));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The rename must never publish a name whose data may still be only in
    // memory: after a power cut the target would be empty or torn.
    if (steps.fsync(fd.get()) != 0) return tl::unexpected(os_error(errno));
    if (fd.close() != 0) return tl::unexpected(os_error(errno));
    if (steps.rename(part->c_str(), target.c_str()) != 0) return tl::unexpected(os_error(errno));
    guard.release();

    // Makes the rename itself durable. Some file systems cannot sync a
    // folder (EINVAL); the document is complete under its name either way.
    Fd dir(::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0 && steps.fsync(dir.get()) != 0 && errno != EINVAL) return tl::unexpected(os_error(errno));
    return {};
}

namespace {

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    auto u = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    while (i < n) {
        unsigned char c = u(i);
        if (c < 0x80) { ++i; continue; }
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; if (c == 0xE0) lo = 0xA0; if (c == 0xED) hi = 0x9F; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; if (c == 0xF0) lo = 0x90; if (c == 0xF4) hi = 0x8F; }
        else return false;
        if (n - i < len) return false;
        if (u(i + 1) < lo || u(i + 1) > hi) return false;
        for (std::size_t k = 2; k < len; ++k) {
            if ((u(i + k) & 0xC0) != 0x80) return false;
        }
        i += len;
    }
    return true;
}

}  // namespace

tl::expected<std::string, std::string> read_document_text(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return tl::unexpected(os_error(errno));
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(os_error(errno));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    if (!valid_utf8(text)) return tl::unexpected(std::string("stream did not contain valid UTF-8"));
    return text;
}

std::vector<std::string> missing_files(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) {
        struct stat st {};
        if (p.empty() || ::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) out.push_back(p);
    }
    return out;
}

}  // namespace cvt::app::projectfile
