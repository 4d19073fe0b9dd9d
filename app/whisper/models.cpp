/*
 * Finds an installed Whisper speech model or downloads it, telling the page how far it has got. A
 * download goes through curl into a reserved temporary file in the destination folder, is checked
 * by size and then by SHA-256, and only then replaces the destination name. Transfer, hashing and
 * checks share one open descriptor, so they concern the same file. Progress runs from 0 to 90
 * during the transfer, stays at 90 for the check and reaches 100 once the model is installed.
 */
#include "whisper/models.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "media/curl.h"
#include "media/ffmpeg_runner.h"
#include "media/tools.h"
#include "platform/environment.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/reserved_file.h"
#include "platform/temporary_names.h"
#include "text/lines.h"
#include "whisper/whisper_cli.h"

namespace cvt::app::whisper {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kEvent = "transcription://progress";

// Texts with braces are string_views because fmt fills them in; the plain ones are const char*
// because they are joined to, or converted into, a std::string, which a string_view does not do
// implicitly.
constexpr const char* kNoDataDirText = "No se encontró la carpeta de datos de la aplicación: ";
constexpr std::string_view kOpenDownloadedText = "No se pudo abrir el archivo descargado: {}";
constexpr const char* kNoSha256Text = "No se pudo leer el archivo descargado: SHA-256 no disponible";
constexpr std::string_view kReadDownloadedText = "No se pudo leer el archivo descargado: {}";
constexpr const char* kNoParentDirText = "La ruta del modelo no tiene carpeta padre";
constexpr const char* kModelDirFailedText = "No se pudo crear la carpeta del modelo: ";
constexpr std::string_view kDownloadingText = "Descargando el modelo {} de Whisper (~{} MiB)…";
constexpr std::string_view kDownloadedSoFarText = "Descargando el modelo {} de Whisper: {} de {} MiB…";
constexpr std::string_view kStartFailedText = "No se pudo iniciar la descarga del modelo: {}";
constexpr std::string_view kTooLargeText =
    "La descarga del modelo pasa de los {} bytes que debe tener. No se ha instalado.";
constexpr const char* kDownloadFailedText = "No se pudo descargar el modelo de Whisper: ";
constexpr const char* kNetworkErrorText = "error de red";
constexpr const char* kSizeCheckFailedText = "No se pudo comprobar el modelo descargado: ";
constexpr std::string_view kIncompleteText = "La descarga del modelo está incompleta: {} bytes en vez de {}";
constexpr const char* kCheckingText = "Comprobando el modelo descargado…";
constexpr std::string_view kWrongDigestText =
    "El modelo descargado no es el esperado (SHA-256 {}). No se ha instalado.";
constexpr const char* kInstallFailedText = "No se pudo instalar el modelo descargado: ";
constexpr const char* kModelReadyText = "Modelo de Whisper listo";
}  // namespace

// The result of the emission is dropped on purpose: a progress event that cannot be delivered must
// not end a download that is going well.
void transcription_progress(const app::App& app, double percent, std::string stage) {
    (void)media::emit_progress(app, kEvent, media::ProgressPayload{percent, std::move(stage)});
}

tl::expected<fs::path, std::string> model_install_path(const app::App& app, std::string_view file) {
    auto data = app.data_dir();
    if (!data) return tl::unexpected(kNoDataDirText + data.error());
    return *data / "models" / "whisper" / std::string(file);
}

std::optional<fs::path> find_installed_model(const app::App& app, std::string_view file) {
    std::error_code ec;
    // The copy shipped beside the program wins over a downloaded one. Without a program folder the
    // search goes on in the data folder, and a data folder that cannot be found counts as no model
    // rather than as an error.
    if (auto dir = media::program_dir()) {
        fs::path cand = *dir / "vendor" / "whisper" / "models" / std::string(file);
        if (fs::is_regular_file(cand, ec)) return cand;
    }
    if (auto installed = model_install_path(app, file); installed && fs::is_regular_file(*installed, ec))
        return *installed;
    return std::nullopt;
}

