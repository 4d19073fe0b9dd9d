#pragma once
// The updater: reads the release manifest, downloads the package, verifies
// its minisign signature against the built-in key, installs it beside the
// running program and restarts into it. Its requests go through the editor's
// one HTTP client (media/curl).

#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "platform/reserved_file.h"
#include "shell/update.h"

namespace cvt::app::shell {

class Updater {
public:
    // From the build-time endpoint and key (CORVANTA_UPDATE_URL and
    // CORVANTA_UPDATE_PUBKEY override them). Fails when the key is unusable.
    static tl::expected<Updater, std::string> from_config();
    Updater(std::string endpoint, PublicKey key) : endpoint_(std::move(endpoint)), key_(key) {}

    // The newer release for this platform, or nothing.
    tl::expected<std::optional<Release>, std::string> check() const;
    // Downloads the package into `package`, a file reserved beside `app_dir`
    // (never held whole in memory), once its signature's trusted comment
    // names the offered version, newer than this one; keeps it only when
    // the package verifies.
    tl::expected<void, std::string> download(const Release& release, const std::filesystem::path& app_dir,
                                             platform::ReservedFile& package) const;

private:
    std::string endpoint_;
    PublicKey key_;
};

// Removes what killed downloads and installs left beside `app_dir`.
void remove_install_leftovers(const std::filesystem::path& app_dir);

// Unpacks a verified package (a .tar.gz of the program's folder) into a new
// folder beside `app_dir` and switches the two; the old folder is removed.
// On any failure `app_dir` is left as it was.
tl::expected<void, std::string> install_package(const std::filesystem::path& package,
                                                const std::filesystem::path& app_dir);

// Replaces the process with the program in `app_dir`, given the arguments the
// running process was started with. Returns only with an error text.
std::string restart_into(const std::filesystem::path& app_dir);

}  // namespace cvt::app::shell
