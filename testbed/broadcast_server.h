#pragma once
// A stand-in for the streaming service's broadcast pages on 127.0.0.1: each
// past broadcast is an HLS master playlist at /videos/<id> with a picture
// variant and, for a broadcast with sound, an audio-only variant, whose
// segments FFmpeg made; and the Helix markers of a broadcast. The test can
// make the next playlist requests answer 429 (or another status), slow every
// segment down, send every segment at a steady rate, drop segments, answer a
// segment busy (with a Retry-After), cut it short (its announced length or
// its chunks), send more than it announced, answer it with something else
// (a web page), stall it, a media playlist, an
// init section or the markers, trickle it, name it at another address, give
// some broadcasts no sound, serve some from media with a gap of their own,
// and compress a segment unasked.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config.h"
#include "json/value.h"
#include "testbed/env_guard.h"
#include "testbed/loopback_http.h"
#include "testbed/read_file.h"
#include "testbed/run_process.h"

namespace cvt::test {

// A gap of a broadcast's own, as a streamer's dropped connection leaves one:
// picture and sound stop at `at_s` seconds and go on `ms` later, so the
// segment after it starts late. Every segment is whole; the playlist's
// durations are the muxer's own (the segment before the gap lasts until the
// next one starts).
//
// With `reconnect`, the gap is a dropped connection: the stream after it is
// a new encoder session, so the segment that starts late is muxed on its own
// by a separate FFmpeg run and its transport-stream continuity counters
// restart (FFmpeg's reader then calls packets at its edges corrupt, on every
// run, though every byte arrives).
struct BroadcastGap {
    int at_s = 0;
    int ms = 0;
    bool reconnect = false;
};

// The first segment of dir's playlist that starts at or after `at_s`, muxed
// again on its own (same packets, same times, counters from zero).
inline bool remux_late_segment(const std::filesystem::path& dir, int at_s) {
    const std::string playlist = slurp(dir / "index.m3u8");
    double start = 0;
    std::size_t pos = 0;
    while ((pos = playlist.find("#EXTINF:", pos)) != std::string::npos) {
        pos += 8;
        const std::size_t nl = playlist.find('\n', pos);
        const std::size_t name_end = playlist.find('\n', nl + 1);
        const std::string name = playlist.substr(nl + 1, name_end - nl - 1);
        if (start >= at_s) {
            const std::filesystem::path seg = dir / name, alone = dir / (name + ".alone.ts");
            if (run_process({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", seg.string(), "-map", "0", "-c",
                             "copy", "-copyts", "-muxdelay", "0", "-muxpreload", "0", "-f", "mpegts", alone.string()})
                    .code != 0)
                return false;
            std::filesystem::rename(alone, seg);
            return true;
        }
        start += std::stod(playlist.substr(pos, playlist.find(',', pos) - pos));
    }
    return false;
}

// Two-second HLS segments of a 320×180 picture at 30 fps with a key frame
// every second, with a tone or silent, and with a tone the same tone alone
// as AAC segments of its own; answers whether FFmpeg made them.
//
// With `fmp4`, the picture's segments are fragmented MP4 ("seg000.m4s")
// that start from one init section ("init.mp4", #EXT-X-MAP).
inline bool make_broadcast_media(const std::filesystem::path& dir, int seconds, bool sound,
                                 std::optional<BroadcastGap> gap = std::nullopt, bool fmp4 = false) {
    std::filesystem::create_directories(dir);
    const std::string tone = "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds);
    // Every time from the gap on moves later; frames are passed as they are,
    // never repeated to fill it.
    std::vector<std::string> video_gap, audio_gap;
    if (gap) {
        const std::string shift = "+gte(T\\," + std::to_string(gap->at_s) + ")*" + std::to_string(gap->ms) + "/1000/TB";
        video_gap = {"-vf", "setpts=PTS" + shift, "-fps_mode", "passthrough"};
        audio_gap = {"-af", "asetpts=PTS" + shift};
    }
    std::vector<std::string> args = {
        "ffmpeg", "-nostdin", "-loglevel",
        "error",  "-y",       "-f",
        "lavfi",  "-i",       "testsrc2=size=320x180:rate=30:duration=" + std::to_string(seconds)};
    if (sound) {
        args.insert(args.end(), {"-f", "lavfi", "-i", tone, "-c:a", "aac"});
        args.insert(args.end(), audio_gap.begin(), audio_gap.end());
    }
    args.insert(args.end(), video_gap.begin(), video_gap.end());
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-f", "hls", "-hls_time", "2",
                             "-hls_playlist_type", "vod"});
    if (fmp4) args.insert(args.end(), {"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4"});
    args.insert(args.end(), {"-hls_segment_filename", (dir / (fmp4 ? "seg%03d.m4s" : "seg%03d.ts")).string(),
                             (dir / "index.m3u8").string()});
    if (run_process(args).code != 0) return false;
    if (gap && gap->reconnect && !remux_late_segment(dir, gap->at_s)) return false;
    if (!sound) return true;
    args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", tone, "-c:a", "aac"};
    args.insert(args.end(), audio_gap.begin(), audio_gap.end());
    args.insert(args.end(), {"-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod", "-hls_segment_filename",
                             (dir / "aud%03d.ts").string(), (dir / "audio.m3u8").string()});
    return run_process(args).code == 0;
}

