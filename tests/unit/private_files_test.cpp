// The data folder's modes and the names of temporary files, on a scratch
// folder of the test's own.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "config.h"
#include "platform/folders.h"
#include "platform/temporary_names.h"
#include "testbed/env_guard.h"

namespace cvt::platform {
namespace {
namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A process number nobody has any more.
pid_t dead_pid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST(TemporaryNames, OnlyTheExactShapeNamesAWriter) {
    const std::string self = std::to_string(::getpid());
    EXPECT_EQ(temporary_name("/v/clip.mp4", 2, ".mp4"), fs::path("/v/clip.mp4.tmp-" + self + "-2.mp4"));
    EXPECT_EQ(temporary_name_writer(temporary_name("/v/clip.mp4", 0, ".mp4").filename().string()), ::getpid());
    const struct {
        const char* name;
        pid_t writer;
    } cases[] = {
        {"clip.mp4.tmp-812-0.mp4", 812},
        {"mio.cvtclip.tmp-812-3.part", 812},
        {".twitch.json.tmp-812-0.part", 812},
        {"portada.jpg.tmp-812-0", 812},
        {"a.tmp-1.tmp-812-0", 812},
        {".tmp-812-0", 0},              // no target before the mark
        {"clip.mp4.tmp-812-0.mkv", 0},  // not an ending of ours
        {"clip.mp4.tmp--0.mp4", 0},
        {"clip.mp4.tmp-8a2-0.mp4", 0},
        {"clip.mp4.tmp-812-.mp4", 0},
        {"clip.mp4.tmp-812.mp4", 0},
        {"clip.mp4.tmp-0-0.mp4", 0},
        {"clip.mp4.tmp-99999999999-0.mp4", 0},
        {"clip.partial.mp4", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(temporary_name_writer(c.name).value_or(0), c.writer) << c.name;
}

TEST(TemporaryNames, OnlyDeadWritersFilesGo) {
    const fs::path dir = fs::temp_directory_path() / ("cvt-dead-tmp-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    const std::string dead = std::to_string(dead_pid());
    const std::string live = std::to_string(::getppid());
    const char* kept_names[] = {"clip.mp4.tmp-LIVE-0.mp4", "clip.mp4", "clip.mp4.tmp-DEAD-0.mkv"};
    auto named = [&](std::string n) {
        for (auto [from, to] : {std::pair{"LIVE", live}, std::pair{"DEAD", dead}})
            if (auto at = n.find(from); at != std::string::npos) n.replace(at, 4, to);
        return dir / n;
    };
    for (const char* n : kept_names) std::ofstream(named(n)) << "x";
    std::ofstream(named("clip.mp4.tmp-DEAD-0.mp4")) << "x";
    std::ofstream(named("sub/clip.mp4.tmp-DEAD-0.mp4")) << "x";
    fs::create_directories(named("carpeta.tmp-DEAD-0/dentro"));
    std::ofstream(named("carpeta.tmp-DEAD-0/dentro/audio.m4a")) << "x";
    fs::create_symlink(named("clip.mp4"), named("carpeta.tmp-DEAD-0/enlace"));
    fs::create_directory(named("otra.tmp-LIVE-0"));
    fs::create_symlink(named("clip.mp4"), named("enlace.tmp-DEAD-1"));

    remove_dead_temporaries(dir);
    EXPECT_FALSE(fs::exists(named("clip.mp4.tmp-DEAD-0.mp4")));
    for (const char* n : kept_names) EXPECT_TRUE(fs::exists(named(n))) << n;
    EXPECT_TRUE(fs::exists(named("sub/clip.mp4.tmp-DEAD-0.mp4")));  // only the folder itself
    // A dead writer's folder goes whole; a link in it is removed, not followed.
    EXPECT_FALSE(fs::exists(named("carpeta.tmp-DEAD-0")));
    EXPECT_TRUE(fs::exists(named("clip.mp4")));
    EXPECT_TRUE(fs::is_directory(named("otra.tmp-LIVE-0")));
    EXPECT_TRUE(fs::is_symlink(named("enlace.tmp-DEAD-1")));
    fs::remove_all(dir);
}

TEST(TemporaryNames, ATargetsDeadFilesAndFoldersGoNeverThroughALink) {
    const fs::path dir = fs::temp_directory_path() / ("cvt-dead-of-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "app");
    fs::create_directories(dir / "elsewhere");
    std::ofstream(dir / "elsewhere" / "kept.txt") << "x";
    const std::string dead = std::to_string(dead_pid());
    const std::string live = std::to_string(::getppid());
    const fs::path gone[] = {dir / ("app.tmp-" + dead + "-0"), dir / ("app.tmp-" + dead + "-1.part")};
    fs::create_directories(gone[0] / "lib");
    std::ofstream(gone[0] / "corvanta-clip") << "x";
    fs::create_symlink(dir / "elsewhere" / "kept.txt", gone[0] / "lib" / "link");
    std::ofstream(gone[1]) << "x";
    const fs::path kept[] = {
        dir / ("app.tmp-" + live + "-0"),       // its writer is at work
        dir / ("other.tmp-" + dead + "-0"),     // another target's
        dir / ("app.tmp-" + dead + "-0.mkv"),   // not an ending of ours
        dir / ("app.tmp-" + dead + "-2"),       // a link to a folder
        dir / ("app.tmp-" + dead + "-3.part"),  // a link to a file
    };
    fs::create_directory(kept[0]);
    fs::create_directory(kept[1]);
    std::ofstream(kept[2]) << "x";
    fs::create_directory_symlink(dir / "elsewhere", kept[3]);
    fs::create_symlink(dir / "elsewhere" / "kept.txt", kept[4]);

    remove_dead_temporaries_of(dir / "app");
    for (const auto& p : gone) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << p;
    EXPECT_TRUE(fs::is_directory(dir / "app"));
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "kept.txt"));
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
