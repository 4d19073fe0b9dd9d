#pragma once
// The updater: reads the release manifest, downloads the package, verifies
// its minisign signature against the built-in key, installs it beside the
// running program and restarts into it.

#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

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
    // The whole package, in memory, once its signature verifies.
    tl::expected<std::string, std::string> download(const Release& release) const;

private:
    std::string endpoint_;
    PublicKey key_;
};

// Unpacks a verified package (a .tar.gz of the program's folder) into a new
// folder beside `app_dir` and switches the two; the old folder is removed.
// On any failure `app_dir` is left as it was.
tl::expected<void, std::string> install_package(const std::string& package, const std::filesystem::path& app_dir);

// Replaces the process with the program in `app_dir`, given the arguments the
// running process was started with. Returns only with an error text.
std::string restart_into(const std::filesystem::path& app_dir);

// An HTTP GET through libcurl with a connect timeout and a low-speed limit
// (a stalled server ends the transfer instead of hanging the caller).
struct HttpAnswer {
    long status = 0;
    std::string body;
};
tl::expected<HttpAnswer, std::string> http_get(const std::string& url, std::size_t max_bytes);

}  // namespace cvt::app::shell
