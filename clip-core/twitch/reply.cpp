/*
 * Holds the lookups that the reply readers share, and the sentence for a failed request. Wrong
 * types turn into null, empty text or no value, so callers can chain lookups without checking each
 * level.
 */
#include "twitch/reply.h"

#include <fmt/format.h>

#include "text/unicode_space.h"
#include "text/utf8.h"

namespace cvt::twitch {

// The pointer leads into v and lasts no longer than v does.
const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

std::string json_string_field(const json::Value& v, std::string_view key) {
    const json::Value* m = member(v, key);
    return m && m->is_string() ? m->as_string() : std::string();
}

const json::Value* first_data_element(const json::Value& reply) {
    const json::Value* data = member(reply, "data");
    if (!data || !data->is_array() || data->items().empty()) return nullptr;
    return &data->items().front();
}

std::optional<std::uint64_t> json_count(const json::Value* v) {
    // The kind is compared exactly, so null, strings and other number kinds all give no value.
    if (v && v->kind() == json::Kind::UInt) return v->as_uint();
    return std::nullopt;
}

std::string twitch_error_text(std::uint16_t status, std::string_view body) {
    auto doc = json::parse(body);
    // detail views either doc or body, so doc must stay alive until the sentence is formatted.
    std::string_view detail;
    if (doc) {
        if (const json::Value* msg = member(*doc, "message"); msg && msg->is_string())
            detail = text::trim_unicode_space(msg->as_view());
    }
    // Covers a body that is not JSON as well as a message that is missing or blank.
    if (detail.empty()) detail = text::trim_unicode_space(body);
    // One short line of the service's text: a peer may send megabytes.
    return fmt::format("Twitch respondió {}: {}", status, text::one_line_excerpt(detail));
}

}  // namespace cvt::twitch
