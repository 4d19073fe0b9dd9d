/*
 * Installs a connector's tool through winget and tests step by step whether a tool can be reached
 * and answers. Both jobs lean on discovery to locate the program and ask its version. Installing
 * judges the outcome by whether the program then runs, and turns to winget's own status only when
 * no program is found. The test follows the path of a real question, from instruction file and
 * plan to start, message and answer, and records each stage for the panel to show.
 */
#include "assistant/install.h"

#include <chrono>

#include "assistant/discovery.h"
#include "assistant/files.h"
#include "assistant/one_shot.h"
#include "platform/job.h"
#include "text/unicode_space.h"

namespace cvt::app::assistant {

namespace fs = std::filesystem;
using namespace cvt::assistant;

namespace {

// Gathers the test's steps, stamping each with the time since the test began, not since the step
// before: a step that ends after 3 s and one that takes 1 s more show 3000 and 4000 ms. take()
// moves the list out, so it is called last.
class Steps {
public:
    void push(std::string step, bool ok, std::string detail) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
        list_.push_back({std::move(step), ok, std::move(detail), static_cast<std::uint64_t>(ms.count())});
    }
    std::vector<SelftestStep> take() { return std::move(list_); }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::vector<SelftestStep> list_;
};

// The steps of a connection test, in the order they run.
constexpr const char* kFindStep = "Encontrar el programa";
constexpr const char* kVersionStep = "Preguntarle la versión";
constexpr const char* kInstructionsStep = "Preparar las instrucciones";
constexpr const char* kAnswerFileStep = "Preparar el archivo de respuesta";
constexpr const char* kHowToAskStep = "Saber cómo preguntarle";
constexpr const char* kStartStep = "Arrancar el programa";
constexpr const char* kSendStep = "Enviarle la pregunta";
constexpr const char* kReceiveStep = "Recibir la respuesta";
constexpr const char* kWingetFailed = "No se pudo ejecutar winget: ";
// Around the program's name, after the connector's.
constexpr const char* kByHandText = " se instala a mano en este sistema: instálalo para que «";
constexpr const char* kByHandTextEnd = "» esté en el PATH y vuelve a abrir el asistente para verlo listo.";

constexpr std::size_t kSelftestOutputCap = 64 * 1024;
// Only winget's last lines are shown.
constexpr std::size_t kWingetOutputCap = 16 * 1024 * 1024;

std::string trimmed_text(const std::string& bytes) {
    return std::string(cvt::text::trim_unicode_space(text::utf8_lossy(bytes)));
}

}  // namespace

