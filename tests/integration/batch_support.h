#pragma once
// What the batch tests share: recordings FFmpeg makes, the library seeded
// with them, and an application in the test's own process whose
// "montage://progress" events are kept (and may act, as a user would, while
// the batch runs).

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "json/value.h"
#include "platform/dialogs.h"
#include "testbed/run_process.h"
#include "support/shared_media.h"
#include "vod/library.h"
#include "vod/metadata.h"

namespace cvt::test {

// A test recording: a moving pattern at the given size and frame rate, with
// `audio_tracks` tones (0: no sound), optionally an image laid over the top
// right corner as a streamer's camera. Made once per run (shared_media.h).
struct RecordingShape {
    int seconds = 10;
    std::string size = "640x360";
    int fps = 30;
    int audio_tracks = 1;
    std::filesystem::path camera{};    // an image, or empty
    std::filesystem::path speech{};    // a WAV used as the only sound (padded with silence), or empty
    std::string picture = "testsrc2";  // a lavfi source taking size, rate and duration ("color=c=navy")
};

inline bool make_recording(const std::filesystem::path& out, const RecordingShape& s) {
    std::vector<std::string> a = {"-f", "lavfi", "-i",
                                  s.picture + (s.picture.find('=') == std::string::npos ? "=" : ":") +
                                      "size=" + s.size + ":rate=" + std::to_string(s.fps) +
                                      ":duration=" + std::to_string(s.seconds)};
    int inputs = 1;
    std::string video = "0:v";
    if (!s.camera.empty()) {
        a.insert(a.end(), {"-i", s.camera.string()});
        inputs++;
    }
    std::vector<std::string> maps;
    if (!s.speech.empty()) {
        a.insert(a.end(), {"-i", s.speech.string()});
        maps.push_back(std::to_string(inputs++) + ":a");
        a.insert(a.end(), {"-af", "apad"});
    } else {
        for (int t = 0; t < s.audio_tracks; ++t) {
            a.insert(a.end(), {"-f", "lavfi", "-i",
                               "sine=frequency=" + std::to_string(330 + 110 * t) +
                                   ":sample_rate=48000:duration=" + std::to_string(s.seconds)});
            maps.push_back(std::to_string(inputs++) + ":a");
        }
    }
    if (!s.camera.empty()) {
        a.insert(a.end(), {"-filter_complex", "[1:v]scale=-2:ih/3[c];[0:v][c]overlay=W-w-20:20[v]"});
        video = "[v]";
    }
    a.insert(a.end(), {"-map", video});
    for (const auto& m : maps) a.insert(a.end(), {"-map", m});
    a.insert(a.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-g", std::to_string(s.fps), "-pix_fmt", "yuv420p",
                       "-c:a", "aac", "-shortest"});
    return shared_ffmpeg_output(a, out);
}

// The library's record of a recording of broadcast `id` holding broadcast
// time [origin_ms, origin_ms + covers_ms) (covers_ms 0: the whole broadcast).
inline cvt::vod::VodMetadata recording_metadata(const std::string& id, const std::filesystem::path& media,
                                                std::uint64_t origin_ms, std::uint64_t covers_ms,
                                                std::uint64_t broadcast_ms) {
    cvt::vod::VodMetadata m;
    m.provider = "twitch";
    m.video_id = id;
    m.broadcaster_id = "42";
    m.broadcaster_login = "ana";
    m.title = "Directo de prueba";
    m.game_id = "7";
    m.created_at = "2026-12-01T10:00:00Z";
    m.duration_ms = broadcast_ms;
    m.url = "https://www.twitch.tv/videos/" + id;
    m.quality = "720";
    m.media_path = media.string();
    m.downloaded_at_unix_ms = 1765000000000;
    m.origin_ms = origin_ms;
    m.covers_ms = covers_ms;
    return m;
}

// One "montage://progress" event.
struct BatchEvent {
    std::size_t index = 0;
    std::size_t total = 0;
    std::string title;
    std::string stage;
    double percent = 0;
    std::optional<cvt::json::Value> result;
};

inline std::optional<BatchEvent> batch_event(std::string_view name, const std::string& payload) {
    if (name != "montage://progress") return std::nullopt;
    auto v = cvt::json::parse(payload);
    if (!v) return std::nullopt;
    BatchEvent e;
    e.index = v->find("index")->as_uint();
    e.total = v->find("total")->as_uint();
    e.title = v->find("title")->as_string();
    e.stage = v->find("stage")->as_string();
    e.percent = v->find("percent")->as_number();
    if (const auto* r = v->find("result"); r && !r->is_null()) e.result = *r;
    return e;
}

// The stages of one clip's events in order, repeats of a stage folded.
inline std::vector<std::string> stages_of(const std::vector<BatchEvent>& events, std::size_t index) {
    std::vector<std::string> out;
    for (const auto& e : events)
        if (e.index == index && (out.empty() || out.back() != e.stage)) out.push_back(e.stage);
    return out;
}

// An application in this process; events kept in order, and handed to
// `on_event` (on the thread that sent them) while the batch runs.
class BatchApp {
public:
    BatchApp()
        : app_(std::make_unique<cvt::platform::ScriptedDialogs>(std::vector<std::string>{}),
               [this](std::string_view name, const std::string& payload) {
                   auto e = batch_event(name, payload);
                   if (!e) return;
                   std::function<void(const BatchEvent&)> hook;
                   {
                       std::lock_guard lk(m_);
                       events_.push_back(*e);
                       hook = on_event;
                   }
                   if (hook) hook(*e);
               }) {}

    cvt::app::App& app() { return app_; }
    std::vector<BatchEvent> events() {
        std::lock_guard lk(m_);
        return events_;
    }
    std::function<void(const BatchEvent&)> on_event;

private:
    std::mutex m_;
    std::vector<BatchEvent> events_;
    cvt::app::App app_;
};

}  // namespace cvt::test
