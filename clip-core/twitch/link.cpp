/*
 * Sorts pasted text into a clip, a past broadcast or an error, and separately decides whether a
 * broadcast address may be opened. parse_twitch_link is lenient: it trims, accepts a missing
 * scheme and ignores queries, then chooses by host and by the number of path segments.
 * is_openable_vod_url is strict and shares only the host constant with it: it eats the address
 * from the left, and each piece must match exactly.
 */
#include "twitch/link.h"

#include <vector>

#include "text/unicode_space.h"
#include "text/ascii.h"

namespace cvt::twitch {

namespace {

using text::ascii_lower;

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Empty text is refused, because the loop alone would accept it.
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!ascii_digit(c)) return false;
    return true;
}

// Splits a path at "/", without its query or fragment. Empty pieces are dropped, so doubled or
// trailing slashes do not change the count: "videos//123/?t=1h" gives "videos" and "123". The
// pieces are views into the caller's text.
std::vector<std::string_view> segments(std::string_view path) {
    path = path.substr(0, path.find_first_of("?#"));
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // When the last piece ends at path.size(), start becomes size() + 1 and the loop stops; start
    // equal to size() is still a valid argument for find.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Both clip hosts and bare slugs pass through here, so no Clip leaves the parser with an unchecked
// slug.
tl::expected<TwitchLink, TwitchLinkError> clip(std::string_view slug, std::optional<std::string> channel) {
    if (!is_valid_clip_slug(slug)) return tl::unexpected(TwitchLinkError::InvalidIdentifier);
    return Clip{std::string(slug), std::move(channel)};
}

}  // namespace

std::string_view link_error_text(TwitchLinkError e) {
    switch (e) {
        case TwitchLinkError::Empty: return "Pega una URL de Twitch";
        case TwitchLinkError::NotTwitch: return "Esa URL no es de Twitch";
        case TwitchLinkError::UnsupportedResource: return "La URL es de Twitch pero no apunta a un clip ni a un VOD";
        case TwitchLinkError::InvalidIdentifier: return "El identificador del clip no es válido";
    }
    // Reached only by a value outside the enumerators. With no default case, compilers can warn
    // when a new one is not handled.
    return "";
}

std::string_view link_error_name(TwitchLinkError e) {
    switch (e) {
        case TwitchLinkError::Empty: return "Empty";
        case TwitchLinkError::NotTwitch: return "NotTwitch";
        case TwitchLinkError::UnsupportedResource: return "UnsupportedResource";
        case TwitchLinkError::InvalidIdentifier: return "InvalidIdentifier";
    }
    return "";
}

bool is_valid_clip_slug(std::string_view s) {
    if (s.empty() || s.size() > 200) return false;
    for (char c : s)
        if (!ascii_alpha(c) && !ascii_digit(c) && c != '-' && c != '_') return false;
    return true;
}

tl::expected<TwitchLink, TwitchLinkError> parse_twitch_link(std::string_view text) {
    std::string_view t = text::trim_unicode_space(text);
    if (t.empty()) return tl::unexpected(TwitchLinkError::Empty);
    // Text with neither a slash nor a dot cannot be an address, so it is taken as a bare slug;
    // "hola mundo" then fails as InvalidIdentifier, not NotTwitch.
    if (t.find_first_of("/.") == std::string_view::npos) return clip(t, std::nullopt);

    if (t.starts_with("https://")) t.remove_prefix(8);
    else if (t.starts_with("http://")) t.remove_prefix(7);

    const std::size_t slash = t.find('/');
    // Without a slash, substr(0, npos) takes the whole text as the host and the path stays empty.
    // Only the host is lower-cased, as slugs must keep their case.
    std::string host = ascii_lower(t.substr(0, slash));
    const std::string_view path = slash == std::string_view::npos ? std::string_view() : t.substr(slash + 1);
    if (host.starts_with("www.")) host.erase(0, 4);
    if (host.starts_with("m.")) host.erase(0, 2);

    const auto seg = segments(path);
    if (host == kWebHost) {
        // The segment count picks the form: "videos/123" is a Vod, "videos/12a" an invalid
        // identifier, and "name/clip/slug" a clip that keeps "name" as its channel.
        if (seg.size() == 2) {
            if (seg[0] != "videos") return tl::unexpected(TwitchLinkError::UnsupportedResource);
            if (!all_digits(seg[1])) return tl::unexpected(TwitchLinkError::InvalidIdentifier);
            return Vod{std::string(seg[1])};
        }
        if (seg.size() == 3) {
            if (seg[1] != "clip") return tl::unexpected(TwitchLinkError::UnsupportedResource);
            return clip(seg[2], std::string(seg[0]));
        }
        return tl::unexpected(TwitchLinkError::UnsupportedResource);
    }
    if (host == kClipHost) {
        if (seg.size() == 1) return clip(seg[0], std::nullopt);
        if (seg.size() == 2 && seg[0] == "embed") return clip(seg[1], std::nullopt);
        return tl::unexpected(TwitchLinkError::UnsupportedResource);
    }
    return tl::unexpected(TwitchLinkError::NotTwitch);
}

namespace {

// One or more ASCII digits at the start of s, taken off it.
bool take_digits(std::string_view& s, std::size_t max_digits) {
    // The count may run one past max_digits, so that a longer run is noticed: with a limit of 2,
    // "123" counts to 3 and is refused instead of leaving "3" behind. On failure s is unchanged.
    std::size_t n = 0;
    while (n < s.size() && n <= max_digits && s[n] >= '0' && s[n] <= '9') ++n;
    if (n == 0 || n > max_digits) return false;
    s.remove_prefix(n);
    return true;
}

bool take(std::string_view& s, std::string_view prefix) {
    if (!s.starts_with(prefix)) return false;
    s.remove_prefix(prefix.size());
    return true;
}

}  // namespace

bool is_openable_vod_url(std::string_view url) {
    if (!take(url, "https://")) return false;
    (void)take(url, "www.");
    if (!take(url, kWebHost) || !take(url, "/videos/") || !take_digits(url, 20)) return false;
    if (url.empty()) return true;
    // The page's position: "?t=" and hours, minutes and seconds.
    return take(url, "?t=") && take_digits(url, 6) && take(url, "h") && take_digits(url, 2) && take(url, "m") &&
           take_digits(url, 2) && take(url, "s") && url.empty();
}

}  // namespace cvt::twitch
