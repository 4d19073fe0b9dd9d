// pavilo.json's two records, the cleaning of the entered settings, and the
// checks on what the service hands out for the upload.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "json/read.h"
#include "pavilo/records.h"

using namespace cvt;
using pavilo::PaviloLink;
using pavilo::PaviloSettings;

TEST(PaviloFile, LinkReaderTakesOnlyAWellFormedLink) {
    struct Case {
        std::string text;
        std::optional<std::string> link_json;  // none: the read fails (the empty link)
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"{not json", std::nullopt},
        {R"({"credential":5})", std::nullopt},
        {R"({"credential":"c","credential":"d"})", std::nullopt},
        {R"({"credential":"c"} x)", std::nullopt},
        {R"({"credential":"c"})", R"({"credential":"c","connector_id":"","corv_id":"","login":""})"},
        {R"({"credential":"c","connector_id":"k","corv_id":"C1","login":"ana","otra":[1]})",
         R"({"credential":"c","connector_id":"k","corv_id":"C1","login":"ana"})"},
        // A settings-only file: no link keys, so the empty link.
        {R"({"base_url":"https://p","secret":"s","user_id":"u","guild_id":"g"})",
         R"({"credential":"","connector_id":"","corv_id":"","login":""})"},
    };
    for (const auto& c : cases) {
        auto link = pavilo::link_from_text(c.text);
        ASSERT_EQ(link.has_value(), c.link_json.has_value()) << c.text;
        if (link) {
            EXPECT_EQ(json::to_json(*link), *c.link_json) << c.text;
        }
    }
    EXPECT_FALSE(pavilo::link_from_text(R"({"base_url":"https://p"})")->present());
    EXPECT_TRUE(pavilo::link_from_text(R"({"credential":"c"})")->present());
    EXPECT_EQ(json::to_json(pavilo::link_status_of(PaviloLink{})), R"({"linked":false,"corv_id":"","login":""})");
    EXPECT_EQ(json::to_json(pavilo::link_status_of(PaviloLink{"c", "k", "C1", "ana"})),
              R"({"linked":true,"corv_id":"C1","login":"ana"})");
}

TEST(PaviloFile, SettingsReaderNeedsAllFourTexts) {
    const std::string all = R"("base_url":"https://p","secret":"s","user_id":"u","guild_id":"g")";
    struct Case {
        std::string text;
        bool settings;
    };
    const Case cases[] = {
        {"{" + all + "}", true},
        {R"({"credential":"c","connector_id":"","corv_id":"","login":"",)" + all + "}", true},
        {R"({"credential":"c","connector_id":"k","corv_id":"C1","login":"ana"})", false},
        {R"({"base_url":"https://p","secret":"s","user_id":"u"})", false},
        {"{" + all + R"(,"secret":"t"})", false},
        {R"({"base_url":"https://p","secret":1,"user_id":"u","guild_id":"g"})", false},
        {"{" + all + "}\n}", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(pavilo::settings_from_text(c.text).has_value(), c.settings) << c.text;
}

TEST(PaviloFile, LayoutKeepsBothRecordsInDeclarationOrder) {
    const PaviloLink link{"cr", "k1", "C1", "ana"};
    const PaviloSettings settings{"https://p", "s3", "u1", "g1"};
    EXPECT_EQ(
        pavilo::pavilo_file_text(link, std::nullopt),
        "{\n  \"credential\": \"cr\",\n  \"connector_id\": \"k1\",\n  \"corv_id\": \"C1\",\n  \"login\": \"ana\"\n}");
    EXPECT_EQ(
        pavilo::pavilo_file_text(std::nullopt, settings),
        "{\n  \"base_url\": \"https://p\",\n  \"secret\": \"s3\",\n  \"user_id\": \"u1\",\n  \"guild_id\": \"g1\"\n}");
    const std::string both = pavilo::pavilo_file_text(link, settings);
    EXPECT_EQ(
        both,
        "{\n  \"credential\": \"cr\",\n  \"connector_id\": \"k1\",\n  \"corv_id\": \"C1\",\n  \"login\": \"ana\",\n"
        "  \"base_url\": \"https://p\",\n  \"secret\": \"s3\",\n  \"user_id\": \"u1\",\n  \"guild_id\": \"g1\"\n}");
    // Each reader finds its own record in the shared file.
    EXPECT_EQ(json::to_json(*pavilo::link_from_text(both)), json::to_json(link));
    EXPECT_EQ(json::to_json(*pavilo::settings_from_text(both)), json::to_json(settings));
}

TEST(PaviloSettings, EnteredTextsAreCleanedOrRefused) {
    const std::string missing = "Hacen falta la dirección del Pavilo, el secreto y los dos identificadores";
    const std::string unusable(pavilo::kUnusableServiceAddress);
    struct Case {
        std::string base_url, secret, user, guild;
        std::string stored_url;  // empty: refused
        std::string refusal = "";
    };
    const Case cases[] = {
        {"  https://p.example//  ", " s ", " u ", " g ", "https://p.example"},
        {"HTTPS://P-1.example:8443", "s", "u", "g", "HTTPS://P-1.example:8443"},
        {"http://127.0.0.1:4000/", "s", "u", "g", "http://127.0.0.1:4000"},
        {"http://127.8.9.10", "s", "u", "g", "http://127.8.9.10"},
        {"http://localhost:1", "s", "u", "g", "http://localhost:1"},
        {"http://[::1]:80", "s", "u", "g", "http://[::1]:80"},
        {"///", "s", "u", "g", "", missing},
        {"https://p", "   ", "u", "g", "", missing},
        {"https://p", "s", "", "g", "", missing},
        {"https://p", "s", "u", "\t", "", missing},
        // White space uncovered by taking the slashes off stays, and is refused.
        {"https://p.example/ /", "s", "u", "g", "", unusable},
        {"ok", "s", "u", "g", "", unusable},
        {"--exec=id", "s", "u", "g", "", unusable},
        {"https://a\nb", "s", "u", "g", "", unusable},
        {"https://p.example/api", "s", "u", "g", "", unusable},
        {"https://p.example?x=1", "s", "u", "g", "", unusable},
        {"https://ana:pw@p.example", "s", "u", "g", "", unusable},
        {"https://p\xC3\xB1.example", "s", "u", "g", "", unusable},
        {"https://<b>p</b>", "s", "u", "g", "", unusable},
        {"https://p.example:0", "s", "u", "g", "", unusable},
        {"https://p.example:65536", "s", "u", "g", "", unusable},
        {"https://p.example:8a", "s", "u", "g", "", unusable},
        {"https://[::2]", "s", "u", "g", "", unusable},
        {"http://p.example", "s", "u", "g", "", unusable},
        {"http://128.0.0.1", "s", "u", "g", "", unusable},
        {"http://127.0.0.1.evil", "s", "u", "g", "", unusable},
        {"ftp://p.example", "s", "u", "g", "", unusable},
    };
    for (const auto& c : cases) {
        auto s = pavilo::clean_settings(c.base_url, c.secret, c.user, c.guild);
        if (c.stored_url.empty()) {
            ASSERT_FALSE(s) << c.base_url;
            EXPECT_EQ(s.error(), c.refusal) << c.base_url;
        } else {
            ASSERT_TRUE(s) << c.base_url << ": " << s.error();
            EXPECT_EQ(s->base_url, c.stored_url);
            EXPECT_EQ(s->secret, c.secret == " s " ? "s" : c.secret);
        }
    }
}

TEST(PaviloSettings, ExtensionAndSizeOfAnInlineClip) {
    const std::pair<std::string, std::string> exts[] = {
        {"/v/clip.MP4", ""},
        {"/v/clip.webm", ""},
        {"/v/clip.mov", "El Pavilo solo admite vídeo en mp4 o webm, y esto es «mov»"},
        {"/v/clip", "El Pavilo solo admite vídeo en mp4 o webm, y esto es «»"},
        {"/v.mp4/.mp4", "El Pavilo solo admite vídeo en mp4 o webm, y esto es «»"},
        {"/v/a.b.WebM", ""},
    };
    for (const auto& [path, refusal] : exts)
        EXPECT_EQ(pavilo::inline_extension_refusal(path).value_or(""), refusal) << path;
    EXPECT_FALSE(pavilo::inline_size_refusal(10'485'760));
    EXPECT_EQ(
        pavilo::inline_size_refusal(10'485'761).value_or(""),
        "El clip pesa 10.0 MB y el Pavilo admite 10 MB por archivo. Acorta el clip o expórtalo con más compresión.");
}

TEST(PaviloUploadTarget, OnlySafeAddressesAndHeadersReachCurl) {
    struct Address {
        std::string url, base;
        bool allowed;
    };
    const Address addresses[] = {
        {"https://cdn.example/up?sig=1", "https://pavilo.corvanta.app", true},
        {"HTTPS://cdn.example/up", "https://pavilo.corvanta.app", true},
        {"https://", "https://pavilo.corvanta.app", false},
        {"http://cdn.example/up", "https://pavilo.corvanta.app", false},
        {"file:///home/ana/.bashrc", "https://pavilo.corvanta.app", false},
        {"-o/tmp/x", "https://pavilo.corvanta.app", false},
        {"ftp://cdn.example/up", "https://pavilo.corvanta.app", false},
        // A stand-in service on plain http may point back at itself only.
        {"http://127.0.0.1:4000/put/1", "http://127.0.0.1:4000", true},
        {"http://127.0.0.1:4000", "http://127.0.0.1:4000", true},
        {"http://127.0.0.1:40001/put", "http://127.0.0.1:4000", false},
        {"http://127.0.0.1:4000@evil/put", "http://127.0.0.1:4000", false},
        {"http://other/put", "http://127.0.0.1:4000", false},
    };
    for (const auto& a : addresses)
        EXPECT_EQ(pavilo::upload_address_allowed(a.url, a.base), a.allowed) << a.url << " from " << a.base;

    struct Header {
        std::string name, value;
        bool allowed;
    };
    const Header headers[] = {
        {"x-amz-date", "20260101T000000Z", true},
        {"Content-Type", "video/mp4; a=\"b\"", true},
        {"x!#$%&'*+-.^_`|~9", "", true},
        {"", "v", false},
        {"x a", "v", false},
        {"x:a", "v", false},
        {"x-ñ", "v", false},
        {"x-a", "v\r\nx-b: w", false},
        {"x-a", "v\nw", false},
        {"x-a", std::string("v\0w", 3), false},
    };
    for (const auto& h : headers)
        EXPECT_EQ(pavilo::upload_header_allowed(h.name, h.value), h.allowed) << h.name << ": " << h.value;
}

TEST(PaviloUploadTarget, PutFailureReasonFromCurlsLastLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "La subida falló: error de red"},
        {"curl: (22) The requested URL returned error: 500\n",
         "La subida falló: curl: (22) The requested URL returned error: 500"},
        {"aviso\ncurl: (7) Failed to connect to http://cdn/x?sig=abc\r\n",
         "La subida falló: curl: (7) Failed to connect to"},
        {"curl: (6) Could not resolve host: cdn", "La subida falló: curl: (6) Could not resolve host: cdn"},
        {"curl: (22) \xFF fallo\n", "La subida falló: curl: (22) \xEF\xBF\xBD fallo"},
    };
    for (const auto& [err, text] : cases) EXPECT_EQ(pavilo::put_failure_text(err), text) << err;
}

TEST(PaviloSource, ReadLikeTheArgumentItIs) {
    auto read = [](const std::string& text) {
        auto v = json::parse(text);
        return json::read_value<pavilo::ClipOrigin>(*v);
    };
    auto full = read(R"({"title":"T","game":"G","slug":"S","vod_id":"v1","url":"https://x"})");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->title + "|" + full->game + "|" + full->slug, "T|G|S");
    auto partial = read(R"({"title":"T"})");
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->game + partial->slug, "");
    EXPECT_EQ(read(R"({"title":5})").error(), "invalid type: integer `5`, expected a string");
    EXPECT_EQ(read(R"({"title":"a","title":"b"})").error(), "duplicate field `title`");
}
