// Saving and opening project documents on disk: the durable save, its
// failures, and the save_project / open_project commands.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app.h"
#include "dispatcher.h"
#include "json/value.h"
#include "platform/reserved_file.h"
#include "platform/temporary_names.h"
#include "projectfile/document_io.h"
#include "projectfile/project_file.h"
#include "testbed/read_file.h"

namespace fs = std::filesystem;
namespace io = cvt::app::projectfile;

namespace {

// A new folder for one test, removed with its contents when the object goes out of scope. Tests
// compare names() with a full list to find files left behind, so a test must count whatever it
// puts here.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "cvt-projectfile-XXXXXX").string();
        // mkdtemp writes the final name over the X's, so it needs a buffer it may change. A
        // constructor cannot use ASSERT, so a folder that could not be made ends the run.
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        path_ = tmpl;
    }
    ~TempDir() {
        // With an error code, a failed removal does not throw out of the destructor, which would
        // end the program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    // Gives a string and not a path, because the save calls, put() and the JSON text all work with
    // strings.
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    // Every name in the folder, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename().string());
        // A directory is listed in no set order; sorting lets a test compare the names with a
        // fixed list.
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    fs::path path_;
};

using cvt::test::slurp;

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the next line runs. A file already there is emptied first.
void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

using Names = std::vector<std::string>;

constexpr const char* kOld = "{\"old\":true}";
// The line breaks and spaces show that save_document writes the text byte for byte and does not
// format it again.
constexpr const char* kNew = "{\n  \"new\": true\n}";

}  // namespace

TEST(ProjectSave, WritesTheDocumentAndLeavesNoTemporaryFile) {
    TempDir dir;
    // A file at the old fixed temporary name is not ours: left as it is.
    const std::string stale = "stale bytes of an earlier failed save, longer than the new document";
    put(dir / "proyecto.cvtclip.part", stale);
    put(dir / "proyecto.cvtclip", kOld);
    ASSERT_TRUE(io::save_document(dir / "proyecto.cvtclip", kNew));
    EXPECT_EQ(slurp(dir / "proyecto.cvtclip"), kNew);
    EXPECT_EQ(dir.names(), (Names{"proyecto.cvtclip", "proyecto.cvtclip.part"}));
    EXPECT_EQ(slurp(dir / "proyecto.cvtclip.part"), stale);

    // No file stands at this target beforehand, so the save has to work without an old document to
    // replace.
    ASSERT_TRUE(io::save_document(dir / "proyecto.json", kNew));
    EXPECT_EQ(dir.names(), (Names{"proyecto.cvtclip", "proyecto.cvtclip.part", "proyecto.json"}));
}

