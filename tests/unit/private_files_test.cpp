// The data folder's modes and the names of temporary files, on a scratch
// folder of the test's own.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "config.h"
#include "platform/folders.h"
#include "platform/job.h"
#include "platform/reserved_file.h"
#include "platform/temporary_names.h"
#include "support/placement_cases.h"
#include "support/proc_inspect.h"
#include "testbed/env_guard.h"

namespace cvt::platform {
namespace {
namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A name of this process's shape, written by another process.
std::string written_by(const fs::path& name, pid_t writer) {
    std::string s = name.string();
    const std::string self = ".tmp-" + std::to_string(::getpid()) + "-";
    s.replace(s.find(self), self.size(), ".tmp-" + std::to_string(writer) + "-");
    return s;
}

TEST(TemporaryNames, OnlyTheExactShapeNamesAWriter) {
    const std::string self = std::to_string(::getpid());
    const std::string name = temporary_name("/v/clip.mp4", 2, ".mp4").string();
    const std::string head = "/v/clip.mp4.tmp-" + self + "-2-";
    ASSERT_EQ(name.rfind(head, 0), 0u) << name;
    ASSERT_EQ(name.size(), head.size() + 12 + 4) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".mp4");
    EXPECT_EQ(temporary_name("/v/clip.mp4", 2, ".mp4"), name);  // formed again, the same
    EXPECT_EQ(temporary_name_writer(fs::path(name).filename().string()), ::getpid());

