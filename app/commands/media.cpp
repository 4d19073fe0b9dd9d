/*
 * Answers the page's questions about media files, saves thumbnails and opens the file pickers.
 * Paths arrive as arguments and the work is done in the media, mp4 and thumbnail modules. Where a
 * command can end without a result and without an error, it answers null, which the page must tell
 * apart from a rejection.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "ffmpeg/media_info.h"
#include "media/probe.h"
#include "opaque.h"
#include "project/dto.h"

#include "mp4/repair.h"
#include "thumbnail/save.h"
#include "mp4/container.h"

namespace cvt::app::cmd {

Answer probe_clip(App&, const Args& args) {
    auto path = args.get<std::string>("path");
    auto probed = media::probe_media(path);
    if (!probed) return reject(probed.error());
    // probed has two layers: the outer one fails with an error, the inner one may be empty. Hence
    // the double dereference below, which needs both checks first.
    if (!*probed) return ok_null();  // no ffprobe: the page learns what it can from its player
    return Answer(ffmpeg::media_info_json(**probed));
}

Answer mp4_check(App&, const Args& args) {
    auto path = args.get<std::string>("path");
    // Existence is tested before readability, so a missing file gets its own sentence instead of
    // the one for an unreadable file.
    if (!mp4::exists(path)) return reject(mp4::missing_file_text(path));
    if (auto refusal = mp4::unreadable_text(path)) return reject(std::move(*refusal));
    return ok(mp4::check_file(path));
}

Answer mp4_rewrap(App& app, const Args& args) {
    auto path = args.get<std::string>("path");
    if (!mp4::exists(path)) return reject(mp4::missing_file_text(path));
    // map touches only the success value, turning the new path into JSON; an error from rewrap
    // passes through unchanged.
    return mp4::rewrap(app, path).map([](const std::string& p) { return json::to_json(p); });
}

Answer video_opening_wait(App&, const Args& args) {
    auto duration_ms = args.get<std::uint64_t>("duracionMs");
    return ok(cvt::mp4::opening_wait(duration_ms));
}

Answer save_thumbnail(App& app, const Args& args) {
    auto data = args.get<std::string>("dataBase64");
    auto target_id = args.get<std::string>("targetId");
    // The page names the project's files: the backend keeps no project.
    media::ProjectMedia own;
    // An absent argument becomes an empty string or list, so a project without images or music
    // needs no special case.
    own.source = args.opt<std::string>("sourcePath").value_or("");
    own.images = args.opt<std::vector<std::string>>("imagePaths").value_or(std::vector<std::string>{});
    own.music = args.opt<std::string>("musicPath").value_or("");
    auto saved = thumbnail::save(app, data, target_id, own);
    if (!saved) return reject(saved.error());
    return *saved ? ok(**saved) : ok_null();
}

namespace {

// Shared by the three pickers. A dialog that yields no file is answered with null, not rejected.
Answer pick_one(App& app, const char* name, std::vector<std::string> extensions) {
    auto chosen = app.dialogs().open_file({platform::FileFilter{name, std::move(extensions)}});
    return chosen ? ok(*chosen) : ok_null();
}

}  // namespace

Answer pick_clip(App& app, const Args&) { return pick_one(app, "Vídeo", {"mp4", "mkv", "mov", "webm"}); }

Answer pick_image(App& app, const Args&) {
    return pick_one(app, "Imagen", {"png", "jpg", "jpeg", "webp", "gif", "bmp"});
}

Answer pick_audio(App& app, const Args&) {
    return pick_one(app, "Audio", {"mp3", "m4a", "aac", "wav", "flac", "ogg", "opus"});
}

}  // namespace cvt::app::cmd
