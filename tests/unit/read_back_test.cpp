// Files the editor reads back whole (its own records, what a tool wrote for
// it, the tests' dialog script) with a 2 GiB file planted at each name: every
// reader answers at once, as it answers for a broken file, and reads none of
// it.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app.h"
#include "media/engine_cache.h"
#include "pavilo/store.h"
#include "platform/dialogs.h"
#include "support/time_scale.h"
#include "testbed/env_guard.h"
#include "twitch/account.h"
#include "vod/download.h"
#include "vod/library.h"
#include "vod/metadata_file.h"

namespace fs = std::filesystem;

namespace {

// The peak of this process's resident memory since the last reset, in KiB.
std::size_t peak_resident_kib() {
    // Finds the "VmHWM:" line and cuts off that label, which is six characters long. std::stoul
    // then skips the blanks before the number and stops at the unit after it, so the text needs no
    // further trimming.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
    // A status file without that line, or one that cannot be opened, gives 0 rather than an error.
    return 0;
}
// Writing 5 to clear_refs makes the kernel set the peak back to what is resident now. The stream
// is a temporary, so it is closed and flushed at the end of this statement, before the next
// reading is taken.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Sets only the length, so the file is sparse: it reports 2,147,483,648 bytes while holding no
// data, and planting it is quick. The ASSERT macros need a void function, and a failed one leaves
// this helper, not the test that called it.
void plant_huge_file(const fs::path& p) {
    fs::create_directories(p.parent_path());
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << p;
    // The shift is done in off_t because 2 << 30 does not fit a 32-bit int.
    ASSERT_EQ(::ftruncate(fd, off_t{2} << 30), 0);
    ::close(fd);
}

}  // namespace

TEST(ReadBack, APlantedHugeFileIsRefusedAtOnceWithoutBeingRead) {
    std::string t = (fs::temp_directory_path() / "cvt-read-back-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so t has to be writable and dir may be
    // built from it only after this call.
    ASSERT_NE(::mkdtemp(t.data()), nullptr);
    const fs::path dir = t;
    // Both variables are set before the app exists and before a path is asked of it, so that a
    // path derived from them falls inside the temporary folder.
    EnvGuard data("XDG_DATA_HOME", (dir / "data").string());
    const fs::path script = dir / "dialogs.jsonl";
    EnvGuard dialog_script("CORVANTA_DIALOG_SCRIPT", script.string());
    cvt::app::App app(std::make_unique<cvt::platform::ScriptedDialogs>(std::vector<std::string>{}), nullptr);
    const cvt::app::media::BinaryStamp stamp{"/usr/bin/ffmpeg", 1, 1};
    const std::string id = "123456789";
    // Provider and video id are the only fields filled in before the catalogue file name is built;
    // the row below then looks up that same id.
    cvt::vod::VodMetadata catalogued;
    catalogued.provider = "twitch";
    catalogued.video_id = id;

    // The reader is stored as a function because the rows are built before any file is planted; it
    // has to run later, inside the measured span.
    struct Row {
        std::string name;
        fs::path planted;
        std::function<std::string()> read;  // what the reader answered
        std::string expected;
    };
    const fs::path session = cvt::app::twitch::twitch_credentials_path(app).value();
    const std::vector<Row> rows = {
        {"pavilo.json", cvt::app::pavilo::pavilo_link_path(app).value(),
         [&] {
             return std::string(cvt::app::pavilo::load_pavilo_link(app).present() ? "link" : "no link") +
                    (cvt::app::pavilo::load_pavilo_settings(app) ? ", settings" : ", no settings");
         },
         "no link, no settings"},
        {"twitch.json", session, [&] { return cvt::app::twitch::load_twitch_credentials(app).error(); },
         session.string() + ": too large for a session"},
        {"a recording's catalogue copy",
         cvt::app::vod::vods_folder(app).value() / cvt::vod::catalogue_file_name(catalogued),
         [&] { return cvt::app::vod::find_cached_vod(app, id, 0, 1000) ? std::string("found") : "not found"; },
         "not found"},
        {"yt-dlp's info JSON", dir / "vods" / "vod.info.json",
         [&] { return cvt::json::describe(cvt::app::vod::read_info_document(dir / "vods" / "vod.info.json")); },
         "null"},
        {"the engine cache", dir / "cache" / "encoder.json",
         [&] {
             return cvt::app::media::read_cached_encoder(dir / "cache" / "encoder.json", stamp) ? std::string("cached")
                                                                                                : "not cached";
         },
         "not cached"},
        {"the programs proven", dir / "cache" / "programs.json",
         [&] {
             return cvt::app::media::program_proven(dir / "cache" / "programs.json", stamp) ? std::string("proven")
                                                                                            : "not proven";
         },
         "not proven"},
        {"the dialog script", script,
         [&] {
             // A fresh dialogs object is made on each call, so even what its constructor does
             // counts towards the time and memory measured for this row.
             cvt::platform::ScriptedDialogs dialogs;
             return dialogs.open_file({}).value_or("dismissed");
         },
         "dismissed"},
    };
    // One file is on disk at a time: plant it, reset the peak, read, check, remove. EXPECT rather
    // than ASSERT lets the remaining rows and the final clean-up run after a failure.
    for (const auto& row : rows) {
        plant_huge_file(row.planted);
        reset_peak();
        // Taken right after the reset, so it is close to the memory in use now and not to the peak
        // of an earlier row.
        const std::size_t before = peak_resident_kib();
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(row.read(), row.expected) << row.name;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, cvt::test::scaled(std::chrono::milliseconds(1000)))
            << row.name;
        // The allowance is 64 * 1024 KiB, or 64 MiB. Loading the planted file would add some 2048
        // MiB, so ordinary allocations pass and a full read does not.
        EXPECT_LT(peak_resident_kib(), before + 64 * 1024) << row.name;
        fs::remove(row.planted);
    }
    fs::remove_all(dir);
}
