/*
 * Turns the output of two external programs into words and silences timed in whole milliseconds.
 * read_whisper_json parses the recogniser's JSON, gathers segments into words as raw bytes, and
 * only then repairs, clips and sorts them. silences_from_ffmpeg_log goes through the log line by
 * line and pairs start and end markers with the help of number_after_marker. wav_length_ms works
 * out a duration from a WAV header alone. Nothing is kept between calls.
 */
#include "whisper/result.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "json/value.h"
#include "json/writer.h"
#include "text/unicode_space.h"
#include "text/utf8.h"

namespace cvt::whisper {

namespace {

// A non-negative JSON integer; floats and negative numbers are not offsets.
std::optional<std::uint64_t> offset(const json::Value* v) {
    // A missing key ends here as nullopt too, so the caller needs one test for absent and unusable
    // offsets.
    if (!v || v->kind() != json::Kind::UInt) return std::nullopt;
    return v->as_uint();
}

// Unlike std::isspace this ignores the locale and is well defined for bytes above 0x7F in a signed
// char.
bool ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Seconds to milliseconds, rounded half away from zero, saturating.
std::uint64_t to_ms(double seconds) {
    // For example 0.0625 s is 62.5 ms and gives 63.
    double ms = std::round(seconds * 1000.0);
    if (!(ms > 0.0)) return 0;  // also NaN
    // As a double this literal is 2^64, the first value that does not fit, so the test must be >=;
    // casting such a value would be undefined.
    if (ms >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ms);
}

}  // namespace

tl::expected<RecognisedWords, Error> read_whisper_json(std::string_view bytes, std::uint64_t audio_ms) {
    auto doc = json::parse_verbatim_strings(bytes);
    if (!doc) return tl::unexpected("Whisper produjo un JSON ilegible: " + doc.error().text());

    RecognisedWords out;
    out.language = "auto";
    if (doc->is_object()) {
        if (const json::Value* result = doc->find("result"); result && result->is_object()) {
            if (const json::Value* lang = result->find("language"); lang && lang->is_string())
                out.language = text::utf8_dropping_broken(lang->as_view());
        }
    }
    const json::Value* segments = doc->is_object() ? doc->find("transcription") : nullptr;
    if (!segments || !segments->is_array()) return tl::unexpected(std::string("Whisper no devolvió una transcripción"));

    // The words keep their bytes as the segments gave them until all are
    // read: the rest of a character cut at a segment's end comes with the
    // next segment.
    std::vector<project::TranscriptWord> words;
    for (const json::Value& seg : segments->items()) {
        if (!seg.is_object()) continue;
        const json::Value* text = seg.find("text");
        const json::Value* offsets = seg.find("offsets");
        if (!text || !text->is_string() || !offsets || !offsets->is_object()) continue;
        auto from = offset(offsets->find("from"));
        auto to = offset(offsets->find("to"));
        // Empty and reversed ranges go too, so each word starts out with start_ms < end_ms.
        if (!from || !to || *from >= *to) continue;
        std::string raw = text->as_string();
        // Done before the trimming and the word test, so a leading newline opens a new word just
        // as a space does.
        for (char& c : raw) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
        }
        std::string_view trimmed = text::trim_unicode_space(raw);
        if (trimmed.empty()) continue;
        // The test reads raw because trimmed has already lost its leading blank. " Hel" 0-200,
        // "lo" 200-350 and "," 350-400 become one word "Hello," 0-400. The first usable segment
        // opens a word even without a blank.
        if (words.empty() || text::starts_with_unicode_space(raw)) {
            words.push_back(project::TranscriptWord{std::string(trimmed), *from, *to});
        } else {
            auto& last = words.back();
            last.text.append(trimmed);
            if (*to > last.end_ms) last.end_ms = *to;
        }
    }
    // Broken bytes are dropped only now that the pieces are joined; doing it per segment would
    // lose both halves of a split character. The second trim is needed because dropping bytes can
    // leave a blank at an edge.
    for (auto& w : words) {
        if (w.start_ms >= audio_ms) continue;
        w.text = std::string(text::trim_unicode_space(text::utf8_dropping_broken(w.text)));
        if (w.text.empty()) continue;
        // The start is below audio_ms here, so the range stays non-empty: with 1000 ms of audio,
        // 900-1200 becomes 900-1000.
        w.end_ms = std::min(w.end_ms, audio_ms);
        out.words.push_back(std::move(w));
    }
    // The program's segments can come out of time order; the words are
    // answered in it.
    std::stable_sort(out.words.begin(), out.words.end(),
                     [](const auto& a, const auto& b) { return a.start_ms < b.start_ms; });
    // Reached when no segment was usable or every word was dropped; its own error kind sets it
    // apart from unreadable output.
    if (out.words.empty()) return tl::unexpected(Error(ErrorKind::no_speech, "Whisper no encontró voz en el clip"));
    return out;
}

