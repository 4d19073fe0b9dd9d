#pragma once
// Sets (or, given no value, removes) an environment variable for the length
// of a scope, then puts back what was there.

#include <cstdlib>
#include <optional>
#include <string>

struct EnvGuard {
    std::string name;
    std::optional<std::string> saved;
    EnvGuard(std::string n, const std::optional<std::string>& value) : name(std::move(n)) {
        if (const char* o = std::getenv(name.c_str())) saved = o;
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    ~EnvGuard() {
        if (saved) ::setenv(name.c_str(), saved->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
};
