// The desktop window: GTK 3 with a WebKitGTK web view showing the embedded
// front end under the "cvt" scheme. The page talks to the backend through a
// script message handler (each message carries the per-run invoke key) and
// hears answers and events through JavaScript evaluated in the page.

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "app.h"
#include "config.h"
#include "dispatcher.h"
#include "runtime.h"
#include "hosts/assets.h"
#include "hosts/channel.h"
#include "hosts/hosts.h"
#include "hosts/media_server.h"
#include "json/read.h"
#include "json/writer.h"
#include "media/tools.h"
#include "platform/environment.h"
#include "platform/folders.h"
#include "platform/random.h"

namespace cvt::app {

namespace {

// The payload of "shell://drag-drop".
struct DroppedFiles {
    std::vector<std::string> paths;
};

}  // namespace

}  // namespace cvt::app

namespace cvt::json {

template <>
struct Record<app::DroppedFiles> {
    static constexpr std::string_view name = "DroppedFiles";
    static const auto& fields() {
        static const auto f = std::make_tuple(field("paths", &app::DroppedFiles::paths));
        return f;
    }
};

}  // namespace cvt::json

namespace cvt::app {

namespace {

constexpr char kAppScheme[] = "cvt";
constexpr char kPageOrigin[] = "cvt://app";
constexpr char kStartUri[] = "cvt://app/index.html";
constexpr char kAutomationFlag[] = "--automation";

std::thread::id g_ui_thread;
GtkWindow* g_window = nullptr;

// Owns one GObject reference and drops it when it goes out of scope.
struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

bool on_ui_thread() { return std::this_thread::get_id() == g_ui_thread; }

// Runs `fn` on the UI thread and waits for its result; runs it at once when
// already there. Dialogs and the web view belong to the UI thread.
template <class F>
auto on_ui(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (on_ui_thread()) return fn();
    struct Job {
        F fn;
        std::promise<R> done;
    };
    Job job{std::move(fn), {}};
    auto fut = job.done.get_future();
    g_main_context_invoke(
        nullptr,
        [](gpointer p) -> gboolean {
            auto* j = static_cast<Job*>(p);
            if constexpr (std::is_void_v<R>) {
                j->fn();
                j->done.set_value();
            } else {
                j->done.set_value(j->fn());
            }
            return G_SOURCE_REMOVE;
        },
        &job);
    return fut.get();
}

// Posts `fn` to the UI thread without waiting. It runs in a later turn of
// the main loop even when posted from the UI thread itself: never inside
// the caller, which may be a signal of WebKit's whose objects die with it.
// Posts from one thread run in the order they were made.
void post_ui(std::function<void()> fn) {
    auto* f = new std::function<void()>(std::move(fn));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        f, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

// A glob that matches the extension in any case: "mp4" -> "*.[mM][pP]4".
std::string any_case_glob(const std::string& ext) {
    std::string g = "*.";
    for (char c : ext) {
        if (g_ascii_isalpha(c)) {
            g += '[';
            g += g_ascii_tolower(c);
            g += g_ascii_toupper(c);
            g += ']';
        } else {
            g += c;
        }
    }
    return g;
}

class GtkDialogs final : public platform::Dialogs {
public:
    std::optional<std::string> open_file(const std::vector<platform::FileFilter>& filters) override {
        return on_ui([&] { return choose(GTK_FILE_CHOOSER_ACTION_OPEN, "Abrir archivo", "_Abrir", filters, ""); });
    }
    std::optional<std::string> open_folder() override {
        return on_ui(
            [&] { return choose(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Elegir carpeta", "_Elegir", {}, ""); });
    }
    std::optional<std::string> save_file(const std::vector<platform::FileFilter>& filters,
                                         const std::string& proposed_name) override {
        return on_ui(
            [&] { return choose(GTK_FILE_CHOOSER_ACTION_SAVE, "Guardar", "_Guardar", filters, proposed_name); });
    }
    void message(const std::string& text) override {
        on_ui([&] { box(GTK_MESSAGE_INFO, text); });
    }
    bool confirm(const std::string& text) override {
        return on_ui([&] { return box(GTK_MESSAGE_QUESTION, text); });
    }

private:
    static std::optional<std::string> choose(GtkFileChooserAction action, const char* title, const char* accept,
                                             const std::vector<platform::FileFilter>& filters,
                                             const std::string& proposed) {
        GtkWidget* d = gtk_file_chooser_dialog_new(title, g_window, action, "_Cancelar", GTK_RESPONSE_CANCEL, accept,
                                                   GTK_RESPONSE_ACCEPT, nullptr);
        auto* chooser = GTK_FILE_CHOOSER(d);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        for (const auto& f : filters) {
            GtkFileFilter* ff = gtk_file_filter_new();
            gtk_file_filter_set_name(ff, f.name.c_str());
            for (const auto& e : f.extensions) gtk_file_filter_add_pattern(ff, any_case_glob(e).c_str());
            gtk_file_chooser_add_filter(chooser, ff);
        }
        if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            if (!proposed.empty()) gtk_file_chooser_set_current_name(chooser, proposed.c_str());
        }
        std::optional<std::string> out;
        if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
            if (char* name = gtk_file_chooser_get_filename(chooser)) {
                out = name;
                g_free(name);
            }
        }
        gtk_widget_destroy(d);
        return out;
    }

    static bool box(GtkMessageType type, const std::string& text) {
        bool question = type == GTK_MESSAGE_QUESTION;
        GtkWidget* d = gtk_message_dialog_new(g_window, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(d), std::string(config::kProductName).c_str());
        if (question) {
            gtk_dialog_add_buttons(GTK_DIALOG(d), "_No", GTK_RESPONSE_NO, "_Sí", GTK_RESPONSE_YES, nullptr);
            gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_YES);
        } else {
            gtk_dialog_add_button(GTK_DIALOG(d), "_Aceptar", GTK_RESPONSE_OK);
            gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
        }
        bool yes = gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_YES;
        gtk_widget_destroy(d);
        return question && yes;
    }
};

// The synchronous commands that run in order take one at a time, on a
// thread of their own, so the window keeps drawing while one reads a large
// project or waits for its dialog (dialogs still run on the UI thread). The
// others never queue here: they run on workers of the task pool.
class CommandThread {
public:
    CommandThread() : t_([this] { loop(); }) { t_.detach(); }
    void post(std::function<void()> job) {
        std::lock_guard lk(m_);
        jobs_.push_back(std::move(job));
        cv_.notify_one();
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lk(m_);
                cv_.wait(lk, [&] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::thread t_;
};

struct Shell {
    CommandThread* commands = nullptr;
    std::string key;
    std::string csp;
    std::unique_ptr<App> app;
    WebKitWebView* view = nullptr;
    bool drag_inside = false;
    // Closing waits for the page's consent (it may hold unsaved work);
    // a page that does not answer within a few seconds does not keep the
    // window open for ever.
    bool may_close = false;
    gint64 close_asked_us = 0;
    // The page now shown, counted from the first: bumped when a load is
    // committed. A call carries the count of the page that made it, and its
    // answer goes nowhere once another page stands in the view.
    std::uint64_t page = 0;
    // Answers and events for the page that came in this turn of the main
    // loop, run as one script in a later turn (the UI thread's alone).
    std::string page_scripts;
    bool page_scripts_posted = false;
};

constexpr gint64 kCloseAnswerWaitUs = 5 * G_USEC_PER_SEC;

void eval_in_page(Shell* s, const std::string& script) {
    if (!s->view) return;
    webkit_web_view_evaluate_javascript(s->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// Answers and events reach the page in the order they came; those that
// come together go as one script, so a burst of answers costs the page one
// script instead of one each. Each runs whatever the one before it did.
void queue_for_page(Shell* s, std::string_view call_head, std::string_view first, std::string_view second) {
    std::string& js = s->page_scripts;
    js += "try{window.__CORVANTA__&&window.__CORVANTA__.";
    js += call_head;
    js += '(';
    js += first;
    js += ',';
    js += second;
    js += ")}catch(e){console.error(e)}\n";
    if (s->page_scripts_posted) return;
    s->page_scripts_posted = true;
    post_ui([s] {
        s->page_scripts_posted = false;
        std::string all;
        all.swap(s->page_scripts);
        eval_in_page(s, all);
    });
}

void deliver_event(Shell* s, std::string_view event, const std::string& payload) {
    std::string name;
    json::append_escaped(name, event);
    queue_for_page(s, "__deliver", name, payload);
}

// A call's answer reaches the page as events do, as a script run in the
// page: it never touches the JavaScript context WebKit handed the message
// in, which WebKit may have dropped by the time a dialog or a long command
// answers. The page matches it to its call by the call's mark.
void deliver_answer(Shell* s, std::uint64_t page, const std::string& call, const Answer& answer) {
    if (page != s->page) return;
    std::string mark, text;
    json::append_escaped(mark, call);
    json::append_escaped(text, channel::envelope(answer));
    queue_for_page(s, "__answer", mark, text);
}

// --- the "cvt" scheme: the embedded front end -------------------------------

void finish_bytes(WebKitURISchemeRequest* req, std::string bytes, const char* mime, guint status = 200,
                  SoupMessageHeaders* extra = nullptr) {
    auto* held = new std::string(std::move(bytes));
    GObjectPtr<GInputStream> stream(
        g_memory_input_stream_new_from_data(held->data(), static_cast<gssize>(held->size()), [](gpointer) {}));
    g_object_set_data_full(G_OBJECT(stream.get()), "cvt-bytes", held,
                           [](gpointer p) { delete static_cast<std::string*>(p); });
    GObjectPtr<WebKitURISchemeResponse> res(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(held->size())));
    webkit_uri_scheme_response_set_content_type(res.get(), mime);
    webkit_uri_scheme_response_set_status(res.get(), status, nullptr);
    SoupMessageHeaders* h = extra ? extra : soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(h, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(res.get(), h);
    webkit_uri_scheme_request_finish_with_response(req, res.get());
}

void fail_request(WebKitURISchemeRequest* req, const char* why) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
    webkit_uri_scheme_request_finish_error(req, e);
    g_error_free(e);
}

void serve_app(WebKitURISchemeRequest* req, gpointer data) {
    const auto* s = static_cast<const Shell*>(data);
    std::string path = webkit_uri_scheme_request_get_path(req);
    if (path.empty() || path == "/") path = "/index.html";
    const assets::Asset* a = assets::find(path);
    auto bytes = a ? assets::decompress(*a) : std::nullopt;
    if (!bytes) {
        fail_request(req, "no existe");
        return;
    }
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(h, "Content-Security-Policy", s->csp.c_str());
    finish_bytes(req, std::move(*bytes), std::string(a->mime).c_str(), 200, h);
}

// --- the command channel ----------------------------------------------------

// Within the signal that handed the message over, while WebKit's context
// stands: the reply is built and sent before the handler returns.
void reply_now(WebKitScriptMessageReply* reply, JSCContext* ctx, const std::string& text) {
    GObjectPtr<JSCValue> v(jsc_value_new_string(ctx, text.c_str()));
    webkit_script_message_reply_return_value(reply, v.get());
}

// One message of the page, from the main loop. `page` is the page that sent it.
void handle_message(Shell* s, std::uint64_t page, channel::Message m) {
    // Answers come from the UI thread, the command thread or the pool's
    // workers; each reaches the page from the UI thread.
    auto to_page = [s, page, call = m.call](Answer a) {
        if (on_ui_thread()) {
            deliver_answer(s, page, call, a);
        } else {
            post_ui([s, page, call, a = std::move(a)] { deliver_answer(s, page, call, a); });
        }
    };
    switch (m.kind) {
        case channel::Message::Kind::Alert:
            // A question of a page that is gone has no one to answer.
            if (page != s->page) return;
            s->app->dialogs().message(m.text);
            to_page(ok_null());
            return;
        case channel::Message::Kind::Confirm:
            if (page != s->page) return;
            to_page(std::string(s->app->dialogs().confirm(m.text) ? "true" : "false"));
            return;
        case channel::Message::Kind::Close:
            to_page(ok_null());
            s->may_close = true;
            if (g_window) gtk_window_close(g_window);
            return;
        case channel::Message::Kind::Invoke: {
            const CommandSpec* entry = find_command(m.command);
            if (!entry) {
                to_page(reject(not_found_text(m.command)));
                return;
            }
            auto args = std::make_shared<json::Value>(std::move(m.args));
            auto dispatch = [s, name = m.command, args, to_page] {
                (void)command_dispatcher(*s->app, name, std::move(*args), to_page);
            };
            // A task only hands its work to the pool: nothing here waits.
            if (entry->task) {
                dispatch();
            } else if (entry->own_worker) {
                try {
                    Runtime::get().spawn_blocking(dispatch);
                } catch (const std::exception& e) {
                    to_page(reject(e.what()));
                }
            } else {
                s->commands->post(dispatch);
            }
            return;
        }
    }
}

// WebKit's objects live only as long as this signal: the message is read
// and acknowledged here, at once, and handled from the main loop (a dialog
// runs a nested loop); its answer follows through deliver_answer.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* s = static_cast<Shell*>(data);
    if (!jsc_value_is_string(value)) return FALSE;
    JSCContext* ctx = jsc_value_get_context(value);
    char* raw = jsc_value_to_string(value);
    if (std::strlen(raw) > channel::kMaxMessageBytes) {
        // As the loopback host refuses it: what the page's call rejects with.
        g_free(raw);
        reply_now(reply, ctx, channel::envelope(reject(channel::message_too_large_text())));
        return TRUE;
    }
    auto msg = channel::read_message(raw, s->key);
    g_free(raw);
    if (!msg || msg->call.empty()) return FALSE;  // WebKit answers the page with an error of its own
    s->close_asked_us = 0;                        // the page is alive: a pending close waits for its answer
    reply_now(reply, ctx, "");                    // taken: the answer follows
    post_ui([s, page = s->page, m = std::move(*msg)]() mutable { handle_message(s, page, std::move(m)); });
    return TRUE;
}

// What was still queued for the page that is gone goes with it.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* s = static_cast<Shell*>(data);
    ++s->page;
    s->page_scripts.clear();
}

// The page stays on its own scheme; links elsewhere do not replace it.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(d);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
        if (!uri || !g_str_has_prefix(uri, "cvt://app/")) {
            webkit_policy_decision_ignore(d);
            return TRUE;
        }
    }
    return FALSE;
}

// --- files dropped on the window --------------------------------------------

bool offers_uris(GdkDragContext* ctx) {
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next) {
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
    }
    return false;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* ctx, gint, gint, guint time, gpointer data) {
    auto* s = static_cast<Shell*>(data);
    if (!offers_uris(ctx)) return FALSE;
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    if (!s->drag_inside) {
        s->drag_inside = true;
        deliver_event(s, "shell://drag-enter", "{\"paths\":[]}");
    }
    return TRUE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    auto* s = static_cast<Shell*>(data);
    if (!s->drag_inside) return;
    s->drag_inside = false;
    deliver_event(s, "shell://drag-leave", "null");
}

gboolean on_drag_drop(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
    if (!offers_uris(ctx)) return FALSE;
    gtk_drag_get_data(w, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void on_drag_data(GtkWidget* w, GdkDragContext* ctx, gint, gint, GtkSelectionData* sel, guint, guint time,
                  gpointer data) {
    auto* s = static_cast<Shell*>(data);
    if (!offers_uris(ctx)) return;
    g_signal_stop_emission_by_name(w, "drag-data-received");
    DroppedFiles dropped;
    gchar** uris = gtk_selection_data_get_uris(sel);
    for (gchar** u = uris; u && *u; ++u) {
        if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
            s->app->media_grants().grant(path);
            dropped.paths.emplace_back(path);
            g_free(path);
        }
    }
    g_strfreev(uris);
    gtk_drag_finish(ctx, TRUE, FALSE, time);
    s->drag_inside = false;
    deliver_event(s, "shell://drag-drop", json::to_json(dropped));
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* s = static_cast<Shell*>(data);
    const gint64 now = g_get_monotonic_time();
    if (s->may_close || (s->close_asked_us && now - s->close_asked_us > kCloseAnswerWaitUs)) return FALSE;
    s->close_asked_us = now;
    deliver_event(s, "shell://close-requested", "null");
    return TRUE;
}

// Without a GPU render node, GL can only be the software rasteriser: loading
// it and compositing through it costs far more than painting the page on
// the CPU (several hundred milliseconds before the first frame). With a GPU,
// WebKit's own default stands.
bool has_render_node() {
    GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
    if (!dir) return false;
    bool found = false;
    while (const char* name = g_dir_read_name(dir)) {
        if (g_str_has_prefix(name, "renderD")) {
            found = true;
            break;
        }
    }
    g_dir_close(dir);
    return found;
}

// A WebDriver session drives the main view, and only when the editor was
// started for it: a normal start leaves automation off.
WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) { return static_cast<Shell*>(data)->view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "corvanta-clip");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
}

