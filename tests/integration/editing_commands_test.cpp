// The editing commands through the invoke host, as a process: answers on
// standard output, rejections as the last line of standard error.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testbed/run_process.h"

namespace {

using cvt::test::last_line;
using Outcome = cvt::test::ProcessResult;

// Sends each command to a process of its own and checks the exit code, the answer and the last
// error line. Two tests splice the same small project into their requests as raw JSON text and
// apply splits to it, once with a list that must fail as a whole and once with one that succeeds.
// The last walks a table of refused calls.
Outcome invoke(const std::string& command, const std::string& args) {
    return cvt::test::run_process({CVT_EXE, "invoke", command, args});
}

// One item from 0 to 2000 ms that reads its source from 0, so a split at 1000 makes two halves of
// 1000 ms.
const char* kProject =
    R"({"tracks":[{"items":[{"id":"a","kind":{"type":"video","source_id":"principal","source_in_ms":0},"start_ms":0,"duration_ms":2000,"dest":{"x":0,"y":0,"width":1080,"height":1920}}],"visible":true}]})";

TEST(EditingCommands, AllOrNothingSentence) {
    // The first split is valid and leaves a boundary at 1000. The second asks for the same time,
    // where a piece would have no length, so the message names operation 2, counted from 1.
    Outcome r = invoke("project_apply",
                       std::string(R"({"project":)") + kProject +
                           R"(,"ops":[{"op":"split","track":0,"at_ms":1000},{"op":"split","track":0,"at_ms":1000}]})");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(
        last_line(r.err),
        "La operación 2 («split») no se pudo aplicar: El corte dejaría un trozo demasiado corto. No se cambió nada.");
}

TEST(EditingCommands, AcceptedListAnswersTheProject) {
    Outcome r = invoke("project_apply",
                       std::string(R"({"project":)") + kProject + R"(,"ops":[{"op":"split","track":0,"at_ms":1000}]})");
    EXPECT_EQ(r.code, 0) << r.err;
    // The right half starts at 1000, reads the source from 0 + 1000 and lasts 2000 - 1000. The
    // match is on text, so it also depends on the order of the keys.
    EXPECT_NE(
        r.out.find(
            R"({"id":"a_b","kind":{"type":"video","source_id":"principal","source_in_ms":1000},"start_ms":1000,"duration_ms":1000,)"),
        std::string::npos)
        << r.out;
}

TEST(EditingCommands, ArgumentFaults) {
    // The first three rows fail while arguments are read; the last two have readable arguments
    // that the command refuses. 1e3 is a whole number, yet its exponent makes it a floating point
    // value.
    struct {
        const char* command;
        const char* args;
        const char* text;
    } cases[] = {
        {"project_apply", R"({"project":{"tracks":[]},"ops":[{"op":"cortar"}]})",
         "invalid args `ops` for command `project_apply`: unknown variant `cortar`, expected one of `split`, "
         "`split_all`, "
         "`remove_item`, `remove_and_close`, `move_item`, `add_track`, `remove_track`, `move_track`, `set_speed`, "
         "`trim_item`, `set_dest`, `set_source_rect`, `set_track_visible`, `insert`, `refit`"},
        {"check_platform_overlaps", R"({"project":5})",
         "invalid args `project` for command `check_platform_overlaps`: invalid type: integer `5`, expected struct "
         "ProjectDto"},
        {"apply_cut", R"({"segments":[],"cutStartMs":1e3,"cutEndMs":1})",
         "invalid args `cutStartMs` for command `apply_cut`: invalid type: floating point `1000.0`, expected u64"},
        {"list_thumbnail_targets", R"({"orientation":"Horizontal"})", "Orientación desconocida: Horizontal"},
        {"apply_template", R"({"id":"camara-sola","sourceWidth":0,"sourceHeight":720,"durationMs":1000,"webcams":[]})",
         "El clip no tiene tamaño: carga uno antes de aplicar una plantilla."},
    };
    for (const auto& c : cases) {
        Outcome r = invoke(c.command, c.args);
        EXPECT_EQ(r.code, 1) << c.command;
        EXPECT_EQ(last_line(r.err), c.text) << c.command;
    }
}

}  // namespace
