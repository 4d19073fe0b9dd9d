#include "shell/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "config.h"
#include "io/unique_fd.h"
#include "media/curl.h"
#include "platform/environment.h"
#include "platform/job.h"
#include "platform/reserved_file.h"
#include "platform/temporary_names.h"

namespace cvt::app::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxManifestBytes = 1u << 20;
constexpr std::uint64_t kMaxPackageBytes = 1024ull << 20;
// Release hosts hand packages on to their storage; a few hops, https only.
constexpr const char* kMaxRedirects = "5";
constexpr std::string_view kProgramName = "corvanta-clip";

constexpr const char* kBadPublicKeyText = "La clave pública del actualizador no es válida.";
constexpr const char* kCheckFailedText = "No se pudo consultar si hay una versión nueva: ";
constexpr std::string_view kCheckStatusText = "El servidor de actualizaciones respondió con el estado {}.";
constexpr const char* kBadReleaseText = "La información de la versión nueva no es válida: ";
constexpr const char* kDownloadFailedText = "No se pudo descargar la actualización: ";
constexpr std::string_view kPackageTooLargeText = "No se pudo descargar la actualización: el paquete pasa de {} MiB.";
constexpr const char* kOtherKeyText = "La actualización no está firmada con la clave de este programa; no se instala.";
constexpr const char* kUnreadableSignatureText = "La firma de la actualización no se puede leer; no se instala.";
constexpr const char* kSignatureMismatchText =
    "La firma de la actualización no coincide con el paquete; no se instala.";
constexpr const char* kUnnamedVersionText = "La firma de la actualización no dice de qué versión es; no se instala.";
constexpr std::string_view kOtherVersionText =
    "La firma de la actualización es de la versión {}, no de la {} que se ofrece; no se instala.";
constexpr std::string_view kNotNewerText =
    "La actualización firmada ({}) no es más nueva que esta versión ({}); no se instala.";
constexpr const char* kInstallFailedText = "No se pudo instalar la actualización: ";
constexpr const char* kUnknownAppDirText = "carpeta de la aplicación desconocida";
constexpr const char* kPackageNotUnpackedText = "el paquete no se pudo descomprimir";
constexpr const char* kPackageWithoutProgramText = "el paquete no trae el programa";
// Unpacking a package of the largest size offered takes seconds; a tar
// that hangs on a bad disk must not hold the install for ever.
constexpr auto kUnpackBound = std::chrono::minutes(5);
constexpr const char* kRestartFailedText = "No se pudo reiniciar la aplicación: ";

using platform::env_or;

// The exit code of a program run to its end or its bound (its output is not
// kept), or -1 when it could not start or was ended by a signal.
int run_and_wait(const std::string& program, const std::vector<std::string>& args,
                 std::chrono::steady_clock::duration bound) {
    auto end = platform::run_job({.program = program,
                                  .args = args,
                                  .bound = platform::TimeBound(bound),
                                  .out = platform::JobOutput::null(),
                                  .err = platform::JobOutput::null()});
    return end && end->status.signal == 0 ? end->status.code : -1;
}

std::string signature_fault_text(SignatureFault fault) {
    switch (fault) {
        case SignatureFault::OtherKey: return kOtherKeyText;
        case SignatureFault::Malformed: return kUnreadableSignatureText;
        case SignatureFault::Invalid: break;
    }
    return kSignatureMismatchText;
}

// A package signed for another release than the one offered (an older
// signed package offered as new would downgrade the program) is refused
// before it is fetched: the trusted comment is signed on its own.
tl::expected<void, std::string> check_signed_version(const MinisignSignature& signature, const Release& release) {
    const auto named = signed_version(signature.trusted_comment);
    if (!named) return tl::unexpected(std::string(kUnnamedVersionText));
    const auto offered = parse_version(release.version);
    if (!offered || compare_versions(*named, *offered) != 0)
        return tl::unexpected(fmt::format(kOtherVersionText, version_text(*named), release.version));
    const auto current = parse_version(app::config::kVersion);
    if (compare_versions(*named, *current) <= 0)
        return tl::unexpected(fmt::format(kNotNewerText, version_text(*named), version_text(*current)));
    return {};
}

// The digest of what fd holds, read from its start a piece at a time.
bool file_verifies(int fd, const MinisignSignature& signature, const PublicKey& key) {
    MinisignDigest digest;
    std::vector<char> buf(1u << 18);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        digest.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
        at += n;
    }
    return digest.verifies(signature, key);
}

// A free name beside app_dir of the one temporary shape, taken as a folder.
tl::expected<void, std::string> reserve_folder(platform::ReservedFolder& folder, const fs::path& app_dir) {
    if (auto r = folder.reserve([&](unsigned n) { return platform::temporary_name(app_dir, n); }); !r)
        return tl::unexpected(std::string(std::strerror(errno)));
    return {};
}

}  // namespace

tl::expected<Updater, std::string> Updater::from_config() {
    std::string endpoint = env_or("CORVANTA_UPDATE_URL", app::config::kUpdateEndpoint);
    auto key = read_public_key(env_or("CORVANTA_UPDATE_PUBKEY", app::config::kUpdatePublicKey));
    if (!key) return tl::unexpected(std::string(kBadPublicKeyText));
    return Updater(std::move(endpoint), *key);
}

