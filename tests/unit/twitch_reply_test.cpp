// Lenient reading of the service's answers, the stored session file and the
// login's timing rules.
#include <gtest/gtest.h>

#include <string>

#include "support/json_doc.h"
#include "json/value.h"
#include "twitch/markers.h"
#include "twitch/reply.h"
#include "twitch/session.h"

using namespace cvt;
using namespace cvt::twitch;
using cvt::net::Origin;
using cvt::test::doc;

TEST(TwitchReply, StringFieldsCountOnlyWhenTheyAreStrings) {
    // A missing key, a value of another type and a document that is not an object all read as an
    // empty string, so callers cannot tell them from a field that is really empty. When a key is
    // repeated the last one counts, here "b".
    const std::pair<std::string, std::string> cases[] = {
        {R"({"k":"v"})", "v"},  {R"({"k":""})", ""},           {R"({"k":7})", ""},   {R"({"k":null})", ""},
        {R"({"k":["v"]})", ""}, {R"({"other":"v"})", ""},      {R"(["k","v"])", ""}, {R"("k")", ""},
        {"null", ""},           {R"({"k":"a","k":"b"})", "b"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(json_string_field(doc(text), "k"), want) << text;

    EXPECT_EQ(first_data_element(doc(R"({"data":[]})")), nullptr);
    EXPECT_EQ(first_data_element(doc(R"({"data":{"login":"x"}})")), nullptr);
    EXPECT_EQ(first_data_element(doc("null")), nullptr);
    // Kept in a named value because first_data_element returns a pointer; one pointing into a
    // temporary document would dangle by the next statement.
    const json::Value users = doc(R"({"data":[{"login":"ana"},{"login":"bea"}]})");
    ASSERT_NE(first_data_element(users), nullptr);
    EXPECT_EQ(json_string_field(*first_data_element(users), "login"), "ana");
}

TEST(TwitchReply, ErrorTextPrefersAMessageThenTheBody) {
    // The message is used only when it is a string with something left after trimming. Otherwise
    // the whole body is shown, so {"message":7} appears as it came. Trimming covers Unicode spaces
    // as well: the no-break space and the em space around "Too many" both go.
    const std::tuple<std::uint16_t, std::string, std::string> cases[] = {
        {404, R"({"message":"  Not Found  "})", "Twitch respondió 404: Not Found"},
        {500, "\n<html><body>Oops</body></html>\n", "Twitch respondió 500: <html><body>Oops</body></html>"},
        {503, "", "Twitch respondió 503: "},
        {400, R"({"message":"   "})", R"(Twitch respondió 400: {"message":"   "})"},
        {400, R"({"message":7})", R"(Twitch respondió 400: {"message":7})"},
        {429, "\u00a0Too many\u2003", "Twitch respondió 429: Too many"},
    };
    for (const auto& [status, body, want] : cases) EXPECT_EQ(twitch_error_text(status, body), want) << body;
}

TEST(TwitchSession, FileIsPrettyWithoutFinalLineBreakAndReadsBack) {
    TwitchCredentials c{"tok", "ref", "ana", "42", {"channel:manage:clips", "user:read:broadcast"}};
    const std::string text = credentials_to_text(c);
    // The exact text pins the key order, the two-space indent and the missing final line break.
    // The next check reads the same text back and expects an equal record.
    EXPECT_EQ(text,
              "{\n  \"access_token\": \"tok\",\n  \"refresh_token\": \"ref\",\n  \"login\": \"ana\",\n"
              "  \"user_id\": \"42\",\n  \"scopes\": [\n    \"channel:manage:clips\",\n    \"user:read:broadcast\"\n"
              "  ]\n}");
    EXPECT_EQ(credentials_from_text(text), c);
    // An empty scope list stays on one line instead of opening an indented block.
    EXPECT_NE(credentials_to_text(TwitchCredentials{}).find("\"scopes\": []"), std::string::npos);
}

TEST(TwitchSession, ReaderAcceptsOnlyTheFiveKeysOnceEach) {
    // Four of the five required keys, without the outer braces, so that each row can add scopes,
    // leave it out or repeat a key.
    const std::string base = R"("access_token":"t","refresh_token":"","login":"ana","user_id":"1")";
    // Key order is free, an unknown key is passed over even when its value is an object, and white
    // space may follow the closing brace. A missing key, a repeated known key, other text after
    // the object or a value of the wrong type rejects the whole file. Empty strings are valid
    // values, as refresh_token shows.
    const std::pair<std::string, bool> cases[] = {
        {"{" + base + R"(,"scopes":["a"]})", true},
        {"{" + base +
             R"(,"scopes":[],"extra":{"x":1}})"
             "\n\t ",
         true},
        {R"({"scopes":[],"user_id":"1","login":"ana","refresh_token":"","access_token":"t"})", true},
        {"{" + base + "}", false},
        {"{" + base + R"(,"scopes":[],"login":"bea"})", false},
        {"{" + base + R"(,"scopes":[]} x)", false},
        {"{" + base + R"(,"scopes":[1]})", false},
        {"{" + base + R"(,"scopes":null})", false},
        {R"({"access_token":null,"refresh_token":"","login":"","user_id":"","scopes":[]})", false},
        {"[]", false},
        {"", false},
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(credentials_from_text(text).has_value(), ok) << text;
}

TEST(TwitchSession, StatusNeedsATokenAndTheExactMarkersScope) {
    EXPECT_FALSE(status_of(TwitchCredentials{}).connected);
    // The markers scope stands second in the list, so the search must look beyond the first entry.
    auto s = status_of(TwitchCredentials{"t", "", "ana", "1", {"channel:manage:clips", "user:read:broadcast"}});
    EXPECT_TRUE(s.connected);
    EXPECT_EQ(s.login, "ana");
    EXPECT_TRUE(s.has_markers_scope);
    // Near misses: another case, a trailing space and a mere prefix. Scopes are compared as exact
    // strings, without trimming or folding case.
    for (const char* near : {"USER:READ:BROADCAST", "user:read:broadcast ", "user:read"})
        EXPECT_FALSE(has_markers_scope(TwitchCredentials{"t", "", "", "", {near}})) << near;
    // The login and scope are filled in here, yet without an access token the session does not
    // count as connected.
    EXPECT_FALSE(status_of(TwitchCredentials{"", "", "ana", "1", {"user:read:broadcast"}}).connected);
}

TEST(TwitchLogin, DeviceReplyDefaultsAndOnlyTrustedPagesForTheBrowser) {
    // page is the fallback whenever the reply's address is missing or refused. Its own host,
    // twitch.example, is accepted as well, though neither of the two origins below names it.
    const std::string page = "https://twitch.example/activate";
    const Origin web{"https", "www.twitch.example"};
    const Origin identity{"https", "id.twitch.example"};
    // A missing number, or one that is not a non-negative integer, gives the defaults of 5 and
    // 1800 seconds; that covers 2.5, -3, "60" and even 1e1. An interval of 0 is raised to 1, while
    // an expires_in of 0 is kept. An address needs https and an exact known host. Case and an
    // explicit :443 do not matter, and an accepted address is returned as it was written. User
    // information before an @, a longer host, a space or a leading dash all lead back to page.
    struct Case {
        std::string reply;
        std::uint64_t interval, expires_in;
        std::string uri;
    } cases[] = {
        {R"({"interval":7,"expires_in":900,"verification_uri":"https://twitch.example/a"})", 7, 900,
         "https://twitch.example/a"},
        {R"({})", 5, 1800, page},
        {R"({"interval":0,"expires_in":0})", 1, 0, page},
        {R"({"interval":2.5,"expires_in":-3})", 5, 1800, page},
        {R"({"interval":1e1,"expires_in":"60"})", 5, 1800, page},
        {R"({"verification_uri":"file:///etc/passwd"})", 5, 1800, page},
        {R"({"verification_uri":"HTTPS://WWW.Twitch.Example/activate?x=1"})", 5, 1800,
         "HTTPS://WWW.Twitch.Example/activate?x=1"},
        {R"({"verification_uri":"https://id.twitch.example:443/device"})", 5, 1800,
         "https://id.twitch.example:443/device"},
        {R"({"verification_uri":"https://evil.example/activate"})", 5, 1800, page},
        {R"({"verification_uri":"http://www.twitch.example/activate"})", 5, 1800, page},
        {R"({"verification_uri":"https://www.twitch.example@evil.example/"})", 5, 1800, page},
        {R"({"verification_uri":"https://www.twitch.example.evil.example/"})", 5, 1800, page},
        {R"({"verification_uri":"https://m.twitch.example/activate"})", 5, 1800, page},
        {R"({"verification_uri":"https://www.twitch.example/ a"})", 5, 1800, page},
        {R"({"verification_uri":"-https://www.twitch.example/"})", 5, 1800, page},
        {R"({"verification_uri":7})", 5, 1800, page},
        {"null", 5, 1800, page},
    };
    for (const auto& c : cases) {
        auto d = read_device_code_start(doc(c.reply), page, web, identity);
        EXPECT_EQ(d.interval, c.interval) << c.reply;
        EXPECT_EQ(d.expires_in, c.expires_in) << c.reply;
        EXPECT_EQ(d.verification_uri, c.uri) << c.reply;
    }
    // There is no error path: a device_code of the wrong type reads as an empty string, so a
    // caller has to test for that.
    auto d = read_device_code_start(doc(R"({"user_code":"ABCD","device_code":9})"), page, web, identity);
    EXPECT_EQ(d.user_code, "ABCD");
    EXPECT_EQ(d.device_code, "");
}

TEST(TwitchLogin, WaitAndDeadlineBounds) {
    // The wait is held between 1 and 30 seconds, so 0 becomes 1 and 31 becomes 30. The lower bound
    // prevents polling without a pause.
    const std::pair<std::uint64_t, std::uint64_t> waits[] = {{0, 1}, {1, 1}, {5, 5}, {30, 30}, {31, 30}};
    for (auto [in, want] : waits) EXPECT_EQ(login_wait_seconds(in), want) << in;
    // The deadline is held between 60 and 1800 seconds. An expires_in of 0, which the device reply
    // reader lets through, would thus still allow a minute.
    const std::pair<std::uint64_t, std::uint64_t> deadlines[] = {{0, 60}, {59, 60}, {600, 600}, {5000, 1800}};
    for (auto [in, want] : deadlines) EXPECT_EQ(login_deadline_seconds(in), want) << in;
}

TEST(TwitchLogin, TokenReplies) {
    // Case is ignored, but only the message field counts; the same word under error does not mean
    // pending.
    EXPECT_TRUE(token_reply_is_pending(doc(R"({"message":"authorization_PENDING"})")));
    EXPECT_FALSE(token_reply_is_pending(doc(R"({"message":"slow_down"})")));
    EXPECT_FALSE(token_reply_is_pending(doc(R"({"error":"authorization_pending"})")));
    // The message is looked at first, and error counts only when there is no string message. So a
    // message of authorization_pending hides an error of slow_down, while a message of 7 does not.
    // Text may follow the word, but "slow down" without the underscore does not match.
    const std::pair<std::string, bool> slow[] = {
        {R"({"message":"slow_down"})", true},
        {R"({"message":"Slow_Down please"})", true},
        {R"({"error":"SLOW_DOWN"})", true},
        {R"({"message":"authorization_pending","error":"slow_down"})", false},
        {R"({"message":7,"error":"slow_down"})", true},
        {R"({"message":"slow down"})", false},
        {"null", false},
    };
    for (const auto& [reply, want] : slow) EXPECT_EQ(token_reply_asks_slow_down(doc(reply)), want) << reply;

    TwitchCredentials c{"old", "oldref", "ana", "1", {"x"}};
    // Without an access token the call fails and must leave the credentials as they were, which
    // the next check confirms; a half-applied reply would mix two sessions.
    EXPECT_EQ(apply_token_reply(doc(R"({"refresh_token":"r"})"), c),
              tl::unexpected(std::string("Twitch no devolvió token")));
    EXPECT_EQ(c, (TwitchCredentials{"old", "oldref", "ana", "1", {"x"}}));
    ASSERT_TRUE(apply_token_reply(doc(R"({"access_token":"new","scope":["a",3,"b"]})"), c));
    // Scopes that are not strings are dropped, so ["a",3,"b"] becomes a and b. The previous
    // refresh token is cleared, while login and user id stay, since the users reply is what fills
    // them.
    EXPECT_EQ(c, (TwitchCredentials{"new", "", "ana", "1", {"a", "b"}}));
    // The refresh token is never used, so it is never kept.
    ASSERT_TRUE(apply_token_reply(doc(R"({"access_token":"n2","refresh_token":"r","scope":"a b"})"), c));
    // A scope given as one string is not split at its spaces; it leaves the list empty and
    // replaces the earlier a and b.
    EXPECT_EQ(c, (TwitchCredentials{"n2", "", "ana", "1", {}}));

    apply_users_reply(doc(R"({"data":[]})"), c);
    // An empty data array changes nothing, so the known login survives.
    EXPECT_EQ(c.login, "ana");
    apply_users_reply(doc(R"({"data":[{"login":"bea","id":5}]})"), c);
    EXPECT_EQ(c.login, "bea");
    // Once there is an element, both fields are overwritten: the numeric id reads as empty and
    // replaces the stored "1".
    EXPECT_EQ(c.user_id, "");
}

TEST(TwitchMarkers, ReadsEveryVideoAndSkipsUnusablePositions) {
    // A videos or markers value that is not an array is skipped without losing the markers around
    // it. Positions must be non-negative integers whose milliseconds still fit, so e, f, g and h
    // are left out; h is the largest 64-bit value and would overflow when multiplied by 1000.
    auto markers = read_stream_markers(doc(R"({"data":[
        {"videos":[
            {"markers":[
                {"id":"a","description":"gol","position_seconds":754},
                {"id":"b","description":"   ","position_seconds":1},
                {"id":"c","position_seconds":2},
                {"id":"d","description":" ¡gol! ","position_seconds":3},
                {"id":"e","description":"x","position_seconds":12.5},
                {"id":"f","description":"x","position_seconds":-3},
                {"id":"g","description":"x","position_seconds":null},
                {"id":"h","description":"x","position_seconds":18446744073709551615}
            ]},
            {"markers":[{"id":7,"description":"segundo","position_seconds":0}]},
            {"markers":"none"}
        ]},
        {"videos":null}
    ]})"));
    // A blank or missing description takes the default title. Trimming serves only to detect blank
    // text, so " ¡gol! " keeps its spaces. A numeric id empties the id but keeps the marker, and
    // position 0 is valid.
    const std::vector<StreamMarker> want = {
        {"a", "gol", 754000},
        {"b", "Marcador del directo", 1000},
        {"c", "Marcador del directo", 2000},
        {"d", " ¡gol! ", 3000},
        {"", "segundo", 0},
    };
    EXPECT_EQ(markers, want);
    EXPECT_TRUE(read_stream_markers(doc("null")).empty());
}