class BroadcastServer {
    // Waits `pause` by the clock, or until the server stops: counting short
    // naps instead would stretch the pause on a loaded machine, and a slow
    // but progressing peer would become a stalled one.
    void wait_out(std::chrono::milliseconds pause) {
        const auto until = std::chrono::steady_clock::now() + pause;
        while (!stopping_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                std::chrono::milliseconds(10), until - std::chrono::steady_clock::now()));
    }

public:
    // `media` holds the folders "sound" and "silent" made above, and any
    // other a broadcast is served from (serve_from).
    explicit BroadcastServer(std::filesystem::path media) : media_(std::move(media)) {
        http_.Get(R"(/videos/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string id = req.matches[1];
            playlist_requests_++;
            if (throttle_next_ > 0) {
                throttle_next_--;
                std::lock_guard lk(m_);
                res.status = throttle_status_;
                res.set_content(throttle_body_, "text/plain");
                return;
            }
            if (auto to = redirected(id); !to.empty()) {
                res.set_redirect("/videos/" + to);
                return;
            }
            if (missing(id)) {
                res.status = 404;
                res.set_content("Not Found", "text/plain");
                return;
            }
            const bool sound = std::filesystem::exists(folder(id) / "audio.m3u8");
            std::string out = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=600000,RESOLUTION=320x180,CODECS=\"avc1.64000d";
            out += sound ? ",mp4a.40.2\"\n" : "\"\n";
            out += "/variant/" + id + "/index.m3u8\n";
            if (sound)
                out += "#EXT-X-STREAM-INF:BANDWIDTH=130000,CODECS=\"mp4a.40.2\"\n/variant/" + id + "/audio.m3u8\n";
            res.set_content(out, "application/vnd.apple.mpegurl");
        });
        http_.Get(R"(/variant/(\d+)/(index|audio)\.m3u8)", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string id = req.matches[1];
            const std::filesystem::path file = folder(id) / (std::string(req.matches[2]) + ".m3u8");
            count_request(file.filename().string());
            if (missing(id) || !std::filesystem::exists(file)) {
                res.status = 404;
                res.set_content("Not Found", "text/plain");
                return;
            }
            std::string text = slurp(file);
            std::string out;
            std::size_t pos = 0;
            while (pos < text.size()) {
                std::size_t nl = text.find('\n', pos);
                if (nl == std::string::npos) nl = text.size();
                std::string line = text.substr(pos, nl - pos);
                if (line.rfind("seg", 0) == 0 || line.rfind("aud", 0) == 0) {
                    const std::string there = elsewhere(line);
                    line = there.empty() ? "/seg/" + id + "/" + line : there;
                }
                if (const std::string there = elsewhere("init.mp4"); !there.empty()) {
                    const std::string uri = "URI=\"init.mp4\"";
                    if (const std::size_t at = line.find(uri); at != std::string::npos)
                        line.replace(at, uri.size(), "URI=\"" + there + "\"");
                }
                out += line + "\n";
                if (line == "#EXTM3U" && encrypted(id)) out += "#EXT-X-KEY:METHOD=AES-128,URI=\"/key/" + id + "\"\n";
                pos = nl + 1;
            }
            if (take_shape(file.filename().string()) == Shape::stall) {
                hold_after_a_third(res, std::make_shared<std::string>(out), "application/vnd.apple.mpegurl");
                return;
            }
            res.set_content(out, "application/vnd.apple.mpegurl");
        });
        // An init section, beside the playlist that names it.
        http_.Get(R"(/variant/(\d+)/init\.mp4)", [this](const httplib::Request& req, httplib::Response& res) {
            const std::filesystem::path file = folder(req.matches[1]) / "init.mp4";
            count_request("init.mp4");
            if (!std::filesystem::exists(file)) {
                res.status = 404;
                return;
            }
            if (auto other = take_replacement("init.mp4")) {
                res.set_content(*other, "text/html");
                return;
            }
            if (take_shape("init.mp4") == Shape::stall) {
                hold_after_a_third(res, std::make_shared<std::string>(slurp(file)), "video/mp4");
                return;
            }
            res.set_content(slurp(file), "video/mp4");
        });
        http_.Get(R"(/seg/(\d+)/((?:seg|aud)\d+\.(?:ts|m4s)))", [this](const httplib::Request& req,
                                                                       httplib::Response& res) {
            segment_requests_++;
            const std::string name = req.matches[2];
            count_request(name);
            if (auto d = segment_delay_ms_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(d));
            if (dropped(name)) {
                res.status = 404;
                return;
            }
            if (auto busy = take_busy(name)) {
                res.status = busy->status;
                if (busy->retry_after_s >= 0) res.set_header("Retry-After", std::to_string(busy->retry_after_s));
                return;
            }
            if (auto other = take_replacement(name)) {
                res.set_content(*other, "text/html");
                return;
            }
            const std::filesystem::path file = folder(req.matches[1]) / name;
            auto body = std::make_shared<std::string>(slurp(file));
            switch (take_shape(name)) {
                case Shape::whole:
                    if (const int rate = segment_rate_.load(); rate > 0) {
                        // Pieces of a twentieth of a second each, at the rate.
                        const std::size_t piece = std::max(1, rate / 20);
                        res.set_content_provider(
                            body->size(), "video/mp2t",
                            [this, body, piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                wait_out(std::chrono::milliseconds(50));
                                return sink.write(body->data() + offset, std::min(piece, body->size() - offset));
                            });
                        return;
                    }
                    res.set_content(*body, "video/mp2t");
                    return;
                case Shape::cut:
                    // A third of the announced length, then the connection closes.
                    res.set_content_provider(body->size(), "video/mp2t",
                                             [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                                 if (offset >= body->size() / 3) return false;
                                                 return sink.write(body->data(), body->size() / 3);
                                             });
                    return;
                case Shape::overflow:
                    // Every byte, under a length 5000 bytes short of them,
                    // and the connection closes after it, so the requests
                    // counted are the same whether curl drops the rest at
                    // once or would meet it on its next request.
                    res.set_header("Connection", "close");
                    res.set_content_provider(body->size() - std::min<std::size_t>(body->size() - 1, 5000), "video/mp2t",
                                             [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                                 if (offset != 0) return false;
                                                 return sink.write(body->data(), body->size());
                                             });
                    return;
                case Shape::chunked_cut:
                    // Half the body in chunks, then the connection closes
                    // without the last, empty chunk.
                    res.set_chunked_content_provider("video/mp2t", [body](std::size_t offset, httplib::DataSink& sink) {
                        if (offset >= body->size() / 2) return false;
                        return sink.write(body->data(), body->size() / 2);
                    });
                    return;
                case Shape::stall: hold_after_a_third(res, body, "video/mp2t"); return;
                case Shape::gzip: {
                    // Compressed unasked, as some fronts do: its length
                    // counts the compressed bytes.
                    const auto gz = run_process({"gzip", "-c", "-n", file.string()});
                    res.set_header("Content-Encoding", "gzip");
                    res.set_content(gz.code == 0 ? gz.out : std::string(), "video/mp2t");
                    return;
                }
                case Shape::trickle: {
                    // Every byte, in eight pieces with a pause before each.
                    const auto pause = std::chrono::milliseconds(trickle_pause_ms_.load());
                    res.set_content_provider(
                        body->size(), "video/mp2t",
                        [this, body, pause](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                            const std::size_t piece = body->size() / 8 + 1;
                            wait_out(pause);
                            return sink.write(body->data() + offset, std::min(piece, body->size() - offset));
                        });
                    return;
                }
            }
        });
        http_.Get("/helix/streams/markers", [this](const httplib::Request& req, httplib::Response& res) {
            count_request("markers");
            if (req.get_header_value("Authorization") != "Bearer tok-ana") {
                res.status = 401;
                return;
            }
            auto body = std::make_shared<std::string>(
                R"({"data":[{"user_id":"42","videos":[{"video_id":")" + req.get_param_value("video_id") +
                R"(","markers":[{"id":"m1","position_seconds":12,"description":"Jugada"},)"
                R"({"id":"m2","position_seconds":40,"description":""}]}]}]})");
            if (take_shape("markers") == Shape::stall) {
                hold_after_a_third(res, body, "application/json");
                return;
            }
            res.set_content(*body, "application/json");
        });
    }

    bool start() { return http_.start(); }
    std::string url(const std::string& path = "") const { return http_.url(path); }

    void set_silent(const std::string& id) { serve_from(id, "silent"); }
    // The broadcast's media are those of media/<name>.
    void serve_from(const std::string& id, const std::string& name) {
        std::lock_guard lk(m_);
        folders_[id] = name;
    }
    // The broadcast's media playlist names a key its segments are encrypted with.
    void set_encrypted(const std::string& id) {
        std::lock_guard lk(m_);
        encrypted_.insert(id);
    }
    void set_missing(const std::string& id) {
        std::lock_guard lk(m_);
        missing_.insert(id);
    }
    // The broadcast's page sends the client to another broadcast's page.
    void redirect(const std::string& id, const std::string& to) {
        std::lock_guard lk(m_);
        redirects_[id] = to;
    }
    void throttle_next(int n) { throttle_next_ = n; }
    // The next n playlist requests answer this status and body instead.
    void fail_next(int n, int status, std::string body) {
        {
            std::lock_guard lk(m_);
            throttle_status_ = status;
            throttle_body_ = std::move(body);
        }
        throttle_next_ = n;
    }
    // Every request of this segment file ("aud002.ts") answers 404, besides
    // those dropped before (an empty name drops none again); with `pages`,
    // only while the broadcast's page has been asked for no more than that
    // many times (a stretch's run asks twice: yt-dlp, then FFmpeg).
    void drop_segment(const std::string& name, int pages = std::numeric_limits<int>::max()) {
        std::lock_guard lk(m_);
        if (name.empty()) dropped_.clear();
        else dropped_.insert(name);
        dropped_while_ = pages;
    }
    // The next n requests of this segment file are cut short: a third of
    // the announced length and the connection closes.
    void cut_segment(const std::string& name, int n) { shape_segment(name, Shape::cut, n); }
    // The next n requests of this segment file send all of it under a
    // Content-Length 5000 bytes short of it.
    void overflow_segment(const std::string& name, int n) { shape_segment(name, Shape::overflow, n); }
    // The next n requests of this segment file or init section
    // ("init.mp4") answer 200 with `body` instead: a web page, a text,
    // nothing at all.
    void answer_with(const std::string& name, int n, std::string body) {
        std::lock_guard lk(m_);
        replacements_[name] = {std::move(body), n};
    }
    // The media playlist names this file ("seg010.ts", "init.mp4") at
    // `address` instead of its own.
    void name_elsewhere(const std::string& name, const std::string& address) {
        std::lock_guard lk(m_);
        elsewhere_[name] = address;
    }
    // The next n requests of this segment file send it whole, compressed
    // with gzip ("Content-Encoding: gzip") whatever the client asked for.
    void gzip_segment(const std::string& name, int n) { shape_segment(name, Shape::gzip, n); }
    // The next n requests of this segment file send half of it in chunks
    // and close without the last chunk.
    void cut_chunked_segment(const std::string& name, int n) { shape_segment(name, Shape::chunked_cut, n); }
    // The next n requests of this segment file send a third of it and then
    // nothing, holding the connection open.
    void stall_segment(const std::string& name, int n) { shape_segment(name, Shape::stall, n); }
    // The same for the next n requests of a media playlist (the variant's
    // "index.m3u8", which yt-dlp never reads: the editor's own request) and
    // of an init section ("init.mp4").
    void stall_playlist(int n) { shape_segment("index.m3u8", Shape::stall, n); }
    void stall_init(int n) { shape_segment("init.mp4", Shape::stall, n); }
    void stall_markers(int n) { shape_segment("markers", Shape::stall, n); }
    // Requests held so far by a stall, and a wait for the nth (false when
    // none came within `bound`).
    int stalls() const { return stalls_; }
    bool wait_for_stall(int nth, std::chrono::milliseconds bound) {
        std::unique_lock lk(m_);
        return stalled_.wait_for(lk, bound, [&] { return stalls_.load() >= nth; });
    }
    // Every segment sent whole at this many bytes a second (0: at once).
    void set_segment_rate(int bytes_per_second) { segment_rate_ = bytes_per_second; }
    // Requests of this file name so far ("seg010.ts", "index.m3u8", "init.mp4").
    int requests_of(const std::string& name) {
        std::lock_guard lk(m_);
        auto it = requests_by_name_.find(name);
        return it == requests_by_name_.end() ? 0 : it->second;
    }
    // Every request of this segment file sends it whole, slowly: eight
    // pieces with `pause` before each.
    void trickle_segment(const std::string& name, std::chrono::milliseconds pause) {
        trickle_pause_ms_ = static_cast<int>(pause.count());
        shape_segment(name, Shape::trickle, std::numeric_limits<int>::max());
    }
    // The next n requests of this segment file answer 503, a busy server,
    // or `status`, with a Retry-After of that many seconds when not negative.
    void busy_segment(const std::string& name, int n, int status = 503, int retry_after_s = -1) {
        std::lock_guard lk(m_);
        busy_[name] = {n, status, retry_after_s};
    }
    // Serving ends before any member goes: a request still being answered
    // (a killed client's, read just before) reads the shapes and counts.
    ~BroadcastServer() {
        stopping_ = true;
        http_.stop();
    }
    void set_segment_delay(std::chrono::milliseconds d) { segment_delay_ms_ = static_cast<int>(d.count()); }
    int segment_requests() const { return segment_requests_; }
    int playlist_requests() const { return playlist_requests_; }
    void reset_counts() {
        segment_requests_ = 0;
        playlist_requests_ = 0;
    }

