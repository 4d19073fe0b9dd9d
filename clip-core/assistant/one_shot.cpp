/*
 * Chooses the command-line arguments for asking a connector one question, and turns what the run
 * printed into an answer or a failure sentence. The AnswerMode picked by connector_one_shot_args
 * decides the reader: read_output_answer takes plain text and a single JSON object,
 * parse_codex_events takes event lines. Nothing is kept between calls; the texts pass through as
 * arguments and results.
 */
#include "assistant/one_shot.h"

#include "assistant/connectors.h"
#include "json/value.h"
#include "text/unicode_space.h"

namespace cvt::assistant {

namespace {

constexpr std::string_view kDot = " · ";

// Splitting at n line breaks gives n + 1 pieces, so "" gives one empty line and "a\n" gives "a"
// and "". The pieces are views into s and must not outlive its buffer.
std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        auto nl = s.find('\n', start);
        out.push_back(s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

// The last three non-blank lines, trimmed, joined; empty when there are none.
std::string tail_of(std::string_view stream) {
    std::vector<std::string_view> kept;
    for (auto line : split_lines(stream)) {
        auto t = text::trim_unicode_space(line);
        if (!t.empty()) kept.push_back(t);
    }
    std::string out;
    auto first = kept.size() > 3 ? kept.size() - 3 : 0;
    for (auto i = first; i < kept.size(); ++i) {
        if (i > first) out += kDot;
        out += kept[i];
    }
    return out;
}

// Null stands for a value that is not an object, a missing key and a member of another type alike,
// so callers test one pointer. It points into v, which must stay alive while it is used.
const json::Value* string_member(const json::Value& v, std::string_view key) {
    if (!v.is_object()) return nullptr;
    const json::Value* m = v.find(key);
    return m && m->is_string() ? m : nullptr;
}

}  // namespace

std::optional<OneShotSpec> connector_one_shot_args(std::string_view connector_id, const std::string& system_file) {
    if (connector_id == "kimi") return OneShotSpec{{"-p"}, true, false, AnswerMode::PlainText};
    if (connector_id == "codex") {
        return OneShotSpec{{"exec", "--json", "--color", "never", "--sandbox", "read-only", "--ignore-user-config"},
                           false,
                           false,
                           AnswerMode::CodexEvents};
    }
    // The one tool here that takes its instructions by file: system_via_file has to stay true as
    // long as system_file is among the arguments.
    if (connector_id == "claude") {
        return OneShotSpec{
            {"--print", "--output-format", "json", "--system-prompt-file", system_file, "--safe-mode",
             "--disallowedTools", "Bash,Edit,Write,Read,NotebookEdit,WebFetch,WebSearch,Glob,Grep,Task,TodoWrite"},
            false,
            true,
            AnswerMode::JsonResult};
    }
    if (connector_id == "gemini") return OneShotSpec{{}, false, false, AnswerMode::PlainText};
    return std::nullopt;
}

std::vector<std::string> codex_resume_args(const std::string& thread_id) {
    return {"exec", "resume", "--json", "--ignore-user-config", thread_id};
}

std::string join_instructions(std::string_view system_prompt, std::string_view user_text) {
    std::string out(system_prompt);
    out += "\n\n---\n\n";
    out += user_text;
    return out;
}

std::string connector_failure_text(std::string_view connector_name, std::string_view out, std::string_view err) {
    std::string joined;
    // The error output goes first, so its lines open the sentence. Each stream gives at most three
    // lines, six in all.
    for (auto stream : {err, out}) {
        auto t = tail_of(stream);
        if (t.empty()) continue;
        if (!joined.empty()) joined += kDot;
        joined += t;
    }
    if (joined.empty()) return std::string(connector_name) + " falló sin decir por qué";
    return std::string(connector_name) + ": " + joined;
}

CodexEvents parse_codex_events(std::string_view out) {
    CodexEvents ev;
    for (auto line : split_lines(out)) {
        if (line.empty()) continue;
        auto v = json::parse(line);
        // Lines that are not JSON are passed over, so stray log text between events does not spoil
        // the answer.
        if (!v) continue;
        const json::Value* type = string_member(*v, "type");
        if (!type) continue;
        if (type->as_string() == "thread.started") {
            const json::Value* id = string_member(*v, "thread_id");
            // The latest event wins: a later start without a string id clears an id read before.
            ev.thread_id = id ? std::optional<std::string>(id->as_string()) : std::nullopt;
        } else if (type->as_string() == "item.completed") {
            const json::Value* item = v->find("item");
            if (!item) continue;
            const json::Value* item_type = string_member(*item, "type");
            const json::Value* text = string_member(*item, "text");
            // Each finished agent message replaces the one before, so only the text of the last
            // one is the answer.
            if (item_type && item_type->as_string() == "agent_message" && text) ev.answer = text->as_string();
        }
    }
    return ev;
}

tl::expected<std::string, std::string> read_output_answer(AnswerMode mode, std::string_view connector_name,
                                                          std::string_view out) {
    auto trimmed = text::trim_unicode_space(out);
    if (mode != AnswerMode::JsonResult) return std::string(trimmed);
    // Empty output is made a parse error by hand, so it ends in the same "unreadable" text as
    // broken JSON.
    auto v = trimmed.empty() ? tl::unexpected(json::ParseError{}) : json::parse(trimmed);
    if (!v) return tl::unexpected(connector_unreadable_text(connector_name));
    const json::Value* result = string_member(*v, "result");
    // Valid JSON without a string "result" counts as a success with an empty answer.
    return result ? result->as_string() : std::string();
}

}  // namespace cvt::assistant
