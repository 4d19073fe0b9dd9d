#include "whisper/models.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "media/curl.h"
#include "media/ffmpeg_runner.h"
#include "media/tools.h"
#include "platform/environment.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/read_some.h"
#include "platform/reserved_file.h"
#include "text/lines.h"
#include "whisper/whisper_cli.h"

namespace cvt::app::whisper {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kEvent = "transcription://progress";

constexpr const char* kNoDataDirText = "No se encontró la carpeta de datos de la aplicación: ";
constexpr std::string_view kOpenDownloadedText = "No se pudo abrir el archivo descargado: {}";
constexpr const char* kNoSha256Text = "No se pudo leer el archivo descargado: SHA-256 no disponible";
constexpr std::string_view kReadDownloadedText = "No se pudo leer el archivo descargado: {}";
constexpr const char* kNoParentDirText = "La ruta del modelo no tiene carpeta padre";
constexpr const char* kModelDirFailedText = "No se pudo crear la carpeta del modelo: ";
constexpr std::string_view kDownloadingText = "Descargando el modelo {} de Whisper (~{} MiB)…";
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
    std::string base = std::move(*env);
    if (base.back() != '/') base += '/';
    return base + std::string(row.file);
}

tl::expected<std::string, std::string> sha256_file_hex(const fs::path& file) {
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return tl::unexpected(fmt::format(kOpenDownloadedText, std::strerror(errno)));

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return tl::unexpected(std::string(kNoSha256Text));

    std::vector<unsigned char> buf(1024 * 1024);
    for (;;) {
        ssize_t n = platform::read_some(fd.get(), buf.data(), buf.size());
        if (n < 0) return tl::unexpected(fmt::format(kReadDownloadedText, std::strerror(errno)));
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0x0F];
    }
    return out;
}

tl::expected<fs::path, std::string> download_speech_model(const app::App& app, const cvt::whisper::SpeechModel& row,
                                                          const std::string& url, const fs::path& dest,
                                                          const DownloadLimits& limits) {
    if (!dest.has_parent_path()) return tl::unexpected(std::string(kNoParentDirText));
    if (auto made = platform::create_private_dir(dest.parent_path()); !made)
        return tl::unexpected(kModelDirFailedText + made.error().message());
    std::error_code ec;

    transcription_progress(app, 0, fmt::format(kDownloadingText, row.label, size_mib(row)));

    const fs::path part = dest.parent_path() / cvt::whisper::part_file_name(dest.filename().string());
    // curl writes the part file (a leftover is replaced); whatever goes
    // wrong, it does not stay.
    fs::remove(part, ec);
    platform::ReservedFile reserved;
    reserved.adopt(part);

    platform::UniqueFd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out) return tl::unexpected(fmt::format(kStartFailedText, std::strerror(errno)));
    media::CurlPlan plan;
    plan.max_bytes = row.size_bytes;
    plan.connect_s = limits.connect_timeout_s;
    plan.stall_bytes = static_cast<unsigned>(limits.low_speed_bytes);
    plan.stall_s = limits.low_speed_time_s;
    auto run = media::curl_transfer({"--fail", "--location", url}, plan, out.get());
    out.reset();
    if (!run) return tl::unexpected(fmt::format(kStartFailedText, run.error()));
    if (run->too_large) {
        return tl::unexpected(fmt::format(kTooLargeText, row.size_bytes));
    }
    if (!run->ok()) {
        std::string last = run->last_error_line();
        return tl::unexpected(kDownloadFailedText + (last.empty() ? kNetworkErrorText : last));
    }

    const std::uintmax_t size = fs::file_size(part, ec);
    if (ec) return tl::unexpected(kSizeCheckFailedText + ec.message());
    if (size != row.size_bytes) {
        return tl::unexpected(fmt::format(kIncompleteText, size, row.size_bytes));
    }

    transcription_progress(app, 90, kCheckingText);
    auto digest = sha256_file_hex(part);
    if (!digest) return tl::unexpected(digest.error());
    if (*digest != row.sha256) {
        return tl::unexpected(fmt::format(kWrongDigestText, *digest));
    }

    // curl made the file as the umask says; in the data folder it is the
    // owner's alone.
    fs::permissions(part, fs::perms::owner_read | fs::perms::owner_write, ec);
    // The bytes reach the disk before the file takes the installed name, so a
    // crash right after the rename cannot leave a short model there.
    if (auto r = reserved.replace(dest); !r) return tl::unexpected(kInstallFailedText + r.error());
    transcription_progress(app, 100, kModelReadyText);
    return dest;
}

tl::expected<fs::path, std::string> download_whisper_model_body(const app::App& app,
                                                                const std::optional<std::string>& id) {
    auto row = cvt::whisper::resolve_speech_model(id);
    if (!row) return tl::unexpected(row.error());
    if (auto found = find_installed_model(app, (*row)->file)) return *found;
    auto dest = model_install_path(app, (*row)->file);
    if (!dest) return tl::unexpected(dest.error());
    return download_speech_model(app, **row, speech_model_url(**row), *dest);
}

}  // namespace cvt::app::whisper
