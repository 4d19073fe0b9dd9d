#pragma once
// Finding a connector's program on this machine and asking it its version.
// Nothing here fails: what cannot be read is skipped.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/bounded.h"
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

// How long a version probe may take: a tool waiting for a sign-in counts as
// not answering.
inline constexpr Bound kVersionBound = std::chrono::seconds(5);

// The first line of "PROGRAM --version" when it ends with code 0 within the
// bound and prints something on standard output.
std::optional<std::string> ask_program_version(const std::filesystem::path& program, Bound bound = kVersionBound);

// Every connector located and probed, the probes all at once; rows in table
// order.
std::vector<cvt::assistant::ConnectorInfo> list_connectors(Bound version_bound = kVersionBound);

}  // namespace cvt::app::assistant
