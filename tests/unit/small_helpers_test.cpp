// The small shared helpers (clip-core's text, util and export plan,
// platform's environment, the hosts' event envelope), one table each: the edges where a hand-written copy used to
// differ.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hosts/channel.h"
#include "output/plan.h"
#include "platform/environment.h"
#include "platform/read_some.h"
#include "text/ascii.h"
#include "text/unicode_space.h"
#include "testbed/read_file.h"
#include "util/saturating.h"

namespace {

// Every row gives input and result with explicit or literal-derived lengths, so the last one
// checks that lowering runs on past a NUL: all three bytes of A, NUL, B must come back, with both
// letters lowered.
TEST(AsciiLower, LowersOnlyAsciiLetters) {
    struct Case {
        std::string_view in;
        std::string_view want;
    };
    const Case cases[] = {
        {"", ""},
        {"HTTPS://WWW.Twitch.TV", "https://www.twitch.tv"},
        {"already lower 123", "already lower 123"},
        {"@[`{", "@[`{"},                            // the bytes beside A-Z stay
        {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},  // UTF-8 "ÉTÉ": only the T changes
        {std::string_view("A\0B", 3), std::string_view("a\0b", 3)},
    };
    for (const auto& c : cases) {
        // The trace needs an owning string, since the view may hold a NUL and carries no promise
        // of a terminator.
        SCOPED_TRACE(std::string(c.in));
        EXPECT_EQ(cvt::text::ascii_lower(c.in), c.want);
    }
}

// trim_ascii_space takes a fixed set of six blanks off both ends, while trim_start_of and
// trim_end_of work on one end and only with the characters named in their second argument. The
// order of that set doesn't matter: "\n\r" removes a trailing CR LF.
TEST(Trim, AsciiSpaceAndNamedCharacters) {
    using cvt::text::trim_ascii_space;
    using cvt::text::trim_end_of;
    using cvt::text::trim_start_of;
    struct Case {
        const char* name;
        // Only a view is kept, so the bytes behind it must outlive the table. The arguments are
        // string literals, which last for the whole program; a row built from a temporary string
        // would leave this dangling.
        std::string_view got;
        std::string_view want;
    };
    const Case cases[] = {
        {"ascii both ends", trim_ascii_space(" \t\n\r\f\va b\v\f\r\n\t "), "a b"},
        {"ascii all blank", trim_ascii_space(" \t\r\n"), ""},
        {"ascii empty", trim_ascii_space(""), ""},
        {"ascii leaves no-break space", trim_ascii_space("\xC2\xA0x "), "\xC2\xA0x"},
        {"start only", trim_start_of(" \tx \t", " \t"), "x \t"},
        {"start keeps other blanks", trim_start_of("\r x", " \t"), "\r x"},
        {"end only", trim_end_of(" x\r\n", "\n\r"), " x"},
        {"end all of it", trim_end_of("\r\r", "\r"), ""},
        {"end with no set", trim_end_of("x ", ""), "x "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
}

// Sums that pass 2^64 - 1 must stick there instead of wrapping. UINT64_MAX / 2 + 1 is 2^63, so
// adding it to itself gives 2^64, which plain unsigned addition would turn into 0.
TEST(SatAdd, StopsAtTheLargestValue) {
    struct Case {
        std::uint64_t a, b, want;
    };
    const Case cases[] = {
        {0, 0, 0},
        {1, 2, 3},
        {UINT64_MAX - 1, 1, UINT64_MAX},
        {UINT64_MAX - 1, 2, UINT64_MAX},
        {UINT64_MAX, 0, UINT64_MAX},
        {0, UINT64_MAX, UINT64_MAX},
        {UINT64_MAX, UINT64_MAX, UINT64_MAX},
        {UINT64_MAX / 2 + 1, UINT64_MAX / 2 + 1, UINT64_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " + " << c.b);
        EXPECT_EQ(cvt::util::sat_add(c.a, c.b), c.want);
        // The swapped call catches an overflow check that looks at one operand only.
        EXPECT_EQ(cvt::util::sat_add(c.b, c.a), c.want);
    }
}

// The rows sit on both sides of the limit: (2^63 - 1) * 2 is 2^64 - 2 and still fits, while 2^63 *
// 2 and 2^32 * 2^32 are both 2^64 and would wrap to 0. The zero row, run in both orders, matters
// to any check that divides by an operand.
TEST(SatMul, StopsAtTheLargestValue) {
    struct Case {
        std::uint64_t a, b, want;
    };
    const Case cases[] = {
        {0, UINT64_MAX, 0},
        {3, 7, 21},
        {UINT64_MAX, 1, UINT64_MAX},
        {UINT64_MAX / 2, 2, UINT64_MAX - 1},
        {UINT64_MAX / 2 + 1, 2, UINT64_MAX},
        {1ULL << 32, 1ULL << 32, UINT64_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " * " << c.b);
        EXPECT_EQ(cvt::util::sat_mul(c.a, c.b), c.want);
        EXPECT_EQ(cvt::util::sat_mul(c.b, c.a), c.want);
    }
}

// An empty variable reads as unset in both helpers: env_value gives nothing and env_or gives the
// fallback. A single space is already a value and comes back untrimmed.
TEST(EnvOr, EmptyCountsAsUnset) {
    struct Case {
        const char* name;
        std::optional<std::string> value;  // nothing: unset
        std::optional<std::string> want_value;
        std::string want_or;
    };
    const Case cases[] = {
        {"unset", std::nullopt, std::nullopt, "fallback"},
        {"empty", "", std::nullopt, "fallback"},
        {"blank is a value", " ", " ", " "},
        {"set", "http://127.0.0.1:9/", "http://127.0.0.1:9/", "http://127.0.0.1:9/"},
    };
    // The environment belongs to the whole process, so the name has to be one that nothing else
    // reads. It is unset again after the loop.
    constexpr const char* kName = "CORVANTA_SMALL_HELPERS_TEST_VARIABLE";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row sets or clears the variable itself, so no row depends on the one before. The 1
        // passed to setenv overwrites the value an earlier row left.
        if (c.value) {
            ::setenv(kName, c.value->c_str(), 1);
        } else {
            ::unsetenv(kName);
        }
        EXPECT_EQ(cvt::platform::env_value(kName), c.want_value);
        EXPECT_EQ(cvt::platform::env_or(kName, "fallback"), c.want_or);
    }
    ::unsetenv(kName);
}

// The event name is escaped as a JSON string, but the payload is spliced in as it stands and so
// must already be JSON: the text null becomes the JSON null, not a quoted word. The wanted texts
// are raw strings, so their backslashes are real output bytes.
TEST(EventEnvelope, NamesTheEventAndCarriesThePayload) {
    struct Case {
        std::string_view event;
        std::string payload;
        std::string want;
    };
    const Case cases[] = {
        {"export://progress", "{\"percent\":5}", R"({"event":"export://progress","payload":{"percent":5}})"},
        {"a\"b\\c\n", "null", R"({"event":"a\"b\\c\n","payload":null})"},
        {"", "[]", R"({"event":"","payload":[]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.event));
        EXPECT_EQ(cvt::app::channel::event_envelope(c.event, c.payload), c.want);
    }
}

// Words are copied across without sorting, trimming or checking. The last row has an end before
// its start (900 to 100), an empty text and padded text, and all of it must survive.
TEST(TranscriptOf, KeepsEachWordAndItsTimes) {
    using cvt::output::TranscriptionWordDto;
    struct Case {
        const char* name;
        std::vector<TranscriptionWordDto> words;
    };
    const Case cases[] = {
        {"none", {}},
        {"in order", {{0, 400, "hola"}, {400, 900, "mundo"}}},
        {"kept as sent", {{900, 100, ""}, {UINT64_MAX, UINT64_MAX, " x "}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = cvt::output::transcript_of(c.words);
        // Has to stop the test on a mismatch, because the loop below indexes both lists by the
        // length of one.
        ASSERT_EQ(got.size(), c.words.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].text, c.words[i].text);
            EXPECT_EQ(got[i].start_ms, c.words[i].start_ms);
            EXPECT_EQ(got[i].end_ms, c.words[i].end_ms);
        }
    }
}

TEST(ReadSome, RetriesWhenASignalCutsTheWaitShort) {
    // A handler without SA_RESTART, so that a signal makes a waiting read
    // fail with EINTR instead of being restarted by the kernel.
    struct sigaction quiet {};
    // The body is empty because only the interruption counts. Some handler must be installed,
    // though: the default action of SIGUSR2 ends the process.
    quiet.sa_handler = [](int) {};
    struct sigaction old {};
    ASSERT_EQ(::sigaction(SIGUSR2, &quiet, &old), 0);
    struct Case {
        const char* name;
        std::string written;  // before the write end closes
        bool interrupt;       // a signal arrives while the read waits
        bool bad_fd;
        ssize_t want;
        int want_errno;
    };
    const Case cases[] = {
        {"bytes", "abc", false, false, 3, 0},
        {"end of file", "", false, false, 0, 0},
        {"interrupted, then bytes", "xy", true, false, 2, 0},
        {"interrupted, then end", "", true, false, 0, 0},
        {"no descriptor", "", false, true, -1, EBADF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        // A fresh pipe for each row, so that neither leftover bytes nor a closed end carries over.
        ASSERT_EQ(::pipe(fds), 0);
        // Taken here, outside the lambda, where pthread_self would name the writer thread and the
        // signal would miss the waiting read.
        const pthread_t reader = ::pthread_self();
        std::thread writer([&] {
            if (c.interrupt) {
                // Gives the main thread time to block in the read. Were the signal to come
                // earlier, the row would still pass but would not exercise the retry.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ::pthread_kill(reader, SIGUSR2);
                // Keeps the pipe empty and open after the signal, so the read has nothing to
                // return but EINTR and a retry must wait again.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            // The few bytes fit in the pipe's buffer, so this doesn't wait for the reader. Closing
            // the write end afterwards is what lets an empty row see end of file.
            if (!c.written.empty()) (void)!::write(fds[1], c.written.data(), c.written.size());
            ::close(fds[1]);
        });
        char buf[16];
        errno = 0;
        const ssize_t got = cvt::platform::read_some(c.bad_fd ? -1 : fds[0], buf, sizeof buf);
        // Saved at once, since the join and close below may change errno.
        const int err = errno;
        // Joining comes before the read end is closed; a write to a pipe with no reader would
        // raise SIGPIPE.
        writer.join();
        ::close(fds[0]);
        EXPECT_EQ(got, c.want);
        // Keeps a result of -1 from being cast to a huge length.
        if (got > 0) {
            EXPECT_EQ(std::string(buf, static_cast<std::size_t>(got)), c.written);
        }
        // errno means something only after a failure; a read that succeeded on its second try may
        // leave EINTR behind.
        if (c.want < 0) {
            EXPECT_EQ(err, c.want_errno);
        }
    }
    ::sigaction(SIGUSR2, &old, nullptr);
}

// slurp returns an empty string both for an empty file and for a missing one, so a caller can't
// tell the two apart by its result.
TEST(Slurp, ReadsEveryByteOrNothing) {
    // The process id keeps test runs going on at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("cvt-slurp-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Case {
        const char* name;
        std::optional<std::string> stored;  // nothing: no file
        std::string want;
    };
    const Case cases[] = {
        {"text", "a\nb\r\n", "a\nb\r\n"},
        {"empty", "", ""},
        {"binary with a nul", std::string("\0\xFF\x1A", 3), std::string("\0\xFF\x1A", 3)},
        {"large", std::string(1 << 20, 'x'), std::string(1 << 20, 'x')},
        {"missing", std::nullopt, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row gets its own number, so the missing row names a path that no earlier row has
        // written.
        const auto p = dir / std::to_string(n++);
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // slurp opens the file. Binary mode keeps CR LF and NUL bytes as they are.
        if (c.stored) std::ofstream(p, std::ios::binary) << *c.stored;
        EXPECT_EQ(cvt::test::slurp(p), c.want);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
