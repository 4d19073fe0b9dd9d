// The batch's folders and its safe writes on a real disk.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "batch/run_files.h"
#include "batch/run_plan.h"
#include "platform/temporary_names.h"
#include "testbed/read_file.h"

namespace fs = std::filesystem;
using namespace cvt::app::batch;

namespace {

using cvt::test::slurp;

// Gives each test an empty real folder, dir_, named after the process id, so that test programs
// running at the same time keep apart. Tests of one process reuse the same path in turn.
class BatchFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("cvt-batch-files-" + std::to_string(::getpid()));
        // Process ids are reused, so a killed run may have left this folder behind, and its
        // contents would shift the exact numbers expected below.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

TEST_F(BatchFiles, BatchFolderTakesTheNextFreeNumberOfItsMillisecond) {
    auto first = create_batch_folder(dir_, 1700000000000);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(*first, dir_ / "clips-1700000000000-0");
    auto second = create_batch_folder(dir_, 1700000000000);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(*second, dir_ / "clips-1700000000000-1");
    EXPECT_TRUE(fs::is_directory(*second));

    // A file of that name counts as taken too.
    std::ofstream(dir_ / "clips-5-0") << "x";
    // Suffix 0 is occupied by the file, so the folder gets 1.
    EXPECT_EQ(create_batch_folder(dir_, 5).value(), dir_ / "clips-5-1");

    // Occupies suffixes 0 to 99. The call below then fails instead of going on to 100.
    for (unsigned n = 0; n < 100; ++n) fs::create_directory(dir_ / cvt::batch::batch_folder_name(7, n));
    auto full = create_batch_folder(dir_, 7);
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error(), "No se pudo reservar una carpeta para el lote.");
}

TEST_F(BatchFiles, BatchFolderRefusesWhatIsNotAFolder) {
    std::ofstream(dir_ / "archivo") << "x";
    // The empty path is refused like the others and does not stand for the current directory.
    for (const fs::path& dest : {dir_ / "no-existe", dir_ / "archivo", fs::path()}) {
        SCOPED_TRACE(dest.string());
        auto r = create_batch_folder(dest, 1);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "Elige una carpeta de salida existente.");
    }
    // Root ignores permission bits, so the folder would be created and the expected error would
    // not come.
    if (::geteuid() != 0) {
        fs::create_directory(dir_ / "cerrada");
        // It is still an existing folder, so the failure comes from creating inside it and carries
        // the system's reason.
        fs::permissions(dir_ / "cerrada", fs::perms::owner_read | fs::perms::owner_exec);
        auto r = create_batch_folder(dir_ / "cerrada", 1);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "No se pudo crear la carpeta del lote: Permission denied");
        fs::permissions(dir_ / "cerrada", fs::perms::owner_all);
    }
}

TEST_F(BatchFiles, ClipFolderIsOneLevelNamedByNumbers) {
    auto clip = create_clip_folder(dir_, 0, 22650);
    ASSERT_TRUE(clip.has_value()) << clip.error();
    EXPECT_EQ(*clip, dir_ / "001-22650");
    // Already there, or its batch folder gone: the system's words.
    EXPECT_EQ(create_clip_folder(dir_, 0, 22650).error(), "File exists");
    // The missing parent is not created on the way.
    EXPECT_EQ(create_clip_folder(dir_ / "borrada", 1, 0).error(), "No such file or directory");
}

TEST_F(BatchFiles, SavedFileReplacesTheTargetWhole) {
    const fs::path target = dir_ / "lote.json";
    ASSERT_TRUE(save_batch_file(target, "{\n  \"a\": 1\n}").has_value());
    ASSERT_TRUE(save_batch_file(target, "{}").has_value());
    // The second text is shorter than the first, so an overwrite without truncation would leave a
    // tail.
    EXPECT_EQ(slurp(target), "{}");
    const std::string part = cvt::platform::temporary_name("lote.json", 0, ".part").string();
    EXPECT_FALSE(fs::exists(dir_ / part));

    // A file at the temporary name is not written through.
    std::ofstream(dir_ / part) << "viejo";
    // With the first temporary name occupied the save still succeeds and leaves that file as it
    // was, so it has to write under another name.
    ASSERT_TRUE(save_batch_file(target, "[]").has_value());
    EXPECT_EQ(slurp(target), "[]");
    EXPECT_EQ(slurp(dir_ / part), "viejo");

    const fs::path gone = dir_ / "borrada" / "lote.json";
    auto r = save_batch_file(gone, "{}");
    ASSERT_FALSE(r.has_value());
    // The message names the target first, then the temporary file, which lies in the target's own
    // folder.
    EXPECT_EQ(r.error(), "No se pudo guardar " + gone.string() + ": " + (dir_ / "borrada" / part).string() +
                             ": No such file or directory");
}

}  // namespace
