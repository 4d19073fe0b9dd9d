#include "shell/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "config.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/reserved_file.h"

namespace cvt::app::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxManifestBytes = 1u << 20;
constexpr std::size_t kMaxPackageBytes = 1024u << 20;
constexpr long kConnectTimeoutS = 15;
constexpr long kLowSpeedBytes = 1;
constexpr long kLowSpeedTimeS = 30;
constexpr std::string_view kProgramName = "corvanta-clip";

constexpr const char* kNoCurlText = "curl no está disponible";
constexpr const char* kAnswerTooBigText = "la respuesta es demasiado grande";
constexpr const char* kBadPublicKeyText = "La clave pública del actualizador no es válida.";
constexpr const char* kCheckFailedText = "No se pudo consultar si hay una versión nueva: ";
constexpr std::string_view kCheckStatusText = "El servidor de actualizaciones respondió con el estado {}.";
constexpr const char* kBadReleaseText = "La información de la versión nueva no es válida: ";
constexpr const char* kDownloadFailedText = "No se pudo descargar la actualización: ";
constexpr std::string_view kDownloadStatusText =
    "No se pudo descargar la actualización: el servidor respondió con el estado {}.";
constexpr const char* kOtherKeyText = "La actualización no está firmada con la clave de este programa; no se instala.";
constexpr const char* kUnreadableSignatureText = "La firma de la actualización no se puede leer; no se instala.";
constexpr const char* kSignatureMismatchText =
    "La firma de la actualización no coincide con el paquete; no se instala.";
constexpr const char* kInstallFailedText = "No se pudo instalar la actualización: ";
constexpr const char* kUnknownAppDirText = "carpeta de la aplicación desconocida";
constexpr const char* kPackageNotWrittenText = "no se pudo escribir el paquete";
constexpr const char* kPackageNotUnpackedText = "el paquete no se pudo descomprimir";
constexpr const char* kPackageWithoutProgramText = "el paquete no trae el programa";
constexpr const char* kRestartFailedText = "No se pudo reiniciar la aplicación: ";

using platform::env_or;

struct Sink {
    std::string body;
    std::size_t max = 0;
    bool too_big = false;
};

size_t on_data(char* p, size_t size, size_t n, void* user) {
    auto* s = static_cast<Sink*>(user);
    if (s->body.size() + size * n > s->max) {
        s->too_big = true;
        return 0;
    }
    s->body.append(p, size * n);
    return size * n;
}

// The exit code of a program run to its end (its output is not kept), or
// -1 when it could not start or was ended by a signal.
int run_and_wait(const std::string& program, const std::vector<std::string>& args) {
    platform::SpawnOptions opts;
    opts.pipe_stdout = false;
    opts.pipe_stderr = false;
    auto child = platform::Child::spawn(program, args, opts);
    if (!child) return -1;
    auto status = child->wait();
    return status && status->signal == 0 ? status->code : -1;
}

std::string unique_suffix() { return std::to_string(getpid()) + "-" + std::to_string(time(nullptr)); }

}  // namespace

tl::expected<HttpAnswer, std::string> http_get(const std::string& url, std::size_t max_bytes) {
    static const bool inited = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)inited;
    CURL* c = curl_easy_init();
    if (!c) return tl::unexpected(std::string(kNoCurlText));
    Sink sink;
    sink.max = max_bytes;
    char err[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeS);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, err);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "corvanta-clip-editor");
    CURLcode rc = curl_easy_perform(c);
    HttpAnswer a;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.status);
    curl_easy_cleanup(c);
    if (sink.too_big) return tl::unexpected(std::string(kAnswerTooBigText));
    if (rc != CURLE_OK) return tl::unexpected(std::string(*err ? err : curl_easy_strerror(rc)));
    a.body = std::move(sink.body);
    return a;
}

tl::expected<Updater, std::string> Updater::from_config() {
    std::string endpoint = env_or("CORVANTA_UPDATE_URL", app::config::kUpdateEndpoint);
    auto key = read_public_key(env_or("CORVANTA_UPDATE_PUBKEY", app::config::kUpdatePublicKey));
    if (!key) return tl::unexpected(std::string(kBadPublicKeyText));
    return Updater(std::move(endpoint), *key);
}

