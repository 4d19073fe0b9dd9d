// The requests the editor makes of its maker's web service and how it reads
// the replies.

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "json/writer.h"
#include "pavilo/http.h"
#include "pavilo/service.h"
#include "testbed/env_guard.h"
#include "testbed/loopback_http.h"

using namespace cvt;

namespace {

// EXPECT_TRUE records a failure without leaving the function, so a literal that does not parse
// fails the test while the caller goes on with a default-built value.
json::Value parse(const std::string& text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
}

}  // namespace

// Bodies are compared as whole strings, so a changed key order or an added space fails here even
// where the JSON means the same.
TEST(PaviloRequests, BodiesAreCompactWithKeysInByteOrderAtEveryLevel) {
    EXPECT_EQ(pavilo::claim_request_body("0.3.3", "Streamer \"Uno\"", "tok"),
              R"({"clientVersion":"0.3.3","displayName":"Streamer \"Uno\"","twitchAccessToken":"tok"})");

    pavilo::UploadVideo video;
    video.duration_ms = 45'000;
    video.filename = "clip.mp4";
    video.fps = 30;
    video.height = 1920;
    // 40 plus 24 gives the 64 hex digits of a SHA-256. The expected id is "export_" and the first
    // 24 of them: all a's here, while an id cut from the tail would read as 24 b's.
    video.sha256_hex = std::string(40, 'a') + std::string(24, 'b');
    video.size_bytes = 123;
    video.width = 1080;
    // Empty metadata still goes out in full: game, slug and title as "" beside a schemaVersion of
    // 1. The codecs and content type come from the builder, as no field set above holds them.
    EXPECT_EQ(
        pavilo::upload_request_body("0.3.3", video, {}),
        R"({"clientAssetId":"export_aaaaaaaaaaaaaaaaaaaaaaaa",)"
        R"("editorMetadata":{"editorVersion":"0.3.3","game":"","schemaVersion":1,"sourceClipSlug":"","sourceTitle":""},)"
        R"("video":{"audioCodec":"aac","contentType":"video/mp4","durationMs":45000,"filename":"clip.mp4","fps":30,)"
        R"("height":1920,"sha256":")" +
            video.sha256_hex + R"(","sizeBytes":123,"videoCodec":"h264","width":1080}})");
    EXPECT_NE(pavilo::upload_request_body("0.3.3", video, {"Título", "Juego", "slug-1"})
                  .find(R"("game":"Juego","schemaVersion":1,"sourceClipSlug":"slug-1","sourceTitle":"Título")"),
              std::string::npos);

    // The asset id goes back as it came, nested keys sorted too; absent is null.
    EXPECT_EQ(
        pavilo::complete_request_body(parse(R"({"z":1,"b":{"y":2,"a":[{"d":1,"c":2}]}})"), "export_x"),
        R"({"assetId":{"b":{"a":[{"c":2,"d":1}],"y":2},"z":1},"clientAssetId":"export_x","uploadedKinds":["video"]})");
    // A reply without the member still leaves assetId in the body, written as null, so the set of
    // keys never depends on the reply.
    EXPECT_EQ(pavilo::complete_request_body(pavilo::asset_id_of(parse("{}")), "export_x"),
              R"({"assetId":null,"clientAssetId":"export_x","uploadedKinds":["video"]})");

    EXPECT_EQ(
        pavilo::media_upload_body({"QUJD", "a.mp4", "g", "login", "tu", "u"}),
        R"({"data":"QUJD","filename":"a.mp4","guildId":"g","twitchLogin":"login","twitchUserId":"tu","userId":"u"})");
}

TEST(PaviloRequests, CurlArgumentsNameTheContentTypeOnlyWithABody) {
    // What counts is whether the optional holds a value: "{}" is a body like any other and brings
    // both the header and -d. The content type follows the caller's own headers.
    EXPECT_EQ(pavilo::json_request_args("POST", "https://h/api/x", {"Authorization: Bearer c"}, std::string("{}")),
              (std::vector<std::string>{"-X", "POST", "https://h/api/x", "-H", "Authorization: Bearer c", "-H",
                                        "Content-Type: application/json", "-d", "{}"}));
    // Without a body the arguments end at the caller's headers, and the method is still named by
    // -X.
    EXPECT_EQ(pavilo::json_request_args("POST", "https://h/api/x", {"Authorization: Bearer c"}, std::nullopt),
              (std::vector<std::string>{"-X", "POST", "https://h/api/x", "-H", "Authorization: Bearer c"}));
}

