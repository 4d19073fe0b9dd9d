// The speech-model catalogue, the reading of the recogniser's result, the
// silence report and the sound-tag rule: pure functions, tables of cases.

#include <gtest/gtest.h>

#include "captions/spoken_word.h"
#include "whisper/catalogue.h"
#include "whisper/result.h"

using namespace cvt;
using namespace cvt::whisper;
using project::SilenceDto;
using project::TranscriptWord;

// Pins down the pure parts of speech transcription, from choosing a model to judging whether a
// word is speech. The catalogue tests cover lookup, defaults and the listing sent as JSON. The
// result tests build recogniser documents and WAV headers byte by byte, because the interesting
// inputs are malformed ones: cut characters, raw control bytes, times beyond the audio, sizes that
// do not match. The rest covers FFmpeg's silence log, the key order of the transcription's JSON
// and the sound-tag rule. No test here needs a file or another process.
TEST(SpeechCatalogue, RowsAndDefault) {
    EXPECT_EQ(default_speech_model().id, "base");
    for (const auto& m : SPEECH_MODELS) {
        EXPECT_FALSE(not_sha256_hex(m.sha256)) << m.id;
        // Each address has to be the common base followed by exactly the row's file name; these
        // two lines check the two halves.
        EXPECT_EQ(m.url.substr(0, kModelBaseUrl.size()), kModelBaseUrl);
        EXPECT_EQ(m.url.substr(kModelBaseUrl.size()), m.file);
        // Compares addresses: the lookup returns a pointer to the row in the table itself, not to
        // a copy.
        EXPECT_EQ(speech_model_by_id(m.id), &m);
    }
    EXPECT_EQ(size_mib(SPEECH_MODELS[0]), 141u);
    EXPECT_EQ(size_mib(SPEECH_MODELS[1]), 465u);
    EXPECT_EQ(part_file_name("ggml-base.bin"), "ggml-base.bin.part");

    // No id and an empty id both mean the default model. An id that is given but unknown is an
    // error and does not fall back.
    EXPECT_EQ((*resolve_speech_model(std::nullopt))->id, "base");
    EXPECT_EQ((*resolve_speech_model(std::string()))->id, "base");
    EXPECT_EQ((*resolve_speech_model(std::string("small")))->id, "small");
    EXPECT_EQ(resolve_speech_model(std::string("tiny")).error(), "No conozco el modelo de transcripcion «tiny»");
    EXPECT_FALSE(resolve_speech_model(std::string("Base")));  // ids are compared byte for byte
}

TEST(SpeechCatalogue, ModelsAnswer) {
    // The callback gets a file name and answers whether it is installed, so the listing can be
    // tested without touching the disk. The whole text is compared, which fixes the key order as
    // well.
    EXPECT_EQ(models_json([](std::string_view) { return false; }),
              R"([{"id":"base","instalado":false,"mib":141,"nombre":"Base","porDefecto":true,)"
              R"("sirve_para":"Rápido. Se equivoca al hablar deprisa o al mezclar idiomas."},)"
              R"({"id":"small","instalado":false,"mib":465,"nombre":"Small","porDefecto":false,)"
              R"("sirve_para":"Acierta bastante más. Tarda unas dos veces y media lo que dura el audio."}])");
    // Only the small model's file is reported present. The two searches check that the answer
    // lands on that row and does not spread to the other.
    std::string some = models_json([](std::string_view f) { return f == "ggml-small.bin"; });
    EXPECT_NE(some.find(R"("id":"small","instalado":true)"), std::string::npos) << some;
    EXPECT_NE(some.find(R"("id":"base","instalado":false)"), std::string::npos) << some;
}

TEST(SpeechCatalogue, NotSha256Hex) {
    const std::string hex64(64, 'a');
    struct Case {
        std::string text;
        bool expected;
    };
    // The function answers the negative question, so false marks a well-formed digest: exactly 64
    // hexadecimal digits in either case. The mixed case has 22 written digits and 42 zeros, 64
    // together.
    const Case cases[] = {
        {hex64, false},
        {std::string(64, 'F'), false},
        {"0123456789abcdefABCDEF" + std::string(42, '0'), false},
        {std::string(63, 'a'), true},
        {std::string(65, 'a'), true},
        {std::string(63, 'a') + "g", true},
        {"", true},
    };
    for (const auto& c : cases) EXPECT_EQ(not_sha256_hex(c.text), c.expected) << c.text;
}

