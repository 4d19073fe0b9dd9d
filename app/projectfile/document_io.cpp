#include "projectfile/document_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/process.h"
#include "projectfile/project_file.h"
#include "text/utf8.h"

namespace cvt::app::projectfile {

namespace {

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

}  // namespace

tl::expected<void, std::string> save_document(const std::string& target, std::string_view bytes,
                                              const SaveSteps& steps) {
    auto part = cvt::projectfile::part_path(target);
    // An empty target or one that names a folder has no file name to put a
    // temporary file beside; creating ".cvtclip.part" in the working folder
    // would leave a stray file behind.
    if (!part) return tl::unexpected(os_error(target.empty() ? ENOENT : EISDIR));
    // The temporary name is fixed: a leftover of a save that died is taken over.
    const platform::PartName name{[&](unsigned) { return std::filesystem::path(*part); }, true, 0666};
    if (auto r = platform::write_file_safely(target, bytes, name, steps); !r) return tl::unexpected(os_error(r.error().code));
    return {};
}

tl::expected<std::string, std::string> read_document_text(const std::string& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return tl::unexpected(os_error(errno));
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
    if (!text::is_valid_utf8(text)) return tl::unexpected(std::string("stream did not contain valid UTF-8"));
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
