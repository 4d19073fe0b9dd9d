#pragma once
// A whole batch: the checks before anything is made, the batch folder with
// its summary file "lote.json", one clip after the other, and the answer.

#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "app.h"
#include "batch/request.h"
#include "batch/run_plan.h"

namespace cvt::app::batch {

inline constexpr const char* kBatchRunningText = "Ya hay un lote en marcha.";
inline constexpr const char* kVodDownloadRunningText =
    "Espera a que termine la descarga del VOD antes de montar el lote.";
inline constexpr const char* kNoFfmpegText = "No se encontró FFmpeg.";
inline constexpr const char* kNoFfprobeText = "No se encontró ffprobe.";
inline constexpr const char* kNoWhisperText = "Falta el motor Whisper: instálalo o desactiva los subtítulos del lote.";
inline constexpr const char* kNoModelText = "Descarga primero el modelo desde Subtítulos, o elige uno ya instalado.";
inline constexpr const char* kClipDoneStage = "Clip terminado";

// The summary file: written beside its target under a reserved temporary
// name ("lote.json.tmp-{pid}-{n}-{token}.part"), then renamed over it. Error: kSaveFailedText (run_files.h) with the
// target and the system's words.
tl::expected<void, std::string> write_batch_manifest(const std::filesystem::path& target, const std::string& directory,
                                                     const std::vector<cvt::batch::BatchClipResult>& clips,
                                                     bool cancelled);

// The blocking body of montage_batch. One batch at a time: a second one is
// refused while this runs, and every end of a batch that started clears the
// running flag (and kills an FFmpeg still running).
tl::expected<cvt::batch::BatchResult, std::string> run_montage_batch(App& app, const cvt::batch::BatchRequest& req);

}  // namespace cvt::app::batch
