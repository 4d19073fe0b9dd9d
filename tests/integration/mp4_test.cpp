// The MP4 check and repair, and thumbnails, through the invoke host with
// real FFmpeg on small generated files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json/value.h"
#include "json/writer.h"
#include "platform/process.h"
#include "support/proc_inspect.h"
#include "support/requirements.h"
#include "testbed/read_file.h"
#include "testbed/run_process.h"

namespace fs = std::filesystem;

namespace {

// The tests compare whole output lines with these two sentences, so a word changed in the
// program's message has to be changed here as well.
const char* kNoHeaderReason = "No se encuentra la cabecera del vídeo. Puede que la descarga quedara a medias.";
// Expected only while the header survives the cut: the fragmented sample gets this verdict at 2000
// bytes, but kNoHeaderReason at 20.
const char* kFragmentedReason =
    "Este vídeo se descargó en fragmentos y su cabecera dice que dura cero, así que el reproductor no lo abre. "
    "Hay que rehacer el envoltorio; no se recodifica nada y no se pierde calidad.";

using cvt::test::slurp;
using cvt::test::write_file;

// Encodes three bytes at a time into four characters of the standard alphabet. For "hi" the group
// is 0x686900, which splits into 26, 6 and 36, giving "aGk" and one "=" for the missing third
// byte. Empty input gives an empty string.
std::string base64(const std::string& bytes) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The cast to unsigned char matters for binary input such as a JPEG: where char is signed,
        // a byte from 0x80 up would widen to a negative number and spoil the upper bits of the
        // group.
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
        out += abc[(n >> 18) & 63];
        out += abc[(n >> 12) & 63];
        // A group that ran out of input is padded: one byte left gives two "=", two bytes left
        // give one.
        out += i + 1 < bytes.size() ? abc[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? abc[n & 63] : '=';
    }
    return out;
}

// The result is a complete JSON string with its quotes, so callers join it straight after a colon
// and add none themselves.
std::string json_text(const std::string& s) {
    std::string out;
    cvt::json::append_escaped(out, s);
    return out;
}

using HostRun = cvt::test::ProcessResult;