std::string speech_model_url(const cvt::whisper::SpeechModel& row) {
    auto env = platform::env_value("CORVANTA_WHISPER_URL");
    if (!env) return std::string(row.url);
    // The variable replaces everything before the file name, and one slash is added only where the
    // base lacks it: both "base/models" and "base/models/" with "m.bin" give "base/models/m.bin".
    std::string base = std::move(*env);
    if (base.back() != '/') base += '/';
    return base + std::string(row.file);
}

namespace {

// The digest of what fd holds, read from its start.
tl::expected<std::string, std::string> sha256_fd_hex(int fd) {
    // sodium_init returns 1 when the library was already initialised, so only a negative value is
    // a failure.
    if (sodium_init() < 0) return tl::unexpected(std::string(kNoSha256Text));
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> buf(1024 * 1024);
    for (off_t at = 0;;) {
        // pread takes its own offset and ignores the descriptor's position, which curl's writing
        // may have left at the end of the file. A read cut short by a signal is repeated at the
        // same offset.
        const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return tl::unexpected(fmt::format(kReadDownloadedText, std::strerror(errno)));
        if (n == 0) break;
        crypto_hash_sha256_update(&state, buf.data(), static_cast<unsigned long long>(n));
        at += n;
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * sizeof digest);
    for (unsigned char b : digest) {
        // High half first, in lower case: the byte 0x3A becomes "3a". The caller compares the
        // digest as text, so the case of the letters matters.
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

// Mebibytes with one decimal, written the Spanish way.
std::string mib_text(std::uint64_t bytes) {
    // 1572864 bytes divided by 1048576 is 1.5, which is written "1,5".
    std::string t = fmt::format("{:.1f}", static_cast<double>(bytes) / (1024.0 * 1024.0));
    if (auto dot = t.find('.'); dot != std::string::npos) t[dot] = ',';
    return t;
}

// The transfer's progress by bytes, up to the 90 % of the check that
// follows: a few events a second at most, however fast the bytes come.
class BytesProgress {
public:
    // Both arguments are kept as references, so the app and the row must outlive this object and
    // its copies.
    BytesProgress(const app::App& app, const cvt::whisper::SpeechModel& row) : app_(app), row_(row) {}
    void operator()(std::uint64_t got) {
        const auto now = std::chrono::steady_clock::now();
        // Reaching the full size skips the wait, so the last count is told however soon it follows
        // the one before. The clock starts at construction, so a first event short of the full
        // size waits 250 ms as well.
        if (got < row_.size_bytes && now - last_ < kEvery) return;
        last_ = now;
        // A size of zero would divide by zero and counts as complete. Half of the bytes gives 90 x
        // 0.5 = 45 percent, and the cap below keeps a surplus from passing 90.
        const double share = row_.size_bytes ? static_cast<double>(got) / static_cast<double>(row_.size_bytes) : 1.0;
        transcription_progress(app_, 90.0 * std::min(share, 1.0),
                               fmt::format(kDownloadedSoFarText, row_.label, mib_text(got), mib_text(row_.size_bytes)));
    }

private:
    static constexpr auto kEvery = std::chrono::milliseconds(250);
    const app::App& app_;
    const cvt::whisper::SpeechModel& row_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace

tl::expected<std::string, std::string> sha256_file_hex(const fs::path& file) {
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return tl::unexpected(fmt::format(kOpenDownloadedText, std::strerror(errno)));
    return sha256_fd_hex(fd.get());
}

// Works in a fixed order: prepare the folder, reserve the temporary name, transfer, check the
// size, check the digest, rename. Each failure returns its own sentence before the rename, so a
// model already at the destination is left as it was until a complete one is ready.
tl::expected<fs::path, std::string> download_speech_model(const app::App& app, const cvt::whisper::SpeechModel& row,
                                                          const std::string& url, const fs::path& dest,
                                                          const DownloadLimits& limits) {
    if (!dest.has_parent_path()) return tl::unexpected(std::string(kNoParentDirText));
    const fs::path folder = dest.parent_path();
    if (auto made = platform::create_private_dir(folder); !made)
        return tl::unexpected(kModelDirFailedText + made.error().message());
    // What killed downloads left goes before this one writes beside it, and
    // so does the part name older versions wrote (unlink never follows a
    // link planted there).
    platform::remove_dead_temporaries(folder);
    ::unlink((folder / cvt::whisper::part_file_name(dest.filename().string())).c_str());

    transcription_progress(app, 0, fmt::format(kDownloadingText, row.label, size_mib(row)));

    // A name of our own, taken exclusively and never through a link; removed
    // whatever goes wrong, and by the next start if the editor is killed.
    platform::ReservedFile part;
    if (auto r = part.reserve([&](unsigned n) { return platform::temporary_name(dest, n, ".part"); }, 0600); !r)
        return tl::unexpected(fmt::format(kStartFailedText, r.error()));
    // Opened for reading too, because the digest is later read back through this same descriptor.
    // O_NOFOLLOW makes the open fail if the last part of the path is a link.
    platform::UniqueFd out(::open(part.path().c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!out) return tl::unexpected(fmt::format(kStartFailedText, std::strerror(errno)));
    media::CurlPlan plan;
    // The expected size is also the ceiling of the transfer, so a body that is too long is given
    // up instead of filling the disk.
    plan.max_bytes = row.size_bytes;
    plan.connect_s = limits.connect_timeout_s;
    plan.stall_bytes = static_cast<unsigned>(limits.low_speed_bytes);
    plan.stall_s = limits.low_speed_time_s;
    plan.on_bytes = BytesProgress(app, row);
    // With --fail an HTTP error status ends the run as a failure instead of saving the server's
    // error page as the model; --location follows redirects to where the file is kept.
    auto run = media::curl_transfer({"--fail", "--location", url}, plan, out.get());
    if (!run) return tl::unexpected(fmt::format(kStartFailedText, run.error()));
    // Tested before the general failure, so that an oversized body gets its own sentence and not
    // curl's.
    if (run->too_large) {
        return tl::unexpected(fmt::format(kTooLargeText, row.size_bytes));
    }
    if (!run->ok()) {
        std::string last = run->last_error_line();
        return tl::unexpected(kDownloadFailedText + (last.empty() ? kNetworkErrorText : last));
    }

    // Size and digest of the bytes written through our own descriptor, not
    // of whatever the name may point at by now.
    struct stat st {};
    if (::fstat(out.get(), &st) != 0) return tl::unexpected(kSizeCheckFailedText + std::string(std::strerror(errno)));
    const auto size = static_cast<std::uintmax_t>(st.st_size);
    // A short file is told here with both byte counts, without spending time on hashing it.
    if (size != row.size_bytes) {
        return tl::unexpected(fmt::format(kIncompleteText, size, row.size_bytes));
    }

    transcription_progress(app, 90, kCheckingText);
    auto digest = sha256_fd_hex(out.get());
    out.reset();
    if (!digest) return tl::unexpected(digest.error());
    if (*digest != row.sha256) {
        return tl::unexpected(fmt::format(kWrongDigestText, *digest));
    }

    // The bytes reach the disk before the file takes the installed name, so a
    // crash right after the rename cannot leave a short model there.
    if (auto r = part.replace(dest); !r) return tl::unexpected(kInstallFailedText + r.error());
    transcription_progress(app, 100, kModelReadyText);
    return dest;
}

tl::expected<fs::path, std::string> download_whisper_model_body(const app::App& app,
                                                                const std::optional<std::string>& id) {
    auto row = cvt::whisper::resolve_speech_model(id);
    if (!row) return tl::unexpected(row.error());
    // A model already present is returned at once, before any address or destination is worked
    // out, so no request is made for it.
    if (auto found = find_installed_model(app, (*row)->file)) return *found;
    auto dest = model_install_path(app, (*row)->file);
    if (!dest) return tl::unexpected(dest.error());
    return download_speech_model(app, **row, speech_model_url(**row), *dest);
}

}  // namespace cvt::app::whisper