private:
    void count_request(const std::string& name) {
        std::lock_guard lk(m_);
        ++requests_by_name_[name];
    }
    // A third of the announced length, then nothing, the connection held
    // open for two minutes (or until the server stops): longer than any
    // client waits.
    void hold_after_a_third(httplib::Response& res, std::shared_ptr<std::string> body, const char* type) {
        res.set_content_provider(body->size(), type,
                                 [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset < body->size() / 3) return sink.write(body->data(), body->size() / 3);
                                     {
                                         std::lock_guard lk(m_);
                                         ++stalls_;
                                         stalled_.notify_all();
                                     }
                                     const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
                                     while (!stopping_ && std::chrono::steady_clock::now() < until)
                                         std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                     return false;
                                 });
    }
    std::string redirected(const std::string& id) {
        std::lock_guard lk(m_);
        auto it = redirects_.find(id);
        return it == redirects_.end() ? std::string() : it->second;
    }
    bool dropped(const std::string& name) {
        std::lock_guard lk(m_);
        return dropped_.count(name) != 0 && playlist_requests_ <= dropped_while_;
    }
    enum class Shape { whole, cut, overflow, chunked_cut, stall, trickle, gzip };
    struct Busy {
        int n = 0;
        int status = 503;
        int retry_after_s = -1;
    };
    void shape_segment(const std::string& name, Shape shape, int n) {
        std::lock_guard lk(m_);
        shapes_[name] = {shape, n};
    }
    Shape take_shape(const std::string& name) {
        std::lock_guard lk(m_);
        auto it = shapes_.find(name);
        if (it == shapes_.end() || it->second.second == 0) return Shape::whole;
        if (it->second.second != std::numeric_limits<int>::max()) --it->second.second;
        return it->second.first;
    }
    std::optional<std::string> take_replacement(const std::string& name) {
        std::lock_guard lk(m_);
        auto it = replacements_.find(name);
        if (it == replacements_.end() || it->second.second == 0) return std::nullopt;
        if (it->second.second != std::numeric_limits<int>::max()) --it->second.second;
        return it->second.first;
    }
    std::optional<Busy> take_busy(const std::string& name) {
        std::lock_guard lk(m_);
        auto it = busy_.find(name);
        if (it == busy_.end() || it->second.n == 0) return std::nullopt;
        --it->second.n;
        return it->second;
    }
    std::string elsewhere(const std::string& name) {
        std::lock_guard lk(m_);
        auto it = elsewhere_.find(name);
        return it == elsewhere_.end() ? std::string() : it->second;
    }
    bool encrypted(const std::string& id) {
        std::lock_guard lk(m_);
        return encrypted_.count(id) != 0;
    }
    bool missing(const std::string& id) {
        std::lock_guard lk(m_);
        return missing_.count(id) != 0;
    }
    std::filesystem::path folder(const std::string& id) {
        std::lock_guard lk(m_);
        auto it = folders_.find(id);
        return media_ / (it == folders_.end() ? std::string("sound") : it->second);
    }

    std::filesystem::path media_;
    LoopbackHttp http_;
    std::mutex m_;
    std::set<std::string> missing_, encrypted_;
    std::map<std::string, std::string> folders_;
    std::map<std::string, std::pair<Shape, int>> shapes_;
    std::map<std::string, Busy> busy_;
    std::map<std::string, std::pair<std::string, int>> replacements_;
    std::atomic<int> trickle_pause_ms_{0};
    std::atomic<bool> stopping_{false};
    int dropped_while_ = std::numeric_limits<int>::max();
    std::set<std::string> dropped_;
    std::map<std::string, std::string> redirects_;
    std::map<std::string, std::string> elsewhere_;
    std::atomic<int> throttle_next_{0};
    int throttle_status_ = 429;
    std::string throttle_body_ = "Too Many Requests";
    std::atomic<int> segment_delay_ms_{0};
    std::atomic<int> segment_rate_{0};
    std::atomic<int> stalls_{0};
    std::condition_variable stalled_;
    std::map<std::string, int> requests_by_name_;
    std::atomic<int> segment_requests_{0};
    std::atomic<int> playlist_requests_{0};
};