TEST(ProjectSave, AFailedStepLeavesTheOldDocumentAndNoTemporaryFile) {
    // steps swaps one system call for a failing one and keeps the other real, so each case stops
    // at a known point of the save.
    struct Case {
        const char* what;
        io::SaveSteps steps;
        const char* error;
    };
    // Makes a step that fails the way a system call does, with errno set and −1 returned. The
    // auto... takes whatever arguments come, so one helper fits both fsync and rename.
    auto fail = [](int err) {
        return [err](auto...) {
            errno = err;
            return -1;
        };
    };
    // The expected text is the system's message with its number: on Linux EIO is 5 and EXDEV is
    // 18.
    const Case cases[] = {
        {"sync", {fail(EIO), io::SaveSteps::system().rename}, "Input/output error (os error 5)"},
        {"rename", {io::SaveSteps::system().fsync, fail(EXDEV)}, "Invalid cross-device link (os error 18)"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        put(dir / "p.cvtclip", kOld);
        auto r = io::save_document(dir / "p.cvtclip", kNew, c.steps);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(slurp(dir / "p.cvtclip"), kOld) << c.what;
        // Only the old document is left, so the failed save took its own temporary file away.
        EXPECT_EQ(dir.names(), (Names{"p.cvtclip"})) << c.what;
    }
}

TEST(ProjectSave, ProcessKilledBetweenWriteAndRenameLeavesTheOldDocument) {
    TempDir dir;
    const std::string target = dir / "p.cvtclip";
    put(target, kOld);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        io::SaveSteps steps = io::SaveSteps::system();
        // SIGKILL cannot be caught, so no destructor or other clean-up runs in the child, just as
        // if it had been killed from outside at this point.
        steps.rename = [](const char*, const char*) {
            ::raise(SIGKILL);
            // Not reached; it gives the lambda the int result a rename step has.
            return -1;
        };
        (void)io::save_document(target, kNew, steps);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A normal exit would mean that the save never got to its rename step, and the checks below
    // would prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(slurp(target), kOld);
    // The dead save's temporary file is complete and named as that save's;
    // the next save in the folder removes it.
    auto names = dir.names();
    ASSERT_EQ(names.size(), 2u);
    const std::string leftover = names[0] == "p.cvtclip" ? names[1] : names[0];
    // The name starts with the target's name, the child's process id and a 0. What stands between
    // that and the ending is not fixed by this test.
    EXPECT_EQ(leftover.rfind("p.cvtclip.tmp-" + std::to_string(pid) + "-0-", 0), 0u) << leftover;
    EXPECT_TRUE(leftover.ends_with(".part")) << leftover;
    // The rename was the step still to come, so the temporary file already holds the new text in
    // full.
    EXPECT_EQ(slurp(dir / leftover), kNew);
    ASSERT_TRUE(io::save_document(target, "{}"));
    EXPECT_EQ(slurp(target), "{}");
    EXPECT_EQ(dir.names(), (Names{"p.cvtclip"}));
}

TEST(ProjectSave, NeverWritesThroughASymlinkAtATemporaryName) {
    TempDir dir;
    put(dir / "victim.txt", "victim");
    put(dir / "p.cvtclip", kOld);
    // The link is planted at the name temporary_name() gives for number 0 in this process, before
    // the save runs.
    const std::string first = cvt::platform::temporary_name(dir / "p.cvtclip", 0, ".part").string();
    ASSERT_EQ(::symlink((dir / "victim.txt").c_str(), first.c_str()), 0);
    ASSERT_TRUE(io::save_document(dir / "p.cvtclip", kNew));
    // Opening a link for writing would follow it and overwrite victim.txt, so its text shows
    // whether that happened.
    EXPECT_EQ(slurp(dir / "victim.txt"), "victim");
    EXPECT_FALSE(fs::is_symlink(dir.path() / "p.cvtclip"));
    EXPECT_EQ(slurp(dir / "p.cvtclip"), kNew);

    // Every name a safe write may try is a symlink: the write fails and
    // neither the victim nor the target changes.
    std::vector<std::string> planted;
    for (unsigned n = 0; n < 100; ++n) {
        planted.push_back(dir / ("t." + std::to_string(n) + ".part"));
        ASSERT_EQ(::symlink((dir / "victim.txt").c_str(), planted.back().c_str()), 0);
    }
    // at() throws past the hundredth name, so a write that tried more names than were planted
    // would show up as an exception and not go unnoticed.
    const cvt::platform::PartName names{[&](unsigned n) { return fs::path(planted.at(n)); }, 0600};
    auto r = cvt::platform::write_file_safely(dir / "p.cvtclip", "overwritten", names);
    ASSERT_FALSE(r);
    // EEXIST is what an exclusive create answers when the name is taken. A link counts as taken,
    // and such a create does not follow it.
    EXPECT_EQ(r.error().code, EEXIST);
    EXPECT_EQ(slurp(dir / "victim.txt"), "victim");
    EXPECT_EQ(slurp(dir / "p.cvtclip"), kNew);
}

TEST(ProjectSave, KeepsTheProjectsPermissions) {
    TempDir dir;
    for (mode_t mode : {0600, 0640, 0664}) {
        put(dir / "p.cvtclip", kOld);
        // chmod sets the exact mode, while the mode put() creates a file with depends on the
        // umask.
        ASSERT_EQ(::chmod((dir / "p.cvtclip").c_str(), mode), 0);
        // The rename puts a new file in the old one's place, and that file brings its own mode, so
        // the save has to carry the old mode over.
        ASSERT_TRUE(io::save_document(dir / "p.cvtclip", kNew));
        struct stat st {};
        ASSERT_EQ(::stat((dir / "p.cvtclip").c_str(), &st), 0);
        // The mask drops the file type bits that st_mode also holds.
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
}

// Two processes of fifty threads each save one project at the same time:
// every save succeeds and the document is always one whole save.
TEST(ProjectSave, ParallelSavesFromTwoProcessesAllSucceed) {
    TempDir dir;
    const std::string target = dir / "p.cvtclip";
    // The hundred documents differ in number and length: doc(1, 3) has saved_by 103 and a pad of
    // 1000 + 37 × 3 = 1111 letters. A mix of two saves therefore equals none of them.
    auto doc = [](int process, int n) {
        return "{\"saved_by\":" + std::to_string(process * 100 + n) + ",\"pad\":\"" + std::string(1000 + 37 * n, 'x') +
               "\"}";
    };
    // Returns how many of the fifty saves failed. The counter is atomic because the threads add to
    // it at the same time.
    auto save_fifty = [&](int process) {
        std::atomic<int> failed{0};
        std::vector<std::thread> threads;
        for (int n = 0; n < 50; ++n)
            threads.emplace_back([&, n] { failed += io::save_document(target, doc(process, n)) ? 0 : 1; });
        // Joining has to come before the count is read and before the vector goes, since
        // destroying a thread that was not joined ends the program.
        for (auto& t : threads) t.join();
        return failed.load();
    };
    // The fork comes before the saving threads start, because a child keeps only the thread that
    // called fork.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // _exit skips destructors, so the child does not remove the folder the parent is still using.
    // Its result travels in the exit status.
    if (pid == 0) ::_exit(save_fifty(1) == 0 ? 0 : 1);
    EXPECT_EQ(save_fifty(0), 0);
    int status = 0;
    // Both processes must be done before the folder is looked at, or a temporary file of a running
    // save could still be there.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string text = slurp(target);
    // Which save comes last is left open, so the text may be that of any one of the hundred, but
    // it has to match that one in full.
    bool whole = false;
    for (int p = 0; p < 2; ++p)
        for (int n = 0; n < 50; ++n) whole = whole || text == doc(p, n);
    EXPECT_TRUE(whole) << text.substr(0, 40);
    EXPECT_EQ(dir.names(), (Names{"p.cvtclip"}));
}

TEST(ProjectSave, UnusableTargetsLeaveNothingBehind) {
    TempDir dir;
    fs::create_directory(dir.path() / "carpeta.cvtclip");
    // The file inside shows that the folder's contents survive as well as its name.
    put(dir / "carpeta.cvtclip/dentro", "x");

    // A folder standing at the target: the rename fails and the temporary file goes.
    auto r = io::save_document(dir / "carpeta.cvtclip", kNew);
    ASSERT_FALSE(r);
    EXPECT_EQ(dir.names(), (Names{"carpeta.cvtclip"}));
    EXPECT_EQ(slurp(dir / "carpeta.cvtclip/dentro"), "x");

    // A folder that does not exist.
    r = io::save_document(dir / "no/existe.cvtclip", kNew);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");

    // An empty target creates no ".cvtclip.part" in the working folder.
    fs::path before = fs::current_path();
    // A stray file from an empty target would land in the current folder, so the test moves to
    // where names() can see it. The old folder is restored before the ASSERT, which may leave the
    // test early and would strand later tests in a removed folder.
    fs::current_path(dir.path());
    r = io::save_document("", kNew);
    fs::current_path(before);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
    EXPECT_EQ(dir.names(), (Names{"carpeta.cvtclip"}));
}

TEST(ProjectOpenFiles, ReadFailuresAndMissingMedia) {
    TempDir dir;
    // 0xC3 opens a two-byte character and 0x28 cannot be its second byte, so the text is not
    // UTF-8.
    put(dir / "bad.cvtclip", "{\"a\":\"\xC3\x28\"}");
    EXPECT_EQ(io::read_document_text(dir / "bad.cvtclip").error(), "stream did not contain valid UTF-8");
    EXPECT_EQ(io::read_document_text(dir.path().string()).error(), "Is a directory (os error 21)");
    EXPECT_EQ(io::read_document_text("").error(), "No such file or directory (os error 2)");
    // Characters of two, three and four bytes have to come through unchanged.
    put(dir / "ok.cvtclip", "{\"t\":\"¡ñ€😀\"}");
    EXPECT_EQ(io::read_document_text(dir / "ok.cvtclip").value(), "{\"t\":\"¡ñ€😀\"}");

    put(dir / "there.png", "");
    fs::create_symlink(dir / "there.png", dir.path() / "link.png");
    const std::string gone = dir / "gone.png";
    // Missing means that no regular file is there: an empty path and a folder count as missing, a
    // link to a file does not. Order and repeats stay as given, so the absent path is listed
    // twice.
    EXPECT_EQ(io::missing_files({gone, dir / "there.png", "", dir.path().string(), gone, dir / "link.png"}),
              (Names{gone, "", dir.path().string(), gone}));
}

// ----- the commands -------------------------------------------------------------

namespace {

// An App whose dialogs are scripted, driven through command_dispatcher. The dialogs take their
// answers from dialog_lines in order: null for a cancelled one, or the chosen path as a JSON
// string.
struct Host {
    explicit Host(std::vector<std::string> dialog_lines = {}) {
        auto d = std::make_unique<cvt::platform::ScriptedDialogs>(std::move(dialog_lines));
        // The plain pointer is taken before the move hands ownership to the App, so that asked()
        // can be read later. It holds only as long as app lives.
        dialogs = d.get();
        app = std::make_unique<cvt::app::App>(std::move(d), nullptr);
    }
    // The answer's JSON, or "!" and the rejection.
    std::string call(const std::string& name, const std::string& args) {
        auto v = cvt::json::parse(args);
        EXPECT_TRUE(v) << args;
        std::string out;
        // The callback writes to a local that is returned straight after, so the answer has to
        // arrive before command_dispatcher returns.
        bool taken = cvt::app::command_dispatcher(*app, name, std::move(*v),
                                                  [&](cvt::app::Answer a) { out = a ? *a : "!" + a.error(); });
        EXPECT_TRUE(taken);
        return out;
    }
    cvt::platform::ScriptedDialogs* dialogs = nullptr;
    std::unique_ptr<cvt::app::App> app;
};

// Gives the text as a JSON string with its quotes, ready to be pasted into arguments or compared
// with an answer.
std::string quoted(const std::string& s) {
    std::string out;
    cvt::json::append_escaped(out, s);
    return out;
}

constexpr const char* kDoc =
    R"({"version":1,"source_path":"SRC","image_sources":["IMG","IMG"],"project":{"tracks":[]},"segments":[]})";

// Puts the paths between the quotes kDoc already has, so they must come escaped and without quotes
// of their own. The loop runs until no IMG is left, so an img containing that word would keep it
// going for ever.
std::string doc_with(const std::string& src, const std::string& img) {
    std::string d = kDoc;
    d.replace(d.find("SRC"), 3, src);
    for (std::size_t at; (at = d.find("IMG")) != std::string::npos;) d.replace(at, 3, img);
    return d;
}

}  // namespace

TEST(ProjectCommands, SaveThenOpenGivesBackTheDocument) {
    TempDir dir;
    put(dir / "video.mp4", "");
    const std::string target = dir / "p.cvtclip";
    Host host;
    // Keys repeated in the call's text count with their last value; keys
    // that are no document keys are dropped.
    std::string args = R"({"project":{"version":1,"source_path":"X","source_path":)" + quoted(dir / "video.mp4") +
                       R"(,"project":{"tracks":[]},"segments":[{"start_ms":1,"end_ms":2,"end_ms":3}],"fps":25,)"
                       R"("label":"x","music":null},"path":)" +
                       quoted(target) + "}";
    EXPECT_EQ(host.call("save_project", args), quoted(target));
    std::string saved = slurp(target);
    auto file = cvt::projectfile::read_project_file(saved);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->source_path, dir / "video.mp4");
    // end_ms was sent as 2 and then as 3, and the later value counts.
    EXPECT_EQ(file->segments.at(0).end_ms, 3u);
    EXPECT_EQ(file->fps, 25u);
    EXPECT_EQ(saved.find("label"), std::string::npos);
    EXPECT_EQ(dir.names(), (Names{"p.cvtclip", "video.mp4"}));

    // The saved file is laid out over several lines, while the answer holds the document in
    // compact form, so the expected text is built from the document read back.
    std::string compact = cvt::json::to_json(*file);
    // Saving alone grants nothing, so the second check below shows that the grant comes from
    // opening.
    EXPECT_FALSE(host.app->media_grants().granted(dir / "video.mp4"));
    EXPECT_EQ(host.call("open_project", "{\"path\":" + quoted(target) + "}"),
              "{\"path\":" + quoted(target) + ",\"file\":" + compact + ",\"missing\":[]}");
    // The page may now show the media the opened project names.
    EXPECT_TRUE(host.app->media_grants().granted(dir / "video.mp4"));

    // What was opened, saved again, gives the same bytes.
    EXPECT_EQ(host.call("save_project", "{\"project\":" + compact + ",\"path\":" + quoted(target) + "}"),
              quoted(target));
    EXPECT_EQ(slurp(target), saved);
}

TEST(ProjectCommands, DialogsAskWithTheProjectFilterAndCancelAnswersNull) {
    TempDir dir;
    const std::string chosen = dir / "elegido.cvtclip";
    // One line for each dialog, in order: the save is cancelled, then made to the chosen path, and
    // the same for opening.
    Host host({"null", quoted(chosen), "null", quoted(chosen)});
    const std::string save = "{\"project\":" + doc_with("a", "b") + "}";
    EXPECT_EQ(host.call("save_project", save), "null");
    EXPECT_TRUE(dir.names().empty());
    EXPECT_EQ(host.call("save_project", save), quoted(chosen));
    // A null path counts as no path, and so does the missing key in the next call: both make the
    // command ask.
    EXPECT_EQ(host.call("open_project", "{\"path\":null}"), "null");
    std::string opened = host.call("open_project", "{}");
    EXPECT_EQ(opened.rfind("{\"path\":" + quoted(chosen) + ",\"file\":{\"version\":1,", 0), 0u) << opened;
    // Four calls gave four dialogs, so a cancelled one is not asked again. The save dialog
    // proposes a file name.
    EXPECT_EQ(host.dialogs->asked(), (Names{"save:proyecto.cvtclip", "save:proyecto.cvtclip", "open", "open"}));

    // A document the argument reading refuses never reaches the dialog.
    EXPECT_EQ(host.call("save_project", R"({"project":{"version":1,"source_path":"a","project":{"tracks":[]}}})"),
              "!invalid args `project` for command `save_project`: missing field `segments`");
    // Both arguments are wrong here and the project's fault is the one told, so the project is
    // read before the path.
    EXPECT_EQ(host.call("save_project", R"({"project":{"version":1.5},"path":5})"),
              "!invalid args `project` for command `save_project`: invalid type: floating point `1.5`, expected u32");
    EXPECT_EQ(host.call("save_project", "{\"project\":" + doc_with("a", "b") + ",\"path\":5}"),
              "!invalid args `path` for command `save_project`: invalid type: integer `5`, expected a string");
    // Still the four from before: none of the three refused calls asked.
    EXPECT_EQ(host.dialogs->asked().size(), 4u);
}

// What opening would refuse (more image paths or elements than it takes, a
// file larger than it reads) is refused by the save before it asks where or
// writes anything; as much as opening takes is saved and opens.
TEST(ProjectCommands, SaveRefusesWhatOpeningWouldRefuse) {
    namespace pf = cvt::projectfile;
    // Writes a JSON list of n copies of item: three copies of 1 give [1,1,1].
    auto list = [](std::size_t n, const std::string& item) {
        std::string out = "[";
        for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + item;
        return out + "]";
    };
    // value goes in as raw JSON, so a text value has to bring its own quotes, as output_size does
    // below.
    auto doc = [](const std::string& key, const std::string& value) {
        return R"({"version":1,"source_path":"a","project":{"tracks":[]},"segments":[],")" + key + "\":" + value + "}";
    };
    // A segment is three elements and, pretty-printed, some 60 bytes.
    const std::size_t most_segments = pf::kMaxElements / 3 - 100;
    const std::string too_large =
        "El proyecto ocuparía 65 MB y el editor abre proyectos de hasta 64 MB, así que no se "
        "ha guardado.";
    struct Case {
        const char* what;
        std::string doc;
        std::string refusal;  // empty: saved
    };
    // The long text is 65 × 2^20 bytes less 4096. That leaves room for the rest of the document
    // below 65 MB and is still well over the 64 that opening takes.
    const Case cases[] = {
        {"as many images as opening takes", doc("image_sources", list(pf::kMaxImageSources, R"("i.png")")), ""},
        {"one image more", doc("image_sources", list(pf::kMaxImageSources + 1, R"("i.png")")),
         std::string(pf::kTooManyElementsToSaveText)},
        {"as many segments as opening takes", doc("mute_ranges", list(most_segments, R"({"start_ms":0,"end_ms":1})")),
         ""},
        {"more elements than opening takes",
         doc("mute_ranges", list(pf::kMaxElements / 3 + 1, R"({"start_ms":0,"end_ms":1})")),
         std::string(pf::kTooManyElementsToSaveText)},
        {"a larger file than opening reads", doc("output_size", "\"" + std::string((65u << 20) - 4096, 'x') + "\""),
         too_large},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string target = dir / "p.cvtclip";
        // The dialog has an answer ready and the call names no path, so an empty asked() below
        // means that the refusal came before the question.
        Host host({quoted(target)});
        const std::string answer = host.call("save_project", "{\"project\":" + c.doc + "}");
        if (c.refusal.empty()) {
            EXPECT_EQ(answer, quoted(target)) << c.what;
            // Opening the file just saved shows that both commands agree at the top of the range.
            const std::string opened = host.call("open_project", "{\"path\":" + quoted(target) + "}");
            EXPECT_EQ(opened.rfind("{\"path\":", 0), 0u) << c.what << ": " << opened.substr(0, 200);
        } else {
            EXPECT_EQ(answer, "!" + c.refusal) << c.what;
            EXPECT_TRUE(host.dialogs->asked().empty()) << c.what;
            EXPECT_TRUE(dir.names().empty()) << c.what;
        }
    }
}