[[noreturn]] void startup_failed(const std::string& why) {
    std::cerr << kWindowStartFailed << why << std::endl;
    std::exit(config::kStartupFailureStatus);
}

// What the command line asks of the window.
struct WindowStart {
    bool automation = false;
    std::vector<std::string> files;
};

WindowStart read_command_line(const std::vector<std::string>& command_line) {
    WindowStart start;
    start.files = command_line;
    start.automation = !start.files.empty() && start.files.front() == kAutomationFlag;
    if (start.automation) start.files.erase(start.files.begin());
    // The page reaches a file by its absolute path; one given relative to
    // the folder the editor was started from would not be found there.
    for (auto& a : start.files) {
        std::error_code ec;
        if (!a.empty() && a[0] != '-' && a[0] != '/') {
            auto abs = std::filesystem::absolute(a, ec);
            if (!ec) a = abs.lexically_normal().string();
        }
    }
    return start;
}

// Tells whether the page is painted on a GPU.
bool choose_renderer() {
    const bool gpu = has_render_node();
    if (!gpu) {
        // Without a GPU, WebKit's buffer-sharing renderer still brings up the
        // software GL stack in both processes before the first frame (about
        // a tenth of a second here); its shared-memory path paints the same.
        // Set before any thread starts, and never over the user's own choice.
        g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    }
    return gpu;
}

