// Pasted links of the streaming service, and the broadcast pages the browser may open.
#include <gtest/gtest.h>

#include <string>

#include "twitch/link.h"

using namespace cvt::twitch;

namespace {

using E = TwitchLinkError;

// want holds either the parsed link or the reason for refusing, so one table covers both outcomes
// and the comparison also checks a clip's channel.
struct LinkCase {
    std::string text;
    tl::expected<TwitchLink, TwitchLinkError> want;
};

TwitchLink clip(std::string slug, std::optional<std::string> channel = std::nullopt) {
    return Clip{std::move(slug), std::move(channel)};
}
// The id stays text. One case has thirty digits, more than a 64-bit integer can hold, and must
// come back unchanged.
TwitchLink vod(std::string id) { return Vod{std::move(id)}; }
tl::unexpected<E> err(E e) { return tl::unexpected(e); }

}  // namespace

TEST(TwitchLink, ParsesEveryFormAndRefusesTheRest) {
    // These sit on both sides of the length limit: 200 characters are accepted as a slug and 201
    // are refused.
    const std::string s200(200, 'a'), s201(201, 'a');
    const LinkCase cases[] = {
        {"   ", err(E::Empty)},
        {"\u3000\n", err(E::Empty)},
        {s200, clip(s200)},
        {s201, err(E::InvalidIdentifier)},
        {"  Awesome_Clip-1 ", clip("Awesome_Clip-1")},
        {"clip!", err(E::InvalidIdentifier)},
        {"Cl\xc3\xadp", err(E::InvalidIdentifier)},
        {"my.slug", err(E::NotTwitch)},
        {"https://clips.twitch.tv/AwesomeClipSlug-x1?ref=1#top", clip("AwesomeClipSlug-x1")},
        {"clips.twitch.tv/embed/AwesomeClip", clip("AwesomeClip")},
        {"https://clips.twitch.tv/embed?clip=AwesomeClip", clip("embed")},
        {"https://clips.twitch.tv/a/b", err(E::UnsupportedResource)},
        {"https://clips.twitch.tv/", err(E::UnsupportedResource)},
        {"https://clips.twitch.tv/bad%20slug", err(E::InvalidIdentifier)},
        {"https://www.m.twitch.tv/somechannel/clip/AwesomeClip/", clip("AwesomeClip", "somechannel")},
        {"http://m.twitch.tv/SomeChannel/clip/AwesomeClip", clip("AwesomeClip", "SomeChannel")},
        {"https://twitch.tv/somechannel/clip/bad.slug!", err(E::InvalidIdentifier)},
        {"https://twitch.tv/somechannel/Clip/AwesomeClip", err(E::UnsupportedResource)},
        {"https://TWITCH.TV/videos/40400", vod("40400")},
        {"https://twitch.tv/Videos/40400", err(E::UnsupportedResource)},
        {"https://twitch.tv/videos/12a", err(E::InvalidIdentifier)},
        {"https://twitch.tv/videos//123", vod("123")},
        {"twitch.tv/videos/123456789012345678901234567890", vod("123456789012345678901234567890")},
        {"HTTPS://twitch.tv/videos/1", err(E::NotTwitch)},
        {"https://twitch.tv/somechannel", err(E::UnsupportedResource)},
        {"https://twitch.tv", err(E::UnsupportedResource)},
        {"https://m.www.twitch.tv/videos/1", err(E::NotTwitch)},
        {"https://evil-twitch.tv/videos/1", err(E::NotTwitch)},
        {"https://youtube.com/watch?v=1", err(E::NotTwitch)},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_twitch_link(c.text), c.want) << c.text;
}

TEST(TwitchLink, ErrorsCarryTheirNameAndSentence) {
    EXPECT_EQ(link_error_name(E::InvalidIdentifier), "InvalidIdentifier");
    EXPECT_EQ(link_error_text(E::Empty), "Pega una URL de Twitch");
    EXPECT_EQ(link_error_text(E::NotTwitch), "Esa URL no es de Twitch");
    EXPECT_EQ(link_error_text(E::UnsupportedResource), "La URL es de Twitch pero no apunta a un clip ni a un VOD");
    EXPECT_EQ(link_error_text(E::InvalidIdentifier), "El identificador del clip no es válido");
}

TEST(TwitchLink, OnlyHttpsBroadcastPagesOfTheWebHostMayBeOpened) {
    // This check is far narrower than the parser above. The mobile host and an upper-case host are
    // refused here, though the parser accepts such forms. After the digits only a time such as
    // ?t=1h2m3s may follow; another parameter, a fragment or a further path segment fails. Spaces
    // and line breaks are refused too, since they could carry a second address or a browser option
    // such as --new-window.
    const std::pair<std::string, bool> cases[] = {
        {"https://www.twitch.tv/videos/40400?t=1h2m3s", true},
        {"https://twitch.tv/videos/40400", true},
        {"https://twitch.tv/videos/40400?t=0h0m5s", true},
        {"https://twitch.tv/videos/123/../../../x", false},
        {"https://twitch.tv/videos/40400\nhttps://evil.example/", false},
        {"https://twitch.tv/videos/40400 --new-window", false},
        {"https://twitch.tv/videos/", false},
        {"https://twitch.tv/videos/12a", false},
        {"https://twitch.tv/videos/1?t=1h2m3s&x=1", false},
        {"https://twitch.tv/videos/1#frag", false},
        {"http://www.twitch.tv/videos/40400", false},
        {"https://m.twitch.tv/videos/40400", false},
        {"https://WWW.TWITCH.TV/videos/40400", false},
        {"https://twitch.tv.evil.example/videos/1", false},
        {"https://twitch.tv/somechannel/clip/x", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    for (const auto& [url, ok] : cases) EXPECT_EQ(is_openable_vod_url(url), ok) << url;
}