// The name the user types in a terminal: the first executable without its
// ending ("claude.cmd" is "claude").
std::string bare_program_name(const Connector& connector) {
    // The list of executables must not be empty, as front() has no fallback. Only the part after
    // the last dot is cut.
    std::string_view name = connector.executables.front();
    if (auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
    return std::string(name);
}

tl::expected<std::string, std::string> install_connector(std::string_view winget_id, const Connector& connector,
                                                         Bound winget_bound) {
    const std::string connector_name(connector.nombre);
    // Without winget nothing is run: the user is told which program name has to be on the PATH.
    if (!platform::find_on_path("winget")) {
        // Names nothing the panel does not show for a tool not found: opening
        // the panel again loads the list again.
        return tl::unexpected(connector_name + kByHandText + bare_program_name(connector) + kByHandTextEnd);
    }
    BoundedRunOptions opts;
    opts.bound = winget_bound;
    opts.cap = kWingetOutputCap;
    auto run = run_bounded("winget", winget_install_args(winget_id), opts);
    // A winget that could not be started or waited for ends here, before the search, so a program
    // already present is not reported as freshly ready.
    if (!run) return tl::unexpected(kWingetFailed + run.error());
    if (run->wait_error) return tl::unexpected(kWingetFailed + *run->wait_error);
    // Past its bound winget counts as failed, as a program ended by force.
    platform::ExitStatus status = run->status.value_or(platform::ExitStatus{-1, 0});
    // The search comes before winget's status is looked at: if the program is there and tells its
    // version, the install counts as ready even when winget reported a failure. A program that is
    // found but stays silent is an error even when winget succeeded.
    if (auto program = locate_connector_program(connector)) {
        if (auto version = ask_program_version(*program)) return connector_name + " listo: " + *version;
        return tl::unexpected(
            connector_name +
            " esta instalado pero no arranca. Prueba a reinstalarlo desde una terminal: winget install "
            "--id " +
            std::string(winget_id) + " --exact");
    }
    if (!status.success()) {
        return tl::unexpected(
            winget_failure_text(winget_id, text::utf8_lossy(run->out), text::utf8_lossy(run->err), status.code));
    }
    // Reached when winget succeeded but the program is in neither the PATH folders nor its package
    // folders, so only the package's id can be reported.
    return std::string(winget_id) + " instalado";
}

// Returns the steps done so far as soon as one fails that the later ones depend on; the failed
// step is then the last in the list. The version step is the exception, as a tool can fail that
// probe and still answer a question.
std::vector<SelftestStep> selftest_connector(const App& app, const Connector& connector, Bound program_bound) {
    Steps steps;
    auto program = locate_connector_program(connector);
    if (!program) {
        std::string searched;
        // Joins the names with commas, the first without one in front, to show exactly what was
        // looked for.
        for (auto name : connector.executables) searched += (searched.empty() ? "" : ", ") + std::string(name);
        steps.push(kFindStep, false, "No está en el PATH. Se buscó: " + searched);
        return steps.take();
    }
    steps.push(kFindStep, true, text::utf8_lossy(program->string()));

    if (auto version = ask_program_version(*program)) {
        steps.push(kVersionStep, true, *version);
    } else {
        steps.push(kVersionStep, false, "No contestó. Puede que no arranque en este equipo.");
    }

    auto system_file = write_assistant_system_file(app, kSelftestSystem);
    if (!system_file) {
        steps.push(kInstructionsStep, false, system_file.error());
        return steps.take();
    }
    steps.push(kInstructionsStep, true, text::utf8_lossy(system_file->string()));

    auto answer_file = assistant_profile_file(app, kSelftestAnswerFile);
    if (!answer_file) {
        steps.push(kAnswerFileStep, false, answer_file.error());
        return steps.take();
    }
    {
        std::error_code ec;
        // The error is ignored on purpose: usually there is no earlier answer file to remove.
        fs::remove(*answer_file, ec);
    }

    auto plan = connector_one_shot_args(connector.id, system_file->string());
    if (!plan) {
        steps.push(kHowToAskStep, false, "Sin modo de una pasada");
        return steps.take();
    }
    // When the tool does not read its instructions from the file, they are put before the question
    // with an empty line between.
    std::string question = plan->system_via_file
                               ? std::string(kSelftestQuestion)
                               : std::string(kSelftestSystem) + "\n\n" + std::string(kSelftestQuestion);

    std::vector<std::string> args = plan->args;
    if (plan->prompt_as_arg) args.push_back(question);
    // Only the first 240 characters are shown.
    auto job = platform::Job::start({.program = program->string(),
                                     .args = args,
                                     .bound = platform::TimeBound(program_bound),
                                     .out = platform::JobOutput::all(kSelftestOutputCap),
                                     .err = platform::JobOutput::all(kSelftestOutputCap),
                                     .input = !plan->prompt_as_arg});
    if (!job) {
        steps.push(kStartStep, false, job.error());
        return steps.take();
    }
    steps.push(kStartStep, true, "arrancó");

    // A question passed as an argument went out with the start, so the list then holds no sending
    // step.
    if (!plan->prompt_as_arg) {
        platform::UniqueFd in = job->take_stdin();
        auto w = in ? platform::write_all(in.get(), question) : tl::unexpected(std::string("sin entrada"));
        if (!w) {
            steps.push(kSendStep, false, w.error());
            return steps.take();  // the job ends its child as it goes
        }
        steps.push(kSendStep, true, "enviada");
    }  // closed here: the end of the question

    auto end = job->wait();
    // The bound is checked first because a program ended by it still yields a result, whose
    // partial output would otherwise be shown as an answer.
    if (end && end->bound_hit) {
        steps.push(kReceiveStep, false, "No contestó en 2 minutos.");
        return steps.take();
    }
    if (!end) {
        steps.push(kReceiveStep, false, end.error());
        return steps.take();
    }
    auto answer = trimmed_text(end->out);
    auto error = trimmed_text(end->err);
    // What was printed decides, not the exit status: text on standard output passes, text on
    // standard error alone fails and is shown as the reason. Trimming comes first, so output made
    // only of blanks counts as none.
    if (!answer.empty()) {
        steps.push(kReceiveStep, true, first_chars(answer, 240));
    } else if (!error.empty()) {
        steps.push(kReceiveStep, false, first_chars(error, 240));
    } else {
        steps.push(kReceiveStep, false, "No contestó nada, y tampoco dio un error.");
    }
    return steps.take();
}

}  // namespace cvt::app::assistant