    // Who wrote it, read as this version's name and as an earlier version's.
    const struct {
        const char* name;
        pid_t writer;
        pid_t earlier;
    } cases[] = {
        {"clip.mp4.tmp-812-0-0123456789ab.mp4", 812, 0},
        {"mio.cvtclip.tmp-812-3-0123456789ab.part", 812, 0},
        {".twitch.json.tmp-812-0-0123456789ab.part", 812, 0},
        {"portada.jpg.tmp-812-0-0123456789ab", 812, 0},
        {"a.tmp-1.tmp-812-0-0123456789ab", 812, 0},
        {"clip.mp4.tmp-812-0-0123456789AB.mp4", 0, 0},  // our token is lower case
        {"clip.mp4.tmp-812-0-0123456789a.mp4", 0, 0},
        {"clip.mp4.tmp-812-0-0123456789abc.mp4", 0, 0},
        {"clip.mp4.tmp-812-0-0123456789ab.mkv", 0, 0},  // not an ending of ours
        {"clip.mp4.tmp-812-0.mp4", 0, 812},
        {"portada.jpg.tmp-812-0", 0, 812},
        {".tmp-812-0-0123456789ab", 0, 0},  // no target before the mark
        {".tmp-812-0", 0, 0},
        {"clip.mp4.tmp--0.mp4", 0, 0},
        {"clip.mp4.tmp-8a2-0.mp4", 0, 0},
        {"clip.mp4.tmp-812-.mp4", 0, 0},
        {"clip.mp4.tmp-812.mp4", 0, 0},
        {"clip.mp4.tmp-0-0-0123456789ab.mp4", 0, 0},
        // No process can have a number above the kernel's ceiling (2^22):
        // such a "writer" is a date in a name of the user's.
        {"clip.mp4.tmp-4194305-0-0123456789ab.mp4", 0, 0},
        {"partida.tmp-20240815-1.mp4", 0, 0},
        {"guion.tmp-20240815-2", 0, 0},
        {"clip.mp4.tmp-99999999999-0-0123456789ab.mp4", 0, 0},
        {"ideas.tmp-2024-05.mp4", 0, 2024},
        {"clip.partial.mp4", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(temporary_name_writer(c.name).value_or(0), c.writer) << c.name;
        EXPECT_EQ(earlier_temporary_name_writer(c.name).value_or(0), c.earlier) << c.name;
    }
}

// A leftover's writer is known to be at work by the lock it holds, not by
// its number: a number outlives nothing, and another process may have it.
TEST(TemporaryNames, OnlyFilesNoWriterHoldsGo) {
    const fs::path dir = fs::temp_directory_path() / ("cvt-dead-tmp-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    const pid_t dead = cvt::test::dead_pid();
    const pid_t live = ::getppid();
    const auto ours = [&](const std::string& target, pid_t writer, std::string_view ext = {}, unsigned n = 0) {
        return fs::path(written_by(temporary_name(dir / target, n, ext), writer));
    };
    // At work under a dead writer's number (a writer of another process
    // number space, or a number that never was its own).
    ReservedFile writing;
    ASSERT_TRUE(writing.reserve([&](unsigned n) { return ours("clip.mp4", dead, ".mp4", 10 + n); }, 0644));
    ReservedFolder unpacking;
    ASSERT_TRUE(unpacking.reserve([&](unsigned n) { return ours("carpeta", dead, {}, 10 + n); }));
    std::ofstream(unpacking.path() / "audio.m4a") << "x";
    const fs::path earlier = dir / ("viejo.mp4.tmp-" + std::to_string(dead) + "-0.mp4");
    const fs::path kept[] = {writing.path(), unpacking.path(), dir / "clip.mp4",
                             fs::path(ours("clip.mp4", dead, ".mp4").string() + ".mkv"), earlier};
    for (std::size_t i = 2; i < std::size(kept); ++i) std::ofstream(kept[i]) << "x";
    // Left by writers that are gone, one under a number that lives on.
    const fs::path gone[] = {ours("clip.mp4", dead, ".mp4"), ours("clip.mp4", live, ".mp4", 1), ours("carpeta", dead),
                             ours("otra", live)};
    std::ofstream(gone[0]) << "x";
    std::ofstream(gone[1]) << "x";
    fs::create_directories(gone[2] / "dentro");
    std::ofstream(gone[2] / "dentro" / "audio.m4a") << "x";
    fs::create_symlink(dir / "clip.mp4", gone[2] / "enlace");
    fs::create_directory(gone[3]);
    std::ofstream(written_by(temporary_name(dir / "sub" / "clip.mp4", 0, ".mp4"), dead)) << "x";
    fs::create_symlink(dir / "clip.mp4", written_by(temporary_name(dir / "enlace", 1), dead));

    remove_dead_temporaries(dir);
    for (const auto& p : gone) EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::exists(unpacking.path() / "audio.m4a"));
    EXPECT_TRUE(fs::exists(written_by(temporary_name(dir / "sub" / "clip.mp4", 0, ".mp4"), dead)));  // not below
    // A dead writer's folder goes whole; a link in it is removed, not followed.
    EXPECT_TRUE(fs::exists(dir / "clip.mp4"));
    EXPECT_TRUE(fs::is_symlink(written_by(temporary_name(dir / "enlace", 1), dead)));

    // Earlier versions' names go only where the caller says nothing of the
    // user's can lie, and by their writer's number: they hold no lock.
    remove_dead_temporaries(dir, Shapes::with_earlier);
    EXPECT_FALSE(fs::exists(earlier));
    EXPECT_TRUE(fs::exists(writing.path()));

    // Once its writer lets go, it is a leftover like any other.
    const fs::path was_written = writing.path(), was_unpacked = unpacking.path();
    writing.remove();
    unpacking.release();
    std::ofstream(was_written) << "x";
    remove_dead_temporaries(dir);
    EXPECT_FALSE(fs::exists(was_written));
    EXPECT_FALSE(fs::exists(was_unpacked));
    fs::remove_all(dir);
}

// What a child writes by its name into a reserved file (FFmpeg, its output
// moved to the file's front at the end) stays under the editor's lock.
TEST(TemporaryNames, AReservedFileAChildWritesByNameStaysHeld) {
    const fs::path dir = fs::temp_directory_path() / ("cvt-child-tmp-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const pid_t dead = cvt::test::dead_pid();
    ReservedFile part;
    ASSERT_TRUE(part.reserve(
        [&](unsigned n) { return fs::path(written_by(temporary_name(dir / "clip.mp4", n, ".mp4"), dead)); }, 0644));
    auto made = run_job({.program = "ffmpeg",
                         .args = {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=d=1:s=64x64", "-movflags",
                                  "+faststart", "-f", "mp4", "-y", part.path().string()},
                         .bound = UntilCancel{}});
    ASSERT_TRUE(made && made->status.success()) << (made ? made->err : made.error());
    remove_dead_temporaries_of(dir / "clip.mp4");
    EXPECT_GT(fs::file_size(part.path()), 0u);
    ASSERT_TRUE(part.replace(dir / "clip.mp4"));
    EXPECT_TRUE(fs::exists(dir / "clip.mp4"));
    fs::remove_all(dir);
}

// In a folder of the user's only the target's own leftovers go: a file of
// theirs that merely looks like a temporary name stays, whatever its number.
TEST(TemporaryNames, ATargetsDeadFilesAndFoldersGoNeverThroughALink) {
    const fs::path dir = fs::temp_directory_path() / ("cvt-dead-of-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "app");
    fs::create_directories(dir / "elsewhere");
    std::ofstream(dir / "elsewhere" / "kept.txt") << "x";
    const pid_t dead = cvt::test::dead_pid();
    const std::string dead_s = std::to_string(dead);
    const pid_t live = ::getppid();
    const auto ours = [&](const std::string& target, unsigned n, pid_t writer, std::string_view ext = {}) {
        return fs::path(written_by(temporary_name(dir / target, n, ext), writer));
    };
    ReservedFolder held;
    ASSERT_TRUE(held.reserve([&](unsigned n) { return ours("app", 10 + n, dead); }));
    const fs::path gone[] = {ours("app", 0, dead), ours("app", 1, dead, ".part"), ours("app", 4, live)};
    fs::create_directories(gone[0] / "lib");
    std::ofstream(gone[0] / "corvanta-clip") << "x";
    fs::create_symlink(dir / "elsewhere" / "kept.txt", gone[0] / "lib" / "link");
    std::ofstream(gone[1]) << "x";
    std::ofstream(gone[2]) << "x";
    const fs::path kept[] = {
        held.path(),                                       // its writer is at work
        ours("other", 0, dead),                            // another target's
        fs::path(ours("app", 0, dead).string() + ".mkv"),  // not an ending of ours
        ours("app", 2, dead),                              // a link to a folder
        ours("app", 3, dead, ".part"),                     // a link to a file
        ours("app.tmp-" + dead_s + "-0", 0, dead),         // a temporary of another name
        dir / ("app.tmp-" + dead_s + "-0"),                // an earlier version's shape
        dir / "app.tmp-20240815-1.mp4",                    // the user's own
        dir / "app.tmp-999999-1",
    };
    fs::create_directory(kept[1]);
    std::ofstream(kept[2]) << "x";
    fs::create_directory_symlink(dir / "elsewhere", kept[3]);
    fs::create_symlink(dir / "elsewhere" / "kept.txt", kept[4]);
    for (std::size_t i = 5; i < std::size(kept); ++i) std::ofstream(kept[i]) << "x";

    remove_dead_temporaries_of(dir / "app");
    for (const auto& p : gone) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << p;
    EXPECT_TRUE(fs::is_directory(dir / "app"));
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "kept.txt"));

    // The updater asks for the earlier shape of its own folder's name too.
    remove_dead_temporaries_of(dir / "app", Shapes::with_earlier);
    EXPECT_FALSE(fs::exists(dir / ("app.tmp-" + dead_s + "-0")));
    EXPECT_TRUE(fs::exists(dir / "app.tmp-20240815-1.mp4"));
    fs::remove_all(dir);
}

// Where a writer names its file only once it is whole (after the span it
// turned out to hold), what dead writers left under a name whose target is
// one that writer gives goes, and nothing else beside it.
TEST(TemporaryNames, DeadLeftoversOfAWritersTargetsGo) {
    const fs::path dir = fs::temp_directory_path() / ("cvt-dead-where-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const pid_t dead = cvt::test::dead_pid();
    const pid_t live = ::getppid();
    const auto ours = [&](const std::string& target, pid_t writer, std::string_view ext = {}, unsigned n = 0) {
        return fs::path(written_by(temporary_name(dir / target, n, ext), writer));
    };
    const auto is_target = [](std::string_view t) { return t.starts_with("tramo-") && t.ends_with(".mp4"); };
    ReservedFolder held;
    ASSERT_TRUE(held.reserve([&](unsigned n) { return ours("tramo-1.mp4", dead, {}, 10 + n); }));
    const fs::path gone[] = {ours("tramo-1.mp4", dead), ours("tramo-2.mp4", live, ".part")};
    fs::create_directories(gone[0] / "dentro");
    std::ofstream(gone[0] / "dentro" / "seg001.ts") << "x";
    std::ofstream(gone[1]) << "x";
    const fs::path kept[] = {
        held.path(),                                                   // its writer is at work
        ours("otro.mp4", dead),                                        // a target that writer never gives
        ours("tramo-1.mp4.tmp-" + std::to_string(dead) + "-0", dead),  // a temporary of another name
        dir / ("tramo-3.mp4.tmp-" + std::to_string(dead) + "-0"),      // an earlier version's shape
        fs::path(ours("tramo-4.mp4", dead).string() + ".mkv"),         // not an ending of ours
        dir / "tramo-1.mp4",                                           // the file itself
        ours("tramo-5.mp4", dead),                                     // a link
    };
    for (std::size_t i = 1; i + 1 < std::size(kept); ++i) std::ofstream(kept[i]) << "x";
    fs::create_directory_symlink(dir / "tramo-1.mp4", kept[std::size(kept) - 1]);

    remove_dead_temporaries_where(dir, is_target);
    for (const auto& p : gone) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << p;
    fs::remove_all(dir);
}

// The usual drive; the same table runs on exFAT with the broadcast download's tests.
TEST(PlaceWithoutReplacing, OnlyAFreeNameIsTaken) {
    const fs::path dir = fs::temp_directory_path() / ("cvt-place-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    cvt::test::check_placement_without_replacing(dir);
    fs::remove_all(dir);
}

TEST(DataFolder, MadeAndTightenedOwnerOnly) {
    const fs::path home = fs::temp_directory_path() / ("cvt-data-home-" + std::to_string(::getpid()));
    fs::remove_all(home);
    EnvGuard xdg("XDG_DATA_HOME", home.string());
    const fs::path data = home / std::string(app::config::kIdentifier);
    ASSERT_EQ(app_data_dir().value(), data);

    // Fresh: the folders above keep the usual mode, the data folder and all
    // below it down to the one asked for are the owner's alone.
    ASSERT_TRUE(create_private_dir(data / "models" / "whisper"));
    EXPECT_EQ(mode_of(home) & 0700, 0700u);
    for (const fs::path& p : {data, data / "models", data / "models" / "whisper"}) EXPECT_EQ(mode_of(p), 0700u) << p;

    // Found looser, as older editors left it: tightened by the next creator
    // and at start, with the files in it.
    fs::permissions(data, fs::perms(0755));
    fs::create_directory(data / "vods");
    fs::permissions(data / "vods", fs::perms(0755));
    std::ofstream(data / "vods" / "123.json") << "{}";
    fs::permissions(data / "vods" / "123.json", fs::perms(0644));
    ASSERT_TRUE(create_private_dir(data));
    EXPECT_EQ(mode_of(data), 0700u);
    tidy_data_folder();
    EXPECT_EQ(mode_of(data / "vods"), 0700u);
    EXPECT_EQ(mode_of(data / "vods" / "123.json"), 0600u);

    // A folder outside the data folder is made private itself, nothing above.
    const fs::path other = home / "otro" / "dentro";
    ASSERT_TRUE(create_private_dir(other));
    EXPECT_EQ(mode_of(other), 0700u);
    EXPECT_NE(mode_of(home / "otro"), 0700u);
    // A file where the folder should be is refused.
    std::ofstream(data / "clips") << "x";
    EXPECT_FALSE(create_private_dir(data / "clips"));

    // A relative XDG_DATA_HOME is no data folder of ours.
    {
        EnvGuard relative("XDG_DATA_HOME", "rel/data");
        EnvGuard homeless("HOME", "/h");
        EXPECT_EQ(user_data_home(), fs::path("/h/.local/share"));
    }
    fs::remove_all(home);
}

}  // namespace
}  // namespace cvt::platform
