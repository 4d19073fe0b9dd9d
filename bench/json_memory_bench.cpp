// The peak memory of the command channel's JSON: an 8 MiB body of each
// shape read and handed to a command (one at a time and eight at once), and
// a project at the file size limit saved and opened. Each run happens in a
// child process of its own, whose peak resident size is the figure; the
// bench's own few MiB are part of it, as a host's are of its own.
//
// Counters: peak_MiB (the child's peak), text_MiB (the body or file), and
// per_text (peak over text).

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "dispatcher.h"
#include "hosts/channel.h"
#include "json/read.h"
#include "platform/dialogs.h"
#include "projectfile/project_file.h"

namespace {

using namespace cvt;
namespace fs = std::filesystem;

constexpr std::size_t kBody = 8u << 20;

// Runs `work` in a child and answers the child's peak resident size in
// bytes, or 0 when it failed. `work` answers the size of its text.
struct Peak {
    std::uint64_t peak = 0;
    std::uint64_t text = 0;
};
Peak in_child(const std::function<std::uint64_t()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::uint64_t text = work();
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        const std::uint64_t out[2] = {static_cast<std::uint64_t>(u.ru_maxrss) * 1024, text};
        (void)!::write(fds[1], out, sizeof out);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::uint64_t in[2] = {0, 0};
    const bool read_all = ::read(fds[0], in, sizeof in) == static_cast<ssize_t>(sizeof in);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!read_all || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return {in[0], in[1]};
}

void report(benchmark::State& st, const Peak& p) {
    if (p.peak == 0) return st.SkipWithError("the child failed");
    st.counters["peak_MiB"] = static_cast<double>(p.peak) / (1 << 20);
    st.counters["text_MiB"] = static_cast<double>(p.text) / (1 << 20);
    st.counters["per_text"] = static_cast<double>(p.peak) / static_cast<double>(p.text);
}

// A JSON array of `element` repeated to fill about kBody bytes, or an object
// of one repeated member.
std::string body_of(const std::string& shape) {
    std::string element;
    bool object = false;
    if (shape == "numbers") element = "0";
    else if (shape == "empty_arrays") element = "[]";
    else if (shape == "empty_objects") element = "{}";
    else if (shape == "empty_strings") element = "\"\"";
    else if (shape == "one_member_objects") element = "{\"a\":0}";
    else if (shape == "nested_arrays") element = "[[0]]";
    else if (shape == "words") element = R"({"start_ms":123456,"end_ms":123789,"text":"palabra","removed":false})";
    else if (shape == "repeated_members") element = "\"a\":0", object = true;
    std::string inner(1, object ? '{' : '[');
    inner.reserve(kBody + 64);
    if (shape == "one_string") {
        inner = "\"" + std::string(kBody - 2, 'x') + "\"";
    } else {
        while (inner.size() + element.size() + 1 < kBody) {
            if (inner.size() > 1) inner += ',';
            inner += element;
        }
        inner += object ? '}' : ']';
    }
    return inner;
}

// The road of a call through a host: the body parsed, the message taken
// out of it, the command run.
void call(app::App& application, const std::string& body) {
    auto parsed = json::parse(body);
    if (!parsed) std::abort();
    auto msg = app::channel::read_message(std::move(*parsed), "k");
    if (!msg) std::abort();
    (void)app::command_dispatcher(application, msg->command, std::move(msg->args), [](app::Answer) {});
}

std::string message(const std::string& command, const std::string& args) {
    return R"({"key":"k","kind":"invoke","command":")" + command + R"(","args":)" + args + "}";
}

app::App quiet_app() {
    return app::App(std::make_unique<platform::ScriptedDialogs>(std::vector<std::string>{}),
                    [](std::string_view, const std::string&) {});
}

const char* const kShapes[] = {"numbers",       "empty_arrays",       "empty_objects",
                               "empty_strings", "one_member_objects", "nested_arrays",
                               "words",         "repeated_members",   "one_string"};

// One 8 MiB body of the shape, as the edit operations of project_apply.
void BM_OneBody(benchmark::State& st) {
    const std::string shape = kShapes[st.range(0)];
    st.SetLabel(shape);
    Peak p;
    for (auto _ : st) {
        p = in_child([&] {
            app::App application = quiet_app();
            const std::string body = message("project_apply", R"({"ops":)" + body_of(shape) + "}");
            call(application, body);
            return static_cast<std::uint64_t>(body.size());
        });
    }
    report(st, p);
}

// Eight 8 MiB bodies of the shape at once, each on its own thread.
void BM_EightBodies(benchmark::State& st) {
    const std::string shape = kShapes[st.range(0)];
    st.SetLabel(shape);
    Peak p;
    for (auto _ : st) {
        p = in_child([&] {
            app::App application = quiet_app();
            std::vector<std::thread> calls;
            std::uint64_t total = 0;
            for (int i = 0; i < 8; ++i) {
                total += kBody;
                calls.emplace_back([&] {
                    const std::string body = message("list_templates", R"({"x":)" + body_of(shape) + "}");
                    call(application, body);
                });
            }
            for (auto& t : calls) t.join();
            return total;
        });
    }
    report(st, p);
}

// A project just under the file size limit and within the element limit: a
// long transcript whose words carry long texts.
projectfile::ProjectFile document_at_the_limit() {
    constexpr std::size_t kWords = 150'000;
    projectfile::ProjectFile f;
    f.source_path = "/videos/directo.mp4";
    f.segments.push_back({0, kWords * 300});
    const std::size_t text = projectfile::kMaxProjectBytes * 97 / 100 / kWords - 120;
    for (std::size_t i = 0; i < kWords; ++i)
        f.transcription_words.push_back({i * 300, i * 300 + 250, std::string(text, 'a'), i % 7 == 0});
    return f;
}

fs::path bench_dir() {
    const fs::path d = fs::temp_directory_path() / ("cvt-json-memory-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
}

void BM_SaveProjectAtTheLimit(benchmark::State& st) {
    const fs::path dir = bench_dir();
    const fs::path target = dir / "limite.cvtclip";
    Peak p;
    for (auto _ : st) {
        p = in_child([&] {
            app::App application = quiet_app();
            std::string body;
            {
                std::string path;
                json::append_escaped(path, target.string());
                body = message("save_project",
                               R"({"path":)" + path + R"(,"project":)" + json::to_json(document_at_the_limit()) + "}");
            }
            call(application, body);
            return static_cast<std::uint64_t>(fs::file_size(target));
        });
    }
    fs::remove_all(dir);
    report(st, p);
}

void BM_OpenProjectAtTheLimit(benchmark::State& st) {
    const fs::path dir = bench_dir();
    const fs::path target = dir / "limite.cvtclip";
    {
        const std::string text = projectfile::write_project_file(document_at_the_limit());
        FILE* f = std::fopen(target.c_str(), "wb");
        if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) return st.SkipWithError("no file");
        std::fclose(f);
    }
    Peak p;
    for (auto _ : st) {
        p = in_child([&] {
            app::App application = quiet_app();
            std::string path;
            json::append_escaped(path, target.string());
            bool opened = false;
            auto args = json::parse(R"({"path":)" + path + "}");
            (void)app::command_dispatcher(application, "open_project", std::move(*args),
                                          [&](app::Answer a) { opened = a.has_value(); });
            if (!opened) std::abort();
            return static_cast<std::uint64_t>(fs::file_size(target));
        });
    }
    fs::remove_all(dir);
    report(st, p);
}

}  // namespace

BENCHMARK(BM_OneBody)->DenseRange(0, 8)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EightBodies)->DenseRange(0, 8)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveProjectAtTheLimit)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenProjectAtTheLimit)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