// GTK reads no options of ours: the command line is the start-up clip.
void start_gtk() {
    int gtk_argc = 1;
    char prog[] = "corvanta-clip";
    char* gtk_argv_store[] = {prog, nullptr};
    char** gtk_argv = gtk_argv_store;
    GError* err = nullptr;
    if (!gtk_init_with_args(&gtk_argc, &gtk_argv, nullptr, nullptr, nullptr, &err)) {
        std::string why = err ? err->message : "no hay pantalla";
        if (err) g_error_free(err);
        startup_failed(why);
    }
}

// A dialog script (the tests' seam) answers the dialogs as in the other hosts.
std::unique_ptr<platform::Dialogs> make_dialogs() {
    if (platform::env_value("CORVANTA_DIALOG_SCRIPT")) return std::make_unique<platform::ScriptedDialogs>();
    return std::make_unique<GtkDialogs>();
}

// Events reach the page on the UI thread, whichever thread raised them.
std::unique_ptr<App> make_app(Shell& shell, const std::vector<std::string>& files) {
    return std::make_unique<App>(
        make_dialogs(),
        [s = &shell](std::string_view event, const std::string& payload) {
            std::string ev(event);
            if (on_ui_thread()) {
                deliver_event(s, ev, payload);
            } else {
                post_ui([s, ev, payload] { deliver_event(s, ev, payload); });
            }
        },
        files);
}

