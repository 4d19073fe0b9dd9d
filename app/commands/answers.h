/*
 * Gives command handlers plain structs to fill and pairs each one with a Record specialisation in
 * cvt::json that maps wire keys to member pointers. A handler builds the struct and hands it to
 * ok(); the table, not the struct declaration, decides which members are written and under which
 * key. Both halves have to be edited together, since a member added to a struct but not to its
 * table still compiles and is simply left out of the answer.
 */
#pragma once
// The shapes of command answers that are no clip-core record of their own:
// each row type with its field table, whose order is the order of the keys
// on the wire.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/read.h"
#include "projectfile/project_file.h"

namespace cvt::app::cmd {

// list_templates fills this by position, and the first three members are all strings: swapping two
// of them would still compile and send the values under the wrong keys.
struct TemplateRow {
    std::string id;
    std::string name;
    std::string summary;
    std::uint32_t webcams_needed = 0;
};

// The canvas pair is derived from the orientation alone, so two sizes with the same orientation
// carry the same canvas even when width and height differ.
struct OutputSizeRow {
    std::string id;
    std::string label;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string orientation;
    std::uint32_t canvas_width = 0;
    std::uint32_t canvas_height = 0;
};

struct ThumbnailTargetRow {
    std::string id;
    std::string label;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string orientation;
};

struct FontRow {
    std::string name;
    std::string path;
};

// A snapshot of what engine_status could locate on this machine. The defaults read as "not found",
// so a lookup that is skipped reports an absent tool.
struct EngineStatus {
    std::string channel;
    // "n/d" when no ffmpeg was located, since there is then nothing to probe an encoder with.
    std::string encoder;
    bool face_detector = false;
    bool ffmpeg = false;
    bool ffprobe = false;
    std::string version;
    // Whether the whisper program was located; whisper_model tells separately whether the model
    // file is installed, so either can be true without the other.
    bool whisper = false;
    bool whisper_model = false;
    std::string whisper_model_name;
    bool yt_dlp = false;
};

// A default-made value is the answer for "no newer release": available stays false and the texts
// empty. check_update assigns all four members by position when there is one.
struct UpdateCheck {
    bool available = false;
    std::string version;
    std::string notes;
    std::string date;
};

struct OpenedProject {
    std::string path;
    cvt::projectfile::ProjectFile file;
    // What was reported missing for the source path comes first, then what was reported for the
    // images.
    std::vector<std::string> missing;
};

struct TwitchLinkAnswer {
    std::string kind;  // "clip" or "vod"
    std::string id;
    std::optional<std::string> channel;
};

// twitch_disconnect: the status afterwards, and the sentence that says the
// service could not be told (the session is forgotten here all the same).
struct TwitchDisconnected {
    bool connected = false;
    std::string login;
    bool has_markers_scope = false;
    std::optional<std::string> notice;
};

}  // namespace cvt::app::cmd

namespace cvt::json {

// Writes one Record specialisation. #T turns the type's name into the record name, R shortens the
// member pointers in the entries, and the function-local static builds the tuple on the first call
// and returns the same reference afterwards. It is undefined below so that it does not leak into
// the files that include this header.
#define CVT_ANSWER_RECORD(T, ...)                               \
    template <>                                                 \
    struct Record<app::cmd::T> {                                \
        static constexpr std::string_view name = #T;            \
        static const auto& fields() {                           \
            using R = app::cmd::T;                              \
            static const auto f = std::make_tuple(__VA_ARGS__); \
            return f;                                           \
        }                                                       \
    };

// Renaming or moving an entry changes the JSON that the page receives, while moving a struct
// member changes what the handlers' brace lists mean.
CVT_ANSWER_RECORD(TemplateRow, field("id", &R::id), field("name", &R::name), field("summary", &R::summary),
                  field("webcams_needed", &R::webcams_needed))
CVT_ANSWER_RECORD(OutputSizeRow, field("id", &R::id), field("label", &R::label), field("width", &R::width),
                  field("height", &R::height), field("orientation", &R::orientation),
                  field("canvas_width", &R::canvas_width), field("canvas_height", &R::canvas_height))
CVT_ANSWER_RECORD(ThumbnailTargetRow, field("id", &R::id), field("label", &R::label), field("width", &R::width),
                  field("height", &R::height), field("orientation", &R::orientation))
CVT_ANSWER_RECORD(FontRow, field("name", &R::name), field("path", &R::path))
CVT_ANSWER_RECORD(EngineStatus, field("channel", &R::channel), field("encoder", &R::encoder),
                  field("face_detector", &R::face_detector), field("ffmpeg", &R::ffmpeg), field("ffprobe", &R::ffprobe),
                  field("version", &R::version), field("whisper", &R::whisper),
                  field("whisper_model", &R::whisper_model), field("whisper_model_name", &R::whisper_model_name),
                  field("yt_dlp", &R::yt_dlp))
CVT_ANSWER_RECORD(UpdateCheck, field("available", &R::available), field("version", &R::version),
                  field("notes", &R::notes), field("date", &R::date))
CVT_ANSWER_RECORD(OpenedProject, field("path", &R::path), field("file", &R::file), field("missing", &R::missing))
CVT_ANSWER_RECORD(TwitchLinkAnswer, field("kind", &R::kind), field("id", &R::id), field("channel", &R::channel))

CVT_ANSWER_RECORD(TwitchDisconnected, field("connected", &R::connected), field("login", &R::login),
                  field("has_markers_scope", &R::has_markers_scope), field("notice", &R::notice))

#undef CVT_ANSWER_RECORD

}  // namespace cvt::json