// A target that is there and is no regular file is refused and left as it
// was; a symlink to a regular file is a document like any other.
TEST(ProjectCommands, SaveRefusesATargetThatIsNoRegularFile) {
    TempDir dir;
    const std::string fifo = dir / "fifo.cvtclip";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socket_path = dir / "socket.cvtclip";
    ASSERT_EQ(::mknod(socket_path.c_str(), S_IFSOCK | 0600, 0), 0);
    // A device node of its own where the system lets us make one (root, a
    // folder not mounted nodev), else a symlink to one.
    const std::string device = dir / "device.cvtclip";
    // makedev(1, 3) is the null device on Linux, the same device the link would lead to.
    if (::mknod(device.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0) fs::create_symlink("/dev/null", device);
    const std::string folder = dir / "folder.cvtclip";
    fs::create_directory(folder);
    put(dir / "real.cvtclip", kOld);
    fs::create_symlink(dir / "real.cvtclip", dir.path() / "link.cvtclip");

    Host host;
    const std::string doc = doc_with("a", "b");
    for (const std::string& target : {fifo, socket_path, device, folder}) {
        EXPECT_EQ(host.call("save_project", "{\"project\":" + doc + ",\"path\":" + quoted(target) + "}"),
                  "!No es un archivo normal: " + target);
        // Renaming a finished file over the target would have left a regular file under this name.
        EXPECT_FALSE(fs::is_regular_file(target)) << target;
    }
    // Each kind is checked by itself, because names() would look the same if an entry had been
    // replaced under its old name.
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_socket(socket_path));
    EXPECT_TRUE(fs::is_character_file(device));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(dir.names(), (Names{"device.cvtclip", "fifo.cvtclip", "folder.cvtclip", "link.cvtclip", "real.cvtclip",
                                  "socket.cvtclip"}));

    const std::string link = dir / "link.cvtclip";
    EXPECT_EQ(host.call("save_project", "{\"project\":" + doc + ",\"path\":" + quoted(link) + "}"), quoted(link));
    // The read goes through the link too, so the document is found under the name that was asked
    // for.
    EXPECT_EQ(cvt::projectfile::read_project_file(slurp(link)).value().source_path, "a");
}

