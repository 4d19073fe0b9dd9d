#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "app.h"
#include "dispatcher.h"
#include "hosts/channel.h"
#include "hosts/hosts.h"
#include "json/value.h"
#include "media/tools.h"
#include "platform/process.h"
#include "platform/random.h"

namespace cvt::app {

int run_invoke(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::cerr << "uso: corvanta-clip invoke COMANDO [JSON]\n";
        return 2;
    }
    const std::string& name = args[0];
    std::string text = args.size() > 1 ? args[1] : "{}";
    auto parsed = json::parse(text);
    if (!parsed) {
        std::cerr << unreadable_arguments_text(parsed.error()) << "\n";
        return 1;
    }
    if (!parsed->is_object()) {
        std::cerr << "Los argumentos deben ser un objeto JSON\n";
        return 1;
    }

    // Told to stop, the running children end, so the command fails at once
    // and its guards remove its temporary files; whatever is left after a
    // moment goes with the private folder.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::thread([stop_signals] {
        int sig = 0;
        if (sigwait(&stop_signals, &sig) != 0) return;
        platform::end_all_children();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        media::remove_private_temp_dir_now();
        std::fflush(nullptr);
        std::_Exit(128 + sig);
    }).detach();

    // The same start-up as the window, less the window: a fresh key (unused
    // here, as no page talks to this host) and the managed states.
    (void)platform::make_invoke_key();
    std::mutex out_m;
    App app(std::make_unique<platform::ScriptedDialogs>(),
            [&out_m](std::string_view event, const std::string& payload) {
                const std::string line = channel::event_envelope(event, payload) + "\n";
                std::lock_guard lk(out_m);
                std::fwrite(line.data(), 1, line.size(), stderr);
                std::fflush(stderr);
            });

    std::mutex m;
    std::condition_variable cv;
    std::optional<Answer> answer;
    bool taken = command_dispatcher(app, name, std::move(*parsed), [&](Answer a) {
        std::lock_guard lk(m);
        answer = std::move(a);
        cv.notify_all();
    });
    if (!taken) {
        std::lock_guard lk(out_m);
        std::cerr << not_found_text(name) << "\n";
        return 1;
    }
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return answer.has_value(); });
    std::lock_guard olk(out_m);
    if (*answer) {
        std::cout << **answer << "\n";
        std::cout.flush();
        return 0;
    }
    std::cerr << answer->error() << "\n";
    return 1;
}

}  // namespace cvt::app