// Walks the chunks from byte 12 and answers at the first "data" chunk, so "fmt " must come before
// it and both headers must lie within head.
std::optional<std::uint64_t> wav_length_ms(std::string_view head, std::uint64_t file_bytes) {
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        // Little-endian, last byte first: 10 27 00 00 gives 0x2710, or 10000. The caller must make
        // sure that four bytes are there.
        for (std::size_t k = 4; k-- > 0;) v = (v << 8) | static_cast<unsigned char>(head[at + k]);
        return v;
    };
    if (head.size() < 12 || head.substr(0, 4) != "RIFF" || head.substr(8, 4) != "WAVE") return std::nullopt;
    std::uint32_t byte_rate = 0;
    for (std::size_t at = 12; at + 8 <= head.size();) {
        const std::string_view id = head.substr(at, 4);
        const std::uint64_t size = u32(at + 4);
        const std::size_t body = at + 8;
        if (id == "fmt " && body + 12 <= head.size()) byte_rate = u32(body + 8);
        if (id == "data") {
            // Stops a division by zero below, and a subtraction that would wrap round.
            if (byte_rate == 0 || file_bytes < body) return std::nullopt;
            // A writer that could not seek back leaves the size unset: the
            // samples then run to the file's end.
            std::uint64_t samples = file_bytes - body;
            if (size != 0 && size != 0xFFFFFFFFu) samples = std::min<std::uint64_t>(samples, size);
            // Division rounded up: 48001 bytes at 32000 bytes per second are 1500.03 ms and give
            // 1501.
            return (samples * 1000 + byte_rate - 1) / byte_rate;
        }
        // RIFF chunks are padded to an even length, so a body of 5 bytes takes up 6.
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

std::optional<double> number_after_marker(std::string_view line, std::string_view marker) {
    auto at = line.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(at + marker.size());
    while (!rest.empty() && ascii_blank(rest.front())) rest.remove_prefix(1);
    std::size_t end = 0;
    while (end < rest.size() && !ascii_blank(rest[end])) ++end;
    std::string_view token = rest.substr(0, end);
    if (token.empty()) return std::nullopt;
    if (token.front() == '+') token.remove_prefix(1);  // a leading plus sign parses as a float
    double v = 0.0;
    auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
    // The whole token must be a number: "1.5" is read, "1.5s" is refused, and so is a value out of
    // range.
    if (ec != std::errc() || p != token.data() + token.size()) return std::nullopt;
    return v;
}

std::vector<project::SilenceDto> silences_from_ffmpeg_log(std::string_view log) {
    std::vector<project::SilenceDto> out;
    // A flag beside the value rather than an optional: GCC 12 takes the
    // optional's value for uninitialised in optimised builds.
    bool pending = false;
    std::uint64_t pending_ms = 0;
    // A second start replaces the pending one, and an end clears it even when no silence is
    // stored. Starts at -0.01 and ends at 0.5 give 0-500.
    auto on_line = [&](std::string_view line) {
        if (auto start = number_after_marker(line, "silence_start:")) {
            pending = true;
            pending_ms = *start <= 0.0 ? 0 : to_ms(*start);
        } else if (auto end = number_after_marker(line, "silence_end:")) {
            if (*end > 0.0 && pending) {
                std::uint64_t end_ms = to_ms(*end);
                if (pending_ms < end_ms) out.push_back(project::SilenceDto{pending_ms, end_ms});
            }
            pending = false;
        }
    };
    std::size_t start = 0;
    while (start < log.size()) {
        auto nl = log.find('\n', start);
        std::string_view line = log.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        on_line(line);
        // The last line counts even without a newline, since on_line has already run.
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

std::string transcription_json(const Transcription& t) { return json::to_json(t); }

}  // namespace cvt::whisper
