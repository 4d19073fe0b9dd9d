/*
 * Turns ffprobe's JSON answer into a MediaInfo and writes a MediaInfo out as JSON.
 * media_info_from_ffprobe parses the text, takes the first video stream, lists the audio streams
 * and then reads duration, size and frame rate one by one. A missing or oddly typed member falls
 * back to its default; only unreadable JSON, no video stream or too long a duration end in an
 * error, worded for the user. The Record specialisations hold the field names for json::to_json
 * and have to stand before the code that uses them.
 */
#include "ffmpeg/media_info.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "json/read.h"

namespace cvt::json {

template <>
struct Record<ffmpeg::ProbedAudioTrack> {
    static constexpr std::string_view name = "ProbedAudioTrack";
    static const auto& fields() {
        using R = ffmpeg::ProbedAudioTrack;
        static const auto f = std::make_tuple(field("index", &R::index), field("label", &R::label));
        return f;
    }
};

template <>
struct Record<ffmpeg::MediaInfo> {
    static constexpr std::string_view name = "MediaInfo";
    static const auto& fields() {
        using R = ffmpeg::MediaInfo;
        static const auto f = std::make_tuple(field("width", &R::width), field("height", &R::height),
                                              field("duration_ms", &R::duration_ms), field("fps", &R::fps),
                                              field("audio_tracks", &R::audio_tracks));
        return f;
    }
};

}  // namespace cvt::json

namespace cvt::ffmpeg {

namespace {

// A whole text as a decimal floating-point number (leading "+" allowed, as
// are "inf" and "nan").
std::optional<double> parse_f64(std::string_view s) {
    // from_chars takes no leading "+", so it is dropped here; the second test keeps "+-5" from
    // then being read as -5.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') return std::nullopt;
    }
    if (s.empty()) return std::nullopt;
    double v = 0.0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars leaves v untouched in this case, so the result is chosen from the text: "1e999"
    // gives infinity, "1e-999" zero.
    if (ec == std::errc::result_out_of_range) {
        // Beyond double: huge magnitudes are infinite, tiny ones zero.
        std::string_view mant = s.substr(s.front() == '-' ? 1 : 0);
        bool tiny = mant.find_first_of("eE") != std::string_view::npos &&
                    mant.substr(mant.find_first_of("eE") + 1).starts_with('-');
        v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        if (s.front() == '-') v = -v;
        return v;
    }
    // Stopping before the end means trailing text, so "12abc" is refused rather than read as 12.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Truncates toward zero into the unsigned 64-bit range.
std::uint64_t saturating_u64(double v) {
    // Converting a NaN or out-of-range double to an integer is undefined, so both ends are settled
    // before the cast.
    if (std::isnan(v) || v <= 0.0) return 0;
    // The bound is 2^64 itself, which a double holds exactly; the largest 64-bit integer would be
    // rounded up to it.
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

// Gives null for a value that is not an object, so callers can look up members without checking
// the kind first.
const json::Value* member(const json::Value& obj, std::string_view key) {
    return obj.is_object() ? obj.find(key) : nullptr;
}

bool is_text(const json::Value* v, std::string_view text) { return v && v->is_string() && v->as_string() == text; }

std::uint32_t dimension(const json::Value* v) {
    if (!v || v->kind() != json::Kind::UInt) return 0;
    return static_cast<std::uint32_t>(v->as_uint());
}

}  // namespace

std::uint32_t frame_rate_from_fraction(std::string_view text) {
    auto slash = text.find('/');
    if (slash == std::string_view::npos) return 30;
    auto num = parse_f64(text.substr(0, slash));
    auto den = parse_f64(text.substr(slash + 1));
    // Written as a negated ">" so that a NaN denominator is refused too; "<= 0" would let it
    // through.
    if (!num || !den || !(*den > 0.0)) return 30;
    double r = std::round(*num / *den);
    // Negated for the same reason: "inf/inf" divides to NaN. "24000/1001" is 23.976, rounds to 24
    // and passes.
    if (!(r >= 1.0 && r <= 240.0)) return 30;
    return static_cast<std::uint32_t>(r);
}

std::vector<ProbedAudioTrack> audio_stream_tracks(const json::Value& streams) {
    std::vector<ProbedAudioTrack> out;
    if (!streams.is_array()) return out;
    // Counts audio streams alone, so the first one is 0 even when a video stream comes before it,
    // as in FFmpeg's "a:0".
    std::uint32_t n = 0;
    for (const auto& s : streams.items()) {
        if (!is_text(member(s, "codec_type"), "audio")) continue;
        std::string label;
        const json::Value* tags = member(s, "tags");
        const json::Value* title = tags ? member(*tags, "title") : nullptr;
        const json::Value* handler = tags ? member(*tags, "handler_name") : nullptr;
        // A title that is an empty string still wins over the handler name; the numbered label
        // then replaces it.
        if (title && title->is_string()) {
            label = title->as_string();
        } else if (handler && handler->is_string()) {
            label = handler->as_string();
        }
        if (label.empty()) label = fmt::format("Pista {}", static_cast<std::uint64_t>(n) + 1);
        out.push_back({n, std::move(label)});
        ++n;
    }
    return out;
}

tl::expected<MediaInfo, std::string> media_info_from_ffprobe(std::string_view json_text) {
    auto doc = json::parse(json_text);
    if (!doc) return tl::unexpected(fmt::format("Respuesta de ffprobe ilegible: {}", doc.error().text()));
    static const json::Value kEmpty = json::Value::array();
    const json::Value* streams = member(*doc, "streams");
    if (!streams || !streams->is_array()) streams = &kEmpty;

    // Points into doc, or stays null, so doc has to outlive its use.
    const json::Value* video = nullptr;
    for (const auto& s : streams->items()) {
        if (is_text(member(s, "codec_type"), "video")) {
            video = &s;
            break;
        }
    }
    if (!video) return tl::unexpected(std::string("El archivo no contiene pista de vídeo"));

    MediaInfo info;
    info.audio_tracks = audio_stream_tracks(*streams);
    if (const json::Value* format = member(*doc, "format")) {
        const json::Value* d = member(*format, "duration");
        if (d && d->is_string()) {
            // The duration is text in seconds: "2.5" gives 2500. "nan" and negatives become 0,
            // unknown, while "inf" saturates and is refused by the limit below.
            if (auto secs = parse_f64(d->as_string())) info.duration_ms = saturating_u64(*secs * 1000.0);
        }
    }
    if (info.duration_ms > kMaxMediaDurationMs) {
        return tl::unexpected(
            fmt::format("El vídeo dura {:.1f} h y el editor admite hasta 24. Recorta el material antes de traerlo.",
                        static_cast<double>(info.duration_ms) / 3'600'000.0));
    }
    info.width = dimension(member(*video, "width"));
    info.height = dimension(member(*video, "height"));
    const json::Value* rate = member(*video, "r_frame_rate");
    info.fps = rate && rate->is_string() ? frame_rate_from_fraction(rate->as_string()) : 30;
    return info;
}

std::string media_info_json(const MediaInfo& info) { return json::to_json(info); }

}  // namespace cvt::ffmpeg
