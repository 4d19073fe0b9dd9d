// The channel's past broadcasts: Helix durations, the lenient reading of a
// video object and the strict reading of the page's copy.
#include <gtest/gtest.h>

#include <string>

#include "support/json_doc.h"
#include "json/value.h"
#include "json/writer.h"
#include "twitch/streams.h"

using namespace cvt;
using namespace cvt::twitch;
using cvt::test::doc;

namespace {

// Written compactly with the keys in the record's order, because the strict test uses it both as
// input and as the expected output. The refused cases are made by editing this text, so a change
// here can break their searches.
constexpr std::string_view kFullStream =
    R"({"id":"2001","broadcaster_id":"77","broadcaster_login":"ana","title":"Hola","game_id":"9",)"
    R"("game_name":"Juego","url":"https://www.twitch.tv/videos/2001","thumbnail_url":"t.jpg",)"
    R"("created_at":"2026-11-02T18:00:00Z","duration_ms":3723000,"view_count":12})";

}  // namespace

TEST(TwitchStreams, HelixDurations) {
    // Parts are added up in whatever order they come, and a unit may repeat: 1h2m3s is 3600 + 120
    // + 3 = 3723 seconds, and 30s30s is 60. Only outer spaces are ignored. One bad part, such as
    // the trailing 30 in 1h30, makes the whole result 0, so a caller cannot tell a fault from a
    // real 0s. The 5124095576030431h case comes to 18446744073709551600 seconds, which fits 64
    // bits until it is multiplied by 1000.
    const std::pair<std::string_view, std::uint64_t> cases[] = {
        {"1h2m3s", 3723000},
        {"45m", 2700000},
        {"1H2M3S", 3723000},
        {" 5m ", 300000},
        {"30s30s", 60000},
        {"3s1h", 3603000},
        {"0s", 0},
        {"", 0},
        {"90", 0},
        {"1h30", 0},
        {"1h 2m", 0},
        {"h", 0},
        {"1d", 0},
        {"1.5h", 0},
        {"-5s", 0},
        {"18446744073709551616s", 0},
        {"5124095576030431h", 0},  // seconds fit, milliseconds do not
        {"18446744073709551615s", 0},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_helix_duration(text), want) << "'" << text << "'";
}

TEST(TwitchStreams, VideoObjectsReadWithDefaults) {
    // The second and third rows hold wrong types or almost nothing. They must still appear in the
    // list, with the bad fields at their defaults, instead of being dropped or failing the reply.
    const auto streams = read_recent_streams(doc(R"({"data":[
        {"id":"1","user_id":"77","user_login":"ana","title":"T","game_id":"9","game_name":"G",
         "url":"u","thumbnail_url":"https://x/a-%{width}x%{height}.jpg","created_at":"c",
         "duration":"1h","view_count":5},
        {"id":2,"thumbnail_url":"plain.jpg","view_count":-3,"duration":"soon"},
        {"view_count":1.5}]})"),
                                             20);
    ASSERT_EQ(streams.size(), 3u);
    // The width and height placeholders are filled in as 320 and 180; an address without them,
    // like plain.jpg below, is left as it is.
    EXPECT_EQ(streams[0].thumbnail_url, "https://x/a-320x180.jpg");
    EXPECT_EQ(streams[0].duration_ms, 3600000u);
    EXPECT_EQ(streams[0].view_count, 5u);
    EXPECT_EQ(streams[0].broadcaster_login, "ana");
    EXPECT_EQ(streams[1].id, "");
    EXPECT_EQ(streams[1].thumbnail_url, "plain.jpg");
    EXPECT_EQ(streams[1].game_name, "");
    EXPECT_EQ(streams[1].view_count, 0u);
    EXPECT_EQ(streams[1].duration_ms, 0u);
    EXPECT_EQ(streams[2].view_count, 0u);

    EXPECT_TRUE(read_recent_streams(doc(R"({"data":{}})"), 20).empty());
    EXPECT_TRUE(read_recent_streams(doc(R"({"data":[]})"), 20).empty());
    EXPECT_TRUE(read_recent_streams(doc("[]"), 20).empty());
    // A reply of far more rows than asked for gives the first ones only.
    std::string many = R"({"data":[)";
    // Builds rows with ids 0 to 999, with a comma before each but the first. A limit of 20 keeps
    // ids 0 to 19, so the last one kept is "19".
    for (int i = 0; i < 1000; ++i) many += (i ? ",{\"id\":\"" : "{\"id\":\"") + std::to_string(i) + "\"}";
    many += "]}";
    const auto capped = read_recent_streams(doc(many), 20);
    ASSERT_EQ(capped.size(), 20u);
    EXPECT_EQ(capped.back().id, "19");
}

TEST(TwitchStreams, PageCopyIsReadStrictly) {
    auto full = read_stream_info(doc(kFullStream));
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->duration_ms, 3723000u);
    EXPECT_EQ(full->created_at, "2026-11-02T18:00:00Z");

    // Written back, the keys come in the record's order.
    json::Writer w;
    json::write_record(w, *full);
    // Equality with the source text checks that no field was lost, renamed or moved on the way
    // through the record.
    EXPECT_EQ(w.str(), kFullStream);

    std::string extra(kFullStream);
    // Position 1 is just after the opening brace. An unknown key is skipped even when its value is
    // an array, so the strictness applies to the known fields.
    extra.insert(1, R"("later":[1,2],)");
    EXPECT_TRUE(read_stream_info(doc(extra)));

    // Most rows are the full text with one change. The search for "12}" includes the brace to
    // reach the view count at the end, but only the two digits are replaced, so the object stays
    // closed. Unlike the lenient reader, which turns a view count of -3 or 1.5 into 0, this one
    // refuses such values.
    const std::pair<std::string, std::string> refused[] = {
        {R"({"id":"1"})", "missing field `broadcaster_id`"},
        {std::string(kFullStream).replace(std::string(kFullStream).find(R"(,"view_count":12)"), 16, ""),
         "missing field `view_count`"},
        {std::string(kFullStream).insert(1, R"("title":"x",)"), "duplicate field `title`"},
        {std::string(kFullStream).replace(std::string(kFullStream).find("12}"), 2, "-1"), "invalid"},
        {std::string(kFullStream).replace(std::string(kFullStream).find("12}"), 2, "1.5"), "invalid"},
        {std::string(kFullStream).replace(std::string(kFullStream).find(R"("Hola")"), 6, "7"), "invalid type"},
        {"[]", "invalid length"},
        {"null", "invalid type"},
    };
    for (const auto& [text, fault] : refused) {
        auto read = read_stream_info(doc(text));
        // Asserted before error() is read, because an expected that holds a value has no error to
        // give.
        ASSERT_FALSE(read) << text;
        // The listed fault need only occur somewhere in the message, so the reader may add details
        // around it.
        EXPECT_NE(read.error().find(fault), std::string::npos) << text << " -> " << read.error();
    }
}
