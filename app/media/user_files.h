#pragma once
// Files the user names, checked before anything reads them. A name that is
// not a regular file (a FIFO, a device, a folder) would leave a reader, and
// every call queued behind it, waiting for ever or reading without end; a
// NUL byte would make the system act on a shorter name than the one given.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "io/unique_fd.h"
#include "json/value.h"

namespace cvt::app::media {

// A path the user named that is not there; the path follows.
inline constexpr std::string_view kMissingFileText = "El archivo no existe: ";

inline constexpr std::string_view kNulInPathText = "La ruta contiene un carácter nulo.";

// "No es un archivo normal: {path}"
std::string not_regular_text(std::string_view path);

// Whether a path argument of a call (a key naming a path, a destination or
// image_sources, at any depth) holds a NUL byte.
bool nul_in_path_argument(const json::Value& args);

// A path that names something other than a regular file: opened without
// blocking and examined on the descriptor. Nothing there (or nothing that
// can be opened) passes: each command words a missing file its own way.
std::optional<std::string> refuse_special_file(const std::string& path);

// The input files a command is about to read, refused as above before its
// body runs; none when the call is fine.
std::optional<std::string> refuse_special_inputs(std::string_view command, const json::Value& args);

// A user's regular file opened for reading (blocking reads from here on),
// with its size. The error is the system's error number; a folder is
// EISDIR, anything else that is not a regular file ENODEV.
struct OpenedFile {
    io::UniqueFd fd;
    std::uint64_t size = 0;
};
tl::expected<OpenedFile, int> open_regular(const std::string& path);

// What a project is made of: a file the editor writes must never take the
// place of one of these, whatever path (a link, "x/../") leads to it.
struct ProjectMedia {
    std::string source;
    std::vector<std::string> images;
    std::string music;
};

// Where a command is about to write (an export, a saved project, a
// thumbnail): refused when it is not a regular file (the rename would put a
// file in the place of a FIFO, a socket, a device or a folder) or when it is
// the project's own video, one of its images or its music. A name with
// nothing there passes.
std::optional<std::string> refuse_output_target(const std::string& target, const ProjectMedia& media);

// The file a write aimed at `chosen` puts its bytes in: at the end of the
// chain of links at chosen's name (platform::link_destination), so that a
// link stays a link and the file it names is written, or made where it
// points when it is not there yet. Refused as refuse_output_target refuses
// (the project's own files are found through the links too), and when the
// chain never ends.
tl::expected<std::filesystem::path, std::string> output_file(const std::string& chosen, const ProjectMedia& media);

// "la carpeta «{folder}» no existe" when the folder `file` would go in is not
// there (or is no folder); none when it is.
std::optional<std::string> missing_folder_reason(const std::filesystem::path& file);

}  // namespace cvt::app::media
