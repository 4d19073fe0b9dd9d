// Our single-clip export command against the shortest hand-written FFmpeg
// command that makes the same picture (crop, scale, stack, encode), on a
// 20 s 1080p30 source to the camera-over-gameplay 1080x1920 layout with
// libx264 medium and AAC. The medians and their ratio are printed.
// When the editor is built beside the benchmarks (../corvanta-clip, or
// CVT_EXE), it is measured too, each against what it competes with, in
// pairs whose order alternates round by round:
// - the whole export through `invoke export_clip` against the hand-written
//   command (goal: within 1.02x);
// - what an export does before its encoder starts, from the command's start
//   to the encoder's, against one bare ffprobe of the same file (goal: at
//   most 2x). The encoder is a stand-in FFmpeg on the PATH that notes the
//   time and ends, so these rounds encode nothing;
// - `invoke engine_status` with a warm cache folder (goal: under 150 ms).
// Usage: export_graph_bench [rounds] [extra FFmpeg options before the output...]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cpu_meter.h"
#include "ffmpeg/clip_graph.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using namespace cvt;

// Source rectangles with the shape of their boxes, so that plain scaling
// (hand-written) and cover scaling (ours) give the same picture.
const project::Rect kCamSource{1440, 0, 480, 270}, kCamDest{0, 0, 1080, 608};
const project::Rect kGameSource{515, 0, 889, 1080}, kGameDest{0, 608, 1080, 1312};

// The CPU seconds of the last run timed, with all it started: on a shared
// machine the wall clock swings by more than an export's own work.
double last_cpu = 0;

double run_seconds(const std::vector<std::string>& args) {
    const double cpu0 = bench::cpu_seconds(RUSAGE_CHILDREN);
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = platform::run_captured("ffmpeg", args);
    const auto t1 = std::chrono::steady_clock::now();
    last_cpu = bench::cpu_seconds(RUSAGE_CHILDREN) - cpu0;
    if (!r || !r->status.success()) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", r ? r->err.c_str() : r.error().c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(t1 - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string editor_path() {
    if (const char* e = std::getenv("CVT_EXE"); e && *e) return e;
    if (auto dir = platform::executable_dir()) {
        const fs::path beside = dir->parent_path() / "corvanta-clip";
        if (fs::exists(beside)) return beside.string();
    }
    return {};
}

