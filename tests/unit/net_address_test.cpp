// The one reader of an address's scheme, host and port, and the rules that
// read through it: the Pavilo service's address and a playlist's segments
// judge a port, written or left empty, alike.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "net/address.h"
#include "pavilo/records.h"
#include "vod/segments.h"

using namespace cvt::net;

TEST(NetAddress, SchemeHostAndPortAreReadOnce) {
    struct Case {
        std::string url;
        std::optional<Place> place;  // nothing: no address the editor reads
        bool port_written = false;
        std::string rest = "";
    } cases[] = {
        {"http://h/", Place{{"http", "h"}, 80}, false, "/"},
        {"HTTPS://H.Example", Place{{"https", "h.example"}, 443}, false, ""},
        {"HTTP://H:080/", Place{{"http", "h"}, 80}, true, "/"},
        {"http://127.0.0.1:8080/a?b#c", Place{{"http", "127.0.0.1"}, 8080}, true, "/a?b#c"},
        {"https://h.example?x=1", Place{{"https", "h.example"}, 443}, false, "?x=1"},
        {"ftp://h:21/", Place{{"ftp", "h"}, 21}, true, "/"},
        {"gopher://h/", Place{{"gopher", "h"}, 0}, false, "/"},
        {"http://h:65535", Place{{"http", "h"}, 65535}, true, ""},
        // A port left empty is the scheme's own, bracketed or not.
        {"http://h:", Place{{"http", "h"}, 80}, false, ""},
        {"https://h:/x", Place{{"https", "h"}, 443}, false, "/x"},
        {"http://[::1]:/", Place{{"http", "::1"}, 80}, false, "/"},
        {"http://[::1]:8080/s.ts", Place{{"http", "::1"}, 8080}, true, "/s.ts"},
        {"http://[::1]", Place{{"http", "::1"}, 80}, false, ""},
        // User information: a browser and curl disagree on which host it names.
        {"http://user@127.0.0.1/a", std::nullopt},
        {"http://127.0.0.1:8080@cdn.example/", std::nullopt},
        {"https://ana:pw@h.example", std::nullopt},
        // Ports that are no port.
        {"http://h:0/", std::nullopt},
        {"http://h:65536/", std::nullopt},
        {"http://h:80800/", std::nullopt},
        {"http://h:99999999999999999999/", std::nullopt},
        {"http://h:8a/", std::nullopt},
        {"http://h:-1/", std::nullopt},
        {"http://h:+80/", std::nullopt},
        {"http://[::1]:x/", std::nullopt},
        {"http://[::1]8080/", std::nullopt},
        {"http://[::1/", std::nullopt},
        // No host, no scheme, or read differently by different readers.
        {"http://", std::nullopt},
        {"http://:80/", std::nullopt},
        {"http://[]/", std::nullopt},
        {"://h/", std::nullopt},
        {"h:80", std::nullopt},
        {"ht1p://h/", std::nullopt},
        {"https://h.example/ b", std::nullopt},
        {"https://h.example/\nb", std::nullopt},
        {"https://h.example\\@evil/", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto a = read_address(c.url);
        EXPECT_EQ(place_of(c.url), c.place);
        EXPECT_EQ(origin_of(c.url), c.place ? std::optional<Origin>(c.place->origin) : std::nullopt);
        ASSERT_EQ(a.has_value(), c.place.has_value());
        if (!a) continue;
        EXPECT_EQ(a->port_written, c.port_written);
        EXPECT_EQ(a->rest, c.rest);
    }
}

// Each rule takes what the reader takes: the service address stores an empty
// port as the scheme's own, and a segment at "h:" is at the playlist's place.
TEST(NetAddress, EveryRuleReadsAPortAlike) {
    struct Case {
        std::string url;
        bool service;         // a Pavilo service address
        std::string at_h_80;  // fetched when the playlist is http://h:80/p.m3u8
        bool fetched;
    } cases[] = {
        {"http://127.0.0.1:", true, "http://h:/s.ts", true},
        {"https://p.example:", true, "http://h/s.ts", true},
        {"https://p.example:443", true, "http://h:080/s.ts", true},
        {"http://[::1]:", true, "http://h:81/s.ts", false},
        {"https://p.example:0", false, "http://h:0/s.ts", false},
        {"https://p.example:65536", false, "http://h:65536/s.ts", false},
        {"https://p.example:x", false, "http://h:x/s.ts", false},
        {"https://u@p.example", false, "http://u@h/s.ts", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cvt::pavilo::is_service_address(c.url), c.service) << c.url;
        EXPECT_EQ(cvt::vod::fetches_from(c.at_h_80, "http://h:80/p.m3u8"), c.fetched) << c.at_h_80;
    }
    auto stored = cvt::pavilo::clean_settings("https://p.example:/", "s", "u", "g");
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->base_url, "https://p.example");
}

TEST(NetAddress, LoopbackHosts) {
    for (const char* host : {"127.0.0.1", "127.255.0.9", "localhost", "::1"})
        EXPECT_TRUE(is_loopback_host(host)) << host;
    for (const char* host : {"128.0.0.1", "127.0.0", "127.0.0.1.evil", "127.0.0.256", "127..0.1", "::2", "LOCALHOST."})
        EXPECT_FALSE(is_loopback_host(host)) << host;
}