// The stored session of the account "ana" (user 42) with the markers scope.
inline std::string ana_session_text() {
    return R"({
  "access_token": "tok-ana",
  "refresh_token": "",
  "login": "ana",
  "user_id": "42",
  "scopes": [
    "channel:manage:clips",
    "user:read:broadcast"
  ]
})";
}

// This process as an editor signed in as "ana" to the loopback service: its
// data folder under `dir` (made, with the stored session), the service's two
// addresses pointing at `server`. Holds while the answer lives.
inline std::vector<std::unique_ptr<EnvGuard>> signed_in_as_ana(const BroadcastServer& server,
                                                               const std::filesystem::path& dir) {
    const std::filesystem::path data = dir / "data" / std::string(cvt::app::config::kIdentifier);
    std::filesystem::create_directories(data);
    std::ofstream(data / "twitch.json") << ana_session_text();
    std::vector<std::unique_ptr<EnvGuard>> env;
    env.push_back(std::make_unique<EnvGuard>("XDG_DATA_HOME", (dir / "data").string()));
    env.push_back(std::make_unique<EnvGuard>("CORVANTA_TWITCH_WEB_URL", server.url()));
    env.push_back(std::make_unique<EnvGuard>("CORVANTA_TWITCH_HELIX_URL", server.url("/helix/")));
    return env;
}

