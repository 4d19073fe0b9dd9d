// File pickers and the checks a thumbnail save makes before any dialog.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "commands.h"
#include "json/value.h"
#include "json/writer.h"

namespace {

using namespace cvt;
namespace fs = std::filesystem;

// Records what each dialog was asked and answers from a list.
class RecordingDialogs final : public platform::Dialogs {
public:
    // Used up from the front, one per dialog. A nullopt entry stands for a dialog the user
    // dismissed.
    std::vector<std::optional<std::string>> answers;
    // One entry per open_file or save_file call, added before the answer is taken, so a dismissed
    // dialog counts too. open_folder leaves no trace here.
    std::vector<std::vector<platform::FileFilter>> filters;
    std::vector<std::string> proposed;

    std::optional<std::string> open_file(const std::vector<platform::FileFilter>& f) override {
        filters.push_back(f);
        return next();
    }
    std::optional<std::string> open_folder() override { return next(); }
    std::optional<std::string> save_file(const std::vector<platform::FileFilter>& f, const std::string& name) override {
        filters.push_back(f);
        proposed.push_back(name);
        return next();
    }
    void message(const std::string&) override {}
    bool confirm(const std::string&) override { return false; }

private:
    // With no answers left each dialog behaves as dismissed, so a test that sets none exercises
    // that path.
    std::optional<std::string> next() {
        if (answers.empty()) return std::nullopt;
        auto a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
};

struct Harness {
    // Not owned: the App receives the dialogs, and this pointer serves to set answers and read
    // records while the App lives.
    RecordingDialogs* dialogs = nullptr;
    std::unique_ptr<app::App> app;
    Harness() {
        auto d = std::make_unique<RecordingDialogs>();
        // Taken before the move below, after which d is empty.
        dialogs = d.get();
        app = std::make_unique<app::App>(std::move(d), nullptr);
    }
    // Runs one command body directly against the App. args_json must be valid JSON, since the
    // parse result is dereferenced without a test.
    app::Answer call(app::Body body, std::string_view name, const std::string& args_json) {
        auto v = json::parse(args_json);
        app::Args args(name, *v);
        try {
            return body(*app, args);
        } catch (const app::ArgError& e) {
            // A missing argument surfaces as an exception from the body. Turned into a rejected
            // answer, it can be compared through error() like the refusals the command returns
            // itself.
            return app::reject(e.text);
        }
    }
};

TEST(Pickers, OneFilterEachAndThePathOrNull) {
    struct Case {
        app::Body body;
        const char* name;
        const char* filter;
        std::vector<std::string> extensions;
    };
    const Case cases[] = {
        {app::cmd::pick_clip, "pick_clip", "Vídeo", {"mp4", "mkv", "mov", "webm"}},
        {app::cmd::pick_image, "pick_image", "Imagen", {"png", "jpg", "jpeg", "webp", "gif", "bmp"}},
        {app::cmd::pick_audio, "pick_audio", "Audio", {"mp3", "m4a", "aac", "wav", "flac", "ogg", "opus"}},
    };
    for (const auto& c : cases) {
        Harness h;
        // The first call gets a path with quotes in it, the second a dismissal.
        h.dialogs->answers = {std::string("/tmp/dir \"q\"/a.x"), std::nullopt};
        const auto chosen = h.call(c.body, c.name, "{}");
        ASSERT_TRUE(chosen.has_value()) << c.name;
        // The answer is JSON text, not the bare path: it carries its own quotes, and those inside
        // the path are escaped.
        EXPECT_EQ(*chosen, R"("/tmp/dir \"q\"/a.x")") << c.name;
        // Dismissing is a successful answer of null, not an error.
        EXPECT_EQ(h.call(c.body, c.name, "{}"), app::Answer("null")) << c.name;
        ASSERT_EQ(h.dialogs->filters.size(), 2u);
        ASSERT_EQ(h.dialogs->filters[0].size(), 1u) << c.name;
        EXPECT_EQ(h.dialogs->filters[0][0].name, c.filter);
        EXPECT_EQ(h.dialogs->filters[0][0].extensions, c.extensions);
    }
}

TEST(SaveThumbnail, ChecksComeBeforeTheDialog) {
    struct Case {
        const char* args;
        const char* text;
    };
    // The first case has both a bad target and bad data and reports the target, which fixes the
    // order of the checks. "aG9sY" has 5 characters, one over a group of 4, and is incomplete;
    // "a===" has a whole group but impossible padding. Two spaces count as empty, not as
    // incomplete, and target ids are case-sensitive.
    const Case cases[] = {
        {R"({"dataBase64":"!!!","targetId":"instagram"})", "Destino de miniatura desconocido: instagram"},
        {R"({"dataBase64":"aG9sY","targetId":"tiktok"})", "La imagen llegó incompleta."},
        {R"({"dataBase64":"a===","targetId":"tiktok"})", "La imagen llegó mal codificada."},
        {R"({"dataBase64":"  ","targetId":"tiktok"})", "La miniatura llegó vacía."},
        {R"({"dataBase64":"aGk=","targetId":"TikTok"})", "Destino de miniatura desconocido: TikTok"},
        {R"({"targetId":"tiktok"})",
         "invalid args `dataBase64` for command `save_thumbnail`: command save_thumbnail missing required key "
         "dataBase64"},
    };
    for (const auto& c : cases) {
        Harness h;
        // An answer is ready, so a dialog opened too early would be served; the empty filters
        // below show that none was asked.
        h.dialogs->answers = {std::string("/nonexistent/x.jpg")};
        const auto r = h.call(app::cmd::save_thumbnail, "save_thumbnail", c.args);
        ASSERT_FALSE(r.has_value()) << c.args;
        EXPECT_EQ(r.error(), c.text);
        EXPECT_TRUE(h.dialogs->filters.empty()) << c.args;
    }
}

TEST(SaveThumbnail, DismissedDialogAnswersNull) {
    Harness h;
    // "aGk=" decodes to the two bytes "hi", so reaching the dialog does not depend on the data
    // being a real JPEG.
    const auto r =
        h.call(app::cmd::save_thumbnail, "save_thumbnail", R"({"dataBase64":"aGk=","targetId":"youtube-vertical"})");
    EXPECT_EQ(r, app::Answer("null"));
    ASSERT_EQ(h.dialogs->proposed.size(), 1u);
    // The suggested name is built from the target's id and its pixel size.
    EXPECT_EQ(h.dialogs->proposed[0], "miniatura-youtube-vertical-1080x1920.jpg");
    ASSERT_EQ(h.dialogs->filters[0].size(), 1u);
    EXPECT_EQ(h.dialogs->filters[0][0].name, "Imagen JPEG");
    EXPECT_EQ(h.dialogs->filters[0][0].extensions, (std::vector<std::string>{"jpg", "jpeg"}));
}

// The thumbnail never takes the place of the project's video, an image or
// its music, nor of a FIFO or a folder; each is left as it was.
TEST(SaveThumbnail, NeverTakesThePlaceOfTheProjectsFiles) {
    // The process number keeps test runs going on at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("cvt-thumb-own-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    // Makes the scratch folder and, inside it, a folder whose name looks like an image's.
    fs::create_directories(dir / "carpeta.jpg");
    // Each file holds its own name as content, so the check at the end can tell whether it was
    // overwritten.
    for (const char* name : {"partida.mp4", "portada.jpg", "musica.mp3"}) std::ofstream(dir / name) << name;
    // A link under another name: the command has to see that it leads to the video, as comparing
    // path text would miss it.
    fs::create_symlink(dir / "partida.mp4", dir / "enlace.jpg");
    ASSERT_EQ(::mkfifo((dir / "tubo.jpg").c_str(), 0600), 0);
    // append_escaped adds the surrounding quotes too, which is why the pieces below put none
    // around the paths.
    const auto quoted = [](const fs::path& p) {
        std::string out;
        json::append_escaped(out, p.string());
        return out;
    };
    // The same project goes to each case; only the path the dialog answers with changes.
    const std::string args = R"({"dataBase64":"aGk=","targetId":"tiktok","sourcePath":)" + quoted(dir / "partida.mp4") +
                             ",\"imagePaths\":[" + quoted(dir / "portada.jpg") +
                             "],\"musicPath\":" + quoted(dir / "musica.mp3") + "}";
    // The message names the path the user chose, so for the link it shows enlace.jpg and not the
    // video behind it.
    const auto refusal = [](const fs::path& target, const char* what) {
        return "No se puede guardar en «" + target.string() + "»: es " + what + " y se perdería. Elige otro nombre.";
    };
    const struct {
        fs::path target;
        std::string text;
    } cases[] = {
        {dir / "enlace.jpg", refusal(dir / "enlace.jpg", "el vídeo que estás editando")},
        {dir / "portada.jpg", refusal(dir / "portada.jpg", "una imagen del proyecto")},
        {dir / "musica.mp3", refusal(dir / "musica.mp3", "la música del proyecto")},
        {dir / "tubo.jpg", "No es un archivo normal: " + (dir / "tubo.jpg").string()},
        {dir / "carpeta.jpg", "No es un archivo normal: " + (dir / "carpeta.jpg").string()},
    };
    for (const auto& c : cases) {
        Harness h;
        h.dialogs->answers = {c.target.string()};
        const auto r = h.call(app::cmd::save_thumbnail, "save_thumbnail", args);
        ASSERT_FALSE(r.has_value()) << c.target;
        EXPECT_EQ(r.error(), c.text);
    }
    for (const char* name : {"partida.mp4", "portada.jpg", "musica.mp3"}) {
        std::ifstream in(dir / name);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), name);
    }
    EXPECT_TRUE(fs::is_fifo(dir / "tubo.jpg"));
    EXPECT_TRUE(fs::is_directory(dir / "carpeta.jpg"));
    // Three files, the link, the FIFO and the folder make 6; a temporary left behind by a refused
    // save would raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 6);
    fs::remove_all(dir);
}

}  // namespace
