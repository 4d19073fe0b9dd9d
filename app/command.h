#pragma once
// What a command body sees: its arguments, read by the channel's rules, and
// the application handle. A body answers JSON text or a rejection sentence.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "app.h"
#include "json/read.h"

namespace cvt::app {

// Success: the answer as compact JSON. Failure: the sentence the user reads.
using Answer = tl::expected<std::string, std::string>;

// Thrown by `Args` when an argument cannot be read; the dispatcher turns it
// into the rejection and nothing else of the command runs.
struct ArgError {
    std::string text;
};

class Args {
public:
    Args(std::string_view command, const json::Value& args, std::uint64_t order = 0)
        : command_(command), args_(args), order_(order) {}

    std::string_view command() const { return command_; }
    // Where the host handed this call over among all calls, from 1; 0 when
    // no host did (the batch and tests call bodies directly). A cancel ends
    // the work of calls handed over before it, also when that work has not
    // begun yet: the page shows its cancel button as soon as it asks.
    std::uint64_t order() const { return order_; }
    const json::Value& raw() const { return args_; }

    // A required argument.
    template <class T>
    T get(std::string_view key) const {
        const json::Value* v = find(key);
        if (!v) {
            throw ArgError{
                invalid(key, "command " + std::string(command_) + " missing required key " + std::string(key))};
        }
        return read<T>(key, *v);
    }

    // An "or null" argument: absent or null reads as nothing.
    template <class T>
    std::optional<T> opt(std::string_view key) const {
        const json::Value* v = find(key);
        if (!v || v->is_null()) return std::nullopt;
        return read<T>(key, *v);
    }

private:
    const json::Value* find(std::string_view key) const { return args_.is_object() ? args_.find(key) : nullptr; }
    std::string invalid(std::string_view key, const std::string& message) const {
        return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + message;
    }
    template <class T>
    T read(std::string_view key, const json::Value& v) const {
        auto r = json::read_value<T>(v);
        if (!r) throw ArgError{invalid(key, r.error())};
        return std::move(*r);
    }

    std::string_view command_;
    const json::Value& args_;
    std::uint64_t order_;
};

template <class T>
Answer ok(const T& value) {
    return json::to_json(value);
}
inline Answer ok_null() { return std::string("null"); }
inline Answer reject(std::string text) { return tl::unexpected(std::move(text)); }

using Body = Answer (*)(App& app, const Args& args);

}  // namespace cvt::app