// Gives each test a folder of its own and runs the program as a separate process on files placed
// there. Tests build inputs with make_mp4 or ffmpeg, shorten them with truncated, call invoke, and
// then look at the exit code, the two output streams and, through leftovers, at what stayed in the
// folder.
class Mp4Test : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        // A writable array, not a pointer to a literal, because mkdtemp replaces the six X
        // characters in place.
        char tmpl[] = "/tmp/cvt-mp4-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        // The error_code overload does not throw for a file system error, so a folder that cannot
        // be removed does not turn into a test failure.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // The JSON travels as one element of the argument list, so its quotes and spaces need no shell
    // quoting.
    HostRun invoke(const std::string& command, const std::string& args) {
        return cvt::test::run_process({CVT_EXE, "invoke", command, args});
    }

    // Kept apart from make_mp4 because ASSERT_TRUE needs a function that returns void. A failure
    // here is recorded and ends this helper only; the calling test goes on to its next line.
    void ffmpeg(std::vector<std::string> args) {
        // These go in front of the caller's arguments: -nostdin keeps FFmpeg from reading the
        // test's terminal, and -y overwrites without asking.
        args.insert(args.begin(), {"-v", "error", "-nostdin", "-y"});
        auto r = cvt::platform::run_captured("ffmpeg", args);
        ASSERT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
    }

    // Three seconds of 160x90 video with sound, a keyframe every half second.
    fs::path make_mp4(const std::string& name, const std::string& movflags) {
        const fs::path p = dir / name;
        // At 10 frames a second, -g 5 puts keyframes at frames 0, 5, 10, 15, 20 and 25. With
        // frag_keyframe that means several fragments in one file, so a file cut in half still
        // holds whole ones.
        std::vector<std::string> a{"-f",   "lavfi",   "-i",      "testsrc=size=160x90:rate=10:duration=3",
                                   "-f",   "lavfi",   "-i",      "sine=duration=3",
                                   "-c:v", "libx264", "-preset", "ultrafast",
                                   "-g",   "5",       "-c:a",    "aac"};
        // Without movflags FFmpeg writes the index after the media data, which is why a plain file
        // loses it at any of the cuts used here.
        if (!movflags.empty()) a.insert(a.end(), {"-movflags", movflags});
        a.push_back(p.string());
        ffmpeg(a);
        return p;
    }

    // Writes the first bytes of src to a new file and leaves src alone. A count of 0 gives an
    // empty file, and one beyond the end gives the whole content.
    fs::path truncated(const fs::path& src, std::size_t bytes, const std::string& name) {
        const fs::path p = dir / name;
        write_file(p, slurp(src).substr(0, bytes));
        return p;
    }

    // Builds the exact line mp4_revisar prints, key order and line end included. The space needed
    // is twice the size, so 1000 bytes give 2000, while the seconds stay at 1 for samples as small
    // as these.
    std::string check_json(bool ok, const char* reason, std::uint64_t bytes) {
        return std::string("{\"reproducible\":") + (ok ? "true" : "false") + ",\"motivo\":" + json_text(reason) +
               ",\"bytes\":" + std::to_string(bytes) + ",\"bytes_necesarios\":" + std::to_string(2 * bytes) +
               ",\"segundos\":1}\n";
    }

    // Finds what a repair may leave behind, by name: finished copies carry "rehecho" and
    // unfinished ones ".tmp-". Subfolders are not searched. A file that a test itself names
    // directo.rehecho.mp4 is listed too. The order is the directory's, so tests expect one entry
    // at most.
    std::vector<fs::path> leftovers() {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            if (name.find("rehecho") != std::string::npos || name.find(".tmp-") != std::string::npos)
                found.push_back(e.path());
        }
        return found;
    }

    // Returns -1 when ffprobe cannot run or rejects the file, which fails a lower limit such as
    // the 0.5 seconds asked for below.
    double duration_of(const fs::path& p) {
        auto r = cvt::platform::run_captured(
            "ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", p.string()});
        if (!r || !r->status.success()) return -1;
        return std::atof(r->out.c_str());
    }
};

// Pairs each file layout with cuts at different places, because whether a shortened file still
// opens depends on where its index lies.
TEST_F(Mp4Test, VerdictsOnRealFilesCutShort) {
    const fs::path plain = make_mp4("plain.mp4", "");
    const fs::path fragmented = make_mp4("frag.mp4", "frag_keyframe+empty_moov");
    const fs::path fast = make_mp4("fast.mp4", "+faststart");
    const fs::path webm = dir / "v.webm";
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=10:duration=2", "-f", "lavfi", "-i", "sine=duration=2",
            "-c:v", "libvpx", "-c:a", "libvorbis", webm.string()});
    const std::size_t plain_n = fs::file_size(plain);
    const std::size_t frag_n = fs::file_size(fragmented);
    const std::size_t fast_n = fs::file_size(fast);
    const std::size_t webm_n = fs::file_size(webm);

    struct Case {
        fs::path path;
        bool ok;
        const char* reason;
    };
    // A plain file has its index at the end, so each cut loses it. A faststart file has it in
    // front and still passes at half length. The fragmented one keeps a header that gives no
    // duration. The last two rows hold the same bytes under two names: half a WebM passes as .webm
    // but is refused as .mp4.
    const Case cases[] = {
        {plain, true, ""},
        {truncated(plain, 0, "plain-0.mp4"), false, kNoHeaderReason},
        {truncated(plain, 30, "plain-30.mp4"), false, kNoHeaderReason},
        {truncated(plain, 1000, "plain-1k.mp4"), false, kNoHeaderReason},
        {truncated(plain, plain_n / 2, "plain-half.mp4"), false, kNoHeaderReason},
        {fragmented, false, kFragmentedReason},
        {truncated(fragmented, 20, "frag-20.mp4"), false, kNoHeaderReason},
        {truncated(fragmented, 2000, "frag-2k.mp4"), false, kFragmentedReason},
        {truncated(fragmented, frag_n / 2, "frag-half.mp4"), false, kFragmentedReason},
        {fast, true, ""},
        {truncated(fast, fast_n / 2, "fast-half.mp4"), true, ""},
        {webm, true, ""},
        {truncated(webm, webm_n / 2, "v-half.webm"), true, ""},
        {truncated(webm, webm_n / 2, "webm-named.mp4"), false, kNoHeaderReason},
    };
    for (const auto& c : cases) {
        const HostRun r = invoke("mp4_revisar", "{\"path\":" + json_text(c.path.string()) + "}");
        // An unplayable file is still a successful check, so the exit code is 0 for both verdicts;
        // only the missing file further down gives 1.
        EXPECT_EQ(r.code, 0) << c.path << r.err;
        // The expected size is read from the shortened file itself, so each row is checked with
        // its own byte count.
        EXPECT_EQ(r.out, check_json(c.ok, c.reason, fs::file_size(c.path))) << c.path;
    }

    const std::string missing = (dir / "nada.mp4").string();
    const HostRun r = invoke("mp4_revisar", "{\"path\":" + json_text(missing) + "}");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.last_err_line(), "El archivo no existe: " + missing);
}

