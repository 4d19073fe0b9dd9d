#pragma once
// One command through `corvanta-clip invoke` as its own process, optionally
// with a PATH of the test's choosing (so a tool can be missing or a stand-in).

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace cvt::test {

struct Invoked {
    int code = -1;
    std::string out;
    std::string last_err_line;
};

inline Invoked invoke_command(const std::string& command, const std::string& args_json,
                              const std::string& path_env = "") {
    std::vector<std::string> argv{"invoke", command, args_json};
    std::string program = CVT_EXE;
    if (!path_env.empty()) {
        // env(1) gives the child its own PATH; the editor then runs with it.
        argv.insert(argv.begin(), {"PATH=" + path_env, program});
        program = "/usr/bin/env";
    }
    auto r = platform::run_captured(program, argv);
    EXPECT_TRUE(r) << r.error();
    Invoked i;
    if (!r) return i;
    i.code = r->status.code;
    i.out = r->out;
    std::string err = r->err;
    while (!err.empty() && err.back() == '\n') err.pop_back();
    i.last_err_line = err.substr(err.rfind('\n') == std::string::npos ? 0 : err.rfind('\n') + 1);
    return i;
}

}  // namespace cvt::test
