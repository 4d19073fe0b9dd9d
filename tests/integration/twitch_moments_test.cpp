// A broadcast's moments through `invoke`: the viewers' clips and the markers
// read from a loopback Helix with the real curl, ranked and answered.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host_process.h"
#include "json/value.h"
#include "testbed/loopback_http.h"

using namespace cvt::test;
namespace fs = std::filesystem;

namespace {

// The user_id here must stay equal to the broadcaster_id written into clips_path, because the clip
// requests are compared as whole strings.
constexpr const char* kMomentsSession =
    R"({"access_token":"tok","refresh_token":"","login":"ana","user_id":"42","scopes":["user:read:broadcast"]})";

// offset and extra are pasted in as raw JSON, so a test can pass null, -3 or 2.5 as easily as a
// number. Nothing is escaped, so id and video must hold plain characters. The title and both URLs
// are derived from id, which lets an answer be traced back to its clip.
std::string clip_json(const std::string& id, const std::string& video, const std::string& offset,
                      const std::string& extra = "") {
    return R"({"id":")" + id + R"(","video_id":")" + video + R"(","vod_offset":)" + offset +
           R"(,"url":"https://clips.example/)" + id + R"(","thumbnail_url":"https://thumbs.example/)" + id +
           R"(.jpg","title":"clip )" + id + "\"" + (extra.empty() ? "" : "," + extra) + "}";
}

// Joins the clips into one response body. An empty cursor leaves the pagination object out
// altogether.
std::string helix_page(const std::vector<std::string>& clips, const std::string& cursor = "") {
    std::string out = R"({"data":[)";
    for (std::size_t i = 0; i < clips.size(); ++i) out += (i ? "," : "") + clips[i];
    out += "]";
    if (!cursor.empty()) out += R"(,"pagination":{"cursor":")" + cursor + "\"}";
    return out + "}";
}

std::string markers_json(const std::string& list) {
    return R"({"data":[{"user_id":"42","videos":[{"video_id":"x","markers":[)" + list + "]}]}]}";
}

