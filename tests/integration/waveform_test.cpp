// waveform_peaks through the invoke host and real FFmpeg, on tiny files
// generated here.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "invoke_host.h"
#include "json/value.h"
#include "platform/process.h"
#include "waveform_reference.h"

namespace fs = std::filesystem;

namespace cvt {
namespace {

// Outcome of one call: success rests on the exit code alone, and the rejection text is meaningful
// when ok is false.
struct Invoked {
    bool ok = false;
    std::string out;        // stdout without its final newline
    std::string rejection;  // last line of stderr
};

// Strips the trailing newlines so that tests can compare the output with exact text such as "[]".
// A non-empty path_env is used to run the command with another search path.
Invoked invoke_waveform(const std::string& args_json, const std::string& path_env = "") {
    auto r = test::invoke_command("waveform_peaks", args_json, path_env);
    Invoked i;
    i.ok = r.code == 0;
    i.out = r.out;
    while (!i.out.empty() && i.out.back() == '\n') i.out.pop_back();
    i.rejection = r.last_err_line;
    return i;
}

// The bucket count is text, not a number, so that tests can send raw JSON such as -1, 2.5 or a
// value beyond the limit. The path is inserted unescaped.
std::string args(const std::string& path, const std::string& buckets) {
    return R"({"path":")" + path + R"(","buckets":)" + buckets + "}";
}

// The answer as floats, failing the test when it is not an array of numbers.
std::vector<float> peaks_of(const Invoked& r) {
    // EXPECT is used because ASSERT returns without a value and so cannot be used in a function
    // that returns a vector. The check repeated below then stops a failed parse from being
    // dereferenced.
    EXPECT_TRUE(r.ok) << r.rejection;
    std::vector<float> out;
    auto v = json::parse(r.out);
    EXPECT_TRUE(v && v->is_array()) << r.out;
    if (!v || !v->is_array()) return out;
    for (const auto& e : v->items()) {
        EXPECT_TRUE(e.is_number()) << r.out;
        // Narrowed to float so that values can be compared exactly with float expectations.
        out.push_back(static_cast<float>(e.as_number()));
    }
    return out;
}

// The tests share one directory of generated media, made before the first test and removed after
// the last. The process id in its name keeps simultaneous runs apart.
class WaveformPeaks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("cvt-waveform-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    static void TearDownTestSuite() {
        // With an error code, a failed removal does not throw out of the teardown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // A file made by FFmpeg from these arguments (inputs and codecs), once.
    static std::string make(const std::string& name, std::vector<std::string> inputs) {
        const fs::path p = dir_ / name;
        // Files are cached by name alone: asking for an existing name with other arguments returns
        // the old file. Tests that share tone.wav therefore pass identical arguments.
        if (!fs::exists(p)) {
            inputs.insert(inputs.begin(), {"-v", "error", "-y"});
            inputs.push_back(p.string());
            auto r = platform::run_captured("ffmpeg", inputs);
            EXPECT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
        }
        return p.string();
    }
    // Commas inside expr must be escaped, as in step.wav, because FFmpeg's filter syntax would
    // otherwise take them as separators between filters.
    static std::string wav(const std::string& name, const std::string& expr, const std::string& seconds) {
        return make(name, {"-f", "lavfi", "-i", "aevalsrc=" + expr + ":s=48000:d=" + seconds, "-c:a", "pcm_s16le"});
    }
    static fs::path dir_;
};
fs::path WaveformPeaks::dir_;

TEST_F(WaveformPeaks, MatchesTheWholeBufferComputationOnRealAudio) {
    // Stereo noise with a louder second: the envelope from the command against
    // the same file decoded here and computed over the whole buffer.
    const std::string f =
        make("noise.wav", {"-f", "lavfi", "-i", "anoisesrc=a=0.3:r=44100:d=3:s=5", "-af",
                           "volume='if(between(t,1,2),2.5,1)':eval=frame", "-ac", "2", "-c:a", "pcm_s16le"});
    // Mono 16-bit samples at 2000 per second: three seconds give about 6000 samples, or 12000
    // bytes, so the bound of 11000 leaves some slack.
    auto decoded = platform::run_captured(
        "ffmpeg", {"-v", "error", "-i", f, "-vn", "-ac", "1", "-ar", "2000", "-f", "s16le", "-"});
    ASSERT_TRUE(decoded && decoded->status.success());
    ASSERT_GT(decoded->out.size(), 11000u);
    // Against roughly 6000 samples, 7 does not divide evenly, 600 gives about ten samples per
    // bucket, and 9000 exceeds the sample count, so some buckets get none.
    for (std::uint64_t buckets : {7u, 600u, 9000u}) {
        const auto got = peaks_of(invoke_waveform(args(f, std::to_string(buckets))));
        const auto want = test::waveform_reference(decoded->out, buckets);
        EXPECT_EQ(got, want) << "buckets " << buckets;
    }
}

TEST_F(WaveformPeaks, KnownAmplitudes) {
    const std::string steady = wav("steady.wav", "0.5*sin(2*PI*100*t)", "2");
    // Loud first second, a quarter as loud the next.
    const std::string step = wav("step.wav", "if(lt(t\\,1)\\,0.8\\,0.2)*sin(2*PI*100*t)", "2");
    const std::string silent = wav("silent.wav", "0", "1");

    const auto s = peaks_of(invoke_waveform(args(steady, "20")));
    ASSERT_EQ(s.size(), 20u);
    // The source peaks at 0.5 yet the maximum is 1, because peaks are scaled to the loudest one.
    EXPECT_EQ(*std::max_element(s.begin(), s.end()), 1.0f);
    for (float p : s) EXPECT_GT(p, 0.97f) << "a steady tone fills every bucket";

    const auto t = peaks_of(invoke_waveform(args(step, "10")));
    ASSERT_EQ(t.size(), 10u);
    // Ten buckets over two seconds are 0.2 s each, so the step at one second falls between buckets
    // 4 and 5. Those two are left unchecked, as resampling can blur the edge. The quiet part
    // expects 0.2 / 0.8 = 0.25.
    for (int b : {0, 1, 2, 3}) EXPECT_GT(t[b], 0.97f) << b;
    for (int b : {6, 7, 8, 9}) EXPECT_NEAR(t[b], 0.25f, 0.02f) << b;

    // Silence has no loudest peak to scale by, and must still give zeros. The next check also
    // fixes the text form, "0.0" rather than "0".
    EXPECT_EQ(peaks_of(invoke_waveform(args(silent, "5"))), std::vector<float>(5, 0.0f));
    EXPECT_EQ(invoke_waveform(args(silent, "3")).out, "[0.0,0.0,0.0]");
}

TEST_F(WaveformPeaks, ShortFilesLeaveBucketsEmpty) {
    // 50 ms: about a hundred samples at 2000 per second for 400 buckets.
    const std::string f = wav("short.wav", "0.5*sin(2*PI*200*t)", "0.05");
    const auto p = peaks_of(invoke_waveform(args(f, "400")));
    ASSERT_EQ(p.size(), 400u);
    // About 100 samples can fill at most about 100 of the 400 buckets, leaving some 300 at zero.
    // The window allows for a few samples more or less.
    const auto zeros = std::count(p.begin(), p.end(), 0.0f);
    EXPECT_GE(zeros, 280);
    EXPECT_LT(zeros, 320);
    EXPECT_EQ(*std::max_element(p.begin(), p.end()), 1.0f);
}

TEST_F(WaveformPeaks, NothingToShowIsAnEmptyList) {
    const std::string tone = wav("tone.wav", "0.5*sin(2*PI*100*t)", "1");
    const std::string video_only = make("video.mkv", {"-f", "lavfi", "-i", "color=s=32x32:r=5:d=1", "-c:v", "mpeg4"});
    // The name ends in .wav but the content is plain text, so the extension alone must not decide
    // the outcome.
    const std::string not_media = (dir_ / "notes.wav").string();
    {
        std::FILE* fp = std::fopen(not_media.c_str(), "w");
        ASSERT_NE(fp, nullptr);
        std::fputs("esto no es audio\n", fp);
        std::fclose(fp);
    }
    struct Case {
        const char* name;
        std::string path, buckets;
    };
    // Each of these must succeed with an empty list; even a missing or undecodable file is not a
    // rejection.
    const Case cases[] = {
        {"zero buckets", tone, "0"},
        // 5 ms is shorter than the resampler's delay: FFmpeg writes nothing.
        {"no samples out", wav("tiny.wav", "0.5*sin(2*PI*200*t)", "0.005"), "100"},
        {"missing file", (dir_ / "missing.wav").string(), "100"},
        {"not media", not_media, "100"},
        {"no audio stream", video_only, "100"},
    };
    for (const auto& c : cases) {
        const auto r = invoke_waveform(args(c.path, c.buckets));
        EXPECT_TRUE(r.ok) << c.name << ": " << r.rejection;
        EXPECT_EQ(r.out, "[]") << c.name;
    }
}

TEST_F(WaveformPeaks, BucketCountIsCheckedBeforeAnythingRuns) {
    const std::string tone = wav("tone.wav", "0.5*sin(2*PI*100*t)", "1");
    // The limit is inclusive. One second holds about 2000 samples, so the result's length follows
    // the requested count and not the audio.
    EXPECT_EQ(peaks_of(invoke_waveform(args(tone, "100000"))).size(), 100000u);

    struct Case {
        std::string buckets, rejection;
    };
    const std::string prefix = "invalid args `buckets` for command `waveform_peaks`: ";
    // The first two values fit in a u64 and are refused by the limit, the second being the largest
    // u64. The last two fail earlier, while the argument is read, and so carry the prefix naming
    // it.
    const Case cases[] = {
        {"100001", "No se pueden calcular más de 100000 picos para la onda de audio."},
        {"18446744073709551615", "No se pueden calcular más de 100000 picos para la onda de audio."},
        {"-1", prefix + "invalid value: integer `-1`, expected u64"},
        {"2.5", prefix + "invalid type: floating point `2.5`, expected u64"},
    };
    for (const auto& c : cases) {
        const auto r = invoke_waveform(args(tone, c.buckets));
        EXPECT_FALSE(r.ok) << c.buckets;
        EXPECT_EQ(r.rejection, c.rejection) << c.buckets;
    }
    const auto missing = invoke_waveform(R"({"path":")" + tone + R"("})");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.rejection, prefix + "command waveform_peaks missing required key buckets");
}

TEST_F(WaveformPeaks, WithoutFfmpegTheCallIsRejected) {
    // The tone is made with the test's own search path; just the command under test gets the empty
    // folder. A missing FFmpeg is rejected, whereas a missing input file gives an empty list.
    const std::string tone = wav("tone.wav", "0.5*sin(2*PI*100*t)", "1");
    const fs::path empty = dir_ / "empty-bin";
    fs::create_directories(empty);
    const auto r = invoke_waveform(args(tone, "10"), empty.string());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.rejection, "No se encontró FFmpeg junto a la aplicación");
}

}  // namespace
}  // namespace cvt
