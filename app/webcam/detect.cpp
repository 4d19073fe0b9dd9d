/*
 * Finds faces in the sampled frames of a video and turns them into proposed camera crops, written
 * out as JSON. The detector's folder is located first, then FFmpeg's frames go one by one through
 * the detector, and the detections found are scaled to the source, grouped into tracks and ranked
 * as candidates. A failure at any step comes back as the sentence for the user, and the later
 * steps are not run. The JSON rows are a separate type, so the proposals keep the project's own
 * rectangles until they are written.
 */
#include "webcam/detect.h"

#include "json/read.h"
#include "media/ffmpeg_stream.h"
#include "media/tools.h"
#include "media/user_files.h"
#include "project/dto.h"
#include "webcam/face_detector.h"
#include "webcam/frame_pipe.h"
#include "webcam/tracks.h"

namespace cvt::app::webcam {
// One proposal as the page reads it.
struct ProposalRow {
    project::RectDto rect;
    project::RectDto face_rect;
    float coverage = 0.0f;
};
}  // namespace cvt::app::webcam

namespace cvt::json {
template <>
struct Record<app::webcam::ProposalRow> {
    // The strings below are the keys of the JSON. A field added to ProposalRow must be added to
    // this tuple too, or it is not listed for the writer.
    static constexpr std::string_view name = "ProposalRow";
    static const auto& fields() {
        using R = app::webcam::ProposalRow;
        static const auto f = std::make_tuple(field("rect", &R::rect), field("face_rect", &R::face_rect),
                                              field("coverage", &R::coverage));
        return f;
    }
};
}  // namespace cvt::json

namespace cvt::app::webcam {
namespace fs = std::filesystem;
namespace {

bool regular_file(const fs::path& p) {
    std::error_code ec;
    // The overload with an error code does not throw: a path that is missing or cannot be examined
    // simply counts as not a regular file.
    return fs::is_regular_file(p, ec);
}

}  // namespace

std::vector<fs::path> detector_candidates(const App& app) {
    std::vector<fs::path> out;
    // The shell's resource folder falls back to the working folder when the
    // executable's path cannot be read; then neither candidate is usable.
    const auto exe = media::program_dir();
    if (!exe) return out;
    const fs::path resource = app.resource_dir();
    if (!resource.empty()) out.push_back(resource / "vendor" / "onnx");
    fs::path beside = *exe / "vendor" / "onnx";
    // When the resource folder is the executable's own folder both paths are equal, and the list
    // keeps one entry instead of trying the same place twice.
    if (out.empty() || out.front() != beside) out.push_back(beside);
    return out;
}

std::optional<fs::path> find_detector_folder(const std::vector<fs::path>& candidates) {
    for (const fs::path& dir : candidates) {
        // Both files must sit in the same folder: a runtime in one candidate and a model in the
        // next do not make a pair.
        if (regular_file(dir / cvt::webcam::kRuntimeFileName) && regular_file(dir / cvt::webcam::kModelFileName)) {
            return dir;
        }
    }
    return std::nullopt;
}

tl::expected<FaceScan, std::string> detect_faces(const App& app, const std::string& video_path) {
    // The cheap checks come first, so a missing tool, detector or video is told before the model
    // is loaded and FFmpeg started.
    auto ffmpeg = media::locate_tool("ffmpeg");
    if (!ffmpeg) return tl::unexpected(std::string(media::kFfmpegNotBesideApp));
    auto folder = find_detector_folder(detector_candidates(app));
    if (!folder) return tl::unexpected(std::string(kNoDetectorText));
    if (!regular_file(video_path)) return tl::unexpected(std::string(media::kMissingFileText) + video_path);

    auto detector = cvt::webcam::FaceDetector::open(*folder);
    if (!detector) return tl::unexpected(detector.error().message);

    // Frames are analysed while FFmpeg decodes. The first failed frame stops
    // the analysis, but the stream is still drained so that FFmpeg's own
    // failure and the frame count are judged exactly as if every frame had
    // been read before any was analysed.
    FaceScan scan;
    std::optional<std::string> failure;
    std::uint64_t index = 0;
    auto end = stream_frames(*ffmpeg, video_path, [&](std::span<const std::uint8_t> frame) {
        // The number is taken before the failure test, so it stays the frame's place in the
        // stream. Faces of one frame share its time, and a frame without faces still moves the
        // time on.
        const std::uint64_t k = index++;
        if (failure) return;
        auto faces = detector->detect(frame);
        if (!faces) {
            failure = faces.error().message;
            return;
        }
        for (const cvt::webcam::FaceBox& f : *faces) {
            scan.detections.push_back(
                cvt::webcam::FaceDetection{cvt::webcam::frame_time_ms(k), f.x, f.y, f.width, f.height, f.score});
        }
    });
    // The order decides which sentence wins: a stream that could not run, then FFmpeg's bad exit,
    // then an empty video, and only then the detector's own failure.
    if (!end) return tl::unexpected("No se pudieron leer los fotogramas: " + end.error());
    if (!end->success) return tl::unexpected(std::string("FFmpeg no pudo leer el vídeo para buscar caras"));
    if (end->frames == 0) return tl::unexpected(std::string("El vídeo no dio ningún fotograma que mirar"));
    if (failure) return tl::unexpected(*failure);
    scan.frames = end->frames;
    return scan;
}

tl::expected<std::vector<WebcamProposal>, std::string> detect_webcam_candidates(const App& app,
                                                                                const std::string& video_path,
                                                                                std::uint32_t width,
                                                                                std::uint32_t height) {
    // The crop is clamped to the source; a source without size has no crop.
    if (width == 0 || height == 0) return tl::unexpected(std::string(kNoSizeText));
    auto scan = detect_faces(app, video_path);
    if (!scan) return tl::unexpected(scan.error());
    // Detections are in pixels of the 640x360 frame. For a 1920x1080 source each frame pixel spans
    // three source pixels on both axes, so grouping and cropping must work on the scaled boxes.
    auto scaled = cvt::webcam::scale_detections(scan->detections, width, height);
    auto tracks = cvt::webcam::group_detections(scaled, cvt::webcam::TrackOptions{2000, 0.6f, 0.6f});
    auto candidates = cvt::webcam::webcam_candidates(tracks, width, height, scan->frames,
                                                     cvt::webcam::CropOptions{3, 0.5f, 0.05f, 2.5f});
    std::vector<WebcamProposal> out;
    out.reserve(candidates.size());
    for (const cvt::webcam::WebcamCandidate& c : candidates) out.push_back(WebcamProposal{c.rect, c.face, c.coverage});
    return out;
}

std::string write_proposals(const std::vector<WebcamProposal>& proposals) {
    std::vector<ProposalRow> rows;
    rows.reserve(proposals.size());
    for (const WebcamProposal& p : proposals) rows.push_back({p.rect.to_dto(), p.face_rect.to_dto(), p.coverage});
    return json::to_json(rows);
}

}  // namespace cvt::app::webcam
