#pragma once
// The single handler of the command channel: finds a command by its exact
// name, reads its arguments and answers once, now (synchronous commands) or
// from the task pool (task commands).

#include <functional>
#include <string_view>
#include <vector>

#include "command.h"

namespace cvt::app {

struct CommandSpec {
    std::string_view name;
    bool task = false;              // runs on the task pool
    std::string_view interruption;  // task commands: prefix of the answer when the work dies
    Body body = nullptr;
    // Synchronous, but never queued behind another command: it waits on the
    // network or a child, or it is a cancel, which must answer whatever else
    // runs. The hosts run it on a thread of its own.
    bool own_worker = false;
};

// Synchronous commands that the hosts run one at a time, in order: on the
// window's command thread, under the one lock of `serve`. Dialogs and the
// writes of the user's documents stay among them.
inline bool runs_in_order(const CommandSpec& c) { return !c.task && !c.own_worker; }

// All commands of the channel.
const std::vector<CommandSpec>& command_table();
// The command with exactly this name (length first, then bytes), or null.
const CommandSpec* find_command(std::string_view name);

using Responder = std::function<void(Answer)>;

// False when no command has this name (the host then answers
// "Command {name} not found"); otherwise `respond` is called exactly once.
bool command_dispatcher(App& app, std::string_view name, json::Value args, Responder respond);

std::string not_found_text(std::string_view name);
// A caller's arguments that are not JSON at all.
std::string unreadable_arguments_text(const json::ParseError& error);

}  // namespace cvt::app