// Each test gets a fresh data directory with a valid session and a loopback server, fills the
// server through clips() and markers(), then runs the real executable and compares its answer and
// the requests it made.
class TwitchMoments : public ::testing::Test {
protected:
    void SetUp() override {
        CVT_REQUIRE(have_program("curl"), "curl (not on the PATH)");
        dir_ = fresh_dir("twitch-moments");
        session_file_ = dir_ / "data" / "com.corvantastudio.corvantaclipedit" / "twitch.json";
        fs::create_directories(session_file_.parent_path());
        // The temporary stream closes at the end of this statement, so the file is complete before
        // any child process reads it.
        std::ofstream(session_file_) << kMomentsSession;

        // The broadcast's start time names the scenario; the cursor picks its second page.
        svr_.Get("/helix/clips", [this](const httplib::Request& req, httplib::Response& res) {
            // Handlers run on the server's threads while the test thread fills the maps and reads
            // the log, so all of them take m_.
            std::lock_guard lk(m_);
            asked_.push_back(req.target);
            // Indexing with an unknown start time inserts an empty list, which the check below
            // turns into a 404.
            const auto& pages = clip_pages_[req.get_param_value("started_at")];
            // Any cursor at all selects the second page. Whether the right one was sent shows only
            // in the logged target, which the tests compare with clips_path.
            const std::size_t n = req.has_param("after") ? 1 : 0;
            if (n >= pages.size() || pages[n].first != 200) {
                res.status = n < pages.size() ? pages[n].first : 404;
                res.set_content(n < pages.size() ? pages[n].second : "{}", "application/json");
                return;
            }
            res.set_content(pages[n].second, "application/json");
        });
        svr_.Get("/helix/streams/markers", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lk(m_);
            asked_.push_back(req.target);
            // Markers are opt-in: a video that no test registered gets a 403, so tests without a
            // markers() call also cover the refused request.
            auto it = markers_.find(req.get_param_value("video_id"));
            if (it == markers_.end()) {
                res.status = 403;
                res.set_content(R"({"message":"Missing scope: user:read:broadcast"})", "application/json");
                return;
            }
            res.set_content(it->second, "application/json");
        });
        ASSERT_TRUE(svr_.start());
    }
    void TearDown() override {
        svr_.stop();
        // dir_ is still empty if SetUp ended before assigning it, and then there is nothing to
        // delete.
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    void clips(const std::string& started_at, std::vector<std::pair<int, std::string>> pages) {
        std::lock_guard lk(m_);
        clip_pages_[started_at] = std::move(pages);
    }
    void markers(const std::string& video, const std::string& body) {
        std::lock_guard lk(m_);
        markers_[video] = body;
    }
    // Hands over the log and empties it, so each call covers only the requests made since the
    // previous one.
    std::vector<std::string> asked() {
        std::lock_guard lk(m_);
        return std::exchange(asked_, {});
    }

    // The child finds the session through XDG_DATA_HOME, curl through PATH and the loopback server
    // through the Helix URL. The arguments travel as a single JSON string.
    ProcessResult invoke(const std::string& args) {
        const char* path = std::getenv("PATH");
        return run({CVT_EXE, "invoke", "twitch_stream_moments", args},
                   {{"XDG_DATA_HOME", (dir_ / "data").string()},
                    {"PATH", path ? path : "/usr/bin:/bin"},
                    {"CORVANTA_TWITCH_HELIX_URL", svr_.url("/helix/")}},
                   dir_);
    }
    // Folds both outcomes into one string: standard output on exit code 0, otherwise the last line
    // of standard error behind a prefix. duration is text so that values up to the 64-bit limit
    // reach the program digit for digit.
    std::string moments(const std::string& stream, const std::string& started_at, const std::string& duration) {
        auto r = invoke(R"({"streamId":")" + stream + R"(","startedAt":")" + started_at + R"(","durationMs":)" +
                        duration + "}");
        return r.code == 0 ? r.out : "rejected: " + last_line(r.err);
    }
    // The exact target expected in the log, including parameter order. An empty after means the
    // first page, which carries no such parameter.
    static std::string clips_path(const std::string& started_at, const std::string& after = "") {
        return "/helix/clips?broadcaster_id=42&started_at=" + started_at + "&first=100" +
               (after.empty() ? "" : "&after=" + after);
    }

    fs::path dir_, session_file_;
    LoopbackHttp svr_;
    std::mutex m_;
    // Keyed by the started_at parameter; each entry lists a page's status and body in the order
    // they are served.
    std::map<std::string, std::vector<std::pair<int, std::string>>> clip_pages_;
    std::map<std::string, std::string> markers_;
    std::vector<std::string> asked_;
};

}  // namespace