TEST_F(Mp4Test, RepairPutsAPlayableFileAtTheOriginalPath) {
    const fs::path fragmented = make_mp4("frag.mp4", "frag_keyframe+empty_moov");
    // The cut may fall inside a fragment; the header and the fragments before it are what the
    // repair has to work with.
    const fs::path cut = truncated(fragmented, fs::file_size(fragmented) / 2, "directo.mp4");
    ::chmod(cut.c_str(), 0640);
    // A file of the copy's own name that is not ours stays as it is.
    write_file(dir / "directo.rehecho.mp4", "del usuario");

    const HostRun r = invoke("mp4_rehacer", "{\"path\":" + json_text(cut.string()) + "}");
    ASSERT_EQ(r.code, 0) << r.err;
    // The answer is the path that was passed in, since the repaired video takes the place of the
    // damaged one instead of appearing beside it.
    EXPECT_EQ(r.out, json_text(cut.string()) + "\n");
    EXPECT_EQ(invoke("mp4_revisar", "{\"path\":" + json_text(cut.string()) + "}").out,
              check_json(true, "", fs::file_size(cut)));
    // The source lasts three seconds and was cut at half its bytes, so more than half a second
    // shows that real content came through and not just a valid header.
    EXPECT_GT(duration_of(cut), 0.5);
    // The mode was set to 0640 before the repair; a replacement file created with default
    // permissions would not keep it.
    EXPECT_EQ(fs::status(cut).permissions() & fs::perms::all, fs::perms(0640));
    EXPECT_EQ(slurp(dir / "directo.rehecho.mp4"), "del usuario");
    // The one name allowed is the user's own file, which leftovers matches through "rehecho". A
    // working copy left by the repair would be a second entry.
    EXPECT_EQ(leftovers(), std::vector<fs::path>{dir / "directo.rehecho.mp4"});

    // Progress: one event per block, named after the file, never 100 %.
    std::istringstream lines(r.err);
    std::string line;
    int events = 0;
    while (std::getline(lines, line)) {
        auto v = cvt::json::parse(line);
        // Lines that are not JSON, or are other events, are passed over. The order of the tests
        // matters: as_string may be called only once find has returned something.
        if (!v || !v->is_object() || !v->find("event") || v->find("event")->as_string() != "vod://progress") continue;
        ++events;
        const auto& p = *v->find("payload");
        EXPECT_EQ(p.find("video_id")->as_string(), "directo.mp4");
        EXPECT_EQ(p.find("stage")->as_string(), "Rehaciendo el envoltorio");
        EXPECT_LE(p.find("percent")->as_float(), 99.0);
        // The raw line is matched too, because lookups by key cannot show that video_id comes
        // directly before percent.
        EXPECT_NE(line.find(R"("payload":{"video_id":"directo.mp4","percent":)"), std::string::npos) << line;
    }
    // Without this the loop would also pass when no progress line had been printed at all.
    EXPECT_GE(events, 1);
}

