// The tests' main: GoogleTest's own plus one rule about skipped tests. ctest
// shows a test as skipped when its output has the line printed here (see
// tests/CMakeLists.txt); under CVT_REQUIRE_TOOLS (scripts/test.sh, CI) a
// skipped test, whether by GTEST_SKIP or by a failed SetUpTestSuite, fails
// the run instead, so a test that did not run never counts as passed; only
// what the machine does not allow (CVT_MACHINE_ALLOWS) stays a skip there.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "support/requirements.h"

namespace {

bool machine_refused(const ::testing::TestResult& result) {
    for (int i = 0; i < result.total_part_count(); ++i) {
        const auto& part = result.GetTestPartResult(i);
        if (part.skipped() && std::strstr(part.message(), cvt::test::kNotAllowedHere) != nullptr) return true;
    }
    return false;
}

class SkipsAreVisible : public ::testing::EmptyTestEventListener {
public:
    bool refused = false;

    void OnTestEnd(const ::testing::TestInfo& test) override {
        if (!test.result()->Skipped()) return;
        if (cvt::test::tools_required() && !machine_refused(*test.result())) {
            refused = true;
            std::printf("cvt-test: %s.%s did not run; under CVT_REQUIRE_TOOLS every test must run\n",
                        test.test_suite_name(), test.name());
        } else {
            std::printf("cvt-test: skipped %s.%s\n", test.test_suite_name(), test.name());
        }
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // The tests' exports check pictures, sound and times, not sizes: libx264's
    // fastest preset does them in a third of the CPU (a run may name another).
    ::setenv("CORVANTA_X264_PRESET", "ultrafast", 0);
    ::testing::InitGoogleTest(&argc, argv);
    auto* skips = new SkipsAreVisible;  // the listener list owns it
    ::testing::UnitTest::GetInstance()->listeners().Append(skips);
    const int code = RUN_ALL_TESTS();
    return code != 0 || skips->refused ? 1 : 0;
}