// Covers filtering, merging and ranking together. The clip of another video and those with a null,
// negative or fractional offset vanish. A and B merge into one moment with 50 + 10 = 60 views,
// where counting the repeated A twice would give 110. Their creators differ only in case and count
// as one person.
TEST_F(TwitchMoments, TwoPagesOfClipsAndTheMarkersBecomeRankedMoments) {
    clips("2026-05-01T20:00:00Z",
          {{200, helix_page({clip_json("A", "100", "100", R"("duration":30,"view_count":50,"creator_name":"Ana")"),
                             clip_json("B", "100", "110", R"("duration":20,"view_count":10,"creator_name":"ana")"),
                             clip_json("other", "999", "100", R"("view_count":90)"), clip_json("null", "100", "null"),
                             clip_json("neg", "100", "-3"), clip_json("frac", "100", "2.5")},
                            "p2")},
           // The second page repeats A, which must count once.
           {200, helix_page(
                     {clip_json("C", "100", "200", R"("view_count":5,"creator_name":"Luis")"),
                      clip_json("A", "100", "100", R"("duration":30,"view_count":50,"creator_name":"Ana")"),
                      clip_json("D", "100", "400", R"("duration":29.97,"view_count":4294967301,"creator_name":"Eva")")},
                     "p3")}});
    // The marker at 140 s joins the moment of A and B although that window ends at 131.5 s. A
    // marker covers the stretch before it: on its own it spans 25 s back and 5 s forward, here 115
    // s to 145 s.
    markers("100", markers_json(R"({"id":"m1","description":"jugada","position_seconds":140})"));

    // The expected numbers can be checked by hand. D's window is 400000 - 1500 to 400000 + 29970 +
    // 1500. Popularity is logarithmic: for C, ln(1 + 5) / ln(1 + 4294967295) = 0.0808. C's score
    // is 0.55 * 0.0808 + 0.15 * 0.5 = 0.1194. A and B reach 0.2019 the same way, and the marker
    // then closes a quarter of the gap to 1, giving 0.4015.
    const std::string answer = moments("100", "2026-05-01T20:00:00Z", "3600000");
    // The second page offers cursor p3, yet no third clip request follows. The markers are asked
    // for last.
    EXPECT_EQ(asked(),
              (std::vector<std::string>{clips_path("2026-05-01T20:00:00Z"), clips_path("2026-05-01T20:00:00Z", "p2"),
                                        "/helix/streams/markers?video_id=100"}));
    // D's views held at the 32-bit limit make A and B, and C, far less popular.
    EXPECT_EQ(
        answer,
        R"([{"start_ms":398500,"end_ms":431470,"score":0.625,"popularity":1.0,"consensus":0.0,"agreement":0.5,)"
        R"("title":"clip D","views":4294967295,"creators":1,"spread_ms":0,"why":"un solo clip · 4294967295 visitas",)"
        R"("clips":[{"id":"D","title":"clip D","creator":"Eva","url":"https://clips.example/D",)"
        R"("thumbnail_url":"https://thumbs.example/D.jpg","views":4294967295,"offset_ms":400000,"duration_ms":29970}],)"
        R"("markers":[]},)"
        R"({"start_ms":103500,"end_ms":131500,"score":0.4014509,"popularity":0.18533553,"consensus":0.0,)"
        R"("agreement":0.6666666,"title":"clip A","views":60,"creators":1,"spread_ms":10000,)"
        R"("why":"lo marcaste en directo · 2 clips de la misma persona · 60 visitas · coinciden casi en el mismo segundo",)"
        R"("clips":[{"id":"A","title":"clip A","creator":"Ana","url":"https://clips.example/A",)"
        R"("thumbnail_url":"https://thumbs.example/A.jpg","views":50,"offset_ms":100000,"duration_ms":30000},)"
        R"({"id":"B","title":"clip B","creator":"ana","url":"https://clips.example/B",)"
        R"("thumbnail_url":"https://thumbs.example/B.jpg","views":10,"offset_ms":110000,"duration_ms":20000}],)"
        R"("markers":[{"description":"jugada","position_ms":140000}]},)"
        R"({"start_ms":198500,"end_ms":231500,"score":0.11942905,"popularity":0.08078008,"consensus":0.0,"agreement":0.5,)"
        R"("title":"clip C","views":5,"creators":1,"spread_ms":0,"why":"un solo clip · 5 visitas",)"
        R"("clips":[{"id":"C","title":"clip C","creator":"Luis","url":"https://clips.example/C",)"
        R"("thumbnail_url":"https://thumbs.example/C.jpg","views":5,"offset_ms":200000,"duration_ms":30000}],)"
        R"("markers":[]}])"
        "\n");
}

// Each case is judged by the requests alone, so the answer of moments() is dropped. In the first
// case a cursor is offered but the page has no clips, and the second page must stay unrequested.
TEST_F(TwitchMoments, PagingStopsAtAnEmptyPageOrWithoutACursor) {
    struct Case {
        const char* started_at;
        std::vector<std::pair<int, std::string>> pages;
        std::vector<std::string> asked_clips;
    };
    const std::string one = clip_json("A", "500", "10", R"("view_count":3)");
    const Case cases[] = {
        {"empty-first", {{200, R"({"data":[],"pagination":{"cursor":"c"}})"}, {200, helix_page({one})}}, {""}},
        {"no-cursor", {{200, helix_page({one})}, {200, helix_page({one})}}, {""}},
        {"empty-cursor", {{200, helix_page({one}, "")}, {200, helix_page({one})}}, {""}},
        {"two-pages-at-most", {{200, helix_page({one}, "c1")}, {200, helix_page({one}, "c2")}}, {"", "c1"}},
    };
    for (const auto& c : cases) {
        clips(c.started_at, c.pages);
        moments("500", c.started_at, "0");
        std::vector<std::string> want;
        for (const auto& after : c.asked_clips) want.push_back(clips_path(c.started_at, after));
        want.push_back("/helix/streams/markers?video_id=500");
        EXPECT_EQ(asked(), want) << c.started_at;
    }
}

