// Cancelling a broadcast download against real children, and the reader of
// a child's last error line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <thread>

#include "vod/download.h"
#include "platform/job.h"
#include "vod/download_state.h"
#include "support/proc_inspect.h"

namespace cvt::app::vod {
namespace {

bool ended(pid_t pid) { return cvt::test::ends_soon(pid); }

TEST(VodCancel, NothingRunningAnswersFalseAndChangesNothing) {
    app::VodDownloadState st;
    EXPECT_FALSE(cancel_vod_download(st));
    EXPECT_FALSE(st.running.load());
    EXPECT_FALSE(st.cancel.load());
}

TEST(VodCancel, OneDownloadAtATimeAndAStaleCancelIsCleared) {
    app::VodDownloadState st;
    st.cancel.store(true);
    {
        auto turn = DownloadTurn::take(st);
        ASSERT_TRUE(turn);
        EXPECT_FALSE(st.cancel.load());
        EXPECT_FALSE(DownloadTurn::take(st));
        // Before any child is there the flag alone carries the cancellation.
        EXPECT_TRUE(cancel_vod_download(st));
        EXPECT_TRUE(st.cancel.load());
    }
    EXPECT_FALSE(st.running.load());
    EXPECT_TRUE(DownloadTurn::take(st));
}

// The page shows its cancel button as soon as it asks; a cancel that comes
// before the download or the audio download has taken its turn still ends
// it. What was asked for after the cancel, or by a batch, goes on.
TEST(VodCancel, ACancelEndsWhatThePageAskedForBeforeItEvenBeforeItBegins) {
    app::VodDownloadState st;
    EXPECT_FALSE(cancel_vod_download(st, 5));
    EXPECT_FALSE(cancel_audio_downloads(st, 5));
    {
        auto turn = DownloadTurn::take(st, 3);
        ASSERT_TRUE(turn);
        EXPECT_TRUE(st.cancel.load());
        AudioTurn audio(st, 4);
        EXPECT_TRUE(audio.cancelled());
    }
    for (std::uint64_t later : {std::uint64_t{6}, std::uint64_t{0}}) {
        auto turn = DownloadTurn::take(st, later);
        ASSERT_TRUE(turn);
        EXPECT_FALSE(st.cancel.load()) << later;
        AudioTurn audio(st, later);
        EXPECT_FALSE(audio.cancelled()) << later;
    }
}

TEST(VodCancel, KillsTheChildAndWhatItStarted) {
    app::VodDownloadState st;
    auto turn = DownloadTurn::take(st);
    ASSERT_TRUE(turn);
    // A stand-in downloader that started a helper of its own and waits.
    auto child = platform::Job::start({.program = "sh",
                                       .args = {"-c", "sleep 60 & echo $!; wait"},
                                       .bound = platform::UntilCancel{},
                                       .out = platform::JobOutput::pipe(),
                                       .err = platform::JobOutput::null(),
                                       .share = share_child(st)});
    ASSERT_TRUE(child) << child.error();
    auto out = child->take_stdout();
    std::string pid_text;
    char c = 0;
    while (::read(out.get(), &c, 1) == 1 && c != '\n') pid_text += c;
    pid_t helper = std::stoi(pid_text);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(cancel_vod_download(st));
    EXPECT_TRUE(cancel_vod_download(st));  // a second press answers true and kills again
    auto end = child->wait();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    ASSERT_TRUE(end);
    EXPECT_EQ(end->status.signal, SIGKILL);
    {
        std::lock_guard lk(st.child_m);
        EXPECT_FALSE(st.child) << "let go of before it was reaped";
    }
    EXPECT_TRUE(ended(helper));
    EXPECT_TRUE(st.cancel.load());
}

TEST(VodLastLine, KeepsTheLastErrorLine) {
    struct Case {
        const char* script;
        const char* last;
    } cases[] = {
        {"printf 'uno\\nERROR: HTTP Error 429\\r\\n  \\n\\n' >&2", "ERROR: HTTP Error 429"},
        {"printf '\\n \\t\\n' >&2", ""},
        // Warnings and other notes are never the reason a download failed.
        {"printf 'ERROR: fragmento 3\\nWARNING: The download speed shown is only of one thread\\n' >&2",
         "ERROR: fragmento 3"},
        {"printf 'primera\\n  sangrada  ' >&2", ""},
        // A line cut at the cap inside a character hides none after it.
        {"{ printf 'ERROR: vieja\\nERROR: '; head -c 65528 /dev/zero | tr '\\0' x; "
         "printf '\\303\\261\\nERROR: la \\303\\272ltima\\n'; } >&2",
         "ERROR: la última"},
        // A large error output must not stall the child.
        {"i=0; while [ $i -lt 20000 ]; do echo \"linea $i de relleno para llenar la tuberia\" >&2; i=$((i+1)); done; "
         "echo 'ERROR: al final' >&2",
         "ERROR: al final"},
    };
    for (const auto& c : cases) {
        auto child = platform::Job::start({.program = "sh",
                                           .args = {"-c", c.script},
                                           .bound = platform::UntilCancel{},
                                           .out = platform::JobOutput::null(),
                                           .err = platform::JobOutput::pipe()});
        ASSERT_TRUE(child) << child.error();
        auto last = std::make_shared<LastLine>();
        auto reader = last_line_reader(child->take_stderr(), last);
        ASSERT_TRUE(child->wait());
        reader.join();
        EXPECT_EQ(last->get(), c.last) << c.script;
    }
    // No stream: nothing to read, nothing kept.
    auto last = std::make_shared<LastLine>();
    auto reader = last_line_reader(platform::UniqueFd(), last);
    reader.join();
    EXPECT_EQ(last->get(), "");
}

TEST(VodOutputLines, BadLinesAreSkippedOrCutAndReadingGoesOn) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string huge(3 * 1024 * 1024, 'x');
    std::thread writer([&] {
        const std::string text =
            "vod-progress|1|2|3|4|5\r\n"
            "bad \xff\xfe line\n" +
            huge + "\n" + "vod-file|/dest/a.mp4\n" + huge + "ñ";  // no final line feed
        std::size_t at = 0;
        while (at < text.size()) {
            const ssize_t n = ::write(fds[1], text.data() + at, text.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
    });
    std::vector<std::string> lines;
    read_output_lines(fds[0], [&](std::string_view l) { lines.emplace_back(l); });
    writer.join();
    ::close(fds[0]);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "vod-progress|1|2|3|4|5");
    EXPECT_EQ(lines[1], std::string(kMaxOutputLineBytes, 'x'));
    EXPECT_EQ(lines[2], "vod-file|/dest/a.mp4");
    EXPECT_EQ(lines[3], std::string(kMaxOutputLineBytes, 'x'));
}

}  // namespace
}  // namespace cvt::app::vod
