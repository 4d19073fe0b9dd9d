#pragma once
// What a test needs from the machine: a tool on the PATH, a font, the face
// detector, a built program. Under scripts/test.sh (CVT_REQUIRE_TOOLS=1, as in
// CI) a missing one fails the test with a message that names it; a developer
// running one test by hand without it sees the test skipped instead.

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace cvt::test {

inline bool tools_required() {
    const char* v = std::getenv("CVT_REQUIRE_TOOLS");
    return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

// The first executable of that name in a folder of the PATH, or an empty path.
inline std::filesystem::path program_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string p = path ? path : "";
    std::size_t start = 0;
    while (start <= p.size()) {
        const auto end = p.find(':', start);
        const std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return std::filesystem::path(dir) / name;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

inline bool have_program(const std::string& name) { return !program_path(name).empty(); }

// How a skip for what the machine does not allow begins (see
// CVT_MACHINE_ALLOWS): no installation mends it, so it stays a skip even
// under CVT_REQUIRE_TOOLS.
inline constexpr const char* kNotAllowedHere = "not allowed on this machine: ";

}  // namespace cvt::test

// Ends the test (or a SetUpTestSuite) when `present` is false: a failure under
// CVT_REQUIRE_TOOLS, a skip otherwise. `what` says what is missing.
//   CVT_REQUIRE(cvt::test::have_program("curl"), "curl (not on the PATH)");
#define CVT_REQUIRE(present, what)                                                 \
    if (present) {                                                                 \
    } else if (::cvt::test::tools_required()) GTEST_FAIL() << "missing: " << what; \
    else GTEST_SKIP() << "missing: " << what

// Ends the test as skipped, with the reason, when the machine does not allow
// what it needs (mounting a drive takes root, /dev/fuse and a loop device):
// a skip even under CVT_REQUIRE_TOOLS, where a missing program still fails.
//   CVT_MACHINE_ALLOWS(::geteuid() == 0, "mounting a drive takes root");
#define CVT_MACHINE_ALLOWS(allowed, why) \
    if (allowed) {                       \
    } else GTEST_SKIP() << ::cvt::test::kNotAllowedHere << why
