/*
 * Checks paths that come with a command, both the files it reads and the place it writes to, and
 * answers with a sentence in Spanish or an errno value instead of throwing one of its own. On the
 * reading side, a JSON call is first searched for NUL bytes, then a table picks out its input
 * paths, and each is opened briefly to see what kind of file it is. On the writing side, the link
 * chain is resolved first, then the target is compared with the project's media by file identity.
 * No state is kept between calls, so a verdict holds only for the moment it was made.
 */
#include "media/user_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "platform/reserved_file.h"
#include "text/ascii.h"

namespace cvt::app::media {

namespace {

// Matches "path" anywhere in the key, ignoring ASCII case, so "sourcePath" and "source_path" both
// count; the two other names must match whole.
bool names_a_path(std::string_view key) {
    const std::string k = text::ascii_lower(key);
    return k.find("path") != std::string::npos || k == "destination" || k == "image_sources";
}

// Objects give false even when a string inside them holds a NUL: nul_in_path_argument walks into
// those itself and judges them by their own keys.
bool holds_nul(const json::Value& v) {
    if (v.is_string()) return v.as_string().find('\0') != std::string::npos;
    if (v.is_array()) {
        for (const auto& item : v.items())
            if (holds_nul(item)) return true;
    }
    return false;
}

// Which arguments of which commands name files the command reads.
struct Inputs {
    std::string_view command;
    std::string_view outer;  // an enclosing object's key, or empty
    std::string_view key;    // a string or an array of strings
    // When not empty, `key` holds an object (or null) whose `inner` is the path.
    std::string_view inner = {};
};
// A command may have several rows, one per input. One without a row still gets the NUL check, but
// its files are not examined before it runs.
constexpr Inputs kInputs[] = {
    {"probe_clip", "", "path"},
    {"mp4_revisar", "", "path"},
    {"mp4_rehacer", "", "path"},
    {"waveform_peaks", "", "path"},
    {"open_project", "", "path"},
    {"hud_en_tramo", "", "path"},
    {"momentos_por_sonido", "", "path"},
    {"propose_webcam", "", "sourcePath"},
    {"transcribe_clip", "", "sourcePath"},
    {"pavilo_precheck", "", "path"},
    {"pavilo_send_clip", "", "path"},
    {"send_to_pavilo", "", "path"},
    {"export_clip", "request", "source_path"},
    {"export_project", "request", "source_path"},
    {"export_project", "request", "image_sources"},
    {"export_project", "request", "music", "path"},
};

// A name such as "http://host/a.mp3": a web address, which no file reader
// of ours opens. A missing music file is left out silently, so an address
// would be dropped without a word instead of refused.
bool is_address(std::string_view path) {
    const auto colon = path.find("://");
    if (colon == std::string_view::npos || colon == 0) return false;
    for (char c : path.substr(0, colon)) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// The same file however it is named: one device and inode when both are
// there (a link or a second hard link to it included), else the same path
// once links in the folders above and "." and ".." are resolved.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    const bool has_a = ::stat(a.c_str(), &sa) == 0;
    const bool has_b = ::stat(b.c_str(), &sb) == 0;
    if (has_a && has_b) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // Only one of them exists, so they cannot be the same file.
    if (has_a != has_b) return false;
    // Neither could be examined, so names are all there is to compare: weakly_canonical accepts
    // missing tails, making "/v/x/../a.mp4" equal "/v/a.mp4" when /v holds no links.
    std::error_code ea, eb;
    const auto ca = std::filesystem::weakly_canonical(a, ea);
    const auto cb = std::filesystem::weakly_canonical(b, eb);
    if (ea || eb)
        return std::filesystem::absolute(a, ea).lexically_normal() ==
               std::filesystem::absolute(b, eb).lexically_normal();
    return ca == cb;
}

std::string own_media_text(const std::string& target, std::string_view what) {
    return fmt::format("No se puede guardar en «{}»: es {} y se perdería. Elige otro nombre.", target, what);
}

}  // namespace

// stat follows links, so a link is judged by what it leads to. A failed stat passes this first
// test, and the media comparisons still run.
std::optional<std::string> refuse_output_target(const std::string& target, const ProjectMedia& media) {
    if (struct stat st{}; ::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return not_regular_text(target);
    if (!media.source.empty() && same_file(target, media.source))
        return own_media_text(target, "el vídeo que estás editando");
    for (const auto& image : media.images)
        if (!image.empty() && same_file(target, image)) return own_media_text(target, "una imagen del proyecto");
    if (!media.music.empty() && same_file(target, media.music)) return own_media_text(target, "la música del proyecto");
    return std::nullopt;
}

tl::expected<std::filesystem::path, std::string> output_file(const std::string& chosen, const ProjectMedia& media) {
    // Must be asked separately: stat fails on a circular chain, which refuse_output_target would
    // take for a name with nothing there.
    auto file = platform::link_destination(chosen);
    if (!file)
        return tl::unexpected(fmt::format(
            "No se puede escribir en «{}»: es un enlace que da vueltas sin llegar a ningún archivo. Elige otro nombre.",
            chosen));
    // Checking the chosen name instead of the resolved one keeps the user's own wording in the
    // message; the system follows the links for the comparison.
    if (auto refusal = refuse_output_target(chosen, media)) return tl::unexpected(std::move(*refusal));
    return std::move(*file);
}

std::optional<std::string> missing_folder_reason(const std::filesystem::path& file) {
    // A bare name such as "a.mp4" has no parent and goes into the working folder.
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    std::error_code ec;
    const auto st = std::filesystem::status(folder, ec);
    // A folder we may not look into is the write's to report.
    if (std::filesystem::is_directory(st) || st.type() == std::filesystem::file_type::none) return std::nullopt;
    return fmt::format("la carpeta «{}» no existe", folder.string());
}

std::string not_regular_text(std::string_view path) { return "No es un archivo normal: " + std::string(path); }

bool nul_in_path_argument(const json::Value& args) {
    if (args.is_array()) {
        for (const auto& item : args.items())
            if (nul_in_path_argument(item)) return true;
        return false;
    }
    if (!args.is_object()) return false;
    for (const auto& [key, value] : args.members()) {
        // The key decides for a string or nested arrays of strings directly under it; the next
        // test descends whatever the key is called, so {"request": {"music": {"path": …}}} is
        // reached.
        if (names_a_path(key) && holds_nul(value)) return true;
        if ((value.is_object() || value.is_array()) && nul_in_path_argument(value)) return true;
    }
    return false;
}

tl::expected<OpenedFile, int> open_regular(const std::string& path) {
    // c_str() would end at the NUL for open, which would then act on the shorter name.
    if (path.find('\0') != std::string::npos) return tl::unexpected(EINVAL);
    // Without blocking: opening a FIFO for reading would wait for a writer.
    io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return tl::unexpected(errno);
    struct stat st {};
    // Asks the descriptor, not the path, so the type and size belong to the very file that will be
    // read, even if the name is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0) return tl::unexpected(errno);
    if (!S_ISREG(st.st_mode)) return tl::unexpected(S_ISDIR(st.st_mode) ? EISDIR : ENODEV);
    // O_NONBLOCK was only for the open; the other status flags are kept as they were.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return tl::unexpected(errno);
    return OpenedFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

std::optional<std::string> refuse_special_file(const std::string& path) {
    if (path.find('\0') != std::string::npos) return std::string(kNulInPathText);
    auto opened = open_regular(path);
    // Other errors, such as ENOENT or EACCES, pass and are left to the command.
    if (!opened && (opened.error() == ENODEV || opened.error() == EISDIR)) return not_regular_text(path);
    return std::nullopt;
}

std::optional<std::string> refuse_special_inputs(std::string_view command, const json::Value& args) {
    if (nul_in_path_argument(args)) return std::string(kNulInPathText);
    for (const auto& in : kInputs) {
        // No early exit after a match: export_project has three rows and each must be checked.
        if (in.command != command) continue;
        const json::Value* holder = in.outer.empty() ? &args : args.find(in.outer);
        const json::Value* v = holder && holder->is_object() ? holder->find(in.key) : nullptr;
        if (v && !in.inner.empty()) {
            // A null or absent music object gives no path here and is skipped below.
            v = v->is_object() ? v->find(in.inner) : nullptr;
            if (v && v->is_string() && is_address(v->as_string())) return not_regular_text(v->as_string());
        }
        if (!v) continue;
        // Values of other types are passed over, as are non-string items in an array; judging
        // argument types is not done here.
        if (v->is_string()) {
            if (auto refusal = refuse_special_file(v->as_string())) return refusal;
        } else if (v->is_array()) {
            for (const auto& item : v->items())
                if (item.is_string())
                    if (auto refusal = refuse_special_file(item.as_string())) return refusal;
        }
    }
    return std::nullopt;
}

}  // namespace cvt::app::media
