/*
 * Command bodies that read a recording and answer what was found in it: webcam proposals, HUD
 * readings, loud moments and waveform peaks. Each one reads its arguments first, refuses what it
 * can tell is wrong, then leaves the work to its subsystem and passes that error on as the
 * rejection.
 */
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"
#include "hud/reader.h"
#include "loud_moments/scan.h"
#include "media/user_files.h"
#include "opaque.h"
#include "project/dto.h"
#include "webcam/detect.h"
#include "waveform/peaks_body.h"

namespace cvt::app::cmd {

Answer propose_webcam(App& app, const Args& args) {
    auto path = args.get<std::string>("sourcePath");
    auto width = args.get<std::uint32_t>("sourceWidth");
    auto height = args.get<std::uint32_t>("sourceHeight");
    if (width == 0 || height == 0) return reject(webcam::kNoSizeText);
    auto proposals = webcam::detect_webcam_candidates(app, path, width, height);
    if (!proposals) return reject(proposals.error());
    // write_proposals already gives the finished JSON text; passing it through ok would encode it
    // a second time, as a string.
    return Answer(webcam::write_proposals(*proposals));
}

namespace {
// With the error_code form a path that cannot be read counts as no file and does not throw.
bool is_file(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}
}  // namespace

Answer hud_in_range(App&, const Args& args) {
    const auto path = args.get<std::string>("path");
    const auto from_ms = args.get<std::uint64_t>("desdeMs");
    const auto to_ms = args.get<std::uint64_t>("hastaMs");
    const auto width = args.get<std::uint32_t>("ancho");
    const auto height = args.get<std::uint32_t>("alto");
    if (!is_file(path)) return reject(std::string(media::kMissingFileText) + path);
    // Equal ends are refused too: 5000 to 5000 fails, 5000 to 5001 passes.
    if (to_ms <= from_ms) return reject("El tramo está del revés.");
    // Here a value means refusal: it holds the sentence, and nothing means the size is accepted.
    if (auto t = cvt::hud::invalid_size(width, height)) return reject(*t);
    auto reading = hud::read_range(path, from_ms, to_ms, width, height);
    if (!reading) return reject(reading.error());
    return ok(*reading);
}

Answer find_loud_moments(App& app, const Args& args) {
    const auto path = args.get<std::string>("path");
    if (!is_file(path)) return reject(std::string(media::kMissingFileText) + path);
    auto moments = loud_moments::scan(app, path);
    if (!moments) return reject(moments.error());
    return ok(*moments);
}

Answer waveform_peaks(App&, const Args& args) {
    const auto path = args.get<std::string>("path");
    const auto buckets = args.get<std::uint64_t>("buckets");
    // There is no file check before this call, so a missing file is answered with whatever error
    // peaks_body gives.
    auto peaks = waveform::peaks_body(path, buckets);
    if (!peaks) return reject(peaks.error());
    return ok(*peaks);
}

}  // namespace cvt::app::cmd
