/*
 * Checks how temporary files are named, written and removed. temp_path only reserves a numbered
 * name in the process's private folder, while write_temp_file also creates the file and returns
 * either its guard or an error text. The TempFile guard owns the path: moving it hands over the
 * deletion, which happens when the last owner goes out of scope.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "media/tools.h"
#include "testbed/read_file.h"

namespace fs = std::filesystem;
using namespace cvt::app::media;

TEST(TempFile, NamesAreUniqueAndPrivate) {
    TempFile a = temp_path("captions", ".ass");
    TempFile b = temp_path("captions", ".ass");
    const std::string pid = std::to_string(::getpid());
    const std::regex form("corvanta-captions-" + pid + "-([0-9]+)\\.ass");
    std::smatch ma, mb;
    std::string na = a.path().filename().string(), nb = b.path().filename().string();
    ASSERT_TRUE(std::regex_match(na, ma, form)) << na;
    ASSERT_TRUE(std::regex_match(nb, mb, form)) << nb;
    // The number grows by one with each reservation in the process, so this holds only while no
    // other thread reserves a name in between.
    EXPECT_EQ(std::stoull(mb[1]), std::stoull(ma[1]) + 1);
    EXPECT_FALSE(fs::exists(a.path())) << "a reservation writes nothing";

    // The folder is the process's own, closed to other users.
    EXPECT_EQ(a.path().parent_path(), *private_temp_dir());
    struct stat st {};
    ASSERT_EQ(::stat(a.path().parent_path().c_str(), &st), 0);
    // The mask drops the file-type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(TempFile, WrittenFileHoldsContentsAndGoesWithItsGuard) {
    fs::path p;
    {
        auto f = write_temp_file("filter", ".ffgraph", "[0:v]scale=2:2[outv]\n;x");
        ASSERT_TRUE(f) << f.error();
        p = f->path();
        EXPECT_EQ(cvt::test::slurp(p), "[0:v]scale=2:2[outv]\n;x");
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        TempFile moved = std::move(*f);  // moved: deleted once, by the new owner
        EXPECT_TRUE(fs::exists(p));
    }
    EXPECT_FALSE(fs::exists(p));
    { TempFile never_written = temp_path("whisper-audio", ".wav"); }  // nothing to delete, nothing reported
}

TEST(TempFile, NeverWritesThroughAPlantedLink) {
    // Whoever guesses the next name and plants a link there gets an error,
    // not a write through the link.
    const fs::path dir = *private_temp_dir();
    TempFile probe = temp_path("pavilo", ".json");
    const std::string pid = std::to_string(::getpid());
    std::string name = probe.path().filename().string();
    // The next name is worked out from a real one: for a name ending in -7.json, stoull reads 7
    // and stops at the dot, giving 8. No other name may be reserved before write_temp_file below,
    // or the link would stand at the wrong number.
    std::uint64_t next = std::stoull(name.substr(name.rfind('-') + 1)) + 1;
    fs::path planted = dir / ("corvanta-pavilo-" + pid + "-" + std::to_string(next) + ".json");
    fs::path target = dir / "target-of-link";
    { std::ofstream(target) << "keep"; }
    fs::create_symlink(target, planted);
    auto f = write_temp_file("pavilo", ".json", "secret");
    ASSERT_FALSE(f);
    EXPECT_TRUE(f.error().starts_with("No se pudo crear el archivo temporal: ")) << f.error();
    std::ifstream in(target);
    std::string s;
    in >> s;
    EXPECT_EQ(s, "keep");
    EXPECT_TRUE(fs::is_symlink(planted)) << "what was there is left alone";
    fs::remove(planted);
    fs::remove(target);
}
