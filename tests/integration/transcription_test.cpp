// Transcription and the speech-model commands through the real executable:
// real FFmpeg on Spanish speech that espeak-ng makes here, real curl against
// a loopback server. No speech model can be had here, so what is heard comes
// from the whisper-cli stand-in of tests/stand-ins on the PATH, run by the
// editor without the recogniser the build lays out beside it; the real one is
// run against a file that is not a model, and on a tiny model of random
// weights the test writes, whose words are nonsense but whose every byte of
// output the real program writes.

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "text/lines.h"
#include "config.h"
#include "json/read.h"
#include "json/value.h"
#include "json/writer.h"
#include "platform/cpu_features.h"
#include "platform/process.h"
#include "support/private_tree.h"
#include "support/requirements.h"
#include "testbed/loopback_http.h"
#include "testbed/read_file.h"
#include "testbed/run_process.h"
#include "text/unicode_space.h"
#include "text/utf8.h"

namespace fs = std::filesystem;

namespace cvt {
namespace {

const std::string kStandIns = std::string(CVT_TESTS_DIR) + "/stand-ins";

struct Outcome {
    bool ok = false;
    std::string answer;               // stdout, or the rejection text
    std::vector<json::Value> events;  // payloads of "transcription://progress"
};

Outcome invoke(const std::string& command, const std::string& args, const std::vector<std::string>& env,
               const std::string& exe = CVT_EXE_WITHOUT_RECOGNISER) {
    auto r = test::run_process({exe, "invoke", command, args}, env);
    Outcome o;
    o.ok = r.code == 0;
    std::vector<std::string> lines;
    text::BoundedLineSplitter sp;
    auto keep = [&](std::string_view l) { lines.emplace_back(l); };
    sp.feed(r.err, keep);
    sp.finish(keep);
    for (const auto& l : lines) {
        if (l.rfind("{\"event\":", 0) != 0) {
            if (!o.ok) o.answer += (o.answer.empty() ? "" : "\n") + l;
            continue;
        }
        auto v = json::parse(l);
        EXPECT_TRUE(v) << l;
        if (v && v->find("event")->as_string() == "transcription://progress") o.events.push_back(*v->find("payload"));
    }
    if (o.ok) {
        o.answer = r.out;
        while (!o.answer.empty() && o.answer.back() == '\n') o.answer.pop_back();
    }
    return o;
}

void run_ok(std::vector<std::string> argv) {
    auto r = platform::run_captured(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
    ASSERT_TRUE(r && r->status.success()) << argv[0] << ": " << (r ? r->err : r.error());
}

double seconds_of(const fs::path& media) {
    auto r = platform::run_captured(
        "ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", media.string()});
    EXPECT_TRUE(r && r->status.success());
    return r ? std::atof(r->out.c_str()) : 0.0;
}

bool empty_dir(const fs::path& d) { return fs::is_empty(d); }

std::string list_dir(const fs::path& d) {
    std::string s;
    for (const auto& e : fs::recursive_directory_iterator(d)) s += e.path().string() + "\n";
    return s;
}

// A speech model in the layout whisper.cpp's loader reads (its magic, its
// hyper-parameters, the mel filters, the vocabulary, then every tensor by
// name, shape and type), small enough to be written in a moment: one layer,
// 32 wide, random weights from a fixed seed. Its text tokens are made of
// `pieces` in turn, so whatever the weights pick is one of them. Two
// weights are set rather than drawn: from the 16th token of a window on, the
// decoder's position leans on the end-of-text token, so that each window
// ends after a few words instead of at the program's token limit, as the
// fallbacks at higher temperatures would do again and again.
class TinyModel {
public:
    static void write(const fs::path& path, const std::vector<std::string>& pieces, unsigned seed) {
        TinyModel m(path, seed);
        m.put(0x67676d6c);  // "lmgg"
        // Vocabulary, audio context, width, heads, layers; text context,
        // width, heads, layers; mel bands; 1: the large weights in F16.
        for (std::int32_t v : {kVocab, 1500, kWidth, 1, 1, kTextContext, kWidth, 1, 1, kMels, 1}) m.put(v);
        m.put(kMels);
        m.put(201);
        for (int k = 0; k < kMels * 201; ++k) m.put_float(0.5f + m.uniform(0.5f));
        m.put(kTextTokens);  // the loader names the special tokens after them
        for (std::int32_t id = 0; id < kTextTokens; ++id) {
            const std::string& p = pieces[static_cast<std::size_t>(id) % pieces.size()];
            m.put(static_cast<std::int32_t>(p.size()));
            m.out_.write(p.data(), static_cast<std::streamsize>(p.size()));
        }
        m.tensor("encoder.positional_embedding", {kWidth, 1500}, F32, 0.5f);
        m.tensor("encoder.conv1.weight", {3, kMels, kWidth}, F16, kScale);
        m.tensor("encoder.conv1.bias", {1, kWidth}, F32, 0.1f);
        m.tensor("encoder.conv2.weight", {3, kWidth, kWidth}, F16, kScale);
        m.tensor("encoder.conv2.bias", {1, kWidth}, F32, 0.1f);
        m.norm("encoder.ln_post");
        m.block("encoder.blocks.0.", false);
        m.tensor("decoder.positional_embedding", {kWidth, kTextContext}, F32, 2.0f, [](std::size_t k, float& v) {
            if (k % kWidth == 0 && k / kWidth >= 16) v += 6.0f;
        });
        m.tensor("decoder.token_embedding.weight", {kWidth, kVocab}, F16, 1.0f, [](std::size_t k, float& v) {
            if (k / kWidth == kEndOfText) v = k % kWidth == 0 ? 5.0f : 0.0f;
        });
        m.norm("decoder.ln");
        m.block("decoder.blocks.0.", true);
    }

private:
    static constexpr std::int32_t kVocab = 51865, kTextTokens = 50257, kEndOfText = 50257, kWidth = 32,
                                  kTextContext = 448, kMels = 80;
    static constexpr int F32 = 0, F16 = 1;
    static constexpr float kScale = 0.3f;