// The only clip belongs to another video, so the marker at 600 s forms the moment by itself:
// 600000 - 25000 to 600000 + 5000, titled with its description.
TEST_F(TwitchMoments, MarkersAloneOrClipsAloneOrNothing) {
    clips("marker-only", {{200, helix_page({clip_json("X", "other", "5")})}});
    markers("600", markers_json(R"({"id":"m","description":"gol","position_seconds":600})"));
    EXPECT_EQ(moments("600", "marker-only", "0"),
              R"([{"start_ms":575000,"end_ms":605000,"score":0.625,"popularity":0.0,"consensus":0.0,"agreement":0.0,)"
              R"("title":"gol","views":0,"creators":1,"spread_ms":0,"why":"lo marcaste en directo","clips":[],)"
              R"("markers":[{"description":"gol","position_ms":600000}]}])"
              "\n");

    // The markers request refused (no scope): the clips' moments stand alone.
    clips("clips-only", {{200, helix_page({clip_json("A", "700", "10", R"("view_count":3)")})}});
    const std::string alone = moments("700", "clips-only", "0");
    EXPECT_NE(alone.find(R"("why":"un solo clip · 3 visitas")"), std::string::npos) << alone;

    // No markers are registered for 800, so their request is refused as well; with no clips
    // either, the command fails with a message instead of returning an empty list.
    clips("nothing", {{200, R"({"data":[]})"}});
    EXPECT_EQ(moments("800", "nothing", "0"),
              "rejected: De ese directo no hay ni clips del público ni marcadores tuyos, así que no hay nada que "
              "proponer todavía.");
}

TEST_F(TwitchMoments, RefusalsOfTheSessionAndOfTheService) {
    // A failing second page drops what the first gave.
    clips("expired",
          {{200, helix_page({clip_json("A", "100", "10")}, "c")}, {401, R"({"message":"Invalid OAuth token"})"}});
    EXPECT_EQ(moments("100", "expired", "0"), "rejected: La sesión de Twitch caducó: vuelve a conectarla");
    // The service's message is passed on with its status, and the blanks around it are trimmed.
    clips("broken", {{500, R"({"message":" caído "})"}});
    EXPECT_EQ(moments("100", "broken", "0"), "rejected: Twitch respondió 500: caído");
    // Clears the log so that the final check sees only the runs without a usable session.
    asked();

    for (const char* session : {"", R"({"access_token":"","refresh_token":"","login":"","user_id":"","scopes":[]})"}) {
        if (*session) {
            std::ofstream(session_file_, std::ios::trunc) << session;
        } else {
            // An empty entry means no session file at all, as opposed to one whose content is
            // unusable.
            fs::remove(session_file_);
        }
        EXPECT_EQ(moments("100", "expired", "0"), "rejected: Conecta tu cuenta de Twitch para analizar el directo.");
    }
    // A missing session is refused before anything goes over the network.
    EXPECT_TRUE(asked().empty());
}

TEST_F(TwitchMoments, TheBroadcastsLengthCutsWindowsAndDropsLaterMoments) {
    // A's full window would run from 98500 to 131500, so a length of 120000 cuts its end. The clip
    // at 200 s begins after the broadcast is over and is dropped.
    clips("cap", {{200, helix_page({clip_json("A", "900", "100", R"("view_count":3)"),
                                    clip_json("late", "900", "200", R"("view_count":3)")})}});
    const std::string capped = moments("900", "cap", "120000");
    EXPECT_NE(capped.find(R"("start_ms":98500,"end_ms":120000)"), std::string::npos) << capped;
    EXPECT_EQ(capped.find("late"), std::string::npos) << capped;
    // A length of 0 means no limit: the late clip returns with its full window of 198500 to
    // 231500.
    const std::string whole = moments("900", "cap", "0");
    EXPECT_NE(whole.find(R"("start_ms":198500,"end_ms":231500)"), std::string::npos) << whole;
    // The largest 64-bit length must behave like no limit, which would fail if adding to it
    // wrapped round.
    const std::string largest = moments("900", "cap", "18446744073709551615");
    EXPECT_EQ(largest, whole);
}