TEST_F(Mp4Test, FailedRepairLeavesTheOriginalAndNoCopy) {
    const fs::path plain = make_mp4("plain.mp4", "");
    // Half of a plain file has lost the index at its end, so FFmpeg has nothing to rebuild the
    // video from and must fail.
    const fs::path cut = truncated(plain, fs::file_size(plain) / 2, "directo.mp4");
    const std::string before = slurp(cut);

    const HostRun r = invoke("mp4_rehacer", "{\"path\":" + json_text(cut.string()) + "}");
    EXPECT_EQ(r.code, 1);
    // FFmpeg's last words follow the sentence, on the same one line.
    EXPECT_EQ(r.err.rfind("FFmpeg no pudo rehacer el archivo: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Invalid data found when processing input"), std::string::npos) << r.err;
    // The first line break has to be the last byte, so FFmpeg's text may not bring further lines
    // with it.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(slurp(cut), before);
    EXPECT_TRUE(leftovers().empty());

    // Another container is never rewritten as MP4 under its own name.
    const fs::path webm = dir / "v.webm";
    // An intact WebM, so the refusal comes from the container and not from damage.
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=10:duration=1", "-c:v", "libvpx", webm.string()});
    const std::string webm_before = slurp(webm);
    const HostRun w = invoke("mp4_rehacer", "{\"path\":" + json_text(webm.string()) + "}");
    EXPECT_EQ(w.code, 1);
    EXPECT_EQ(w.last_err_line(), "Ese archivo no es un MP4, así que no hay envoltorio que rehacer.");
    EXPECT_EQ(slurp(webm), webm_before);
    EXPECT_TRUE(leftovers().empty());

    const std::string missing = (dir / "nada.mp4").string();
    EXPECT_EQ(invoke("mp4_rehacer", "{\"path\":" + json_text(missing) + "}").last_err_line(),
              "El archivo no existe: " + missing);
}