tl::expected<std::optional<Release>, std::string> Updater::check() const {
    media::CurlRequestOptions options;
    options.unreachable = "";
    options.max_bytes = kMaxManifestBytes;
    auto got = media::curl_request({"--location", "--max-redirs", kMaxRedirects, "--url", endpoint_}, options);
    if (!got) return tl::unexpected(kCheckFailedText + got.error());
    if (got->status != 200) {
        return tl::unexpected(fmt::format(kCheckStatusText, got->status));
    }
    auto current = parse_version(app::config::kVersion);
    auto r = read_manifest(got->body, *current, app::config::kUpdatePlatform);
    if (!r) return tl::unexpected(kBadReleaseText + r.error());
    return *r;
}

tl::expected<void, std::string> Updater::download(const Release& release, const fs::path& app_dir,
                                                  platform::ReservedFile& package) const {
    auto signature = read_minisign(release.signature, key_);
    if (!signature) return tl::unexpected(signature_fault_text(signature.error()));
    if (auto named = check_signed_version(*signature, release); !named) return named;

    remove_install_leftovers(app_dir);
    if (auto r = package.reserve([&](unsigned n) { return platform::temporary_name(app_dir, n, ".part"); }, 0600); !r)
        return tl::unexpected(kDownloadFailedText + r.error());
    io::UniqueFd fd(::open(package.path().c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return tl::unexpected(kDownloadFailedText + std::string(std::strerror(errno)));
    media::CurlPlan plan;
    plan.max_bytes = kMaxPackageBytes;
    auto run = media::curl_transfer({"--fail", "--location", "--max-redirs", kMaxRedirects, "--url", release.url}, plan,
                                    fd.get());
    if (!run) return tl::unexpected(kDownloadFailedText + run.error());
    if (run->too_large) return tl::unexpected(fmt::format(kPackageTooLargeText, kMaxPackageBytes >> 20));
    if (!run->ok()) {
        std::string text = kDownloadFailedText + media::curl_failure_sentence(run->status);
        if (const std::string line = run->last_error_line(); !line.empty()) text += " " + line;
        return tl::unexpected(text);
    }
    if (!file_verifies(fd.get(), *signature, key_)) return tl::unexpected(std::string(kSignatureMismatchText));
    return {};
}

void remove_install_leftovers(const fs::path& app_dir) {
    // Under the program folder's own name only, the earlier versions' shape
    // goes too: a killed install left a package and unpacked folders so.
    platform::remove_dead_temporaries_of(app_dir, platform::Shapes::with_earlier);
    // Earlier editors named theirs ".<folder>.paquete-<pid>-<time>…",
    // ".nueva-…" and ".anterior-…"; a killed install left gigabytes so.
    const std::string name = app_dir.filename().string();
    std::error_code ec;
    for (fs::directory_iterator it(app_dir.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        std::string_view rest = entry;
        if (!rest.starts_with("." + name + ".")) continue;
        rest.remove_prefix(name.size() + 2);
        const auto dash = rest.find('-');
        const std::string_view kind = rest.substr(0, dash);
        if (dash == std::string_view::npos || (kind != "paquete" && kind != "nueva" && kind != "anterior")) continue;
        rest.remove_prefix(dash + 1);
        pid_t writer = 0;
        const auto [after, err] = std::from_chars(rest.data(), rest.data() + rest.size(), writer);
        if (err != std::errc() || after == rest.data() || *after != '-' || writer <= 0 || writer == ::getpid())
            continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) ||
            st.st_uid != ::getuid() || !platform::process_gone(writer))
            continue;
        std::error_code ignore;
        fs::remove_all(it->path(), ignore);
    }
}

tl::expected<void, std::string> install_package(const fs::path& package, const fs::path& app_dir) {
    const std::string fail = kInstallFailedText;
    std::error_code ec;
    fs::path dir = fs::weakly_canonical(app_dir, ec);
    if (ec || dir.empty() || !dir.has_parent_path()) return tl::unexpected(fail + kUnknownAppDirText);
    remove_install_leftovers(dir);
    platform::ReservedFolder staging;
    if (auto r = reserve_folder(staging, dir); !r) return tl::unexpected(fail + r.error());

    int rc =
        run_and_wait("tar", {"-xzf", package.string(), "-C", staging.path().string(), "--no-same-owner"}, kUnpackBound);
    const fs::path program = staging.path() / std::string(kProgramName);
    struct stat st {};
    if (rc != 0 || ::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
        return tl::unexpected(fail + (rc != 0 ? kPackageNotUnpackedText : kPackageWithoutProgramText));
    // The old folder goes under a temporary name of its own, so a kill before
    // it is removed leaves it for the next start to sweep. The lock goes with
    // the folder itself: no sweep takes it from under a rename back.
    platform::ReservedFolder old;
    if (auto r = reserve_folder(old, dir); !r) return tl::unexpected(fail + r.error());
    io::UniqueFd held(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (held) (void)platform::lock_as_writer(held.get(), dir);
    // The new folder takes the old one's permissions, as a replaced file does.
    if (struct stat was{}; ::stat(dir.c_str(), &was) == 0) ::chmod(staging.path().c_str(), was.st_mode & 07777);
    if (::rename(dir.c_str(), old.path().c_str()) != 0) return tl::unexpected(fail + std::strerror(errno));
    if (::rename(staging.path().c_str(), dir.c_str()) != 0) {
        std::string why = std::strerror(errno);
        // Put back; should that fail too, the program stays under the old
        // folder's name rather than be removed.
        ::rename(old.path().c_str(), dir.c_str());
        old.release();
        return tl::unexpected(fail + why);
    }
    staging.release();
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