// Each case breaks one argument and expects its name in the error. 18446744073709551616 is one
// past the largest 64-bit value, and the last case leaves durationMs out.
TEST_F(TwitchMoments, BadArgumentsAreRefusedByName) {
    struct Case {
        const char* args;
        const char* key;
    };
    const Case cases[] = {
        {R"({"streamId":5,"startedAt":"x","durationMs":0})", "streamId"},
        {R"({"streamId":"1","startedAt":null,"durationMs":0})", "startedAt"},
        {R"({"streamId":"1","startedAt":"x","durationMs":-1})", "durationMs"},
        {R"({"streamId":"1","startedAt":"x","durationMs":1.5})", "durationMs"},
        {R"({"streamId":"1","startedAt":"x","durationMs":18446744073709551616})", "durationMs"},
        {R"({"streamId":"1","startedAt":"x"})", "durationMs"},
    };
    for (const auto& c : cases) {
        auto r = invoke(c.args);
        EXPECT_EQ(r.code, 1) << c.args;
        // rfind with position 0 can match only at the start, so this tests for a prefix and leaves
        // the rest of the message free.
        EXPECT_EQ(
            last_line(r.err).rfind(std::string("invalid args `") + c.key + "` for command `twitch_stream_moments`", 0),
            0u)
            << c.args << "\n"
            << r.err;
    }
    EXPECT_TRUE(asked().empty());
}

TEST_F(TwitchMoments, HostilePagesGiveAWellFormedAnswer) {
    // A page of 100 clips whose every field has the wrong type, then 100 more
    // at one offset near the 64-bit limit with the largest counts.
    std::vector<std::string> wrong, extreme;
    for (int i = 0; i < 100; ++i) {
        wrong.push_back(R"({"id":)" + std::to_string(i) +
                        R"(,"video_id":"1000","vod_offset":"5","duration":"30","view_count":true,"title":[],)"
                        R"("creator_name":{},"url":1,"thumbnail_url":null})");
        // 18446744073709551 s is 18446744073709551000 ms, only 615 below the 64-bit limit, so
        // adding even the 1500 ms margin would wrap if done carelessly.
        extreme.push_back(clip_json("x" + std::to_string(i), "1000", "18446744073709551",
                                    R"("duration":18446744073709551615,"view_count":18446744073709551615)"));
    }
    // 200 clips at one offset over both pages.
    std::vector<std::string> same;
    for (int i = 0; i < 100; ++i)
        same.push_back(clip_json("s" + std::to_string(i), "1001", "7", R"("duration":1e308,"view_count":4294967295)"));
    clips("hostile", {{200, helix_page(wrong, "c")}, {200, helix_page(extreme)}});
    markers("1000", markers_json(R"({"id":"m","position_seconds":18446744073709551})"));
    const std::string out = moments("1000", "hostile", "18446744073709551615");
    auto doc = cvt::json::parse(out);
    ASSERT_TRUE(doc) << out;
    ASSERT_TRUE(doc->is_array());
    // The mistyped clips have a string as offset and are dropped; the 100 extreme ones share one
    // offset and form a single moment.
    ASSERT_EQ(doc->items().size(), 1u) << out;
    const auto& m = doc->items()[0];
    // Each count is held at 4294967295 before summing, and the total needs more than 32 bits.
    EXPECT_EQ(m.find("views")->as_uint(), 100ull * 4294967295u);
    EXPECT_EQ(m.find("clips")->items().size(), 100u);
    // A wrapped end would fall below the start.
    EXPECT_LE(m.find("start_ms")->as_uint(), m.find("end_ms")->as_uint());
    EXPECT_EQ(m.find("markers")->items().size(), 1u);

    // The ids differ from those of the first page, so none of the 200 clips is taken for a repeat.
    std::vector<std::string> second;
    for (int i = 0; i < 100; ++i)
        second.push_back(
            clip_json("t" + std::to_string(i), "1001", "7", R"("duration":1e308,"view_count":4294967295)"));
    clips("same", {{200, helix_page(same, "c")}, {200, helix_page(second)}});
    const std::string crowd = moments("1001", "same", "0");
    auto crowd_doc = cvt::json::parse(crowd);
    ASSERT_TRUE(crowd_doc) << crowd;
    ASSERT_EQ(crowd_doc->items().size(), 1u) << crowd;
    const auto& c = crowd_doc->items()[0];
    EXPECT_EQ(c.find("clips")->items().size(), 200u);
    EXPECT_EQ(c.find("views")->as_uint(), 200ull * 4294967295u);
    EXPECT_EQ(c.find("start_ms")->as_uint(), 5500u);
    // A duration of 1e308 s overflows a double once turned into milliseconds. The window still
    // ends 90000 ms after its start of 7000 - 1500 = 5500.
    EXPECT_EQ(c.find("end_ms")->as_uint(), 95500u);
}
