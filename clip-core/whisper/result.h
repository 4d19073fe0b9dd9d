#pragma once
// What a transcription run yields, read from the recogniser's full JSON
// result and from FFmpeg's silence report.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "errors/error.h"
#include "project/segment_dto.h"
#include "project/segments.h"

namespace cvt::whisper {

struct Transcription {
    std::string language;  // as the recogniser reports it, or "auto"
    std::vector<project::TranscriptWord> words;
    std::vector<project::SilenceDto> silences;
    bool operator==(const Transcription&) const = default;
};

struct RecognisedWords {
    std::string language;
    std::vector<project::TranscriptWord> words;
};

// Reads whisper-cli's "-ojf" result run with one word per segment: the
// language at result.language ("auto" when absent), and the segments joined
// into words: a segment whose text begins with white space opens a word, any
// other continues the last one (punctuation, pieces of a long word).
// Segments without a usable time range or with blank text are skipped.
//
// The program escapes only quotes and backslashes, and cuts its text at
// token boundaries, not at characters: a raw control character is read as
// a space; a character whose bytes two segments share is joined again as
// the second continues the word; bytes that form no character are left out,
// and a word left with no text goes with them. Words end by audio_ms (the
// length of the audio heard): a later end is brought to it, a word that
// starts there or later is dropped. The words come in time order.
// Errors: "Whisper produjo un JSON ilegible: {}", "Whisper no devolvió una
// transcripción", "Whisper no encontró voz en el clip".
tl::expected<RecognisedWords, Error> read_whisper_json(std::string_view bytes, std::uint64_t audio_ms);

// The length in milliseconds of the PCM WAV whose first bytes are `head`
// and whose whole size is file_bytes, rounded up; none when the head holds
// no format and data chunk.
std::optional<std::uint64_t> wav_length_ms(std::string_view head, std::uint64_t file_bytes);

// The number after the first occurrence of marker in line: blanks skipped,
// then the run up to the next blank read as a double. None when the marker
// is missing, nothing follows or the text is not a number.
std::optional<double> number_after_marker(std::string_view line, std::string_view marker);

// FFmpeg's silencedetect filter as the transcription runs it.
inline constexpr std::string_view kSilenceFilter = "silencedetect=noise=-32dB:d=0.120";

// The silences of FFmpeg's error output of a silencedetect run, in order.
// A start without an end is dropped.
std::vector<project::SilenceDto> silences_from_ffmpeg_log(std::string_view log);

// {"language":…,"words":[{"start_ms","end_ms","text"}],"silences":[{"start_ms","end_ms"}]}
std::string transcription_json(const Transcription& t);

}  // namespace cvt::whisper

namespace cvt::json {

// A recognised word as the transcription answer gives it.
template <>
struct Record<project::TranscriptWord> {
    static constexpr std::string_view name = "TranscriptWord";
    static const auto& fields() {
        using R = project::TranscriptWord;
        static const auto f =
            std::make_tuple(field("start_ms", &R::start_ms), field("end_ms", &R::end_ms), field("text", &R::text));
        return f;
    }
};

template <>
struct Record<whisper::Transcription> {
    static constexpr std::string_view name = "Transcription";
    static const auto& fields() {
        using R = whisper::Transcription;
        static const auto f = std::make_tuple(field("language", &R::language), field("words", &R::words),
                                              field("silences", &R::silences));
        return f;
    }
};

}  // namespace cvt::json
