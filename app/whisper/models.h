#pragma once
// Installed speech models, their download with the size and digest check,
// and the SHA-256 digest of a file (also used by the upload's pre-check).

#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "app.h"
#include "whisper/catalogue.h"

namespace cvt::app::whisper {

// Sends "transcription://progress"; a lost event never stops the work.
void transcription_progress(const app::App& app, double percent, std::string stage);

// <data folder>/models/whisper/<file>, without looking at the disk. Error:
// "No se encontró la carpeta de datos de la aplicación: {}".
tl::expected<std::filesystem::path, std::string> model_install_path(const app::App& app, std::string_view file);

// The first existing file of: vendor/whisper/models/<file> beside the
// executable, then model_install_path. None when neither exists. The working
// folder is not searched: a model planted there would be loaded.
std::optional<std::filesystem::path> find_installed_model(const app::App& app, std::string_view file);

// The row's download address: its catalogue address, or the folder in
// CORVANTA_WHISPER_URL followed by the row's file name.
std::string speech_model_url(const cvt::whisper::SpeechModel& row);

// The file's SHA-256 as 64 lower-case hex digits, read 1 MiB at a time.
// Errors: the downloaded file could not be opened, or read, with the system's
// words.
tl::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& file);

// How long curl may wait: a connection that takes longer than
// connect_timeout_s, or a transfer slower than low_speed_bytes per second
// for low_speed_time_s, fails instead of holding the window forever.
struct DownloadLimits {
    int connect_timeout_s = 20;
    int low_speed_bytes = 1024;
    int low_speed_time_s = 30;
};

// Downloads the row's file from url to a part file reserved beside dest
// ("<dest>.tmp-<pid>-<n>-<token>.part"; those of killed runs are removed first),
// checks its size and digest against the row, and renames it to dest. A
// transfer that fails, or a file of the wrong size or digest, never reaches
// dest and leaves no part file. Sends "transcription://progress" at 0 %, by
// bytes received up to 90 %, then at 90 and 100 %.
tl::expected<std::filesystem::path, std::string> download_speech_model(const app::App& app,
                                                                       const cvt::whisper::SpeechModel& row,
                                                                       const std::string& url,
                                                                       const std::filesystem::path& dest,
                                                                       const DownloadLimits& limits = {});

// The whole download command: the row (default when the id is absent or
// empty), an installed copy answered at once, else the download into the
// data folder.
tl::expected<std::filesystem::path, std::string> download_whisper_model_body(const app::App& app,
                                                                             const std::optional<std::string>& id);

}  // namespace cvt::app::whisper
