#pragma once
// The project document on disk: a save that never leaves a half-written
// document under the user's name, the read of a document's text, and the
// test for the media a document names.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "io/unique_fd.h"
#include "platform/reserved_file.h"

namespace cvt::app::projectfile {

// The system calls a save makes after the temporary file is written; a test
// makes one of them fail as a crash or a full disk would.
using SaveSteps = platform::DurableSteps;

// Writes `bytes` to the temporary file beside `target` (projectfile::part_path),
// forces it to the disk, renames it over `target` and forces the folder.
// On failure answers the system's description of it; the target is then
// untouched and the temporary file is gone (unless the process itself died).
tl::expected<void, std::string> save_document(const std::string& target, std::string_view bytes,
                                              const SaveSteps& steps = SaveSteps::system());

// The whole file as UTF-8 text, or the system's description of why not.
// Something that is not a regular file is not read (ENODEV; a folder EISDIR).
tl::expected<std::string, std::string> read_document_text(const std::string& path);
// The rest of an opened file as UTF-8 text; a file that holds more than
// max_bytes (it may have grown since it was measured) is refused (EFBIG).
tl::expected<std::string, std::string> read_document_text(io::UniqueFd fd, std::uint64_t max_bytes);

// The paths among `paths` that do not name an existing file (nothing there,
// a folder, or a place that cannot be examined), in order, repeats kept.
std::vector<std::string> missing_files(const std::vector<std::string>& paths);

}  // namespace cvt::app::projectfile