// However the dialog or the caller names it, the project's own video, one
// of its images or its music is never written over: the answer says what the
// file is, and nothing in the folder changes.
TEST(ProjectCommands, SaveRefusesTheProjectsOwnFiles) {
    TempDir dir;
    const std::string video = dir / "partida.mp4";
    const std::string image = dir / "logo.png";
    const std::string music = dir / "musica.mp3";
    put(video, "17 MB of video");
    put(image, "png");
    put(music, "mp3");
    fs::create_symlink(video, dir.path() / "enlace.mp4");
    // A hard link is the same file under a second name, with no link to resolve, so comparing
    // paths would not find it; the files themselves have to be compared.
    fs::create_hard_link(video, dir.path() / "copia.mp4");
    // The path x/../partida.mp4 below resolves only if x exists.
    fs::create_directory(dir.path() / "x");
    std::string doc = doc_with(video, image);
    // The music goes in just before the document's closing brace.
    doc.insert(doc.size() - 1, ",\"music\":{\"path\":" + quoted(music) + ",\"gain_db\":-6}");
    const auto refusal = [](const std::string& target, const char* what) {
        return "!No se puede guardar en «" + target + "»: es " + what + " y se perdería. Elige otro nombre.";
    };
    const Names before = dir.names();

    // The dialog route comes first: a null path makes the save ask, and the scripted choice is the
    // video itself.
    Host host({quoted(video)});
    EXPECT_EQ(host.call("save_project", "{\"project\":" + doc + ",\"path\":null}"),
              refusal(video, "el vídeo que estás editando"));
    const struct {
        std::string target;
        const char* what;
    } cases[] = {
        {dir / "enlace.mp4", "el vídeo que estás editando"},
        {dir / "copia.mp4", "el vídeo que estás editando"},
        {dir / "x/../partida.mp4", "el vídeo que estás editando"},
        {image, "una imagen del proyecto"},
        {music, "la música del proyecto"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host.call("save_project", "{\"project\":" + doc + ",\"path\":" + quoted(c.target) + "}"),
                  refusal(c.target, c.what));
    // The contents are compared as well, since an overwritten file would keep its name in the
    // folder.
    EXPECT_EQ(slurp(video), "17 MB of video");
    EXPECT_EQ(slurp(image), "png");
    EXPECT_EQ(slurp(music), "mp3");
    EXPECT_EQ(dir.names(), before);
}

TEST(ProjectCommands, OpenRefusals) {
    TempDir dir;
    // Writes the text to a file in the test's folder, then opens that file by its path.
    auto open = [&](Host& h, const std::string& name, const std::string& text) {
        put(dir / name, text);
        return h.call("open_project", "{\"path\":" + quoted(dir / name) + "}");
    };
    Host host;
    std::string v2 = doc_with("a", "b");
    // 11 is the length of the text being replaced, so only the version number changes.
    v2.replace(v2.find("\"version\":1"), 11, "\"version\":2");
    EXPECT_EQ(open(host, "v2.cvtclip", v2),
              "!El proyecto es de una versión más nueva (v2) que esta aplicación (v1). Actualiza el editor para "
              "abrirlo.");
    std::string v2_broken = v2;
    // 14 is the length of the removed text with its comma. Version 2 and a missing field now come
    // together, and the missing field is what gets told. Column 81 is the closing brace, where it
    // is certain that the field will not come.
    v2_broken.replace(v2_broken.find(",\"segments\":[]"), 14, "");
    EXPECT_EQ(open(host, "v2b.cvtclip", v2_broken),
              "!El archivo no es un proyecto válido: missing field `segments` at line 1 column 81");
    EXPECT_EQ(open(host, "trail.cvtclip", doc_with("a", "b") + "\n x"),
              "!El archivo no es un proyecto válido: trailing characters at line 2 column 2");
    // In UTF-8, 0xED must be followed by two continuation bytes, and d is not one. The literal is
    // split because a hex escape would otherwise take the d and the e as further digits.
    EXPECT_EQ(open(host, "latin1.cvtclip",
                   "{\"source_path\":\"v\xED"
                   "deo\"}"),
              "!No se pudo leer el proyecto: stream did not contain valid UTF-8");
    EXPECT_EQ(host.call("open_project", R"({"path":""})"),
              "!No se pudo leer el proyecto: No such file or directory (os error 2)");
    // A folder gets this message and not the "Is a directory" that read_document_text gives for
    // the same path.
    EXPECT_EQ(host.call("open_project", "{\"path\":" + quoted(dir.path().string()) + "}"),
              "!No es un archivo normal: " + dir.path().string());
    EXPECT_EQ(host.call("open_project", R"({"path":7})"),
              "!invalid args `path` for command `open_project`: invalid type: integer `7`, expected a string");
}

TEST(ProjectCommands, OpenListsMissingMediaInDocumentOrder) {
    TempDir dir;
    put(dir / "video.mp4", "");
    const std::string gone = dir / "gone.png";
    struct Case {
        std::string src, img, missing;
    };
    // kDoc names the image twice, so a missing one is listed twice, after the source. An empty
    // source and a folder count as missing too, and nothing missing gives an empty list.
    const Case cases[] = {
        {dir / "video.mp4", dir / "video.mp4", "[]"},
        {dir / "video.mp4", gone, "[" + quoted(gone) + "," + quoted(gone) + "]"},
        {"", gone, "[\"\"," + quoted(gone) + "," + quoted(gone) + "]"},
        {dir.path().string(), dir / "video.mp4", "[" + quoted(dir.path().string()) + "]"},
    };
    Host host;
    for (const auto& c : cases) {
        // quoted() escapes the path, and substr then drops its outer quotes because kDoc has its
        // own.
        put(dir / "p.cvtclip", doc_with(quoted(c.src).substr(1, quoted(c.src).size() - 2),
                                        quoted(c.img).substr(1, quoted(c.img).size() - 2)));
        std::string answer = host.call("open_project", "{\"path\":" + quoted(dir / "p.cvtclip") + "}");
        // 11 is the length of the key with its comma and colon. The rest of the answer is compared
        // to its end, closing brace included, so the list has to be the last key.
        EXPECT_EQ(answer.substr(answer.rfind(",\"missing\":") + 11), c.missing + "}") << c.src << " " << c.img;
    }
}