// The host dies while FFmpeg is writing the copy: the original is untouched.
TEST_F(Mp4Test, KilledRepairKeepsTheOriginal) {
    CVT_REQUIRE(!fs::exists(fs::path(CVT_EXE).parent_path() / "vendor" / "ffmpeg" / "ffmpeg"),
                "a build without vendor/ffmpeg (a bundled FFmpeg takes precedence over the slowed one)");
    const auto real = cvt::platform::find_on_path("ffmpeg");
    ASSERT_TRUE(real);
    // The real FFmpeg, reading its input at half speed so there is a middle.
    const fs::path bin = dir / "bin";
    fs::create_directory(bin);
    // The script names the real program by its full path. A bare "ffmpeg" would find this script
    // again, since its folder comes first on the host's PATH. With exec the shell becomes FFmpeg
    // and no extra process stays between it and the host. At half speed the three-second sample
    // takes about six seconds to read.
    write_file(bin / "ffmpeg", "#!/bin/sh\nexec " + *real + " -readrate 0.5 \"$@\"\n");
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);

    const fs::path fragmented = make_mp4("frag.mp4", "frag_keyframe+empty_moov");
    const fs::path src = dir / "directo.mp4";
    fs::copy_file(fragmented, src);
    const std::string before = slurp(src);

    // Orphans of the killed host come to this process, which reaps them.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    const std::string args = "{\"path\":" + json_text(src.string()) + "}";
    int err_pipe[2];
    // Both ends are closed on exec, and the host receives the write end as its standard error. The
    // test then closes its own write end; while it stayed open, read could not report the end of
    // the stream if the host stopped early.
    ASSERT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
    const pid_t host =
        cvt::test::spawn_process({CVT_EXE, "invoke", "mp4_rehacer", args},
                                 {{"PATH=" + bin.string() + ":" + old_path}, {}, {{err_pipe[1], 2}}, {}, false});
    ::close(err_pipe[1]);
    ASSERT_GT(host, 0);
    // Wait for the first progress event: FFmpeg is then writing the copy.
    std::string seen;
    char buf[4096];
    // Output is collected across reads because the event's name may be split between two of them.
    // The loop also ends on end of stream or an error, and the assertion after it tells these
    // apart from success.
    while (seen.find("vod://progress") == std::string::npos) {
        const ssize_t n = ::read(err_pipe[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    ASSERT_NE(seen.find("vod://progress"), std::string::npos) << seen;
    // SIGKILL cannot be caught, so the host gets no chance to delete its copy or to stop FFmpeg.
    ASSERT_EQ(::kill(host, SIGKILL), 0);
    int status = 0;
    ::waitpid(host, &status, 0);
    ::close(err_pipe[0]);

    EXPECT_EQ(slurp(src), before);
    // The unfinished copy, never the original; named as the killed editor's
    // and never like a finished repair.
    const auto left = leftovers();
    ASSERT_EQ(left.size(), 1u);
    const std::string left_name = left[0].filename().string();
    // The copy's name carries the host's process id: for process 4321 it starts with
    // "directo.mp4.tmp-4321-0-". Searching backwards from position 0 matches only at the start.
    EXPECT_EQ(left_name.rfind("directo.mp4.tmp-" + std::to_string(host) + "-0-", 0), 0u) << left_name;
    EXPECT_TRUE(left_name.ends_with(".mp4")) << left_name;

    // End the orphaned FFmpeg and reap it.
    for (const auto& e : fs::directory_iterator("/proc")) {
        // The first four fields of stat are the process id, the name in parentheses, the state and
        // the parent's id. Entries that do not read that way, or have another parent, are skipped;
        // the orphan has this test as its parent because of the subreaper setting.
        std::istringstream st(cvt::test::proc_text(e.path() / "stat"));
        std::string pid, comm, state;
        long ppid = 0;
        if (!(st >> pid >> comm >> state >> ppid) || ppid != ::getpid()) continue;
        // The signal goes to the group of that id, in case the child leads one, and to the child
        // itself. It has to be gone before the next repair, or it could still be writing its copy.
        const pid_t child = static_cast<pid_t>(std::stol(pid));
        ::kill(-child, SIGKILL);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }

    // The next repair in that folder removes the killed one's copy.
    const HostRun again = invoke("mp4_rehacer", args);
    // This run uses the test's own PATH, without the slowed script, so it goes at full speed.
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_TRUE(leftovers().empty());
}

// A fragmented recording with two sound tracks, subtitles and a timecode
// track comes back with every one of them, in the same order.
TEST_F(Mp4Test, RepairKeepsEveryStream) {
    write_file(dir / "s.srt", "1\n00:00:00,000 --> 00:00:00,800\nhola\n");
    const fs::path src = dir / "directo.mp4";
    // Each input is mapped explicitly because FFmpeg by default picks one video, one audio and one
    // subtitle stream, which would drop the second sound track.
    ffmpeg({"-f",        "lavfi",
            "-i",        "testsrc=size=64x48:rate=10:duration=1",
            "-f",        "lavfi",
            "-i",        "sine=duration=1",
            "-f",        "lavfi",
            "-i",        "sine=frequency=880:duration=1",
            "-i",        (dir / "s.srt").string(),
            "-map",      "0",
            "-map",      "1",
            "-map",      "2",
            "-map",      "3",
            "-c:v",      "libx264",
            "-c:a",      "aac",
            "-c:s",      "mov_text",
            "-timecode", "01:00:00:00",
            "-movflags", "frag_keyframe+empty_moov",
            src.string()});
    auto streams = [](const fs::path& p) {
        auto r = cvt::platform::run_captured(
            "ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,codec_name", "-of", "csv=p=0", p.string()});
        return r && r->status.success() ? r->out : std::string("ffprobe failed");
    };
    const std::string before = streams(src);
    // The source is checked before the repair: had a track been missing already, comparing before
    // with after would pass without proving anything.
    ASSERT_EQ(before, "h264,video\naac,audio\naac,audio\nmov_text,subtitle\nunknown,data\n");
    ASSERT_EQ(invoke("mp4_revisar", "{\"path\":" + json_text(src.string()) + "}").out,
              check_json(false, kFragmentedReason, fs::file_size(src)));

    const HostRun r = invoke("mp4_rehacer", "{\"path\":" + json_text(src.string()) + "}");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(streams(src), before);
    EXPECT_EQ(invoke("mp4_revisar", "{\"path\":" + json_text(src.string()) + "}").out,
              check_json(true, "", fs::file_size(src)));
    EXPECT_TRUE(leftovers().empty());
}

// FFmpeg stand-ins for the outcomes real FFmpeg gives only by accident.
TEST_F(Mp4Test, RepairOutcomesWithStandInFfmpeg) {
    CVT_REQUIRE(!fs::exists(fs::path(CVT_EXE).parent_path() / "vendor" / "ffmpeg" / "ffmpeg"),
                "a build without vendor/ffmpeg (a bundled FFmpeg takes precedence over the stand-in)");
    const fs::path good = make_mp4("good.mp4", "");
    const fs::path bin = dir / "bin";
    fs::create_directory(bin);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);

    // The script prints 400 letters after one invalid byte, and the message must stop at 300
    // characters: one replacement character and 299 letters. Each letter takes two bytes, so a
    // limit counted in bytes would cut at a different place.
    std::string accents;
    for (int i = 0; i < 400; ++i) accents += "é";
    std::string cut300;
    for (int i = 0; i < 299; ++i) cut300 += "é";
    struct Case {
        const char* what;
        std::string script;  // $5 is the source (a file: address), ${15} the copy
        std::string text;    // the answer's path, or the rejection
        bool ok;
    };
    const Case cases[] = {
        {"silent failure", "exit 1\n", "FFmpeg no pudo rehacer el archivo y no dijo por qué.", false},
        {"long message with a bad byte", "printf '%s' '  \xff" + accents + "\n' >&2\nexit 1\n",
         "FFmpeg no pudo rehacer el archivo: \xEF\xBF\xBD" + cut300, false},
        {"copy still broken", "printf junk > \"${15}\"\nexit 0\n",
         "El archivo rehecho sigue sin poder reproducirse, así que se ha descartado y el original está intacto.",
         false},
        // A megabyte of errors before any progress: only a reader of both
        // pipes at once gets to the end.
        {"chatty error output",
         "head -c 1000000 /dev/zero | tr '\\0' x >&2\necho total_size=1\ncp \"${5#file:}\" \"${15}\"\nexit 0\n", "",
         true},
    };
    for (const auto& c : cases) {
        write_file(bin / "ffmpeg", "#!/bin/sh\n[ \"$1\" = -version ] && exit 0\n" + c.script);
        fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
        const fs::path src = dir / "directo.mp4";
        fs::copy_file(good, src, fs::copy_options::overwrite_existing);
        const std::string before = slurp(src);
        // A host that waits on one full pipe while FFmpeg waits on the other would hang. timeout
        // ends it after 60 seconds with exit code 124, which neither branch below accepts.
        auto r = cvt::platform::run_captured(
            "timeout", {"60", CVT_EXE, "invoke", "mp4_rehacer", "{\"path\":" + json_text(src.string()) + "}"});
        ASSERT_TRUE(r.has_value()) << c.what;
        if (c.ok) {
            EXPECT_EQ(r->status.code, 0) << c.what << r->err.substr(0, 300);
            EXPECT_EQ(r->out, json_text(src.string()) + "\n") << c.what;
        } else {
            EXPECT_EQ(r->status.code, 1) << c.what;
            // The whole error stream is compared, so a failed repair may print this one line and
            // nothing else.
            EXPECT_EQ(r->err, c.text + "\n") << c.what;
        }
        EXPECT_EQ(slurp(src), before) << c.what;
        EXPECT_TRUE(leftovers().empty()) << c.what;
    }
    ::setenv("PATH", old_path.c_str(), 1);
}