    TinyModel(const fs::path& path, unsigned seed) : out_(path, std::ios::binary | std::ios::trunc), rng_(seed) {}

    void put(std::int32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
    void put_float(float f) { out_.write(reinterpret_cast<const char*>(&f), 4); }
    // From the generator's own bits: the same weights from every library.
    float uniform(float scale) { return (static_cast<float>(rng_()) / 4294967296.0f * 2.0f - 1.0f) * scale; }
    // Small values as IEEE half floats; those too small for one are zero.
    static std::uint16_t half(float f) {
        std::uint32_t b = 0;
        std::memcpy(&b, &f, 4);
        const std::uint32_t sign = (b >> 16) & 0x8000u;
        const int exp = static_cast<int>((b >> 23) & 0xFF) - 127 + 15;
        if (exp <= 0) return static_cast<std::uint16_t>(sign);
        return static_cast<std::uint16_t>(sign | (static_cast<std::uint32_t>(exp) << 10) | ((b >> 13) & 0x3FF));
    }

    template <class Set = void (*)(std::size_t, float&)>
    void tensor(
        const std::string& name, const std::vector<std::int32_t>& shape, int type, float scale,
        Set set = [](std::size_t, float&) {}, float centre = 0.0f) {
        put(static_cast<std::int32_t>(shape.size()));
        put(static_cast<std::int32_t>(name.size()));
        put(type);
        std::size_t n = 1;
        for (auto d : shape) {
            put(d);
            n *= static_cast<std::size_t>(d);
        }
        out_.write(name.data(), static_cast<std::streamsize>(name.size()));
        std::string data(n * (type == F32 ? 4 : 2), '\0');
        for (std::size_t k = 0; k < n; ++k) {
            float v = centre + uniform(scale);
            set(k, v);
            if (type == F32) {
                std::memcpy(&data[k * 4], &v, 4);
            } else {
                const std::uint16_t h = half(v);
                std::memcpy(&data[k * 2], &h, 2);
            }
        }
        out_.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    void norm(const std::string& at) {
        tensor(
            at + ".weight", {kWidth}, F32, 0.1f, [](std::size_t, float&) {}, 1.0f);
        tensor(at + ".bias", {kWidth}, F32, 0.1f);
    }
    void attention(const std::string& at) {
        tensor(at + ".query.weight", {kWidth, kWidth}, F16, kScale);
        tensor(at + ".query.bias", {kWidth}, F32, 0.1f);
        tensor(at + ".key.weight", {kWidth, kWidth}, F16, kScale);
        tensor(at + ".value.weight", {kWidth, kWidth}, F16, kScale);
        tensor(at + ".value.bias", {kWidth}, F32, 0.1f);
        tensor(at + ".out.weight", {kWidth, kWidth}, F16, kScale);
        tensor(at + ".out.bias", {kWidth}, F32, 0.1f);
    }
    void block(const std::string& at, bool decoder) {
        norm(at + "mlp_ln");
        tensor(at + "mlp.0.weight", {kWidth, 4 * kWidth}, F16, kScale);
        tensor(at + "mlp.0.bias", {4 * kWidth}, F32, 0.1f);
        tensor(at + "mlp.2.weight", {4 * kWidth, kWidth}, F16, kScale);
        tensor(at + "mlp.2.bias", {kWidth}, F32, 0.1f);
        norm(at + "attn_ln");
        attention(at + "attn");
        if (decoder) {
            norm(at + "cross_attn_ln");
            attention(at + "cross_attn");
        }
    }

    std::ofstream out_;
    std::mt19937 rng_;
};

// The model's pieces: the program suppresses a blank token, so one must be
// there; a tab and a newline, which the program writes raw in its JSON; a
// two-byte character cut in two tokens, and a lone lead byte; plain and
// non-ASCII words.
const std::vector<std::string> kAwkwardPieces = {" ",
                                                 " hola",
                                                 " a\xC3\xB1o",
                                                 "\t",
                                                 "\n",
                                                 " ca\xC3",
                                                 "\xA7"
                                                 "a",
                                                 "\xC3",
                                                 " bien",
                                                 ",",
                                                 " qu\xC3\xA9",
                                                 "s",
                                                 " mundo\t"};

class Transcription : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("cvt-transcription-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        // Two phrases with 0.8 s of nothing between them, in a small MP4
        // with a video stream the extraction must drop.
        run_ok({"espeak-ng", "-v", "es", "-w", (dir_ / "a.wav").string(), "Hola a todos"});
        run_ok({"espeak-ng", "-v", "es", "-w", (dir_ / "b.wav").string(), "esto es una prueba"});
        first_s_ = seconds_of(dir_ / "a.wav");
        run_ok({"ffmpeg",
                "-v",
                "error",
                "-y",
                "-i",
                (dir_ / "a.wav").string(),
                "-f",
                "lavfi",
                "-i",
                "anullsrc=r=22050:cl=mono:d=0.8",
                "-i",
                (dir_ / "b.wav").string(),
                "-f",
                "lavfi",
                "-i",
                "color=c=blue:s=64x64:r=10",
                "-filter_complex",
                "[0:a][1:a][2:a]concat=n=3:v=0:a=1[a]",
                "-map",
                "3:v",
                "-map",
                "[a]",
                "-shortest",
                "-c:v",
                "libx264",
                "-preset",
                "ultrafast",
                "-c:a",
                "aac",
                (dir_ / "clip.mp4").string()});
        clip_ms_ = static_cast<std::uint64_t>(seconds_of(dir_ / "clip.mp4") * 1000);
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        case_dir_ = dir_ / name;
        fs::create_directories(case_dir_);
        data_home_ = case_dir_ / "data";
        models_ = data_home_ / std::string(app::config::kIdentifier) / "models" / "whisper";
    }

    // A model file the stand-in accepts: the ggml magic, then anything.
    void install_model(const std::string& file) {
        fs::create_directories(models_);
        std::ofstream(models_ / file, std::ios::binary) << "lmgg" << std::string(60, '\x01');
    }

    // A fresh temporary folder for one run, to see what it leaves behind.
    fs::path fresh_tmp() {
        fs::path t = case_dir_ / ("tmp" + std::to_string(runs_++));
        fs::create_directories(t);
        return t;
    }

    std::vector<std::string> env(const fs::path& tmp, std::vector<std::string> more = {}) const {
        std::vector<std::string> e{"PATH=" + kStandIns + ":" + std::getenv("PATH"),
                                   "XDG_DATA_HOME=" + data_home_.string(), "TMPDIR=" + tmp.string()};
        // Later entries of the same name win.
        for (auto& m : more) {
            auto name = m.substr(0, m.find('='));
            std::erase_if(e, [&](const std::string& x) { return x.substr(0, x.find('=')) == name; });
            e.push_back(std::move(m));
        }
        return e;
    }

    static std::string args(const std::string& source, const std::string& language, const std::string& model = "") {
        json::Writer w;
        w.begin_object();
        w.key("sourcePath");
        w.string(source);
        w.key("language");
        w.string(language);
        if (!model.empty()) {
            w.key("model");
            w.string(model);
        }
        w.end_object();
        return w.take();
    }

    static inline fs::path dir_;
    static inline double first_s_ = 0;
    static inline std::uint64_t clip_ms_ = 0;
    fs::path case_dir_, data_home_, models_;
    int runs_ = 0;
};

// Words as the recogniser would give them, one per segment, in its raw
// shapes: a newline written as it is, "í" cut between two segments (its
// bytes 0xC3 0xAD), and a word past the end of the audio.
std::string script(std::uint64_t clip_ms) {
    return R"(CVT_STANDIN_WORDS=[[100,500," Hola"],[500,900," a\n"],[900,1300," aqu\udcc3"],[1300,1350,"\udcad."],)"
           "[" +
           std::to_string(clip_ms + 1000) + "," + std::to_string(clip_ms + 2000) + R"(," fantasma"]])";
}

TEST_F(Transcription, WordsLanguageAndSilences) {
    install_model("ggml-base.bin");
    const fs::path tmp = fresh_tmp();
    const fs::path log = case_dir_ / "argv.jsonl";
    const std::string clip = (dir_ / "clip.mp4").string();
    auto o =
        invoke("transcribe_clip", args(clip, "es"), env(tmp, {script(clip_ms_), "CVT_STANDIN_LOG=" + log.string()}));
    ASSERT_TRUE(o.ok) << o.answer;

    auto v = json::parse(o.answer);
    ASSERT_TRUE(v) << o.answer;
    ASSERT_EQ(v->members().size(), 3u);
    EXPECT_EQ(v->members()[0].first, "language");
    EXPECT_EQ(v->members()[1].first, "words");
    EXPECT_EQ(v->members()[2].first, "silences");
    EXPECT_EQ(v->find("language")->as_string(), "es");
    EXPECT_EQ(json::to_compact(*v->find("words")),
              R"([{"start_ms":100,"end_ms":500,"text":"Hola"},{"start_ms":500,"end_ms":900,"text":"a"},)"
              R"({"start_ms":900,"end_ms":1350,"text":"aquí."}])");

    // FFmpeg measured the pause between the phrases (espeak's own trailing
    // quiet makes it start a little earlier).
    const auto gap_from = static_cast<std::uint64_t>(first_s_ * 1000);
    bool found = false;
    std::uint64_t last_end = 0;
    for (const auto& s : v->find("silences")->items()) {
        auto a = s.find("start_ms")->as_uint();
        auto b = s.find("end_ms")->as_uint();
        EXPECT_LT(a, b);
        EXPECT_LE(last_end, a);
        EXPECT_LE(b, clip_ms_ + 50);
        last_end = b;
        found |= a <= gap_from + 60 && b + 60 >= gap_from + 800;
    }
    EXPECT_TRUE(found) << o.answer;

    const std::pair<double, std::string> stages[] = {{10, "Preparando audio mono a 16 kHz…"},
                                                     {25, "Transcribiendo con Whisper…"},
                                                     {100, "Transcripción lista · 3 palabras"}};
    ASSERT_EQ(o.events.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(o.events[i].find("percent")->as_number(), stages[i].first);
        EXPECT_EQ(o.events[i].find("stage")->as_string(), stages[i].second);
    }

    // The recogniser's exact arguments, run in our working folder (found on the PATH).
    std::ifstream in(log);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    auto call = json::parse(line);
    ASSERT_TRUE(call) << line;
    const auto& argv = call->find("argv")->items();
    ASSERT_EQ(argv.size(), 13u) << line;
    const std::vector<std::string> fixed{"-m", "", "-f", "", "-l", "es", "-ojf", "-of", "", "-ml", "1", "-sow", "-np"};
    EXPECT_EQ(argv[1].as_string(), (models_ / "ggml-base.bin").string());
    EXPECT_EQ(argv[3].as_string().rfind(tmp.string() + "/corvanta-", 0), 0u);
    EXPECT_NE(argv[3].as_string().find("/corvanta-whisper-audio-"), std::string::npos);
    EXPECT_EQ(argv[3].as_string().substr(argv[3].as_string().size() - 4), ".wav");
    EXPECT_NE(argv[8].as_string().find("/corvanta-whisper-result-"), std::string::npos);
    EXPECT_EQ(argv[8].as_string().find(".json"), std::string::npos);
    for (std::size_t i : {0, 2, 4, 5, 6, 7, 9, 10, 11, 12}) EXPECT_EQ(argv[i].as_string(), fixed[i]) << i;
    EXPECT_EQ(call->find("cwd")->as_string(), fs::current_path().string());

    EXPECT_TRUE(empty_dir(tmp)) << list_dir(tmp);
}

TEST_F(Transcription, DetectedLanguageAndSmallModel) {
    install_model("ggml-small.bin");
    const fs::path tmp = fresh_tmp();
    auto o = invoke("transcribe_clip", args((dir_ / "a.wav").string(), "auto", "small"),
                    env(tmp, {script(clip_ms_), "CVT_STANDIN_LANG=pt"}));
    ASSERT_TRUE(o.ok) << o.answer;
    auto v = json::parse(o.answer);
    EXPECT_EQ(v->find("language")->as_string(), "pt");
    EXPECT_EQ(v->find("words")->items().size(), 3u);
    EXPECT_TRUE(empty_dir(tmp)) << list_dir(tmp);
}

TEST_F(Transcription, EveryFailureHasItsTextAndLeavesNoFile) {
    install_model("ggml-base.bin");
    const std::string clip = (dir_ / "clip.mp4").string();
    const fs::path text_file = case_dir_ / "notas.txt";
    std::ofstream(text_file) << "esto no es un vídeo\n";
    const fs::path corrupt_data = case_dir_ / "corrupt";
    fs::create_directories(corrupt_data / std::string(app::config::kIdentifier) / "models" / "whisper");
    std::ofstream(corrupt_data / std::string(app::config::kIdentifier) / "models" / "whisper" / "ggml-base.bin")
        << "not a model";

    struct Case {
        const char* what;
        std::string args;
        std::vector<std::string> env;
        std::string text;  // the whole rejection, or its start when prefix
        bool prefix = false;
    };
    const Case cases[] = {
        {"language in another case", args(clip, "ES"), {}, "Idioma de transcripción no admitido"},
        {"language spelled out", args(clip, "spanish"), {}, "Idioma de transcripción no admitido"},
        {"a folder", args(dir_.string(), "es"), {}, "No es un archivo normal: " + dir_.string()},
        {"no FFmpeg", args(clip, "es"), {"PATH=" + kStandIns}, "No se encontró FFmpeg junto a la aplicación"},
        {"no whisper-cli",
         args(clip, "es"),
         {"PATH=/usr/bin:/bin"},
         "Falta whisper-cli: se busca en vendor/whisper junto al programa y en el PATH"},
        {"unknown model", args(clip, "es", "tiny"), {}, "No conozco el modelo de transcripcion «tiny»"},
        {"model not downloaded", args(clip, "es", "small"), {}, "Falta el modelo Small de Whisper; descárgalo primero"},
        {"no model at all",
         args(clip, "es"),
         {"XDG_DATA_HOME=" + (case_dir_ / "none").string()},
         "Falta el modelo Base de Whisper; descárgalo primero"},
        {"FFmpeg cannot read the source",
         args(text_file.string(), "es"),
         {},
         "FFmpeg no pudo extraer el audio: ",
         true},
        {"recogniser fails with error output",
         args(clip, "es"),
         {script(clip_ms_),
          "CVT_STANDIN_FAIL=whisper_full_with_state: failed to encode\r\nerror: failed to process "
          "audio\r\n"},
         "Whisper no pudo transcribir: error: failed to process audio"},
        {"recogniser fails silently",
         args(clip, "es"),
         {script(clip_ms_), "CVT_STANDIN_FAIL="},
         "Whisper no pudo transcribir: error desconocido"},
        {"recogniser refuses the model file",
         args(clip, "es"),
         {"XDG_DATA_HOME=" + corrupt_data.string()},
         "Whisper no pudo transcribir: error: failed to initialize whisper context"},
        {"a result larger than any",
         args(clip, "es"),
         {script(clip_ms_), "CVT_STANDIN_RESULT_BYTES=2147483648"},
         "No se pudo leer el resultado de Whisper: File too large"},
        {"no usable word",
         args(clip, "es"),
         {R"(CVT_STANDIN_WORDS=[[0,0," hola"],[100,400,"  "]])"},
         "Whisper no encontró voz en el clip"},
    };
    for (const auto& c : cases) {
        const fs::path tmp = fresh_tmp();
        auto o = invoke("transcribe_clip", c.args, env(tmp, c.env));
        EXPECT_FALSE(o.ok) << c.what;
        if (c.prefix) {
            EXPECT_EQ(o.answer.rfind(c.text, 0), 0u) << c.what << ": " << o.answer;
            EXPECT_GT(o.answer.size(), c.text.size()) << c.what << ": FFmpeg's own words follow";
        } else {
            EXPECT_EQ(o.answer, c.text) << c.what;
        }
        EXPECT_TRUE(empty_dir(tmp)) << c.what << "\n" << list_dir(tmp);
    }
}

// The recogniser the build lays out: found, it leaves a missing model to its
// own sentence; given the editor's own arguments and a model file that is
// not a model, it refuses the model (its last line is the editor's answer),
// never an argument, and leaves no file behind.
TEST_F(Transcription, TheRecogniserBesideTheProgramTakesTheArguments) {
    const fs::path cli = fs::path(CVT_EXE).parent_path() / "vendor" / "whisper" / "whisper-cli";
    CVT_REQUIRE(fs::is_regular_file(cli), "the recogniser (no " << cli.string() << "; the build lays it out)");
    const std::string request = args((dir_ / "clip.mp4").string(), "es");
    auto none = invoke("transcribe_clip", request, env(fresh_tmp(), {"PATH=/usr/bin:/bin"}), CVT_EXE);
    EXPECT_EQ(none.answer, "Falta el modelo Base de Whisper; descárgalo primero");

    fs::create_directories(models_);
    std::ofstream(models_ / "ggml-base.bin") << "esto no es un modelo\n";
    const fs::path tmp = fresh_tmp();
    auto o = invoke("transcribe_clip", request, env(tmp, {"PATH=/usr/bin:/bin"}), CVT_EXE);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.answer, "Whisper no pudo transcribir: error: failed to initialize whisper context");
    EXPECT_EQ(o.events.size(), 2u) << "the audio was prepared and handed over";
    EXPECT_TRUE(empty_dir(tmp)) << list_dir(tmp);
}

// The real program on its success path. What it writes with this model is
// what real models write now and then: raw tabs and newlines inside its
// strings, characters cut at a segment's end, times past the audio's end
// (its window is 30 s). The editor answers every word it can read.
TEST_F(Transcription, TheRealRecogniserOnATinyModel) {
    const fs::path vendor = fs::path(CVT_EXE).parent_path() / "vendor" / "whisper";
    const fs::path cli = platform::runs_avx2_code() && fs::is_regular_file(vendor / "avx2" / "whisper-cli")
                             ? vendor / "avx2" / "whisper-cli"
                             : vendor / "whisper-cli";
    CVT_REQUIRE(fs::is_regular_file(cli), "the recogniser (no " << cli.string() << "; the build lays it out)");
    fs::create_directories(models_);
    TinyModel::write(models_ / "ggml-base.bin", kAwkwardPieces, 3);
    const std::string clip = (dir_ / "clip.mp4").string();

    // The program alone, on the audio and with the flags the editor gives it.
    const fs::path wav = case_dir_ / "audio.wav";
    run_ok({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", clip, "-vn", "-ar", "16000", "-ac", "1", "-c:a",
            "pcm_s16le", wav.string()});
    const auto audio_ms = static_cast<std::uint64_t>(std::ceil(seconds_of(wav) * 1000));
    run_ok({cli.string(), "-m", (models_ / "ggml-base.bin").string(), "-f", wav.string(), "-l", "es", "-ojf", "-of",
            (case_dir_ / "alone").string(), "-ml", "1", "-sow", "-np"});
    const std::string raw = test::slurp(case_dir_ / "alone.json");
    EXPECT_FALSE(json::parse(raw)) << "a JSON reader that checks its strings refuses it";
    auto doc = json::parse_verbatim_strings(raw);
    ASSERT_TRUE(doc) << doc.error().text();
    bool control = false, broken = false, late = false;
    for (const auto& seg : doc->find("transcription")->items()) {
        const std::string_view t = seg.find("text")->as_view();
        control |= t.find_first_of("\t\n") != std::string_view::npos;
        broken |= !text::is_valid_utf8(t);
        late |= seg.find("offsets")->find("to")->as_uint() > audio_ms;
    }
    EXPECT_TRUE(control && broken && late)
        << "the seed no longer makes the program write a raw control character (" << control << "), a cut character ("
        << broken << ") and a time past the end (" << late << "): pick another";

    // The editor, running the program it finds beside itself.
    const fs::path tmp = fresh_tmp();
    auto o = invoke("transcribe_clip", args(clip, "es"), env(tmp, {"PATH=/usr/bin:/bin"}), CVT_EXE);
    ASSERT_TRUE(o.ok) << o.answer;
    auto v = json::parse(o.answer);
    ASSERT_TRUE(v) << o.answer;
    const auto& words = v->find("words")->items();
    ASSERT_FALSE(words.empty()) << o.answer;
    std::uint64_t last_start = 0;
    for (const auto& w : words) {
        const std::string_view t = w.find("text")->as_view();
        const auto start = w.find("start_ms")->as_uint();
        const auto end = w.find("end_ms")->as_uint();
        EXPECT_FALSE(t.empty()) << o.answer;
        EXPECT_EQ(t.find("\uFFFD"), std::string_view::npos) << "a byte that formed no character: " << o.answer;
        EXPECT_EQ(text::trim_unicode_space(t), t) << o.answer;
        EXPECT_EQ(t.find_first_of("\t\n\r"), std::string_view::npos) << o.answer;
        EXPECT_LT(start, end) << o.answer;
        EXPECT_LE(end, audio_ms) << o.answer;
        EXPECT_LE(last_start, start) << o.answer;
        last_start = start;
    }
    EXPECT_TRUE(empty_dir(tmp)) << list_dir(tmp);
}

// A recogniser and a model shipped in the vendor folder beside the program:
// both are found without the PATH, and the recogniser runs in its own folder.
TEST_F(Transcription, VendorFolderBesideTheProgram) {
    const fs::path bin = case_dir_ / "bin";
    const fs::path vendor = bin / "vendor" / "whisper";
    fs::create_directories(vendor / "models");
    std::error_code ec;
    fs::create_hard_link(CVT_EXE, bin / "corvanta-clip", ec);
    if (ec) fs::copy_file(CVT_EXE, bin / "corvanta-clip");
    fs::copy_file(kStandIns + "/whisper-cli", vendor / "whisper-cli");
    std::ofstream(vendor / "models" / "ggml-base.bin", std::ios::binary) << "lmgg" << std::string(60, '\x01');
    const std::string exe = (bin / "corvanta-clip").string();

    const fs::path tmp = fresh_tmp();
    const fs::path log = case_dir_ / "argv.jsonl";
    auto e = env(tmp, {"PATH=/usr/bin:/bin", "XDG_DATA_HOME=" + (case_dir_ / "empty").string(), script(clip_ms_),
                       "CVT_STANDIN_LOG=" + log.string()});
    auto o = invoke("transcribe_clip", args((dir_ / "clip.mp4").string(), "en"), e, exe);
    ASSERT_TRUE(o.ok) << o.answer;
    EXPECT_EQ(json::parse(o.answer)->find("language")->as_string(), "en");
    std::ifstream in(log);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    auto call = json::parse(line);
    ASSERT_TRUE(call) << line;
    EXPECT_EQ(call->find("cwd")->as_string(), vendor.string());
    EXPECT_EQ(call->find("argv")->items()[1].as_string(), (vendor / "models" / "ggml-base.bin").string());
    EXPECT_TRUE(empty_dir(tmp)) << list_dir(tmp);

    auto models = invoke("whisper_models", "{}", e, exe);
    EXPECT_NE(models.answer.find(R"("id":"base","instalado":true)"), std::string::npos) << models.answer;
    auto have = invoke("download_whisper_model", "{}", e, exe);
    EXPECT_EQ(have.answer, "\"" + (vendor / "models" / "ggml-base.bin").string() + "\"");
}

class SpeechModels : public Transcription {
protected:
    void SetUp() override {
        Transcription::SetUp();
        svr_.Get("/ggml-base.bin", [this](const httplib::Request&, httplib::Response& res) {
            if (!full_size_) {
                res.set_content(std::string(1000, 'x'), "application/octet-stream");
                return;
            }
            // The catalogue's exact size, as zeros: the size check passes
            // and only the digest can refuse it. Announced 5,000 bytes
            // short, curl keeps only what was announced and ends with success.
            constexpr std::size_t total = 147951465;
            const std::size_t announced = announce_short_ ? total - 5000 : total;
            res.set_content_provider(announced, "application/octet-stream",
                                     [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         static const std::string zeros(1 << 20, '\0');
                                         return sink.write(zeros.data(), std::min(zeros.size(), total - offset));
                                     });
        });
        ASSERT_TRUE(svr_.start());
    }
    void TearDown() override { svr_.stop(); }
    std::vector<std::string> model_env(const std::string& url) const {
        return env(case_dir_, {"CORVANTA_WHISPER_URL=" + url});
    }
    std::string url() const { return svr_.url("/"); }

