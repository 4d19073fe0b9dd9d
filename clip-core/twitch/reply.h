#pragma once
// Lenient reading of the streaming service's answers: a field counts only
// when its JSON type matches; a missing or odd field never fails a read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace cvt::twitch {

// The member's text when `v` is an object and the member is a JSON string;
// the empty text in every other case.
std::string json_string_field(const json::Value& v, std::string_view key);

// The member when `v` is an object holding it, else null.
const json::Value* member(const json::Value& v, std::string_view key);

// The first element of "data" when that member is a non-empty array.
const json::Value* first_data_element(const json::Value& reply);

// A count: a JSON integer of 0 or more (a number with a fraction or an
// exponent does not count).
std::optional<std::uint64_t> json_count(const json::Value* v);

// "Twitch respondió {status}: {detail}", the detail being the reply's
// trimmed "message" when it is a non-blank string, else the trimmed body.
std::string twitch_error_text(std::uint16_t status, std::string_view body);

}  // namespace cvt::twitch