TEST_F(Mp4Test, ThumbnailsAreTheBytesThePageSentWithoutFfmpeg) {
    const fs::path jpeg = dir / "canvas.jpg";
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=1080x1920:rate=1:duration=1", "-frames:v", "1", jpeg.string()});
    const std::string bytes = slurp(jpeg);
    // No FFmpeg to be found: the page's JPEG needs none.
    const fs::path no_tools = dir / "sin-herramientas";
    // An empty folder as the whole PATH hides ffmpeg and ffprobe from the host. The sample JPEG
    // was made before that.
    fs::create_directories(no_tools);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", no_tools.c_str(), 1);

    struct Case {
        const char* what;
        std::string data;
        bool existing;  // the chosen file is there already and is replaced
    };
    // The second row inserts at 76 first and at 4 afterwards, so the first position is not
    // shifted. The breaks are JSON escapes, which become real line breaks when the host parses the
    // argument.
    const Case cases[] = {
        {"plain Base64", base64(bytes), false},
        {"split over lines", base64(bytes).insert(76, "\\r\\n").insert(4, "\\n"), false},
        {"over a file that was there", base64(bytes), true},
    };
    for (const Case& c : cases) {
        const fs::path dest = dir / "miniatura.jpg";
        if (c.existing) {
            write_file(dest, "older");
        } else {
            fs::remove(dest);
        }
        // The path is the answer the file dialog would have given, written as one JSON line in a
        // file the host finds through CORVANTA_DIALOG_SCRIPT.
        write_file(dir / "script", json_text(dest.string()) + "\n");
        ::setenv("CORVANTA_DIALOG_SCRIPT", (dir / "script").c_str(), 1);
        const HostRun r = invoke("save_thumbnail", "{\"dataBase64\":\"" + c.data + "\",\"targetId\":\"tiktok\"}");
        ::unsetenv("CORVANTA_DIALOG_SCRIPT");
        ASSERT_EQ(r.code, 0) << c.what << r.err;
        EXPECT_EQ(r.out, json_text(dest.string()) + "\n") << c.what;
        // Compared inside EXPECT_TRUE so that a mismatch does not print the whole JPEG.
        EXPECT_TRUE(slurp(dest) == bytes) << c.what;
    }
    ::setenv("PATH", old_path.c_str(), 1);

    // A folder that cannot be written: the system's reason, nothing left behind.
    const fs::path bad = dir / "no-existe" / "mala.jpg";
    write_file(dir / "script", json_text(bad.string()) + "\n");
    ::setenv("CORVANTA_DIALOG_SCRIPT", (dir / "script").c_str(), 1);
    const HostRun r = invoke("save_thumbnail", R"({"dataBase64":"aG9sYQ==","targetId":"tiktok"})");
    ::unsetenv("CORVANTA_DIALOG_SCRIPT");
    EXPECT_EQ(r.code, 1);
    // Only the start is compared, since the rest is the system's own wording.
    EXPECT_EQ(r.last_err_line().rfind("No se pudo guardar la miniatura: ", 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(bad));
    for (const auto& e : fs::directory_iterator(dir)) {
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    }

    // The data is valid Base64, so the unknown target is the only ground for a refusal.
    const HostRun unknown = invoke("save_thumbnail", "{\"dataBase64\":\"aGk=\",\"targetId\":\"instagram\"}");
    EXPECT_EQ(unknown.code, 1);
    EXPECT_EQ(unknown.last_err_line(), "Destino de miniatura desconocido: instagram");
}

}  // namespace
