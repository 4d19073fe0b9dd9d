// project_apply through the command dispatcher in-process: a 5-track,
// 200-item montage and a list of 10 operations, as one call of the front end.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app.h"
#include "dispatcher.h"
#include "json/value.h"
#include "platform/dialogs.h"

namespace {

// Writes out the JSON text of 5 tracks with 40 clips each. Clip i starts at i * 3000 ms and lasts
// 2500, which leaves a gap of 500 ms, and the last one ends at 39 * 3000 + 2500 = 119500. kOps
// names these ids and times, so change the two together.
std::string montage_json() {
    std::string s = R"({"tracks":[)";
    for (int t = 0; t < 5; ++t) {
        if (t) s += ",";
        s += R"({"items":[)";
        for (int i = 0; i < 40; ++i) {
            if (i) s += ",";
            const std::string id = "t" + std::to_string(t) + "_" + std::to_string(i);
            s +=
                R"({"id":")" + id + R"(","kind":{"type":"video","source_id":"principal","source_in_ms":)" +
                std::to_string(i * 1000) + R"(},"start_ms":)" + std::to_string(i * 3000) +
                R"(,"duration_ms":2500,"dest":{"x":0,"y":0,"width":1080,"height":1920},"source_rect":{"x":656,"y":0,"width":608,"height":1080},"fit":"cover","speed":1.0})";
        }
        s += R"(],"visible":true})";
    }
    return s + "]}";
}

// The cut at 31000 falls inside clip 10 of track 0 (30000 to 32500), and the one at 61000 inside
// clip 20 of each track. The moved and the inserted item start at 120500 and 122000, past the last
// clip's end.
const char* kOps = R"([
  {"op":"split","track":0,"at_ms":31000},
  {"op":"split_all","at_ms":61000},
  {"op":"move_item","id":"t1_5","start_ms":120500,"track":2},
  {"op":"trim_item","id":"t3_7","start_ms":21100,"duration_ms":2000},
  {"op":"set_speed","id":"t4_9","speed":1.5},
  {"op":"set_dest","id":"t2_3","rect":{"x":10,"y":20,"width":500,"height":400}},
  {"op":"set_source_rect","id":"t0_39","rect":{"x":0,"y":0,"width":1920,"height":1080}},
  {"op":"insert","track":4,"item":{"id":"texto_1","kind":{"type":"text","content":"Hola"},"start_ms":122000,"duration_ms":800,"dest":{"x":100,"y":200,"width":800,"height":200}}},
  {"op":"remove_and_close","id":"t3_20"},
  {"op":"set_track_visible","index":1,"visible":false}
])";

struct Fixture {
    cvt::app::App app{std::make_unique<cvt::platform::ScriptedDialogs>(std::vector<std::string>{}),
                      [](std::string_view, const std::string&) {}};
    std::string text = R"({"project":)" + montage_json() + R"(,"ops":)" + kOps + "}";
    // Must stay below text: members are initialised in the order they are declared.
    cvt::json::Value args = *cvt::json::parse(text);
};

Fixture& fixture() {
    // Built on the first call, ahead of the timed loop, and shared by both benchmarks.
    static Fixture f;
    return f;
}

// The dispatcher path that invoke takes after parsing its argument text.
void BM_ProjectApplyDispatch(benchmark::State& state) {
    Fixture& f = fixture();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // The dispatcher is handed its arguments by move, so each pass needs its own copy to start
        // from the same montage. The copy counts in the measured time.
        cvt::json::Value args = f.args;
        cvt::app::command_dispatcher(f.app, "project_apply", std::move(args), [&](cvt::app::Answer a) {
            if (!a) state.SkipWithError(a.error().c_str());
            else bytes = a->size();
        });
    }
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ProjectApplyDispatch)->Unit(benchmark::kMicrosecond);

// The same with the argument text parsed each time, as invoke does.
void BM_ProjectApplyParseAndDispatch(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // The fixture has already parsed this same text, so the result is used without a check.
        // Compared with the benchmark above, a parse takes the place of the copy.
        auto args = cvt::json::parse(f.text);
        cvt::app::command_dispatcher(f.app, "project_apply", std::move(*args), [&](cvt::app::Answer a) {
            if (!a) state.SkipWithError(a.error().c_str());
        });
    }
}
BENCHMARK(BM_ProjectApplyParseAndDispatch)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
