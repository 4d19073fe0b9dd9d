#pragma once
// Finding a connector's program on this machine and asking it its version.
// Nothing here fails: what cannot be read is skipped.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/connectors.h"

namespace cvt::app::assistant {

struct FoundProgram {
    std::filesystem::path path;
    bool exact = false;  // named like one of the executables, not a platform build
    bool operator==(const FoundProgram&) const = default;
};

// One folder: an executable's name first as a file, then the listing
// (names compared without ASCII case), else the first platform build
// ("claude-linux-x86_64", "codex-x86_64-pc-windows-msvc.exe").
std::optional<FoundProgram> find_program_in_folder(const std::filesystem::path& folder,
                                                   std::span<const std::string_view> executables);

// The direct subfolders of `packages` named winget_id + "_" + anything.
std::vector<std::filesystem::path> package_folders(const std::filesystem::path& packages, std::string_view winget_id);

// Where per-user packages of the installable tools live:
// $XDG_DATA_HOME/WinGet/Packages, else ~/.local/share/WinGet/Packages.
std::optional<std::filesystem::path> winget_packages_folder();

// The folders of PATH first, then the connector's package folders; the
// first exact hit wins, else the first platform build.
std::optional<std::filesystem::path> locate_connector_program(const cvt::assistant::Connector& c);

// The first line of "PROGRAM --version" when it ends with code 0 and prints
// something on standard output.
std::optional<std::string> ask_program_version(const std::filesystem::path& program);

}  // namespace cvt::app::assistant