tl::expected<std::optional<Release>, std::string> Updater::check() const {
    auto got = http_get(endpoint_, kMaxManifestBytes);
    if (!got) return tl::unexpected(kCheckFailedText + got.error());
    if (got->status != 200) {
        return tl::unexpected(fmt::format(kCheckStatusText, got->status));
    }
    auto current = parse_version(app::config::kVersion);
    auto r = read_manifest(got->body, *current, app::config::kUpdatePlatform);
    if (!r) return tl::unexpected(kBadReleaseText + r.error());
    return *r;
}

tl::expected<std::string, std::string> Updater::download(const Release& release) const {
    auto got = http_get(release.url, kMaxPackageBytes);
    if (!got) return tl::unexpected(kDownloadFailedText + got.error());
    if (got->status != 200) {
        return tl::unexpected(fmt::format(kDownloadStatusText, got->status));
    }
    auto ok = verify_minisign(got->body, release.signature, key_);
    if (!ok) {
        switch (ok.error()) {
            case SignatureFault::OtherKey: return tl::unexpected(std::string(kOtherKeyText));
            case SignatureFault::Malformed: return tl::unexpected(std::string(kUnreadableSignatureText));
            case SignatureFault::Invalid: return tl::unexpected(std::string(kSignatureMismatchText));
        }
    }
    return std::move(got->body);
}

tl::expected<void, std::string> install_package(const std::string& package, const fs::path& app_dir) {
    const std::string fail = kInstallFailedText;
    std::error_code ec;
    fs::path dir = fs::weakly_canonical(app_dir, ec);
    if (ec || dir.empty() || !dir.has_parent_path()) return tl::unexpected(fail + kUnknownAppDirText);
    const fs::path parent = dir.parent_path();
    const std::string name = dir.filename().string();
    const std::string tag = unique_suffix();
    const fs::path staging = parent / ("." + name + ".nueva-" + tag);
    const fs::path archive = parent / ("." + name + ".paquete-" + tag + ".tar.gz");
    const fs::path old = parent / ("." + name + ".anterior-" + tag);
    auto cleanup = [&] {
        std::error_code ignore;
        fs::remove(archive, ignore);
        fs::remove_all(staging, ignore);
    };

    if (mkdir(staging.c_str(), 0755) != 0) return tl::unexpected(fail + std::strerror(errno));
    const platform::PartName part{
        [&](unsigned n) { return fs::path(archive.string() + "." + std::to_string(n) + ".part"); }, 0600};
    if (auto w = platform::write_file_safely(archive, package, part); !w) {
        cleanup();
        if (w.error().step == platform::SafeWriteError::Step::reserve)
            return tl::unexpected(fail + std::strerror(w.error().code));
        return tl::unexpected(fail + kPackageNotWrittenText);
    }
    int rc = run_and_wait("tar", {"-xzf", archive.string(), "-C", staging.string(), "--no-same-owner"});
    fs::remove(archive, ec);
    const fs::path program = staging / std::string(kProgramName);
    struct stat st {};
    if (rc != 0 || stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR)) {
        cleanup();
        return tl::unexpected(fail + (rc != 0 ? kPackageNotUnpackedText : kPackageWithoutProgramText));
    }
    if (rename(dir.c_str(), old.c_str()) != 0) {
        std::string why = std::strerror(errno);
        cleanup();
        return tl::unexpected(fail + why);
    }
    if (rename(staging.c_str(), dir.c_str()) != 0) {
        std::string why = std::strerror(errno);
        rename(old.c_str(), dir.c_str());
        cleanup();
        return tl::unexpected(fail + why);
    }
    fs::remove_all(old, ec);
    return {};
}

std::string restart_into(const fs::path& app_dir) {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.emplace_back(all, start, end - start);
        start = end + 1;
    }
    const std::string program = (app_dir / std::string(kProgramName)).string();
    if (args.empty()) args.push_back(program);
    args[0] = program;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    execv(program.c_str(), argv.data());
    return kRestartFailedText + std::string(std::strerror(errno));
}

}  // namespace cvt::app::shell
