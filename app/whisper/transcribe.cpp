#include "whisper/transcribe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include <fmt/format.h>

#include "media/ffmpeg_runner.h"
#include "media/ffmpeg_stream.h"
#include "media/tools.h"
#include "media/user_files.h"
#include "platform/process.h"
#include "platform/small_file.h"
#include "text/lines.h"
#include "text/unicode_space.h"
#include "whisper/models.h"
#include "whisper/whisper_cli.h"

namespace cvt::app::whisper {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnsupportedLanguageText = "Idioma de transcripción no admitido";
// The build lays whisper-cli out beside the program; one missing there and on
// the PATH was removed or never built, so the user is told where it is
// looked for.
constexpr const char* kNoWhisperCliText =
    "Falta whisper-cli: se busca en vendor/whisper junto al programa y en el PATH";
constexpr std::string_view kNoModelText = "Falta el modelo {} de Whisper; descárgalo primero";
constexpr const char* kPreparingAudioText = "Preparando audio mono a 16 kHz…";
constexpr const char* kAudioNotPreparedText = "No se pudo preparar el audio: ";
constexpr const char* kAudioNotExtractedText = "FFmpeg no pudo extraer el audio: ";
constexpr const char* kTranscribingText = "Transcribiendo con Whisper…";
constexpr const char* kWhisperNotStartedText = "No se pudo iniciar whisper.cpp: ";
constexpr const char* kWhisperFailedText = "Whisper no pudo transcribir: ";
constexpr const char* kUnknownErrorText = "error desconocido";
constexpr const char* kResultUnreadText = "No se pudo leer el resultado de Whisper: ";
// whisper.cpp's JSON of a clip, every token with its times, is a few MiB at
// most; a result past this bound is not one.
constexpr std::size_t kResultBytes = 64u << 20;
constexpr std::string_view kTranscriptionReadyText = "Transcripción lista · {} palabras";

// Runs a program to its end in the given working folder (empty: ours),
// both outputs drained at once.
tl::expected<platform::Captured, std::string> run_in(const std::string& program, const std::vector<std::string>& args,
                                                     const std::string& cwd) {
    // whisper-cli on the user's media: local work that ends with its input.
    auto end = platform::run_job({.program = program, .args = args, .bound = platform::UntilCancel{}, .cwd = cwd});
    if (!end) return tl::unexpected(end.error());
    return platform::Captured{end->status, std::move(end->out), std::move(end->err)};
}

// How long the prepared audio lasts, from its WAV header: the recogniser
// times its words within windows of its own, past the end of the sound.
// Unknown (a header FFmpeg never writes) bounds nothing.
std::uint64_t audio_length_ms(const fs::path& wav) {
    std::string head(4096, '\0');
    std::ifstream in(wav, std::ios::binary);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    std::error_code ec;
    const auto size = fs::file_size(wav, ec);
    if (ec) return std::numeric_limits<std::uint64_t>::max();
    return cvt::whisper::wav_length_ms(head, size).value_or(std::numeric_limits<std::uint64_t>::max());
}

}  // namespace

std::vector<project::SilenceDto> detect_silences(const std::string& ffmpeg, const std::string& audio_path) {
    auto r = platform::run_captured(ffmpeg, {"-hide_banner", "-i", media::local_input(audio_path), "-af",
                                             std::string(cvt::whisper::kSilenceFilter), "-f", "null", "-"});
    if (!r) return {};
    return cvt::whisper::silences_from_ffmpeg_log(text::utf8_lossy(r->err));
}

tl::expected<cvt::whisper::Transcription, Error> transcribe_clip_body(const app::App& app,
                                                                      const std::string& source_path,
                                                                      const std::string& language,
                                                                      const std::optional<std::string>& model) {
    std::error_code ec;
    if (!fs::is_regular_file(source_path, ec))
        return tl::unexpected(std::string(media::kMissingFileText) + source_path);
    if (language != "auto" && language != "es" && language != "en")
        return tl::unexpected(std::string(kUnsupportedLanguageText));
    auto ffmpeg = media::locate_tool("ffmpeg");
    if (!ffmpeg) return tl::unexpected(std::string(media::kFfmpegNotBesideApp));
    auto cli = locate_whisper_cli(app);
    if (!cli) return tl::unexpected(std::string(kNoWhisperCliText));
    auto row = cvt::whisper::resolve_speech_model(model);
    if (!row) return tl::unexpected(row.error());
    auto model_file = find_installed_model(app, (*row)->file);
    if (!model_file) return tl::unexpected(fmt::format(kNoModelText, (*row)->label));

    transcription_progress(app, 10, kPreparingAudioText);
    media::TempFile audio = media::temp_path("whisper-audio", ".wav");
    auto extract = platform::run_captured(
        *ffmpeg, {"-hide_banner", "-loglevel", "error", "-y", "-i", media::local_input(source_path), "-vn", "-ar",
                  "16000", "-ac", "1", "-c:a", "pcm_s16le", audio.path().string()});
    if (!extract) return tl::unexpected(kAudioNotPreparedText + extract.error());
    if (!extract->status.success())
        return tl::unexpected(kAudioNotExtractedText +
                              std::string(text::trim_ascii_space(text::utf8_lossy(extract->err))));

    transcription_progress(app, 25, kTranscribingText);
    media::TempFile result = media::temp_path("whisper-result", ".json");
    fs::path base = result.path();
    base.replace_extension();

    // A recogniser shipped in a vendor folder finds its own libraries there.
    std::string cwd;
    if (fs::path p(*cli); p.is_absolute() && p.has_parent_path()) cwd = p.parent_path().string();
    auto recognise = run_in(*cli,
                            {"-m", model_file->string(), "-f", audio.path().string(), "-l", language, "-ojf", "-of",
                             base.string(), "-ml", "1", "-sow", "-np"},
                            cwd);
    if (!recognise) return tl::unexpected(kWhisperNotStartedText + recognise.error());
    if (!recognise->status.success()) {
        std::string last = text::last_error_line(recognise->err);
        return tl::unexpected(kWhisperFailedText + (last.empty() ? std::string(kUnknownErrorText) : last));
    }

    auto bytes = platform::read_small_file(result.path(), kResultBytes);
    if (!bytes) return tl::unexpected(kResultUnreadText + bytes.error().message());
    auto recognised = cvt::whisper::read_whisper_json(*bytes, audio_length_ms(audio.path()));
    if (!recognised) return tl::unexpected(std::move(recognised.error()));

    cvt::whisper::Transcription t;
    t.language = std::move(recognised->language);
    t.words = std::move(recognised->words);
    t.silences = detect_silences(*ffmpeg, audio.path().string());
    transcription_progress(app, 100, fmt::format(kTranscriptionReadyText, t.words.size()));
    return t;
}

}  // namespace cvt::app::whisper
