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

TEST(SpeechCatalogue, RowsAndDefault) {
    EXPECT_EQ(default_speech_model().id, "base");
    for (const auto& m : SPEECH_MODELS) {
        EXPECT_FALSE(not_sha256_hex(m.sha256)) << m.id;
        EXPECT_EQ(m.url.substr(0, kModelBaseUrl.size()), kModelBaseUrl);
        EXPECT_EQ(m.url.substr(kModelBaseUrl.size()), m.file);
        EXPECT_EQ(speech_model_by_id(m.id), &m);
    }
    EXPECT_EQ(size_mib(SPEECH_MODELS[0]), 141u);
    EXPECT_EQ(size_mib(SPEECH_MODELS[1]), 465u);
    EXPECT_EQ(part_file_name("ggml-base.bin"), "ggml-base.bin.part");

    EXPECT_EQ((*resolve_speech_model(std::nullopt))->id, "base");
    EXPECT_EQ((*resolve_speech_model(std::string()))->id, "base");
    EXPECT_EQ((*resolve_speech_model(std::string("small")))->id, "small");
    EXPECT_EQ(resolve_speech_model(std::string("tiny")).error(), "No conozco el modelo de transcripcion «tiny»");
    EXPECT_FALSE(resolve_speech_model(std::string("Base")));  // ids are compared byte for byte
}

TEST(SpeechCatalogue, ModelsAnswer) {
    EXPECT_EQ(models_json([](std::string_view) { return false; }),
              R"([{"id":"base","instalado":false,"mib":141,"nombre":"Base","porDefecto":true,)"
              R"("sirve_para":"Rápido. Se equivoca al hablar deprisa o al mezclar idiomas."},)"
              R"({"id":"small","instalado":false,"mib":465,"nombre":"Small","porDefecto":false,)"
              R"("sirve_para":"Acierta bastante más. Tarda unas dos veces y media lo que dura el audio."}])");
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
std::string seg(const std::string& text, const std::string& from, const std::string& to) {
    return R"({"timestamps":{"from":"00:00:00,000","to":"00:00:00,000"},"offsets":{"from":)" + from + R"(,"to":)" + to +
           R"(},"text":)" + text + R"(,"tokens":[]})";
}

std::string whisper_doc(const std::vector<std::string>& segs, const std::string& result = R"({"language":"es"})") {
    std::string s = R"({"systeminfo":"AVX = 1","model":{"type":"base"},"params":{"model":"m","language":"auto",)"
                    R"("translate":false},"result":)" +
                    result + R"(,"transcription":[)";
    for (std::size_t i = 0; i < segs.size(); ++i) s += (i ? "," : "") + segs[i];
    return s + "]}";
}

}  // namespace

TEST(WhisperResult, JoinsSegmentsIntoWords) {
    struct Case {
        const char* what;
        std::string json;
        std::vector<TranscriptWord> words;
    };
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
    };
    for (const auto& c : cases) {
        auto r = read_whisper_json(c.json);
        ASSERT_TRUE(r) << c.what << ": " << r.error().text;
        EXPECT_EQ(r->words, c.words) << c.what;
        EXPECT_EQ(r->language, "es") << c.what;
    }
}

TEST(WhisperResult, LanguageAndFailures) {
    const std::string one = seg(R"(" hola")", "0", "100");
    EXPECT_EQ(read_whisper_json(whisper_doc({one}, "{}"))->language, "auto");
    EXPECT_EQ(read_whisper_json(whisper_doc({one}, R"({"language":7})"))->language, "auto");
    EXPECT_EQ(read_whisper_json(R"({"transcription":[)" + one + "]}")->language, "auto");

    EXPECT_EQ(read_whisper_json("{\"transcription\": [").error().text,
              "Whisper produjo un JSON ilegible: EOF while parsing a list at line 1 column 19");
    EXPECT_EQ(read_whisper_json(R"({"transcription":{}})").error().text, "Whisper no devolvió una transcripción");
    EXPECT_EQ(read_whisper_json("[]").error().text, "Whisper no devolvió una transcripción");
    EXPECT_EQ(read_whisper_json(whisper_doc({})).error().text, "Whisper no encontró voz en el clip");
    EXPECT_EQ(read_whisper_json(whisper_doc({seg(R"(" ")", "0", "100"), seg(R"(" x")", "50", "50")})).error().text,
              "Whisper no encontró voz en el clip");
    // Only the empty result is "no speech", the one a batch lets through.
    EXPECT_EQ(read_whisper_json(whisper_doc({})).error().kind, ErrorKind::no_speech);
    EXPECT_EQ(read_whisper_json("[]").error().kind, ErrorKind::failed);
}

TEST(SilenceReport, NumberAfterMarker) {
    EXPECT_EQ(number_after_marker("[silencedetect @ 0x1] silence_start: 1.5", "silence_start:"), 1.5);
    EXPECT_EQ(number_after_marker("silence_end: 2.25 | silence_duration: 0.75", "silence_end:"), 2.25);
    EXPECT_EQ(number_after_marker("silence_start:   -0.01", "silence_start:"), -0.01);
    EXPECT_EQ(number_after_marker("a: 1 a: 2", "a:"), 1.0);  // the first occurrence
    EXPECT_FALSE(number_after_marker("silence_start:", "silence_start:"));
    EXPECT_FALSE(number_after_marker("silence_start: abc", "silence_start:"));
    EXPECT_FALSE(number_after_marker("silence_start: 1.5s", "silence_start:"));
    EXPECT_FALSE(number_after_marker("nothing here", "silence_start:"));
}

TEST(SilenceReport, PairsStartsWithEnds) {
    struct Case {
        const char* what;
        std::string log;
        std::vector<SilenceDto> silences;
    };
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
    Transcription t{"es", {{"Hola, \"tú\"", 0, 450}}, {{450, 900}}};
    EXPECT_EQ(transcription_json(t), R"({"language":"es","words":[{"start_ms":0,"end_ms":450,"text":"Hola, \"tú\""}],)"
                                     R"("silences":[{"start_ms":450,"end_ms":900}]})");
}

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
