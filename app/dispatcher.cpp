#include "dispatcher.h"

#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>

#include "media/user_files.h"
#include "runtime.h"
#include "text/lines.h"

namespace cvt::app {

namespace {

constexpr std::size_t kMaxName = 32;

struct ByLength {
    std::array<std::vector<const CommandSpec*>, kMaxName + 1> buckets;
    ByLength() {
        for (const auto& c : command_table()) buckets[c.name.size()].push_back(&c);
    }
};

Answer run_body(const CommandSpec& entry, App& app, const json::Value& args, std::uint64_t order) {
    // Whatever a command reads of the user's files, nothing it is given may
    // make it wait without end or act on another name than the one given.
    if (auto refusal = media::refuse_special_inputs(entry.name, args)) return reject(std::move(*refusal));
    Args a(entry.name, args, order);
    try {
        return entry.body(app, a);
    } catch (const ArgError& e) {
        return reject(e.text);
    }
}

}  // namespace

const CommandSpec* find_command(std::string_view name) {
    static const ByLength index;
    if (name.size() > kMaxName) return nullptr;
    for (const CommandSpec* c : index.buckets[name.size()]) {
        if (std::memcmp(c->name.data(), name.data(), name.size()) == 0) return c;
    }
    return nullptr;
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string unreadable_arguments_text(const json::ParseError& error) {
    return "Los argumentos no son JSON válido: " + error.text();
}

bool command_dispatcher(App& app, std::string_view name, json::Value args, Responder to_caller) {
    const CommandSpec* entry = find_command(name);
    if (!entry) return false;
    // Taken here, before the body waits for a thread: the window hands calls
    // over in the order the page made them.
    static std::atomic<std::uint64_t> handed_over{0};
    const std::uint64_t order = ++handed_over;
    // A rejection is read as one line (the last line of invoke's error
    // output), whatever input it echoes or a child wrote into it.
    Responder respond = [to_caller = std::move(to_caller)](Answer a) {
        if (!a) a = reject(text::one_line(a.error()));
        to_caller(std::move(a));
    };
    if (!entry->task) {
        Answer answer;
        try {
            answer = run_body(*entry, app, args, order);
        } catch (const std::exception& e) {
            answer = reject(e.what());
        }
        respond(std::move(answer));
        return true;
    }
    auto shared_args = std::make_shared<json::Value>(std::move(args));
    auto shared_respond = std::make_shared<Responder>(std::move(respond));
    try {
        Runtime::get().spawn_blocking([entry, &app, shared_args, shared_respond, order] {
            Answer answer;
            try {
                answer = run_body(*entry, app, *shared_args, order);
            } catch (const std::exception& e) {
                answer = reject(std::string(entry->interruption) + e.what());
            } catch (...) {
                answer = reject(std::string(entry->interruption) + "error desconocido");
            }
            (*shared_respond)(std::move(answer));
        });
    } catch (const std::exception& e) {
        // No thread could take the work (the system refused one): the call
        // still gets its one answer.
        (*shared_respond)(reject(std::string(entry->interruption) + e.what()));
    }
    return true;
}

}  // namespace cvt::app