// The page's storage is the user's alone; a folder that cannot be made
// private is not used.
GObjectPtr<WebKitWebsiteDataManager> open_page_storage(App& app) {
    auto data_dir = app.data_dir();
    std::string web_data = data_dir ? (*data_dir / "webview").string() : std::string();
    if (!web_data.empty() && !platform::create_private_dir(web_data)) web_data.clear();
    return GObjectPtr<WebKitWebsiteDataManager>(
        web_data.empty()
            ? webkit_website_data_manager_new_ephemeral()
            : webkit_website_data_manager_new("base-data-directory", web_data.c_str(), "base-cache-directory",
                                              (web_data + "/cache").c_str(), nullptr));
}

WebKitWebContext* make_web_context(WebKitWebsiteDataManager* storage, Shell& shell, bool automation) {
    WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(storage);
    webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sec, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kAppScheme);
    webkit_web_context_register_uri_scheme(ctx, kAppScheme, serve_app, &shell, nullptr);
    if (automation) {
        webkit_web_context_set_automation_allowed(ctx, TRUE);
        g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), &shell);
    }
    return ctx;
}

// The bridge script goes in before the page's own, and its messages come
// back to `on_message`.
WebKitUserContentManager* open_command_channel(Shell& shell, const MediaServer& media) {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    std::string bridge = channel::bridge_script(channel::Transport::Window, shell.key, media.base_url());
    WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    g_signal_connect(ucm, "script-message-with-reply-received::cvt", G_CALLBACK(on_message), &shell);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "cvt", nullptr);
    return ucm;
}

