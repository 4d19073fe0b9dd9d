#pragma once
// One command through `corvanta-clip invoke` as its own process, optionally
// with a PATH of the test's choosing (so a tool can be missing or a stand-in).

#include <string>
#include <vector>

#include "testbed/run_process.h"

namespace cvt::test {

struct Invoked {
    int code = -1;
    std::string out;
    std::string last_err_line;
};

inline Invoked invoke_command(const std::string& command, const std::string& args_json,
                              const std::string& path_env = "") {
    std::vector<std::string> env;
    if (!path_env.empty()) env.push_back("PATH=" + path_env);
    const ProcessResult r = run_process({CVT_EXE, "invoke", command, args_json}, env);
    return {r.code, r.out, r.last_err_line()};
}

}  // namespace cvt::test
