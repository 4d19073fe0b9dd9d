// The pure parts of the clip download: the file's name, the service's
// answers about a clip and which media addresses curl may be handed.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/json_doc.h"
#include "json/value.h"
#include "twitch/clip.h"
#include "twitch/origin.h"

using namespace cvt;
using namespace cvt::twitch;
using cvt::net::Origin;
using cvt::test::doc;

// Replacement works byte by byte: "ñ" is two bytes in UTF-8 and becomes two underscores. Dots and
// slashes are replaced as well, so a slug such as ".." cannot name another folder.
TEST(TwitchClip, FileNameComesFromTheSlugAlone) {
    const std::pair<std::string, std::string> cases[] = {
        {"Abc_def-1", "Abc_def-1.mp4"},
        {"AwesomeClip", "AwesomeClip.mp4"},
        {"a/b", "a_b.mp4"},
        {"..", "__.mp4"},
        {"x\"y\nz", "x_y_z.mp4"},
        {"ñ", "__.mp4"},
    };
    for (const auto& [slug, want] : cases) EXPECT_EQ(clip_file_name(slug), want) << slug;
}

TEST(TwitchClip, ClipFactsAndGame) {
    auto facts = read_clip_facts(doc(R"({"data":[{"broadcaster_id":"42","title":"Gol","game_id":"9"}]})"));
    ASSERT_TRUE(facts) << facts.error();
    EXPECT_EQ(facts->broadcaster_id, "42");
    EXPECT_EQ(facts->title, "Gol");
    EXPECT_EQ(facts->game_id, "9");

    // Only the type of broadcaster_id matters here, so an empty string passes. A null title falls
    // back to "clip", and a numeric game_id reads as empty.
    auto bare = read_clip_facts(doc(R"({"data":[{"broadcaster_id":"","title":null,"game_id":9}]})"));
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(bare->title, "clip");
    EXPECT_EQ(bare->game_id, "");

    // Two refusals are told apart. Without a first element in a data array the clip was not found;
    // with an element that has no string broadcaster_id, the channel is unknown. The element "x"
    // is not an object but still counts as present, so it gets the second message.
    const std::pair<std::string, std::string> refused[] = {
        {R"({"data":[]})", "Twitch no encontró ese clip"},
        {R"({"data":{}})", "Twitch no encontró ese clip"},
        {"null", "Twitch no encontró ese clip"},
        {R"({"data":[{"title":"x"}]})", "El clip no dice de qué canal es"},
        {R"({"data":[{"broadcaster_id":42}]})", "El clip no dice de qué canal es"},
        {R"({"data":["x"]})", "El clip no dice de qué canal es"},
    };
    for (const auto& [reply, text] : refused) EXPECT_EQ(read_clip_facts(doc(reply)).error(), text) << reply;

    // A missing or unusable game name is not an error; it reads as an empty string.
    EXPECT_EQ(read_game_name(doc(R"({"data":[{"name":"Juego"}]})")), "Juego");
    EXPECT_EQ(read_game_name(doc(R"({"data":[{"name":3}]})")), "");
    EXPECT_EQ(read_game_name(doc(R"({"data":[]})")), "");
}

TEST(TwitchClip, DownloadAddressIsTheFirstStringInOrder) {
    const std::string fields = "Twitch no devolvió ningún enlace de descarga para ese clip. Campos recibidos: ";
    // A leading "!" marks an expected error. The search goes landscape, plain, portrait and passes
    // over values that are not strings, so a landscape value of 7 yields "d". An empty string does
    // end the search: the fourth case fails although download_url holds "d". The message lists the
    // names of the received fields in sorted order, so z and a appear as "a, z", and an element
    // that is not an object lists none.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"data":[{"portrait_download_url":"p","download_url":"d","landscape_download_url":"l"}]})", "l"},
        {R"({"data":[{"landscape_download_url":7,"download_url":"d"}]})", "d"},
        {R"({"data":[{"portrait_download_url":"p"}]})", "p"},
        {R"({"data":[{"landscape_download_url":"","download_url":"d"}]})",
         "!" + fields + "download_url, landscape_download_url"},
        {R"({"data":[{"z":1,"a":null}]})", "!" + fields + "a, z"},
        {R"({"data":["x"]})", "!" + fields},
        {R"({"data":[]})", "!Twitch no encontró ese clip para descargar"},
    };
    for (const auto& [reply, want] : cases) {
        auto got = choose_download_url(doc(reply));
        EXPECT_EQ(got ? *got : "!" + got.error(), want) << reply;
    }
}

TEST(TwitchClip, OnlyWebAddressesReachCurl) {
    const std::optional<Origin> none;
    const std::optional<Origin> loopback = Origin{"http", "127.0.0.1"};
    // strict is the answer without a test origin and test_form the answer with the loopback one.
    // They differ in a single row, plain http to 127.0.0.1. A host that merely begins with that
    // address, or one preceded by user@, stays refused. Text starting with "-" must not pass,
    // since curl would read it as an option, and a space or line break spoils an otherwise good
    // https address.
    const struct {
        std::string url;
        bool strict, test_form;
    } cases[] = {
        {"https://clips-media.example/a.mp4?sig=1", true, true},
        {"HTTPS://clips-media.example/a.mp4", true, true},
        {"http://clips-media.example/a.mp4", false, false},
        {"http://127.0.0.1:8080/media/a.mp4", false, true},
        {"http://127.0.0.1.evil.example/a.mp4", false, false},
        {"http://user@127.0.0.1/a.mp4", false, false},
        {"file:///etc/passwd", false, false},
        {"-o/tmp/x", false, false},
        {"--config=/tmp/x", false, false},
        {"https://", false, false},
        {"https://a.example/ b", false, false},
        {"https://a.example/\nb", false, false},
        {"ftp://a.example/x", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_safe_download_url(c.url, none), c.strict) << c.url;
        EXPECT_EQ(is_safe_download_url(c.url, loopback), c.test_form) << c.url;
    }
}
