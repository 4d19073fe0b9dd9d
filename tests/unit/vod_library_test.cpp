// The recording library and the files of a download, on folders the tests
// make under a data folder of their own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>

#include "app.h"
#include "media/locators.h"
#include "platform/dialogs.h"
#include "testbed/read_file.h"
#include "vod/files.h"
#include "vod/library.h"

namespace cvt::app::vod {
namespace {

namespace fs = std::filesystem;

using cvt::test::slurp;

// Makes the parent folders first, since an ofstream does not, so a test may name a path in a
// folder not there yet. The stream is a temporary that closes at the end of the statement, so the
// text has left its buffer before the call under test looks.
void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Gives each test an empty folder of its own under the system's temporary one, with XDG_DATA_HOME
// pointing inside it, so the catalogue is the test's and not the user's. The process id in the
// name keeps test programs running side by side apart.
class VodLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("cvt-vodlib-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "media");
        const char* old = std::getenv("XDG_DATA_HOME");
        // Copied at once, because setenv may invalidate the pointer getenv returned. An unset
        // variable stays nullopt, which lets TearDown tell it from one set to an empty text.
        if (old) old_xdg_ = old;
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        vods_ = *vods_folder(app_);
    }
    void TearDown() override {
        if (old_xdg_) ::setenv("XDG_DATA_HOME", old_xdg_->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
        fs::remove_all(root_);
    }

    // A stored recording: its media file (unless `media` is false) and its
    // catalogue copy under `name`.
    cvt::vod::VodMetadata stored(const std::string& name, const std::string& id, std::uint64_t origin,
                                 std::uint64_t covers, bool media = true) {
        cvt::vod::VodMetadata m;
        m.provider = "twitch";
        m.video_id = id;
        m.origin_ms = origin;
        m.covers_ms = covers;
        // `name` already ends in .json, so the media of "123.json" is "123.json.mp4"; found()
        // depends on that.
        m.media_path = (root_ / "media" / (name + ".mp4")).string();
        if (media) put(m.media_path, "mp4");
        put(vods_ / name, cvt::vod::write_vod_metadata(m));
        return m;
    }

    // Taking the stem drops only the last extension: "123.json.mp4" gives "123.json", the
    // catalogue name the recording was stored under, and so tells which copy was chosen.
    std::optional<std::string> found(const std::string& id, std::uint64_t from, std::uint64_t to) {
        auto m = find_cached_vod(app_, id, from, to);
        if (!m) return std::nullopt;
        return fs::path(m->media_path).stem().string();
    }

    fs::path root_, vods_;
    std::optional<std::string> old_xdg_;
    app::App app_{std::make_unique<platform::ScriptedDialogs>(std::vector<std::string>{}), [](auto, const auto&) {}};
};

constexpr auto kEnd = std::numeric_limits<std::uint64_t>::max();

// A recording serves when it holds the whole stretch asked for, and among those that do the one
// with the smallest covers_ms wins. Zero covers_ms stands for a whole broadcast and counts as the
// largest.
TEST_F(VodLibrary, TheSmallestCoveringRecordingWins) {
    EXPECT_EQ(found("123", 0, kEnd), std::nullopt);  // no vods folder yet
    stored("123.json", "123", 0, 0);
    stored("123-0-120000.json", "123", 0, 120000);
    stored("123-60000-30000.json", "123", 60000, 30000);
    stored("123-0-5000.json", "123", 0, 5000);
    // Passed over: another broadcast inside, another provider, media gone or a folder.
    stored("123-x.json", "124", 0, 1000);
    auto other = stored("123-p.json", "123", 0, 1000);
    other.provider = "otro";
    // Replaces the copy stored() wrote; the media stays in place, so the provider is the only
    // reason to pass this one over.
    put(vods_ / "123-p.json", cvt::vod::write_vod_metadata(other));
    stored("123-gone.json", "123", 0, 1000, false);
    auto folder = stored("123-dir.json", "123", 0, 1000, false);
    fs::create_directories(folder.media_path);
    // Never read: upper-case extension, a longer id, a broken copy.
    stored("123-up.JSON", "123", 0, 1000);
    // The id inside is 123, so only the file's name can rule it out. It would otherwise win the
    // 0-0 case with 1000 against 5000.
    stored("1234.json", "123", 0, 1000);
    put(vods_ / "123-rota.json", "{\"provider\": ");

    // 70000-80000 lies in three recordings, 60000-90000, 0-120000 and the whole one, and the 30000
    // ms one is the smallest. 100000-200000 runs past 120000, which leaves the whole one.
    struct Case {
        std::string id;
        std::uint64_t from, to;
        std::optional<std::string> stem;
    } cases[] = {
        {"123", 70000, 80000, "123-60000-30000.json"},
        {"123", 10000, 20000, "123-0-120000.json"},
        {"123", 100000, 200000, "123.json"},
        {"123", 0, kEnd, "123.json"},
        {"123", 0, 0, "123-0-5000.json"},
        {"12a", 0, kEnd, std::nullopt},
        {"", 0, kEnd, std::nullopt},
        {"999", 0, kEnd, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(found(c.id, c.from, c.to), c.stem) << c.id << " " << c.from << "-" << c.to;

    auto hit = lookup_cached_vod(app_, "123", 70000, std::nullopt);
    ASSERT_TRUE(hit);  // no end given: only a whole recording serves
    EXPECT_TRUE(hit->reused);
    EXPECT_EQ(hit->path, hit->metadata.media_path);
    EXPECT_EQ(fs::path(hit->path).stem(), "123.json");
    // With no start given the stretch begins at 0, so 0-100 goes to the 5000 ms recording.
    hit = lookup_cached_vod(app_, "123", std::nullopt, 100);
    ASSERT_TRUE(hit);
    EXPECT_EQ(fs::path(hit->path).stem(), "123-0-5000.json");
}

TEST_F(VodLibrary, EqualSizesKeepTheFirstListed) {
    stored("5-a.json", "5", 0, 1000);
    stored("5-b.json", "5", 0, 1000);
    // The order of a directory_iterator is unspecified, so the expected winner is read from the
    // folder instead of being assumed to be 5-a.json. Nothing changes the folder between the two
    // walks.
    std::string first;
    for (const auto& e : fs::directory_iterator(vods_)) {
        first = e.path().filename().string();
        break;
    }
    EXPECT_EQ(found("5", 0, 10), first);
}

TEST_F(VodLibrary, StoreWritesBesideTheMediaAndTheCatalogue) {
    cvt::vod::VodMetadata m;
    m.provider = "twitch";
    m.video_id = "123";
    fs::path media = root_ / "media" / "twitch-vod-123.mp4";
    m.media_path = media.string();
    ASSERT_TRUE(store_vod_metadata(app_, media, m));
    EXPECT_EQ(slurp(root_ / "media" / "twitch-vod-123.cvtvod.json"), cvt::vod::write_vod_metadata(m));
    EXPECT_EQ(slurp(vods_ / "123.json"), cvt::vod::write_vod_metadata(m));

    m.origin_ms = 40000;
    m.covers_ms = 60000;
    ASSERT_TRUE(store_vod_metadata(app_, root_ / "media" / "twitch-vod-123-40000-60000.mp4", m));
    EXPECT_EQ(slurp(vods_ / "123-40000-60000.json"), cvt::vod::write_vod_metadata(m));

    // A catalogue copy that cannot be written fails the store after the file
    // beside the media is there.
    fs::create_directories(vods_ / "7.json");
    // Back to zero origin and length, so the catalogue name is "7.json", which is now a folder.
    m = {};
    m.video_id = "7";
    auto r = store_vod_metadata(app_, root_ / "media" / "siete.mp4", m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No se pudo actualizar el catálogo de VOD: Is a directory");
    EXPECT_TRUE(fs::is_regular_file(root_ / "media" / "siete.cvtvod.json"));

    fs::remove_all(vods_);
    put(vods_, "no es una carpeta");
    r = store_vod_metadata(app_, root_ / "media" / "siete.mp4", m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("No se pudo crear el catálogo de VOD: ", 0), 0u) << r.error();

    // The catalogue is still blocked by the plain file, yet the error is about the media's side:
    // that write comes first.
    r = store_vod_metadata(app_, root_ / "no-existe" / "siete.mp4", m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No se pudieron guardar los metadatos junto al VOD: No such file or directory");
}

TEST_F(VodLibrary, FindsTheDownloadedFileAndSetsAsideABadOne) {
    fs::path dir = root_ / "dest";
    EXPECT_EQ(find_downloaded_vod_file(std::nullopt, dir, "twitch-vod-1"), std::nullopt);  // no folder
    for (auto name : {"twitch-vod-1.mp4.part", "twitch-vod-1.mp4.1733990400.invalid", "twitch-vod-1.info.json",
                      "twitch-vod-10.mp4", "otro.mp4"}) {
        put(dir / name, "x");
    }
    fs::create_directories(dir / "twitch-vod-1.carpeta");
    EXPECT_EQ(find_downloaded_vod_file(std::nullopt, dir, "twitch-vod-1"), std::nullopt);
    put(dir / "twitch-vod-1.mp4", "x");
    // A reported path that does not exist falls back to the search by stem; one that exists is
    // taken even when its name has another stem.
    EXPECT_EQ(find_downloaded_vod_file(dir / "no-esta.mp4", dir, "twitch-vod-1"), dir / "twitch-vod-1.mp4");
    EXPECT_EQ(find_downloaded_vod_file(dir / "otro.mp4", dir, "twitch-vod-1"), dir / "otro.mp4");

    auto before =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto aside = set_aside_invalid_vod(dir / "twitch-vod-1.mp4");
    ASSERT_TRUE(aside);
    EXPECT_FALSE(fs::exists(dir / "twitch-vod-1.mp4"));
    EXPECT_TRUE(fs::is_regular_file(*aside));
    std::string name = aside->filename().string();
    ASSERT_EQ(name.rfind("twitch-vod-1.mp4.", 0), 0u) << name;
    // 17 characters of "twitch-vod-1.mp4." and 8 of ".invalid" make 25. The check keeps the
    // subtraction that cuts out the seconds from going below zero.
    ASSERT_GE(name.size(), 25u);
    EXPECT_EQ(name.substr(name.size() - 8), ".invalid");
    auto secs = std::stoll(name.substr(17, name.size() - 25));
    EXPECT_GE(secs, before);
    EXPECT_LE(secs, before + 5);

    put(dir / "sin-extension", "x");
    aside = set_aside_invalid_vod(dir / "sin-extension");
    ASSERT_TRUE(aside);
    EXPECT_EQ(aside->filename().string().rfind("sin-extension.mp4.", 0), 0u);
    EXPECT_EQ(set_aside_invalid_vod(dir / "no-esta.mp4"), std::nullopt);
}

TEST_F(VodLibrary, DownloaderIsFoundInVendorElseOnThePathWhenItRuns) {
    const char* old_path = std::getenv("PATH");
    std::string saved = old_path ? old_path : "";
    fs::path bin = root_ / "bin";
    auto tool = [&](int code) {
        put(bin / "yt-dlp", "#!/bin/sh\nexit " + std::to_string(code) + "\n");
        fs::permissions(bin / "yt-dlp", fs::perms::owner_all);
    };
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    tool(1);
    EXPECT_EQ(media::locate_yt_dlp(root_ / "res"), std::nullopt);  // on the PATH but "--version" fails
    tool(0);
    EXPECT_EQ(media::locate_yt_dlp(root_ / "res"), "yt-dlp");
    // The empty file is given no execute permission and still wins over the working one on the
    // PATH, so its presence is enough.
    put(root_ / "res" / "vendor" / "yt-dlp" / "yt-dlp", "");
    EXPECT_EQ(media::locate_yt_dlp(root_ / "res"), (root_ / "res" / "vendor" / "yt-dlp" / "yt-dlp").string());
    ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace cvt::app::vod
