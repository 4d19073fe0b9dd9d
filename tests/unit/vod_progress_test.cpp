/*
 * Checks the JSON text of a download's progress: keys in order, unset numbers as 0, quotes
 * escaped.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "vod/progress.h"

namespace cvt::app::vod {
namespace {

TEST(VodProgress, PayloadKeysInOrderAndNonFinitePercent) {
    VodProgressPayload p;
    p.video_id = "directo \"1\"";
    p.percent = 42.5;
    p.downloaded_bytes = 1048576;
    p.stage = "Escuchando · 3 min";
    EXPECT_EQ(vod_progress_json(p),
              R"({"video_id":"directo \"1\"","percent":42.5,"downloaded_bytes":1048576,"total_bytes":0,)"
              R"("bytes_per_second":0,"eta_seconds":0,"stage":"Escuchando · 3 min"})");
    // JSON has no NaN, so the value is written as null to keep the text valid.
    p.percent = NAN;
    EXPECT_NE(vod_progress_json(p).find(R"("percent":null)"), std::string::npos);
}

}  // namespace
}  // namespace cvt::app::vod
