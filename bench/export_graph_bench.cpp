// Our single-clip export command against the shortest hand-written FFmpeg
// command that makes the same picture (crop, scale, stack, encode), on a
// 20 s 1080p30 source to the camera-over-gameplay 1080x1920 layout with
// libx264 at the default quality. The two run in turns, several rounds; the
// medians and their ratio are printed. Goal: ours within 1.05x.
// Usage: export_graph_bench [rounds] [extra FFmpeg options before the output...]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ffmpeg/clip_graph.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using namespace cvt;

// Source rectangles with the shape of their boxes, so that plain scaling
// (hand-written) and cover scaling (ours) give the same picture.
const project::Rect kCamSource{1440, 0, 480, 270}, kCamDest{0, 0, 1080, 608};
const project::Rect kGameSource{515, 0, 889, 1080}, kGameDest{0, 608, 1080, 1312};

double run_seconds(const std::vector<std::string>& args) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = platform::run_captured("ffmpeg", args);
    const auto t1 = std::chrono::steady_clock::now();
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
        "-hide_banner", "-y", "-i", src, "-filter_complex",
        "[0:v]split=2[a][b];[a]crop=480:270:1440:0,scale=1080:608[c];[b]crop=889:1080:515:0,scale=1080:1312[g];"
        "[c][g]vstack[v]",
        "-map", "[v]", "-map", "0:a", "-c:v", "libx264", "-preset", "medium", "-crf", "23", "-pix_fmt", "yuv420p",
        "-c:a", "aac", "-b:a", "192k", "-nostats", (dir / "hand.mp4").string()};

    std::vector<double> t_ours, t_hand;
    for (int r = 0; r < rounds; ++r) {
        t_ours.push_back(run_seconds(ours));
        t_hand.push_back(run_seconds(hand));
        std::printf("round %d: ours %.2f s, hand-written %.2f s\n", r + 1, t_ours.back(), t_hand.back());
        std::fflush(stdout);
    }
    const double a = median(t_ours), b = median(t_hand);
    std::printf("median: ours %.2f s, hand-written %.2f s, ratio %.3f\n", a, b, a / b);
    fs::remove_all(dir);
    return 0;
}