// The work area of the monitor a new window opens on (the primary one, else
// the first); {0, 0, 0, 0} when the display names no monitor.
GdkRectangle work_area() {
    GdkRectangle area{};
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return area;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) gdk_monitor_get_workarea(monitor, &area);
    return area;
}

GtkWidget* make_main_window() {
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_window = GTK_WINDOW(win);
    gtk_widget_set_name(win, std::string(config::kWindowLabel).c_str());
    gtk_window_set_title(g_window, std::string(config::kWindowTitle).c_str());
    const GdkRectangle area = work_area();
    const config::WindowSize size = config::first_window_size(area.width, area.height);
    gtk_window_set_default_size(g_window, size.width, size.height);
    GdkGeometry geom{};
    geom.min_width = size.min_width;
    geom.min_height = size.min_height;
    gtk_window_set_geometry_hints(g_window, nullptr, &geom, GDK_HINT_MIN_SIZE);
    return win;
}

// The settings go in with the view, so its page starts with them.
GtkWidget* make_web_view(WebKitWebContext* ctx, WebKitUserContentManager* ucm, bool automation, bool gpu) {
    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
    if (!gpu) {
        webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    return GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "settings", settings.get(),
                                   "user-content-manager", ucm, "is-controlled-by-automation",
                                   automation ? TRUE : FALSE, nullptr));
}

