/*
 * Turns JSON about past broadcasts into StreamInfo values in two ways. Helix answers go row by row
 * through a lenient mapping that tolerates missing fields, converts the duration text to
 * milliseconds and fills in the thumbnail's size. The page's own copy goes through the strict
 * record reader instead, where a bad field is an error and not an empty value.
 */
#include "twitch/streams.h"

#include <algorithm>

#include <limits>

#include "text/unicode_space.h"
#include "twitch/reply.h"

namespace cvt::twitch {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The search resumes behind the inserted text, so a `to` containing `from` is not replaced again.
// `from` must not be empty: an empty match is found at every position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

std::uint64_t parse_helix_duration(std::string_view text) {
    text = text::trim_ascii_space(text);
    std::uint64_t total = 0;
    bool any = false;
    std::size_t i = 0;
    while (i < text.size()) {
        std::uint64_t number = 0;
        std::size_t digits = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
            const auto d = static_cast<std::uint64_t>(text[i] - '0');
            // Tested before multiplying, since an unsigned product would wrap unnoticed.
            if (number > (kMax - d) / 10) return 0;
            number = number * 10 + d;
        }
        // Refuses a unit without a number ("h", "1hm") and a number without a unit ("15").
        if (digits == 0 || i == text.size()) return 0;
        std::uint64_t unit = 0;
        switch (text[i]) {
            case 'h':
            case 'H': unit = 3600; break;
            case 'm':
            case 'M': unit = 60; break;
            case 's':
            case 'S': unit = 1; break;
            default: return 0;
        }
        ++i;
        // The zero test guards the division; "0h" is valid and adds nothing.
        if (number != 0 && unit > kMax / number) return 0;
        const std::uint64_t seconds = number * unit;
        if (seconds > kMax - total) return 0;
        total += seconds;
        any = true;
    }
    // `any` is still false for blank text. The bound keeps the last product within 64 bits:
    // "1h2m3s" is 3600 + 120 + 3 = 3723 seconds, so 3723000.
    if (!any || total > kMax / 1000) return 0;
    return total * 1000;
}

StreamInfo stream_info_from_helix(const json::Value& video) {
    StreamInfo s;
    s.id = json_string_field(video, "id");
    s.broadcaster_id = json_string_field(video, "user_id");
    s.broadcaster_login = json_string_field(video, "user_login");
    s.title = json_string_field(video, "title");
    s.game_id = json_string_field(video, "game_id");
    s.game_name = json_string_field(video, "game_name");
    s.url = json_string_field(video, "url");
    s.thumbnail_url =
        replace_all(replace_all(json_string_field(video, "thumbnail_url"), "%{width}", "320"), "%{height}", "180");
    s.created_at = json_string_field(video, "created_at");
    s.duration_ms = parse_helix_duration(json_string_field(video, "duration"));
    s.view_count = json_count(member(video, "view_count")).value_or(0);
    return s;
}

std::vector<StreamInfo> read_recent_streams(const json::Value& reply, std::size_t max_rows) {
    std::vector<StreamInfo> out;
    const json::Value* data = member(reply, "data");
    if (!data || !data->is_array()) return out;
    const std::size_t rows = std::min(data->items().size(), max_rows);
    out.reserve(rows);
    for (std::size_t i = 0; i < rows; ++i) out.push_back(stream_info_from_helix(data->items()[i]));
    return out;
}

tl::expected<StreamInfo, std::string> read_stream_info(const json::Value& v) { return json::read_value<StreamInfo>(v); }

}  // namespace cvt::twitch
