// The page's channel: messages, envelopes, local-file URLs, ranges and the
// embedded front end.
#include <gtest/gtest.h>

#include "hosts/assets.h"
#include "hosts/channel.h"

using namespace cvt::app;
using namespace cvt::app::channel;

TEST(Channel, MessagesNeedTheKey) {
    const std::string key = "abcdeABCDE0123456789";
    // The bodies are written as raw JSON and must repeat `key` letter for letter, since a message
    // is read only when its key equals the one passed in.
    auto m =
        read_message(R"({"key":"abcdeABCDE0123456789","kind":"invoke","command":"engine_status","args":{"a":1}})", key);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind, Message::Kind::Invoke);
    EXPECT_EQ(m->command, "engine_status");
    EXPECT_TRUE(m->args.find("a"));
    auto c = read_message(R"({"key":"abcdeABCDE0123456789","kind":"confirm","text":"¿Seguro?"})", key);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->kind, Message::Kind::Confirm);
    EXPECT_EQ(c->text, "¿Seguro?");
    // The window's mark of a call comes back with its answer; one longer
    // than a mark is none, which the window refuses.
    const std::string marked = R"({"key":"abcdeABCDE0123456789","kind":"alert","text":"x","call":")";
    // `marked` stops inside the open `call` string, so each suffix has to close both the string
    // and the object.
    EXPECT_EQ(read_message(marked + "k3j9x-12\"}", key)->call, "k3j9x-12");
    // One character over the limit empties only the mark; the message itself must still be read.
    // The same holds below for a mark that is a number.
    EXPECT_EQ(read_message(marked + std::string(kMaxCallMark + 1, 'a') + "\"}", key)->call, "");
    EXPECT_EQ(read_message(R"({"key":"abcdeABCDE0123456789","kind":"close","call":7})", key)->call, "");
    // Each entry breaks one rule: no key, a key of equal length with its last character changed, a
    // mere prefix of the key, an unknown kind, an alert without text, and text that is no JSON at
    // all.
    for (const char* bad : {
             R"({"kind":"invoke","command":"x"})",
             R"({"key":"abcdeABCDE012345678X","kind":"invoke","command":"x"})",
             R"({"key":"abcde","kind":"invoke","command":"x"})",
             R"({"key":"abcdeABCDE0123456789","kind":"eval","text":"x"})",
             R"({"key":"abcdeABCDE0123456789","kind":"alert"})",
             "not json",
         }) {
        EXPECT_FALSE(read_message(bad, key)) << bad;
    }
}

TEST(Channel, EnvelopeCarriesAnswerOrText) {
    // An answer is already JSON text and goes in unquoted, so `value` is an object here and not a
    // string; an error is plain text and becomes a JSON string.
    EXPECT_EQ(envelope(Answer(std::string("{\"a\":1}"))), R"({"ok":true,"value":{"a":1}})");
    EXPECT_EQ(envelope(reject("Command nope not found")), R"({"ok":false,"error":"Command nope not found"})");
}

TEST(Channel, BridgeCarriesTheKeyQuoted) {
    // This key holds a quote and a backslash, the two characters that would end or alter a script
    // string if they were not escaped.
    auto s = bridge_script(Transport::Window, "a\"b\\c");
    EXPECT_NE(s.find(R"("a\"b\\c")"), std::string::npos);
    EXPECT_NE(s.find("window.confirm"), std::string::npos);
    EXPECT_NE(bridge_script(Transport::Serve, "k").find("EventSource"), std::string::npos);
}

TEST(Channel, LocalPathsRoundTrip) {
    // The bare `%` matters: left unencoded, `%).` would reach the decoder as a bad escape, refused
    // like `%zz` below.
    const std::string path = "/home/ana/Vídeos/mi clip #1 (100%).mp4";
    auto enc = percent_encode_path(path);
    EXPECT_EQ(enc.find(' '), std::string::npos);
    EXPECT_EQ(enc.find('#'), std::string::npos);
    EXPECT_EQ(percent_decode(enc), path);
    // Refused in turn: an escape cut after one digit, digits that are not hexadecimal, and an
    // encoded NUL, which would end the path early wherever it is used as a C string.
    EXPECT_FALSE(percent_decode("/a%2"));
    EXPECT_FALSE(percent_decode("/a%zz"));
    EXPECT_FALSE(percent_decode("/a%00b"));
}

TEST(Channel, ByteRanges) {
    // Both ends are inclusive, so 10-19 is ten bytes. With a size of 100, `-10` means the last ten
    // (90 to 99), `-500` is cut to the whole file and `90-500` ends at 99, while a start of 100 is
    // already past the end.
    struct Case {
        const char* header;
        std::uint64_t size;
        bool ok;
        std::uint64_t first, last;
    } cases[] = {
        {"bytes=0-", 100, true, 0, 99},   {"bytes=10-19", 100, true, 10, 19},  {"bytes=90-500", 100, true, 90, 99},
        {"bytes=-10", 100, true, 90, 99}, {"bytes=-500", 100, true, 0, 99},    {"bytes=100-", 100, false, 0, 0},
        {"bytes=5-4", 100, false, 0, 0},  {"bytes=0-1,5-6", 100, false, 0, 0}, {"items=0-1", 100, false, 0, 0},
        {"bytes=-0", 100, false, 0, 0},   {"bytes=0-", 0, false, 0, 0},
    };
    for (const auto& c : cases) {
        auto r = parse_range(c.header, c.size);
        ASSERT_EQ(r.has_value(), c.ok) << c.header;
        if (r) {
            EXPECT_EQ(r->first, c.first) << c.header;
            EXPECT_EQ(r->last, c.last) << c.header;
        }
    }
}

TEST(Assets, FrontEndIsEmbeddedCompressed) {
    for (const char* p : {"/index.html", "/main.js", "/styles.css"}) {
        const assets::Asset* a = assets::find(p);
        ASSERT_NE(a, nullptr) << p;
        auto bytes = assets::decompress(*a);
        ASSERT_TRUE(bytes) << p;
        // A loose floor that catches empty or badly cut output without tying the test to the size
        // of the page.
        EXPECT_GT(bytes->size(), a->brotli.size() / 2) << p;
    }
    auto html = assets::decompress(*assets::find("/index.html"));
    EXPECT_NE(html->find("Importar"), std::string::npos);
    EXPECT_EQ(assets::find("/missing.js"), nullptr);
    EXPECT_EQ(assets::find("index.html"), nullptr);
}
