#include "projectfile/document_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "media/user_files.h"
#include "platform/process.h"
#include "platform/read_some.h"
#include "platform/temporary_names.h"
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
    // A name of its own for each save: two saves of one project (two windows,
    // two processes) never share a temporary file, a planted file is never
    // written through (the name is created exclusively), and the writer's
    // process number lets a later save remove what a killed one left.
    const std::filesystem::path path(target);
    platform::remove_dead_temporaries_of(path);
    const platform::PartName name{[&](unsigned n) { return platform::temporary_name(path, n, ".part"); }, 0644};
    if (auto r = platform::write_file_safely(target, bytes, name, steps); !r)
        return tl::unexpected(os_error(r.error().code));
    return {};
}

tl::expected<std::string, std::string> read_document_text(const std::string& path) {
    auto opened = media::open_regular(path);
    if (!opened) return tl::unexpected(os_error(opened.error()));
    return read_document_text(std::move(opened->fd), std::numeric_limits<std::uint64_t>::max());
}

tl::expected<std::string, std::string> read_document_text(io::UniqueFd fd, std::uint64_t max_bytes) {
    std::string text;
    // Grown by doubling, the text would pass through copies of up to twice
    // its size.
    if (struct stat st{};
        ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= max_bytes)
        text.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = platform::read_some(fd.get(), buf, sizeof buf);
        if (n < 0) return tl::unexpected(os_error(errno));
        if (n == 0) break;
        if (text.size() + static_cast<std::size_t>(n) > max_bytes) return tl::unexpected(os_error(EFBIG));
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
