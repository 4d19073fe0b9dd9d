#pragma once
// Links of the streaming service that users paste: clips in the forms the
// service's pages produce, bare clip slugs and past broadcasts. Pure: nothing
// is looked up on the network.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <tl/expected.hpp>

namespace cvt::twitch {

// Hosts compared in lower case, after "www." and "m." are taken off.
inline constexpr std::string_view kWebHost = "twitch.tv";
inline constexpr std::string_view kClipHost = "clips.twitch.tv";

struct Clip {
    std::string slug;                    // 1 to 200 of [A-Za-z0-9_-]
    std::optional<std::string> channel;  // only for channel/clip/slug links, as written
    bool operator==(const Clip&) const = default;
};

struct Vod {
    std::string id;  // ASCII digits, any length
    bool operator==(const Vod&) const = default;
};

using TwitchLink = std::variant<Clip, Vod>;

enum class TwitchLinkError { Empty, NotTwitch, UnsupportedResource, InvalidIdentifier };

// The sentence the user reads.
std::string_view link_error_text(TwitchLinkError e);
// The value's own name ("Empty", "NotTwitch", ...), which the clip download shows.
std::string_view link_error_name(TwitchLinkError e);

bool is_valid_clip_slug(std::string_view s);

tl::expected<TwitchLink, TwitchLinkError> parse_twitch_link(std::string_view text);

// True for a whole broadcast page address of the web host that may be handed
// to the browser: "https://" exactly, the web host bare or behind "www.",
// "/videos/" and the broadcast's digits, then nothing or a position
// "?t={h}h{m}m{s}s". Nothing else: no other path, blank or control byte.
bool is_openable_vod_url(std::string_view url);

}  // namespace cvt::twitch