namespace {

// One recogniser segment in the layout whisper-cli writes.
std::string seg(const std::string& text, const std::string& from, const std::string& to,
                const std::string& tokens = "[]") {
    // The text must come with its JSON quotes, and the offsets are strings, so that a case can put
    // in raw bytes or a number such as 10.5. Everything is pasted in unescaped. The two timestamps
    // stay at zero while the offsets vary, so expected times can come from the offsets alone.
    return R"({"timestamps":{"from":"00:00:00,000","to":"00:00:00,000"},"offsets":{"from":)" + from + R"(,"to":)" + to +
           R"(},"text":)" + text + R"(,"tokens":)" + tokens + "}";
}

// A segment's token list as the program ends it: a lead byte left at a
// segment's end is glued to the timestamp token after it.
const std::string kCutToken = "[{\"text\":\" ca\xC3[_TT_15]\",\"id\":50480}]";

// Long enough for every case that is not about the audio's end.
constexpr std::uint64_t kMinute = 60000;

std::string whisper_doc(const std::vector<std::string>& segs, const std::string& result = R"({"language":"es"})") {
    // The fields before the transcription imitate a real document; the expected words do not
    // depend on them.
    std::string s = R"({"systeminfo":"AVX = 1","model":{"type":"base"},"params":{"model":"m","language":"auto",)"
                    R"("translate":false},"result":)" +
                    result + R"(,"transcription":[)";
    // The comma goes before each segment but the first, so an empty list gives a valid empty
    // array.
    for (std::size_t i = 0; i < segs.size(); ++i) s += (i ? "," : "") + segs[i];
    return s + "]}";
}

}  // namespace

