// The connector table, finding each tool's program in the folders of PATH
// and the per-user package folders, and the version probe, on folders and
// small scripts the tests make.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "assistant/connectors.h"
#include "assistant/discovery.h"
#include "json/value.h"
#include "testbed/env_guard.h"

namespace fs = std::filesystem;
using namespace cvt::assistant;
using cvt::app::assistant::FoundProgram;
using cvt::app::assistant::ask_program_version;
using cvt::app::assistant::find_program_in_folder;
using cvt::app::assistant::locate_connector_program;

namespace {

// Checks the connector table by itself first, then the search for a program in one folder, then
// the search across PATH and the package folders, and last the version probe that runs what was
// found. `Scratch` gives each test a root named after it and the process, removed at both ends.
// Its `folder` makes plain files without execute permission, which is enough for the searches, as
// they go by name and kind. The probe needs programs that can run, so those come from `script`.
struct Scratch {
    fs::path root;
    explicit Scratch(const std::string& name)
        : root(fs::temp_directory_path() / ("cvt-conn-" + name + "-" + std::to_string(::getpid()))) {
        fs::remove_all(root);
        fs::create_directories(root);
    }
    ~Scratch() { fs::remove_all(root); }
    // Creates the files (a name ending in "/" is a folder) and answers the folder.
    fs::path folder(const std::string& rel, std::initializer_list<std::string> files = {}) const {
        fs::path d = root / rel;
        fs::create_directories(d);
        for (const auto& f : files) {
            // `back()` needs a non-empty name.
            if (f.back() == '/') fs::create_directories(d / f);
            else std::ofstream(d / f) << "#!/bin/sh\n";
        }
        return d;
    }
};

void script(const fs::path& p, const std::string& body) {
    // The stream is a temporary and closes here, before the file is made executable and run.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
}

// Dereferences without a check, so it is only for ids that are in the table; any other gives a
// null pointer.
const Connector& row(std::string_view id) { return *find_connector(id); }

TEST(ConnectorTable, LookupIsByExactId) {
    ASSERT_EQ(connectors().size(), 5u);
    std::vector<std::string_view> ids;
    for (const auto& c : connectors()) ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::string_view>{"claude", "codex", "kimi", "gemini", "ollama"}));
    // Neither letter case nor a trailing space is forgiven.
    EXPECT_EQ(find_connector("Claude"), nullptr);
    EXPECT_EQ(find_connector("claude "), nullptr);
    EXPECT_EQ(find_connector(""), nullptr);
    // The order counts as well as the names, because the search tries them in this order.
    EXPECT_EQ(row("kimi").executables, (std::vector<std::string_view>{"kimi.exe", "kimi.cmd", "kimi"}));
    EXPECT_EQ(row("ollama").executables, (std::vector<std::string_view>{"ollama.exe", "ollama"}));
}

TEST(ConnectorTable, InfoRows) {
    // One row for each state: found and answering, found without a version, and not found.
    // `responde` follows from the version, so gemini is "instalado" but not "responde".
    auto text = connectors_json(
        {{&row("claude"), true, "1.2.3"}, {&row("gemini"), true, std::nullopt}, {&row("ollama"), false, std::nullopt}});
    // The whole text is compared, which also fixes the order of the keys and that a missing value
    // is written as null and not left out.
    EXPECT_EQ(text,
              R"([{"id":"claude","nombre":"Claude","sirve_para":"Usa tu propia suscripción de Claude. No se paga )"
              R"(aparte, pero gasta de tus límites.","no_vale_para":null,"auth":"suscripcion","sesion":true,)"
              R"("memoria":true,"instalado":true,"responde":true,"version":"1.2.3","instalable":true},)"
              R"({"id":"gemini","nombre":"Gemini","sirve_para":"1.000 peticiones al día gratis con una cuenta de )"
              R"(Google.","no_vale_para":"Hay que instalarlo a mano: necesita Node.","auth":"suscripcion",)"
              R"("sesion":false,"memoria":false,"instalado":true,"responde":false,"version":null,"instalable":false},)"
              R"({"id":"ollama","nombre":"Modelo local","sirve_para":"Nada sale de tu equipo.","no_vale_para":)"
              R"("Vale para corregir texto; para lo demás se queda corto.","auth":"local","sesion":false,)"
              R"("memoria":false,"instalado":false,"responde":false,"version":null,"instalable":true}])");
    // codex has `memoria` without `sesion`, a pair that none of the three rows above shows.
    auto codex = cvt::json::parse(connectors_json({{&row("codex"), false, std::nullopt}}));
    ASSERT_TRUE(codex);
    EXPECT_FALSE(codex->items()[0].find("sesion")->as_bool());
    EXPECT_TRUE(codex->items()[0].find("memoria")->as_bool());
}

