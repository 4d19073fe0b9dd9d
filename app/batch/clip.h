#pragma once
// One clip of a batch: the moment's stretch found in the library or
// downloaded, cut into the clip's own source, laid out with the template
// (cameras found by face detection), transcribed when asked, saved as an
// editable project and exported as a 1080×1920 MP4.

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "app.h"
#include "batch/batch.h"
#include "batch/request.h"
#include "ffmpeg/media_info.h"
#include "platform/file_stamp.h"
#include "states.h"

namespace cvt::app::batch {

// A step of a batch or of one of its clips that stopped, with the sentence.
inline tl::expected<void, std::string> fail(std::string text) { return tl::unexpected(std::move(text)); }

inline constexpr const char* kFindStage = "Buscando el tramo del VOD…";
inline constexpr const char* kDownloadStage = "Descargando solo este tramo…";
inline constexpr const char* kWebcamStage = "Buscando la webcam…";
inline constexpr const char* kTranscribeStage = "Transcribiendo este clip…";

inline constexpr const char* kOtherVodText = "El archivo pertenece a otro VOD.";
inline constexpr const char* kTrimLengthText = "El tramo extraído no tiene la duración solicitada.";
inline constexpr const char* kUnknownTemplateText = "Plantilla desconocida.";
inline constexpr const char* kLayoutFailedText = "No se pudo componer el clip: ";
inline constexpr const char* kDetectorWarning = "Detector: ";
inline constexpr const char* kMissingCamerasWarning =
    "No se detectaron todas las cámaras: revisa su encuadre antes de publicar.";
inline constexpr const char* kNoAudioWarning = "El vídeo no contiene audio; clip sin subtítulos.";
inline constexpr const char* kNoWordsWarning = "Whisper no encontró palabras; clip sin subtítulos.";

// A batch cuts many clips from one recording; its probe is made once and
// reused while the file keeps the size and modification time it was probed
// with.
class RecordingProbes {
public:
    tl::expected<ffmpeg::MediaInfo, std::string> probe(const std::string& path);

private:
    struct Known {
        platform::FileStamp stamp;
        ffmpeg::MediaInfo info;
    };
    std::map<std::string, Known> known_;
};

// What every clip of one batch shares, and which clip this is.
struct ClipContext {
    const cvt::batch::BatchRequest& request;
    App& app;
    MontageState& state;
    std::string ffmpeg;
    EncoderKind encoder = EncoderKind::Libx264;
    std::vector<BatchClipResult>& clips;
    std::size_t index = 0;
    ProgressContext progress;
    RecordingProbes& recordings;
};

// Makes clips[index] in its folder (or fails with the folder's own error).
// Warnings, project_path and video_path are written into the clip as they
// arise; status and error are the caller's.
tl::expected<void, std::string> make_batch_clip(const tl::expected<std::filesystem::path, std::string>& folder,
                                                ClipContext& ctx);

}  // namespace cvt::app::batch
