// Every writer of a user's file aimed at a symbolic link, as the page calls
// it: the file the link names is written (made where it points when it is
// not there yet) and the link stays; a chain that never ends is refused in
// a sentence, and nothing changes; the project's own files stay refused
// however many links lead to them.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/writer.h"
#include "support/dialog_call.h"
#include "support/media_fixture.h"
#include "support/time_scale.h"
#include "testbed/env_guard.h"
#include "testbed/read_file.h"

namespace {

namespace fs = std::filesystem;
using cvt::test::slurp;

std::string quoted(const std::string& s) {
    std::string out;
    cvt::json::append_escaped(out, s);
    return out;
}

// One command as the page sends it, the save dialog answering `chosen`.
std::string call(const std::string& command, const std::string& args, const fs::path& chosen) {
    return cvt::test::call_with_dialogs(command, args, {quoted(chosen)}, std::chrono::seconds(120));
}

// Every name in a folder and below, with what a link points to.
void list_tree(const fs::path& dir, const fs::path& at, std::vector<std::string>& out) {
    for (const auto& e : fs::directory_iterator(at)) {
        const auto type = e.symlink_status().type();
        std::string line = e.path().lexically_relative(dir).string();
        if (type == fs::file_type::symlink) line += " -> " + fs::read_symlink(e.path()).string();
        out.push_back(std::move(line));
        if (type == fs::file_type::directory) list_tree(dir, e.path(), out);
    }
}

std::vector<std::string> tree(const fs::path& dir) {
    std::vector<std::string> out;
    list_tree(dir, dir, out);
    std::sort(out.begin(), out.end());
    return out;
}

class LinkWriters : public ::testing::Test {
protected:
    cvt::testing::TempDir dir;
    fs::path video;
    EnvGuard preset{"CORVANTA_X264_PRESET", "ultrafast"};

    void SetUp() override {
        video = dir / "partida.mp4";
        cvt::testing::make_media({"-f", "lavfi", "-i", "testsrc2=s=160x90:r=5:d=1", "-f", "lavfi", "-i",
                                  "sine=d=1:sample_rate=48000", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                                  "aac", "-shortest", video.string()});
    }

    // The writer's call with `target` as its path or its dialog's answer.
    std::string write(const std::string& writer, const fs::path& target) {
        const std::string src = quoted(video.string());
        if (writer == "save_project")
            return call(writer,
                        R"({"project":{"version":1,"source_path":)" + src +
                            R"(,"project":{"tracks":[]},"segments":[]},"path":)" + quoted(target) + "}",
                        target);
        if (writer == "save_thumbnail")
            return call(writer, R"({"dataBase64":"/9j/aGVsbG8=","targetId":"tiktok","sourcePath":)" + src + "}",
                        target);
        if (writer == "mp4_rehacer") return call(writer, R"({"path":)" + quoted(target) + "}", target);
        const std::string common = R"("source_path":)" + src +
                                   R"(,"segments":[{"start_ms":0,"end_ms":1000}],"audio_tracks":[],"normalize":false,)"
                                   R"("blurred_background":false,)"
                                   R"("fps":5,"quality":30)";
        if (writer == "export_clip")
            return call(writer,
                        R"({"request":{)" + common +
                            R"(,"source_width":160,"source_height":90,"layers":[{"id":"g","name":"Juego",)"
                            R"("source":{"x":0,"y":0,"width":160,"height":90},)"
                            R"("dest":{"x":0,"y":0,"width":1080,"height":1920},"z":0,"visible":true}]}})",
                        target);
        return call(writer,
                    R"({"request":{)" + common +
                        R"(,"project":{"tracks":[{"visible":true,"items":[{"id":"v","start_ms":0,"duration_ms":1000,)"
                        R"("kind":{"type":"video","source_id":"principal","source_in_ms":0},)"
                        R"("dest":{"x":0,"y":0,"width":1080,"height":1920}}]}]}}})",
                    target);
    }
};

// What each writer leaves in the file it wrote.
bool written_by(const std::string& writer, const fs::path& file) {
    const std::string bytes = slurp(file);
    if (writer == "save_project") return bytes.find("\"source_path\"") != std::string::npos;
    if (writer == "save_thumbnail") return bytes == "\xff\xd8\xffhello";
    return bytes.find("ftyp") != std::string::npos && bytes.size() > 1000;
}

TEST_F(LinkWriters, WriteTheFileTheLinkNamesAndKeepTheLink) {
    const char* writers[] = {"save_project", "export_clip", "export_project", "save_thumbnail", "mp4_rehacer"};
    for (const std::string writer : writers) {
        SCOPED_TRACE(writer);
        const fs::path here = dir / writer;
        fs::create_directories(here / "real");
        fs::create_directories(here / "elsewhere");
        // The repair's file is a video of its own; the others' an older save.
        const fs::path real = here / "real" / "file";
        if (writer == "mp4_rehacer") fs::copy_file(video, real);
        else std::ofstream(real) << "older";
        ::chmod(real.c_str(), 0640);
        // A chain of two links, the second relative to its own folder.
        fs::create_symlink("real/file", here / "middle");
        fs::create_symlink(here / "middle", here / "link");
        fs::create_symlink("elsewhere/new", here / "dangling");
        fs::create_symlink("loop-b", here / "loop-a");
        fs::create_symlink("loop-a", here / "loop-b");
        fs::create_symlink(here / "gone" / "new", here / "into-no-folder");

        EXPECT_EQ(write(writer, here / "link"), quoted(here / "link"));
        EXPECT_TRUE(written_by(writer, real));
        EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms(0640));

        if (writer == "mp4_rehacer") {
            // Nothing to repair where the link points.
            EXPECT_EQ(write(writer, here / "dangling"), "!El archivo no existe: " + (here / "dangling").string());
        } else {
            EXPECT_EQ(write(writer, here / "dangling"), quoted(here / "dangling"));
            EXPECT_TRUE(written_by(writer, here / "elsewhere" / "new"));
        }
        const std::vector<std::string> before = tree(here);
        EXPECT_EQ(write(writer, here / "loop-a"),
                  "!No se puede escribir en «" + (here / "loop-a").string() +
                      "»: es un enlace que da vueltas sin llegar a ningún archivo. Elige otro nombre.");
        const std::string no_folder = write(writer, here / "into-no-folder");
        EXPECT_EQ(no_folder.rfind("!", 0), 0u) << no_folder;
        if (writer != "mp4_rehacer") {
            EXPECT_NE(no_folder.find("carpeta"), std::string::npos) << no_folder;
        }
        EXPECT_EQ(tree(here), before);
    }
}

// A link, or a chain of them, that ends at the project's video is refused
// as the video itself is, and the video and the links stay as they were.
TEST_F(LinkWriters, ALinkToTheProjectsVideoIsRefused) {
    fs::create_symlink(video, dir / "first");
    fs::create_symlink("first", dir / "second");
    const std::string recording = slurp(video);
    const std::vector<std::string> before = tree(dir.path);
    for (const std::string writer : {"save_project", "export_clip", "export_project", "save_thumbnail"}) {
        EXPECT_EQ(write(writer, dir / "second"), "!No se puede guardar en «" + (dir / "second").string() +
                                                     "»: es el vídeo que estás editando y se perdería. Elige otro "
                                                     "nombre.")
            << writer;
    }
    EXPECT_TRUE(slurp(video) == recording);
    EXPECT_EQ(tree(dir.path), before);
}

}  // namespace