// A segment whose text starts with white space opens a word; one without it is glued to the word
// before and can push that word's end later, never earlier. Segments that do not qualify are
// passed over as if absent, so \"x\" with the range 200 to 200 does not attach to \"uno\".
TEST(WhisperResult, JoinsSegmentsIntoWords) {
    struct Case {
        const char* what;
        std::string json;
        std::vector<TranscriptWord> words;
        // In milliseconds. Cases that leave it out get a minute, well past their last offset.
        std::uint64_t audio_ms = kMinute;
    };
    // In the cut-character case the first text ends in C3 and the next begins with A7, which
    // together form one character. When the next segment opens a new word instead, the C3 is
    // dropped and \"ca\" remains. The stray A7 adds no text to \"bien\" but still moves its end
    // from 500 to 600. With 4000 ms of audio, 3500 to 24060 becomes 3500 to 4000, and a segment
    // starting at 4000 is dropped. Equal starts keep their input order, so \"dos\" stays before
    // \"otro\".
    const Case cases[] = {
        {"a comma joins the word before it and sets its end",
         whisper_doc({seg(R"(" Hola")", "0", "400"), seg(R"(",")", "400", "450"), seg(R"(" mundo")", "500", "900")}),
         {{"Hola,", 0, 450}, {"mundo", 500, 900}}},
        {"a first segment without a leading space opens a word",
         whisper_doc({seg(R"("Hola")", "100", "300"), seg(R"("que")", "300", "350")}),
         {{"Holaque", 100, 350}}},
        {"empty ranges and blank texts are skipped and join nothing",
         whisper_doc({seg(R"(" uno")", "0", "200"), seg(R"("x")", "200", "200"), seg(R"("   ")", "200", "300"),
                      seg(R"(" dos")", "300", "500")}),
         {{"uno", 0, 200}, {"dos", 300, 500}}},
        {"negative, fractional and missing offsets disqualify",
         whisper_doc({seg(R"(" a")", "-10", "100"), seg(R"(" b")", "10.5", "100"),
                      R"({"offsets":{"from":5},"text":" c"})", seg(R"(" d")", "0", "100")}),
         {{"d", 0, 100}}},
        {"a joined piece that ends earlier keeps the later end",
         whisper_doc({seg(R"(" largo")", "0", "900"), seg(R"("s")", "100", "200")}),
         {{"largos", 0, 900}}},
        {"Unicode white space opens a word and is trimmed",
         whisper_doc({seg(R"("\u00a0año ")", "0", "100"), seg(R"("\u3000qué")", "100", "200")}),
         {{"año", 0, 100}, {"qué", 100, 200}}},
        // What the program writes raw: only quotes and backslashes escaped.
        {"a raw control character is read as a space",
         whisper_doc({seg("\" uno\"", "0", "100"), seg("\"\t\"", "100", "200"), seg("\" dos\n\"", "200", "300"),
                      seg("\"\ns\xC3\xAD\"", "300", "400"),
                      seg("\" tr\x7F"
                          "es\"",
                          "400", "500")}),
         {{"uno", 0, 100}, {"dos", 200, 300}, {"sí", 300, 400}, {"tr es", 400, 500}}},
        {"a character cut between two segments is joined again",
         whisper_doc({seg("\" ca\xC3\"", "0", "300", kCutToken),
                      seg("\"\xA7"
                          "a\"",
                          "300", "500"),
                      seg(R"(" bien")", "500", "800")}),
         {{"ca\xC3\xA7"
           "a",
           0, 500},
          {"bien", 500, 800}}},
        {"bytes that form no character cost only themselves",
         whisper_doc({seg("\" ca\xC3\"", "0", "300", kCutToken), seg(R"(" bien")", "300", "500"),
                      seg("\"\xA7\"", "500", "600"), seg("\" \xE2\x82\"", "600", "700"),
                      seg("\" \xFF\xE2\x82\xACo\"", "700", "900")}),
         {{"ca", 0, 300},
          {"bien", 300, 600},
          {"\xE2\x82\xAC"
           "o",
           700, 900}}},
        {"times past the audio's end are brought to it or dropped",
         whisper_doc({seg(R"(" uno")", "1580", "3900"), seg(R"(" dos")", "3500", "24060"),
                      seg(R"(" tres")", "4000", "4500"), seg(R"(" cuatro")", "9000", "28540")}),
         {{"uno", 1580, 3900}, {"dos", 3500, 4000}},
         4000},
        {"segments that go back in time are put in order",
         whisper_doc({seg(R"(" tres")", "2000", "2500"), seg(R"(" uno")", "0", "500"), seg(R"(" dos")", "1000", "1500"),
                      seg(R"(" otro")", "1000", "1200")}),
         {{"uno", 0, 500}, {"dos", 1000, 1500}, {"otro", 1000, 1200}, {"tres", 2000, 2500}}},
    };
    for (const auto& c : cases) {
        auto r = read_whisper_json(c.json, c.audio_ms);
        // The error text is read only when this check fails. A failure ends the whole test, so
        // later cases do not run.
        ASSERT_TRUE(r) << c.what << ": " << r.error().text;
        EXPECT_EQ(r->words, c.words) << c.what;
        EXPECT_EQ(r->language, "es") << c.what;
    }
}