TEST(PaviloReplies, MembersCountOnlyWithTheirJsonType) {
    // A number and a null both read as an empty string, just like a missing member, and the
    // unknown "extra" is passed over. One bad member does not spoil the others: credential and
    // login still come through.
    auto claim = pavilo::read_claim_reply(
        parse(R"({"credential":"cred","connectorId":7,"corvId":null,"login":"ana","extra":true})"));
    EXPECT_EQ(claim.credential, "cred");
    EXPECT_EQ(claim.connector_id, "");
    EXPECT_EQ(claim.corv_id, "");
    EXPECT_EQ(claim.login, "ana");
    // Not JSON reads as null: every member empty.
    auto none = pavilo::read_claim_reply(pavilo::parse_or_null("<html>502</html>"));
    EXPECT_TRUE(none.credential.empty() && none.login.empty());
    // An array that merely contains the word has no member of that name, so a top level of the
    // wrong type also gives empty fields.
    EXPECT_TRUE(pavilo::read_claim_reply(parse(R"(["credential"])")).credential.empty());

    // Acceptance needs both a status of exactly 200 and the JSON boolean true. The string "true",
    // the number 1 and a 201 with a good body are each turned down.
    EXPECT_TRUE(pavilo::media_upload_accepted(200, parse(R"({"ok":true})")));
    EXPECT_FALSE(pavilo::media_upload_accepted(200, parse(R"({"ok":"true"})")));
    EXPECT_FALSE(pavilo::media_upload_accepted(200, parse(R"({"ok":1})")));
    EXPECT_FALSE(pavilo::media_upload_accepted(201, parse(R"({"ok":true})")));
    EXPECT_EQ(pavilo::media_url(parse(R"({"ok":true,"media":{"url":"https://x/y.mp4"}})")), "https://x/y.mp4");
    // Unlike the claim's fields, an unusable address is nullopt and not an empty string, whether
    // url has the wrong type or media is no object.
    EXPECT_EQ(pavilo::media_url(parse(R"({"ok":true,"media":{"url":5}})")), std::nullopt);
    EXPECT_EQ(pavilo::media_url(parse(R"({"ok":true,"media":"https://x"})")), std::nullopt);
}

TEST(PaviloReplies, VideoTargetIsTheFirstOfKindVideo) {
    struct Case {
        std::string reply;
        // Kept apart from url because an entry can be found and still have no usable address:
        // {"kind":"video","url":7} gives a target whose url is nullopt.
        bool found;
        std::optional<std::string> url;
        // In order of name, not of arrival: x-b, x-a, x-n in the reply come out as x-a, x-b, x-n.
        // A value that is not a string keeps its name with empty text, while headers given as an
        // array yield none.
        std::vector<std::pair<std::string, std::string>> headers;
    };
    const Case cases[] = {
        {R"({"uploads":[{"kind":"thumbnail","url":"t"},{"kind":"video","url":"v1"},{"kind":"video","url":"v2"}]})",
         true,
         "v1",
         {}},
        {R"({"uploads":[{"kind":"video","url":"v","headers":{"x-b":"2","x-a":"1","x-n":3}}]})",
         true,
         "v",
         {{"x-a", "1"}, {"x-b", "2"}, {"x-n", ""}}},
        {R"({"uploads":[{"kind":"video","url":"v","headers":["x-a: 1"]}]})", true, "v", {}},
        {R"({"uploads":[{"kind":"video","url":7}]})", true, std::nullopt, {}},
        {R"({"uploads":[{"kind":"VIDEO","url":"v"}]})", false, std::nullopt, {}},
        {R"({"uploads":{"kind":"video","url":"v"}})", false, std::nullopt, {}},
        {R"({"assetId":"a"})", false, std::nullopt, {}},
        {"null", false, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        auto t = pavilo::find_video_target(parse(c.reply));
        // ASSERT, as going on after a mismatch could read through an empty optional below.
        ASSERT_EQ(t.has_value(), c.found) << c.reply;
        if (!t) continue;
        EXPECT_EQ(t->url, c.url) << c.reply;
        EXPECT_EQ(t->headers, c.headers) << c.reply;
    }
}

TEST(PaviloReplies, RefusalTextIsTheServicesOwnSentence) {
    struct Case {
        std::string body;
        // Tried in the order given, and only these. A key whose value is not a string is skipped,
        // so {"message":5,"error":"e"} gives "e" when both are asked for.
        std::initializer_list<std::string_view> keys;
        std::string text;
    };
    // When no listed key gives a string the raw body is used, trimmed at both ends. That covers
    // the JSON reply holding only "error" when just "message" was asked for, as well as plain
    // text.
    const Case cases[] = {
        {R"({"message":"m","error":"e"})", {"message"}, "m"},
        {R"({"error":"e"})", {"message", "error"}, "e"},
        {R"({"message":5,"error":"e"})", {"message", "error"}, "e"},
        {"  {\"error\":\"e\"}\n", {"message"}, "{\"error\":\"e\"}"},
        {"\n Bad Gateway \r\n", {"message", "error"}, "Bad Gateway"},
        {"", {"error"}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pavilo::refusal_text(pavilo::parse_or_null(c.body), c.body, c.keys), c.text) << c.body;
}

// Requests through curl to a loopback stand-in for the service.
TEST(PaviloHttp, RequestReachesTheServiceAsBuilt) {
    cvt::test::LoopbackHttp svr;
    // The handler runs on the server's thread while the test body reads the same strings, so both
    // sides take this lock.
    std::mutex m;
    std::string seen_auth, seen_type, seen_body, seen_path;
    auto record = [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lk(m);
        seen_path = req.path;
        seen_auth = req.get_header_value("Authorization");
        seen_type = req.get_header_value("Content-Type");
        seen_body = req.body;
        res.status = 401;
        res.set_content(R"({"message":"caducada"})", "application/json");
    };
    svr.Post(R"(/api/.*)", record);
    // The stand-in waits for a body on any bodiless POST, so the request
    // without one is a GET here.
    svr.Get(R"(/api/.*)", record);
    ASSERT_TRUE(svr.start());

    // json_request is given only a path; this variable supplies the address in front of it and so
    // leads curl to the loopback server.
    EnvGuard url("CORVANTA_PAVILO_URL", svr.url());

    const std::string body = pavilo::complete_request_body(json::Value::string("a1"), "export_x");
    auto with = app::pavilo::json_request("POST", pavilo::kCompletePath, {"Authorization: Bearer cr3d"}, body);
    ASSERT_TRUE(with) << with.error();
    // A 401 is still an answered request: the result holds a value with the status and body, so
    // callers must look at status themselves.
    EXPECT_EQ(with->status, 401);
    EXPECT_EQ(with->body, R"({"message":"caducada"})");
    {
        // Held only for this block. Kept through the next request, it would block the handler
        // while the test waits for that handler's reply.
        std::lock_guard lk(m);
        EXPECT_EQ(seen_path, "/api/content/complete");
        EXPECT_EQ(seen_auth, "Bearer cr3d");
        EXPECT_EQ(seen_type, "application/json");
        EXPECT_EQ(seen_body, body);
    }

    auto without =
        app::pavilo::json_request("GET", pavilo::kUploadUrlPath, {"Authorization: Bearer cr3d"}, std::nullopt);
    ASSERT_TRUE(without) << without.error();
    {
        std::lock_guard lk(m);
        EXPECT_EQ(seen_path, "/api/content/upload-url");
        // The second request has overwritten what the first one left, so these values are its own.
        // Only the absence of the JSON type is required, not an empty header.
        EXPECT_NE(seen_type, "application/json");
        EXPECT_EQ(seen_body, "");
    }

    // The strings and the mutex were declared after the server and are destroyed before it, so the
    // handler must have finished with them by now.
    svr.stop();
}

TEST(PaviloHttp, BuiltInAddressUnlessOverridden) {
    {
        EnvGuard unset("CORVANTA_PAVILO_URL", std::nullopt);
        EXPECT_EQ(app::pavilo::base_url(), "https://pavilo.corvanta.app");
    }
    {
        // A variable that is set but empty counts as no override; otherwise requests would go out
        // with a bare path and no host.
        EnvGuard empty("CORVANTA_PAVILO_URL", std::string());
        EXPECT_EQ(app::pavilo::base_url(), "https://pavilo.corvanta.app");
    }
}