    bool full_size_ = false;
    bool announce_short_ = false;
    test::LoopbackHttp svr_;
};

TEST_F(SpeechModels, ListAndInstalledModel) {
    auto fresh = invoke("whisper_models", "{}", model_env(url()));
    ASSERT_TRUE(fresh.ok) << fresh.answer;
    EXPECT_EQ(fresh.answer,
              R"([{"id":"base","instalado":false,"mib":141,"nombre":"Base","porDefecto":true,)"
              R"("sirve_para":"Rápido. Se equivoca al hablar deprisa o al mezclar idiomas."},)"
              R"({"id":"small","instalado":false,"mib":465,"nombre":"Small","porDefecto":false,)"
              R"("sirve_para":"Acierta bastante más. Tarda unas dos veces y media lo que dura el audio."}])");

    install_model("ggml-small.bin");
    auto after = invoke("whisper_models", "{}", model_env(url()));
    EXPECT_NE(after.answer.find(R"("id":"small","instalado":true)"), std::string::npos) << after.answer;

    // An installed model is answered without the network (the address is a closed port).
    auto have = invoke("download_whisper_model", R"({"model":"small"})", model_env("http://127.0.0.1:9/"));
    ASSERT_TRUE(have.ok) << have.answer;
    EXPECT_EQ(have.answer, "\"" + (models_ / "ggml-small.bin").string() + "\"");
    EXPECT_TRUE(have.events.empty());

    auto unknown = invoke("download_whisper_model", R"({"model":"tiny"})", model_env(url()));
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.answer, "No conozco el modelo de transcripcion «tiny»");
    EXPECT_TRUE(unknown.events.empty());
}

TEST_F(SpeechModels, RefusedDownloadsLeaveNoModel) {
    struct Case {
        const char* what;
        std::string args;
        bool full_size;
        std::string text;
        std::string ending;
        bool announced_short = false;
    };
    const Case cases[] = {
        {"short transfer, empty id means the default", R"({"model":""})", false,
         "La descarga del modelo está incompleta: 1000 bytes en vez de 147951465", ""},
        {"not on the server", R"({"model":"small"})", false,
         "No se pudo descargar el modelo de Whisper: curl: (22) The requested URL returned error: 404", ""},
        {"right size, wrong bytes", "{}", true, "El modelo descargado no es el esperado (SHA-256 ",
         "). No se ha instalado."},
        {"announced 5,000 bytes short, sent whole", "{}", true,
         "La descarga del modelo está incompleta: 147946465 bytes en vez de 147951465", "", true},
    };
    ASSERT_FALSE(fs::exists(data_home_));
    for (const auto& c : cases) {
        full_size_ = c.full_size;
        announce_short_ = c.announced_short;
        auto o = invoke("download_whisper_model", c.args, model_env(url()));
        // The data folder the download made is its owner's alone, down to the models.
        EXPECT_EQ(test::loose_modes(data_home_ / std::string(app::config::kIdentifier)), std::vector<std::string>{})
            << c.what;
        EXPECT_FALSE(o.ok) << c.what;
        if (c.ending.empty()) {
            EXPECT_EQ(o.answer.substr(0, c.text.size()), c.text) << c.what << ": " << o.answer;
        } else {
            EXPECT_EQ(o.answer.rfind(c.text, 0), 0u) << c.what << ": " << o.answer;
            ASSERT_EQ(o.answer.size(), c.text.size() + 64 + c.ending.size()) << o.answer;
            EXPECT_EQ(o.answer.substr(c.text.size() + 64), c.ending);
        }
        ASSERT_FALSE(o.events.empty()) << c.what;
        const bool small = c.args.find("small") != std::string::npos;
        EXPECT_EQ(o.events[0].find("stage")->as_string(), small ? "Descargando el modelo Small de Whisper (~465 MiB)…"
                                                                : "Descargando el modelo Base de Whisper (~141 MiB)…");
        // Nothing where a model belongs: neither the installed name nor a part file.
        EXPECT_TRUE(!fs::exists(models_) || fs::is_empty(models_)) << c.what << "\n" << list_dir(models_);
    }
}

}  // namespace
}  // namespace cvt