// One "vod://progress" event that `invoke` printed on its standard error.
struct VodProgressEvent {
    std::string video_id, stage;
    double percent = 0;
    std::uint64_t downloaded = 0, total = 0, speed = 0, eta = 0;
};

inline std::vector<VodProgressEvent> vod_progress_events(const std::string& err) {
    std::vector<VodProgressEvent> out;
    std::size_t pos = 0;
    while (pos < err.size()) {
        std::size_t nl = err.find('\n', pos);
        if (nl == std::string::npos) nl = err.size();
        auto v = cvt::json::parse(std::string_view(err).substr(pos, nl - pos));
        pos = nl + 1;
        if (!v || !v->is_object() || !v->find("event") || v->find("event")->as_string() != "vod://progress") continue;
        const auto& p = *v->find("payload");
        out.push_back({p.find("video_id")->as_string(), p.find("stage")->as_string(), p.find("percent")->as_number(),
                       p.find("downloaded_bytes")->as_uint(), p.find("total_bytes")->as_uint(),
                       p.find("bytes_per_second")->as_uint(), p.find("eta_seconds")->as_uint()});
    }
    return out;
}

// The page's copy of a broadcast of user 42.
inline std::string stream_json(const std::string& id, std::uint64_t duration_ms, const std::string& url_id = "") {
    return R"({"id":")" + id +
           R"(","broadcaster_id":"42","broadcaster_login":"ana","title":"Directo de prueba",)"
           R"("game_id":"7","game_name":"","url":"https://www.twitch.tv/videos/)" +
           (url_id.empty() ? id : url_id) +
           R"(","thumbnail_url":"","created_at":"2026-12-01T10:00:00Z","duration_ms":)" + std::to_string(duration_ms) +
           R"(,"view_count":3})";
}

}  // namespace cvt::test
