// Inputs the document fuzzer keeps as regression cases: each must be either
// refused or read, written, read again and written to the very same text.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "projectfile/project_file.h"
#include "testbed/read_file.h"

namespace {

using cvt::test::slurp;

}  // namespace

// The text from the first write is the reference, not the input itself, since an input may be
// spaced or ordered differently from what the writer produces.
TEST(ProjectFileFuzzRegressions, EveryKeptInputRoundTripsOrIsRefused) {
    const std::filesystem::path dir = std::filesystem::path(CVT_TESTS_DIR) / "fuzz/regressions/project_file_fuzz";
    std::vector<std::filesystem::path> inputs;
    for (const auto& e : std::filesystem::directory_iterator(dir)) inputs.push_back(e.path());
    // The directory iterator gives no fixed order, so sorting makes failures appear in the same
    // order on each machine.
    std::sort(inputs.begin(), inputs.end());
    // Without this, an empty directory would let the loop run zero times and the test pass having
    // checked nothing.
    ASSERT_FALSE(inputs.empty());
    for (const auto& p : inputs) {
        auto file = cvt::projectfile::read_project_file(slurp(p));
        if (!file) continue;
        const std::string written = cvt::projectfile::write_project_file(*file);
        auto again = cvt::projectfile::read_project_file(written);
        // An assertion, because the next line dereferences the result.
        ASSERT_TRUE(again) << p << ": " << again.error();
        EXPECT_EQ(cvt::projectfile::write_project_file(*again), written) << p;
    }
}

TEST(ProjectFileFuzzRegressions, FloatsBeyondThe32BitRangeAreRefusedNotWrittenAsNull) {
    const std::filesystem::path dir = std::filesystem::path(CVT_TESTS_DIR) / "fuzz/regressions/project_file_fuzz";
    auto speed = cvt::projectfile::read_project_file(slurp(dir / "speed_beyond_f32.cvtclip"));
    ASSERT_FALSE(speed);
    EXPECT_EQ(speed.error(),
              "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32 at line 1 "
              "column 195");
    auto gain = cvt::projectfile::read_project_file(slurp(dir / "gain_beyond_f32.cvtclip"));
    ASSERT_FALSE(gain);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves the column number open.
    EXPECT_EQ(gain.error().rfind("invalid value: floating point `-350000000000000000000000000000000000000.0`, "
                                 "expected f32 at line 1 column ",
                                 0),
              0u)
        << gain.error();
    // 3.4028235e38 is the largest finite 32-bit float, so the limit itself must still be read and
    // written as a number.
    auto edge = cvt::projectfile::read_project_file(slurp(dir / "speed_at_f32_edge.cvtclip"));
    ASSERT_TRUE(edge) << edge.error();
    EXPECT_NE(cvt::projectfile::write_project_file(*edge).find("\"speed\": 3.4028235e38"), std::string::npos);
}