// One command through the editor, with the save dialog answered by
// `saved_as`; `fails` when the run is meant to end with a rejection.
double invoke_seconds(const std::string& editor, const fs::path& dir, const std::string& command,
                      const std::string& args, const std::string& saved_as = {}, bool fails = false) {
    const fs::path script = dir / "dialogs.jsonl";
    std::ofstream(script, std::ios::trunc) << (saved_as.empty() ? "null" : "\"" + saved_as + "\"") << "\n";
    const double cpu0 = bench::cpu_seconds(RUSAGE_CHILDREN);
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = platform::run_captured(editor, {"invoke", command, args});
    const auto t1 = std::chrono::steady_clock::now();
    last_cpu = bench::cpu_seconds(RUSAGE_CHILDREN) - cpu0;
    if (!r || r->status.success() == fails) {
        std::fprintf(stderr, "invoke %s: %s\n", command.c_str(), r ? r->err.c_str() : r.error().c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(t1 - t0).count();
}

// A stand-in FFmpeg that is the real one for every question but the encode
// itself, where it notes the wall clock (in seconds, as bash tells it) and
// ends: the export then fails, having shown when its encoder would begin.
fs::path encoder_start_stand_in(const fs::path& dir, const fs::path& stamp) {
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    const auto real = platform::find_on_path("ffmpeg");
    if (!real) {
        std::fprintf(stderr, "no ffmpeg on the PATH\n");
        std::exit(1);
    }
    std::ofstream(bin / "ffmpeg") << "#!/bin/bash\ncase \"$*\" in *-progress*) echo \"$EPOCHREALTIME\" > '"
                                  << stamp.string() << "'; exit 1;; esac\nexec '" << *real << "' \"$@\"\n";
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
    return bin;
}

// From the command's start to its encoder's, with the stand-in first on the PATH.
double until_encoder_seconds(const std::string& editor, const fs::path& dir, const std::string& request,
                             const fs::path& stamp) {
    fs::remove(stamp);
    const double t0 = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    (void)invoke_seconds(editor, dir, "export_clip", request, (dir / "never.mp4").string(), true);
    std::ifstream in(stamp);
    double at = 0;
    if (!(in >> at)) {
        std::fprintf(stderr, "the encoder never started\n");
        std::exit(1);
    }
    return at - t0;
}

double ffprobe_seconds(const std::string& src) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = platform::run_captured("ffprobe", {src});
    const auto t1 = std::chrono::steady_clock::now();
    if (!r || !r->status.success()) {
        std::fprintf(stderr, "ffprobe failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double>(t1 - t0).count();
}

// The export request of the same montage as the plan below, in the page's words.
std::string clip_request(const std::string& src) {
    return R"({"request":{"source_path":")" + src +
           R"(","source_width":1920,"source_height":1080,)"
           R"("segments":[{"start_ms":0,"end_ms":20000}],"layers":[)"
           R"({"id":"cam","name":"cam","source":{"x":1440,"y":0,"width":480,"height":270},)"
           R"("dest":{"x":0,"y":0,"width":1080,"height":608},"z":1,"visible":true},)"
           R"({"id":"game","name":"game","source":{"x":515,"y":0,"width":889,"height":1080},)"
           R"("dest":{"x":0,"y":608,"width":1080,"height":1312},"z":0,"visible":true}],)"
           R"("audio_tracks":[{"index":0,"label":"A","muted":false,"gain_db":0}],"normalize":false,)"
           R"("blurred_background":false,"fps":30,"quality":23,"captions_enabled":false,"caption_words":[]}})";
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::vector<std::string> extra(argv + std::min(argc, 2), argv + argc);
    const fs::path dir = fs::temp_directory_path() / ("cvt-export-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string src = (dir / "source.mp4").string();
    run_seconds({"-hide_banner", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=20", "-f", "lavfi", "-i",
                 "sine=f=440:d=20:sample_rate=48000", "-c:v", "libx264", "-preset", "veryfast", "-c:a", "aac",
                 "-shortest", src});

    output::ExportPlan plan;
    plan.source_path = src;
    plan.output_path = (dir / "ours.mp4").string();
    plan.segments = {{0, 20000}};
    plan.layers = {output::Layer{"cam", "cam", kCamSource, kCamDest, 1, true},
                   output::Layer{"game", "game", kGameSource, kGameDest, 0, true}};
    plan.source_size = {1920, 1080};
    plan.audio = output::AudioMix::make({output::AudioTrack{"A", 0, 0.0f, false}});
    plan.audio.normalize = false;
    plan.fps = 30;
    plan.quality = 23;
    auto ours = *ffmpeg::build_clip_graph(plan);
    // As the runner does: the graph from a script file.
    const std::string script = (dir / "graph.ffgraph").string();
    for (std::size_t i = 0; i + 1 < ours.size(); ++i)
        if (ours[i] == "-filter_complex") {
            std::ofstream(script) << ours[i + 1];
            ours[i] = "-filter_complex_script";
            ours[i + 1] = script;
        }
    ours.insert(ours.end() - 1, extra.begin(), extra.end());

    const std::vector<std::string> hand{
        "-hide_banner",
        "-y",
        "-i",
        src,
        "-filter_complex",
        "[0:v]split=2[a][b];[a]crop=480:270:1440:0,scale=1080:608[c];[b]crop=889:1080:515:0,scale=1080:1312[g];"
        "[c][g]vstack[v]",
        "-map",
        "[v]",
        "-map",
        "0:a",
        "-c:v",
        "libx264",
        "-preset",
        "medium",
        "-crf",
        "23",
        "-pix_fmt",
        "yuv420p",
        "-c:a",
        "aac",
        "-b:a",
        "192k",
        "-nostats",
        (dir / "hand.mp4").string()};

    // The editor's own folders in the scratch folder; its engine check is
    // made once beforehand, as a first start would, so the cache is warm.
    const std::string editor = editor_path();
    std::vector<double> t_status;
    if (!editor.empty()) {
        ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        ::setenv("CORVANTA_DIALOG_SCRIPT", (dir / "dialogs.jsonl").c_str(), 1);
        (void)invoke_seconds(editor, dir, "engine_status", "{}");
        for (int i = 0; i < 9; ++i) t_status.push_back(invoke_seconds(editor, dir, "engine_status", "{}"));
    }

    // Before the encoder: the stand-in's own answers are remembered once,
    // as the engine check of a first start would.
    std::vector<double> t_before, t_probe;
    if (!editor.empty()) {
        const fs::path stamp = dir / "encoder-start";
        const fs::path bin = encoder_start_stand_in(dir, stamp);
        const std::string path = std::getenv("PATH");
        ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
        (void)until_encoder_seconds(editor, dir, clip_request(src), stamp);
        for (int r = 0; r < std::max(rounds, 5); ++r) {
            for (int k = 0; k < 2; ++k) {
                if ((k + r) % 2 == 0) t_before.push_back(until_encoder_seconds(editor, dir, clip_request(src), stamp));
                else t_probe.push_back(ffprobe_seconds(src));
            }
        }
        ::setenv("PATH", path.c_str(), 1);
    }

    // The three ways in turns, each round starting with the next one.
    std::vector<double> t_ours, t_hand, t_invoke, pair_ratios, cpu_ours, cpu_hand, cpu_invoke;
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 3; ++k) {
            switch ((k + r) % 3) {
                case 0:
                    t_ours.push_back(run_seconds(ours));
                    cpu_ours.push_back(last_cpu);
                    break;
                case 1:
                    t_hand.push_back(run_seconds(hand));
                    cpu_hand.push_back(last_cpu);
                    break;
                default:
                    if (editor.empty()) break;
                    t_invoke.push_back(
                        invoke_seconds(editor, dir, "export_clip", clip_request(src), (dir / "invoke.mp4").string()));
                    cpu_invoke.push_back(last_cpu);
            }
        }
        std::printf("round %d: ours %.2f s, hand-written %.2f s", r + 1, t_ours.back(), t_hand.back());
        if (!editor.empty()) {
            pair_ratios.push_back(t_invoke.back() / t_hand.back());
            std::printf(", through invoke %.2f s (%.3fx)", t_invoke.back(), pair_ratios.back());
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    const double a = median(t_ours), b = median(t_hand);
    std::printf("median: ours %.2f s, hand-written %.2f s, ratio %.3f; CPU %.2f s against %.2f s, ratio %.3f\n", a, b,
                a / b, median(cpu_ours), median(cpu_hand), median(cpu_ours) / median(cpu_hand));
    if (!editor.empty()) {
        const double c = median(t_invoke);
        std::printf(
            "through invoke: export %.2f s, ratio to hand-written %.3f (median of the pairs' ratios %.3f); CPU %.2f s "
            "against %.2f s, ratio %.3f\n",
            c, c / b, median(pair_ratios), median(cpu_invoke), median(cpu_hand), median(cpu_invoke) / median(cpu_hand));
        const double before = median(t_before), probe = median(t_probe);
        std::printf(
            "before the encoder: %.3f s from the command's start, a bare ffprobe %.3f s, ratio %.2f (median of "
            "%zu each)\n",
            before, probe, before / probe, t_before.size());
        std::printf("engine_status with a warm cache %.0f ms (median of %zu)\n", median(t_status) * 1000.0,
                    t_status.size());
    } else {
        std::printf("through invoke: not measured (no corvanta-clip beside the benchmark; CVT_EXE names it)\n");
    }
    fs::remove_all(dir);
    return 0;
}
