/*
 * Checks that the JSON parser accepts an empty object.
 */
#include <gtest/gtest.h>
#include "json/read.h"
TEST(JsonSmoke, Parses) { EXPECT_TRUE(cvt::json::parse("{}").has_value()); }