TEST(WhisperResult, LanguageAndFailures) {
    const std::string one = seg(R"(" hola")", "0", "100");
    // The language falls back to \"auto\" when the key is missing, when it is not a string and
    // when there is no result object. None of these makes the reading fail.
    EXPECT_EQ(read_whisper_json(whisper_doc({one}, "{}"), kMinute)->language, "auto");
    EXPECT_EQ(read_whisper_json(whisper_doc({one}, R"({"language":7})"), kMinute)->language, "auto");
    EXPECT_EQ(read_whisper_json(R"({"transcription":[)" + one + "]}", kMinute)->language, "auto");

    // The text is 19 characters long and ends right after the opening bracket, which is where
    // column 19 comes from.
    EXPECT_EQ(read_whisper_json("{\"transcription\": [", kMinute).error().text,
              "Whisper produjo un JSON ilegible: EOF while parsing a list at line 1 column 19");
    // A transcription of the wrong type and a document that is no object share one message, apart
    // from the one for an empty list.
    EXPECT_EQ(read_whisper_json(R"({"transcription":{}})", kMinute).error().text,
              "Whisper no devolvió una transcripción");
    EXPECT_EQ(read_whisper_json("[]", kMinute).error().text, "Whisper no devolvió una transcripción");
    EXPECT_EQ(read_whisper_json(whisper_doc({}), kMinute).error().text, "Whisper no encontró voz en el clip");
    // Both segments fall away, the first for its blank text and the second for its empty range, so
    // a list with entries can still mean no voice.
    EXPECT_EQ(
        read_whisper_json(whisper_doc({seg(R"(" ")", "0", "100"), seg(R"(" x")", "50", "50")}), kMinute).error().text,
        "Whisper no encontró voz en el clip");
    // The word starts exactly where the audio ends. It would be left with no length, so it is
    // dropped and nothing remains.
    EXPECT_EQ(read_whisper_json(whisper_doc({seg(R"(" tarde")", "4000", "4500")}), 4000).error().text,
              "Whisper no encontró voz en el clip");
    // Only the empty result is "no speech", the one a batch lets through.
    EXPECT_EQ(read_whisper_json(whisper_doc({}), kMinute).error().kind, ErrorKind::no_speech);
    // A malformed document must keep its own kind, or a batch would pass over a real failure as a
    // silent clip.
    EXPECT_EQ(read_whisper_json("[]", kMinute).error().kind, ErrorKind::failed);
}

namespace {

// A RIFF chunk: its name, its size as written, its body padded to an even size.
std::string chunk(std::string_view id, std::uint32_t size, std::string body) {
    std::string c(id);
    // Least significant byte first, as RIFF requires: 64000 is 0xFA00 and is written 00 FA 00 00.
    // The size comes from the caller and not from the body, so a header can promise more than
    // follows.
    for (int k = 0; k < 4; ++k) c += static_cast<char>((size >> (8 * k)) & 0xFF);
    // The padding byte is not counted in the size: a body of 5 is written with size 5 and takes 6
    // bytes.
    if (body.size() % 2) body += '\0';
    return c + body;
}

// A 16 kHz mono 16-bit format chunk: 32,000 bytes a second.
const std::string kFmt =
    chunk("fmt ", 16, std::string("\x01\x00\x01\x00\x80\x3E\x00\x00\x00\x7D\x00\x00\x02\x00\x10\x00", 16));

}  // namespace

// The audio's length from the WAV FFmpeg writes for the recogniser.
TEST(WhisperResult, WavLength) {
    struct Case {
        const char* what;
        std::string head;  // the chunks before the samples
        // A count of bytes, not of 16-bit samples.
        std::uint64_t samples;
        std::optional<std::uint64_t> ms;
    };
    // The length is given because the text holds zero bytes, at which a plain C string would end.
    const std::string riff("RIFF\x24\x00\x00\x00WAVE", 12);
    // At 32,000 bytes a second, 64000 bytes last 2000 ms. One byte more is about 2000.03 ms and
    // rounds up to 2001. With the size 0xFFFFFFFF the 48000 bytes present decide, giving 1500; a
    // header that says 64000 over 32000 bytes gives 1000. To get past the odd LIST chunk the
    // reader must step over its padding byte too.
    const Case cases[] = {
        {"format, metadata of odd size, samples", riff + kFmt + chunk("LIST", 5, "INFOx") + chunk("data", 64000, ""),
         64000, 2000},
        {"a part of a millisecond counts whole", riff + kFmt + chunk("data", 64001, ""), 64001, 2001},
        {"a size never written back runs to the end", riff + kFmt + chunk("data", 0xFFFFFFFF, ""), 48000, 1500},
        {"samples cut short end where the file does", riff + kFmt + chunk("data", 64000, ""), 32000, 1000},
        {"no format", riff + chunk("data", 64000, ""), 64000, std::nullopt},
        {"not a WAV", "RIFX" + kFmt, 0, std::nullopt},
    };
    // The samples are never built: the function gets the bytes of the head and the size the whole
    // file would have.
    for (const auto& c : cases) EXPECT_EQ(wav_length_ms(c.head, c.head.size() + c.samples), c.ms) << c.what;
}