// The view fills the window; its links, dropped files and closing reach the shell.
void place_web_view(Shell& shell, GtkWidget* win, GtkWidget* view_widget, bool automation) {
    g_signal_connect(view_widget, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view_widget, "load-changed", G_CALLBACK(on_load_changed), &shell);
    g_signal_connect(view_widget, "drag-motion", G_CALLBACK(on_drag_motion), &shell);
    g_signal_connect(view_widget, "drag-leave", G_CALLBACK(on_drag_leave), &shell);
    g_signal_connect(view_widget, "drag-drop", G_CALLBACK(on_drag_drop), &shell);
    g_signal_connect(view_widget, "drag-data-received", G_CALLBACK(on_drag_data), &shell);

    if (automation) {
        // Ending the WebDriver session closes the view: the editor ends with it.
        g_signal_connect(view_widget, "close",
                         G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }), win);
    }
    gtk_container_add(GTK_CONTAINER(win), view_widget);
    g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), &shell);
    g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
}

}  // namespace

int run_desktop_window(const std::vector<std::string>& command_line) {
    g_ui_thread = std::this_thread::get_id();
    const WindowStart start = read_command_line(command_line);
    const bool gpu = choose_renderer();
    Shell shell;
    const std::jthread encoder_recheck = media::recheck_encoder_in_background();
    // Lives as long as the process: the loop never ends while the window is open.
    shell.commands = new CommandThread();
    shell.key = platform::make_invoke_key();
    start_gtk();
    shell.app = make_app(shell, start.files);

    // WebKitGTK's media player cannot read a custom scheme: the user's files
    // reach the page from a loopback server of this process.
    auto media = MediaServer::start(shell.app->media_grants_handle(), kPageOrigin);
    if (!media) startup_failed("no se pudo abrir el canal local de medios");
    shell.csp = config::content_security_policy(media->origin());

    const GObjectPtr<WebKitWebsiteDataManager> storage = open_page_storage(*shell.app);
    WebKitWebContext* ctx = make_web_context(storage.get(), shell, start.automation);
    WebKitUserContentManager* ucm = open_command_channel(shell, *media);
    GtkWidget* win = make_main_window();
    GtkWidget* view_widget = make_web_view(ctx, ucm, start.automation, gpu);
    shell.view = WEBKIT_WEB_VIEW(view_widget);
    if (!shell.view) startup_failed("no se pudo crear la vista web");
    place_web_view(shell, win, view_widget, start.automation);

    webkit_web_view_load_uri(shell.view, kStartUri);
    gtk_widget_show_all(win);
    gtk_main();
    shell.view = nullptr;
    return 0;
}

}  // namespace cvt::app

// What the editor looks up after loading this module.
extern "C" __attribute__((visibility("default"))) int cvt_window_main(const std::vector<std::string>* args) {
    return cvt::app::run_desktop_window(*args);
}