TEST(NextNonblankLine, SkipsBlankLinesAndTrims) {
    std::string_view text = "\n  \n  uno \r\n\ndos\n \n";
    // The function moves `at` past what it has read, so repeated calls walk through the text. Once
    // only blank lines remain, each further call gives nullopt again.
    std::size_t at = 0;
    EXPECT_EQ(next_nonblank_line(text, at), "uno");
    EXPECT_EQ(next_nonblank_line(text, at), "dos");
    EXPECT_EQ(next_nonblank_line(text, at), std::nullopt);
    EXPECT_EQ(next_nonblank_line(text, at), std::nullopt);
}

TEST(FindProgramInFolder, NamesThenListingThenPlatformBuilds) {
    Scratch s("folder");
    const auto& claude = row("claude").executables;
    // `exact` separates a hit on one of the connector's names, in any letter case, from a platform
    // build. In the first case the direct tries miss Claude.EXE, as Linux file names are
    // case-sensitive, and claude.cmd wins; alone, Claude.EXE is found by the listing and still
    // counts as exact. The four near misses lack the system or the processor, use underscores, or
    // are an archive.
    struct {
        std::initializer_list<std::string> files;
        std::optional<std::string> found;
        bool exact;
    } cases[] = {
        // The names are tried as files, in order, before the folder is listed.
        {{"Claude.EXE", "claude.cmd"}, "claude.cmd", true},
        {{"Claude.EXE"}, "Claude.EXE", true},
        {{"claude-windows-x86_64.exe"}, "claude-windows-x86_64.exe", false},
        {{"claude-linux-aarch64"}, "claude-linux-aarch64", false},
        {{"claude-windows-x86_64.exe", "claude"}, "claude", true},
        {{"claude-windows.exe", "claude_windows_x86_64.exe", "claude-x86_64.exe", "claude-linux-x86_64.tar.gz"},
         std::nullopt,
         false},
        // A folder named like the program cannot be run.
        {{"claude/", "CLAUDE.CMD/"}, std::nullopt, false},
        {{}, std::nullopt, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new folder for each case, so that files of an earlier one cannot be found.
        auto dir = s.folder("case" + std::to_string(n++), c.files);
        auto hit = find_program_in_folder(dir, claude);
        // Handled apart because `*c.found` below may not be read when nothing is expected.
        if (!c.found) {
            EXPECT_EQ(hit, std::nullopt) << dir;
            continue;
        }
        EXPECT_EQ(hit, (FoundProgram{dir / *c.found, c.exact})) << dir;
    }
    // Here the processor comes before the system, the reverse of the claude builds above, and the
    // name is accepted too.
    auto codex = s.folder("codex", {"codex-x86_64-pc-windows-msvc.exe"});
    EXPECT_EQ(find_program_in_folder(codex, row("codex").executables),
              (FoundProgram{codex / "codex-x86_64-pc-windows-msvc.exe", false}));
    // A folder that does not exist is a plain miss, not an exception.
    EXPECT_EQ(find_program_in_folder(s.root / "missing", claude), std::nullopt);
}

TEST(LocateConnectorProgram, ExactHitsBeatPlatformBuildsAcrossFolders) {
    Scratch s("locate");
    auto early = s.folder("early", {"claude-windows-x86_64.exe"});
    auto late = s.folder("late", {"claude.cmd"});
    // Points the package folders into the scratch root too, so programs installed on the machine
    // cannot change the results.
    EnvGuard data("XDG_DATA_HOME", (s.root / "data").string());
    {
        // `early` comes first but holds only a platform build, so the exact name in `late` wins.
        // The relative entry and the empty one between them do not stop the search.
        EnvGuard path("PATH", "relative:" + early.string() + "::" + late.string());
        EXPECT_EQ(locate_connector_program(row("claude")), late / "claude.cmd");
    }
    {
        // With no exact name anywhere, the platform build is taken after all.
        EnvGuard path("PATH", early.string());
        EXPECT_EQ(locate_connector_program(row("claude")), early / "claude-windows-x86_64.exe");
        EXPECT_EQ(locate_connector_program(row("kimi")), std::nullopt);
        // A package folder's own program beats a platform build on PATH.
        auto packages = s.root / "data" / "WinGet" / "Packages";
        auto pkg =
            s.folder("data/WinGet/Packages/Anthropic.ClaudeCode_Microsoft.Winget.Source_8wekyb3d8bbwe", {"claude.exe"});
        // Also holds a file with an exact name, but the folder's prefix is in lower case, so it
        // must not be picked.
        s.folder("data/WinGet/Packages/anthropic.claudecode_x", {"claude"});
        EXPECT_EQ(locate_connector_program(row("claude")), pkg / "claude.exe");
    }
    {
        // The prefix is case-sensitive, and gemini has no package folder.
        EnvGuard path("PATH", "");
        s.folder("data/WinGet/Packages/Google.Gemini_x", {"gemini"});
        // The folder's prefix fits kimi, but the program lies one level further down.
        s.folder("data/WinGet/Packages/MoonshotAI.KimiCLI_x/sub", {"kimi"});
        EXPECT_EQ(locate_connector_program(row("gemini")), std::nullopt);
        EXPECT_EQ(locate_connector_program(row("kimi")), std::nullopt);  // never searched deeper
        EXPECT_EQ(locate_connector_program(row("codex")), std::nullopt);
    }
}

TEST(AskProgramVersion, FirstLineOfStandardOutputOnSuccess) {
    Scratch s("version");
    // The line is trimmed, later lines are ignored and a missing newline does no harm. Text is
    // dropped when the exit status is not 0, and text on standard error does not count. The last
    // body prints "ok" only when it is called with --version as its single argument.
    struct {
        const char* body;
        std::optional<std::string> version;
    } cases[] = {
        {"echo '  2.1.0 (Claude Code)  '; echo more", "2.1.0 (Claude Code)"},
        {"printf '\\nv2\\n'", ""},
        {"printf 'sin salto'", "sin salto"},
        {"echo 1.0; exit 1", std::nullopt},
        {"echo 1.0 >&2", std::nullopt},
        {"exit 0", std::nullopt},
        {"[ \"$1\" = --version ] && [ $# -eq 1 ] && echo ok", "ok"},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto p = s.root / ("tool" + std::to_string(n++));
        script(p, c.body);
        EXPECT_EQ(ask_program_version(p), c.version) << c.body;
    }
    // A program that cannot be started gives no version, just like one that fails.
    EXPECT_EQ(ask_program_version(s.root / "missing"), std::nullopt);
    auto plain = s.root / "not-executable";
    // Written without `script`, so it has a body that would answer but no permission to run.
    std::ofstream(plain) << "#!/bin/sh\necho 1\n";
    EXPECT_EQ(ask_program_version(plain), std::nullopt);
}

}  // namespace
