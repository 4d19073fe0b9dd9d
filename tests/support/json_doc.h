#pragma once
// A JSON text as a parsed value in tests; a text that does not parse fails
// the running test and reads as null.

#include <string_view>

#include <gtest/gtest.h>

#include "json/value.h"

namespace cvt::test {

inline json::Value doc(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
}

}  // namespace cvt::test