TEST(SilenceReport, NumberAfterMarker) {
    // The number may have spaces before it and must end at white space or at the end of the line.
    // That is why \"1.5s\" gives nothing instead of 1.5.
    EXPECT_EQ(number_after_marker("[silencedetect @ 0x1] silence_start: 1.5", "silence_start:"), 1.5);
    EXPECT_EQ(number_after_marker("silence_end: 2.25 | silence_duration: 0.75", "silence_end:"), 2.25);
    EXPECT_EQ(number_after_marker("silence_start:   -0.01", "silence_start:"), -0.01);
    EXPECT_EQ(number_after_marker("a: 1 a: 2", "a:"), 1.0);  // the first occurrence
    EXPECT_FALSE(number_after_marker("silence_start:", "silence_start:"));
    EXPECT_FALSE(number_after_marker("silence_start: abc", "silence_start:"));
    EXPECT_FALSE(number_after_marker("silence_start: 1.5s", "silence_start:"));
    EXPECT_FALSE(number_after_marker("nothing here", "silence_start:"));
}

// The log is read as a sequence with at most one open start. A new start replaces it, an end
// closes and clears it, and a start still open when the log ends is forgotten.
TEST(SilenceReport, PairsStartsWithEnds) {
    struct Case {
        const char* what;
        std::string log;
        std::vector<SilenceDto> silences;
    };
    // Seconds become whole milliseconds: 0.0005 is 0.5 ms and gives 1, 0.0025 is 2.5 ms and gives
    // 3, where rounding halves to even would give 0 and 2. In the case ending at 0, the empty
    // silence is not reported, yet its start is used up, so the end at 1 finds none. The
    // unreadable \"oops\" leaves the start at 1 in place.
    const Case cases[] = {
        {"a negative start is 0",
         "[s] silence_start: -0.01\n[s] silence_end: 1.2 | silence_duration: 1.21\n",
         {{0, 1200}}},
        {"an end without a start gives nothing", "silence_end: 3 | silence_duration: 1\n", {}},
        {"the second of two starts counts",
         "silence_start: 1\nsilence_start: 2\r\nsilence_end: 2.5 | silence_duration: 0.5\n",
         {{2000, 2500}}},
        {"halves round away from zero; a trailing start is dropped",
         "silence_start: 0.0005\nsilence_end: 0.0025\nsilence_start: 9\n",
         {{1, 3}}},
        {"an end of 0 clears the start", "silence_start: 0\nsilence_end: 0\nsilence_end: 1\n", {}},
        {"progress and the marker share a line",
         "size=N/A time=00:00:00.09 speed=9e4x    [silencedetect @ 0x5] silence_start: 0.686304\n"
         "[silencedetect @ 0x5] silence_end: 0.987664 | silence_duration: 0.301361",
         {{686, 988}}},
        {"a marker without a number changes nothing",
         "silence_start: 1\nsilence_start: oops\nsilence_end: 2\n",
         {{1000, 2000}}},
    };
    for (const auto& c : cases) EXPECT_EQ(silences_from_ffmpeg_log(c.log), c.silences) << c.what;
}

TEST(TranscriptionWire, KeysInOrder) {
    // The quotes inside the word must come out escaped while the accented letter stays as it is.
    Transcription t{"es", {{"Hola, \"tú\"", 0, 450}}, {{450, 900}}};
    EXPECT_EQ(transcription_json(t), R"({"language":"es","words":[{"start_ms":0,"end_ms":450,"text":"Hola, \"tú\""}],)"
                                     R"("silences":[{"start_ms":450,"end_ms":900}]})");
}

// After trimming, a text is a sound tag when it begins and ends with a matching pair and has
// something between. Only the outer characters count, so \"(a)b)\" is a tag. \"()\" and \"**\"
// have nothing inside, and a lone \"*\" cannot be both ends, so all three count as spoken.
TEST(SpokenWord, SoundTagsAreNotSpeech) {
    struct Case {
        std::string text;
        bool spoken;
    };
    const Case cases[] = {
        {"hola", true},      {"ok", true},         {"()", true},     {" (a) ", false}, {"(risas)", false},
        {"[música]", false}, {"*suspira*", false}, {"(a)b)", false}, {"(sí", true},    {"  \u00a0[x]\u3000", false},
        {"**", true},        {"*", true},          {"(é)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(captions::is_spoken_word(c.text), c.spoken) << c.text;
}
