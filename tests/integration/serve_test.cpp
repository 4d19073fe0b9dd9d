// The loopback host: the page's files are public and hold no secret; calls,
// events and media need the printed token, the loopback Host and the page's
// own origin; local media only by the ids of granted files; no client can
// stall it; it listens on 127.0.0.1 only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "host_process.h"
#include "raw_conn.h"
#include "testbed/read_file.h"

using namespace cvt::test;
namespace fs = std::filesystem;

namespace {

// Starts a real host process for each test and talks to it over loopback as the page would, and as
// clients that are not the page. SetUp reads the address the host prints and takes the port and
// token from it; the request helpers build on those two, so nothing can be sent before that line
// has arrived. The tests then vary one thing at a time against the accepted request, or load the
// host with raw connections while timing calls and measuring memory. TearDown asks the process to
// stop and requires a normal exit, so a host that died during a test fails there too.
class ServeHost : public ::testing::Test {
protected:
    void SetUp() override {
        // Naming the folder after the running test gives each one its own data, dialog answers and
        // error log.
        dir_ = fresh_dir("serve-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // One answer to a line, used in order: the first confirm gets true, the second false.
        std::ofstream(dir_ / "dialogs.txt") << "true\nfalse\n";
        // The data folder lies inside the test's own, so nothing is read from or left in the
        // user's. The update address is on loopback as well, which keeps that request on this
        // machine.
        proc_ = std::make_unique<Proc>(std::vector<std::string>{CVT_EXE, "serve"},
                                       std::map<std::string, std::string>{
                                           {"XDG_DATA_HOME", (dir_ / "data").string()},
                                           {"CORVANTA_DIALOG_SCRIPT", (dir_ / "dialogs.txt").string()},
                                           {"CORVANTA_UPDATE_URL", "http://127.0.0.1:9/none.json"},
                                       },
                                       dir_ / "serve.err");
        // Waiting for the printed line also waits for the host to start; on failure its error log
        // is shown instead.
        auto line = proc_->read_line(std::chrono::seconds(20));
        ASSERT_TRUE(line) << slurp(dir_ / "serve.err");
        std::smatch m;
        // regex_match demands that the whole line fit, so extra text around the address fails as
        // well. The first group is the port, the second the token of 48 hex digits. The matches
        // point into the line, which must stay alive until both are copied out.
        ASSERT_TRUE(std::regex_match(*line, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{48}))")))
            << *line;
        port_ = std::stoi(m[1]);
        token_ = m[2];
        origin_ = "http://127.0.0.1:" + std::to_string(port_);
    }
    void TearDown() override {
        // TearDown runs even when SetUp failed, perhaps before there was a process to stop.
        if (proc_) {
            EXPECT_EQ(proc_->stop(SIGTERM), 0);
        }
        fs::remove_all(dir_);
    }

    // Each call gets a new client and so a new connection; a test that needs one connection kept
    // open makes its own client.
    httplib::Client client() {
        httplib::Client c("127.0.0.1", port_);
        c.set_connection_timeout(5);
        c.set_read_timeout(30);
        return c;
    }
    httplib::Headers with_token(httplib::Headers h = {}) {
        h.emplace("X-Corvanta-Token", token_);
        return h;
    }
    // The headers of an accepted call: token, the page's origin and a same-origin fetch. The
    // refusal tests leave out or change parts of this set.
    httplib::Headers own() { return with_token({{"Origin", origin_}, {"Sec-Fetch-Site", "same-origin"}}); }
    httplib::Result call(const std::string& body, httplib::Headers h, const std::string& path = "/__cvt/call") {
        auto c = client();
        return c.Post(path.c_str(), h, body, "application/json");
    }
    // The grants a call's answer hands out, as the page learns them.
    std::map<std::string, std::string> open_project_media(const fs::path& project) {
        auto r = call(R"({"key":")" + token_ +
                          R"(","kind":"invoke","command":"open_project","media_from":0,"args":{"path":")" +
                          project.string() + R"("}})",
                      own());
        std::map<std::string, std::string> out;
        // ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // here and the missing answer handled by an early return.
        EXPECT_TRUE(r && r->status == 200);
        if (!r) return out;
        std::smatch m;
        std::string body = r->body;
        // The delimiter "re" is needed because the pattern itself contains a parenthesis followed
        // by a quote, which would end a plain raw string. Each turn finds one ["path","id"] pair
        // and goes on with the text after it.
        for (std::regex pair(R"re(\["([^"]*)","([0-9a-f]{32})"\])re"); std::regex_search(body, m, pair);
             body = m.suffix()) {
            // The matches point into body, so the pair is copied out before the loop step replaces
            // body with the rest.
            out[m[1]] = m[2];
        }
        return out;
    }

    fs::path dir_;
    std::unique_ptr<Proc> proc_;
    int port_ = 0;
    std::string token_;
    std::string origin_;
};

}  // namespace

TEST_F(ServeHost, PageFilesArePublicAndHoldNoSecret) {
    auto c = client();
    // The last address carries a wrong token and is still served: these files are the same for
    // everyone, so the token is not checked for them.
    for (const char* path : {"/", "/index.html", "/main.js", "/__cvt/bridge.js", "/?token=0000"}) {
        auto r = c.Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 200) << path;
        EXPECT_EQ(r->body.find(token_), std::string::npos) << path;
        EXPECT_FALSE(r->has_header("Set-Cookie")) << path;
    }
    // Even with the right token in the address the page sets no cookie, so the token is not stored
    // where a browser would add it to later requests by itself.
    auto page = c.Get("/?token=" + token_);
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("Importar"), std::string::npos);
    EXPECT_NE(page->body.find("<script src=\"/__cvt/bridge.js\"></script>"), std::string::npos);
    EXPECT_FALSE(page->has_header("Set-Cookie"));
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
    auto js = c.Get("/main.js");
    ASSERT_TRUE(js);
    EXPECT_NE(js->get_header_value("Content-Type").find("javascript"), std::string::npos);
    // The script takes the token from the page's address, not from us.
    auto bridge = c.Get("/__cvt/bridge.js", with_token());
    ASSERT_TRUE(bridge);
    EXPECT_EQ(bridge->body.find(token_), std::string::npos);
    EXPECT_NE(bridge->body.find("history.replaceState"), std::string::npos);

    // Both paths are refused without a token, the media one with an id of the right shape, so the
    // answer does not depend on the id being known.
    for (const char* path : {"/__cvt/events", "/__cvt/media/0123456789abcdef0123456789abcdef"}) {
        auto r = c.Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 403) << path;
    }
}

TEST_F(ServeHost, ForeignHostHeaderIsRefused) {
    auto c = client();
    for (const std::string& host : {"evil.example:" + std::to_string(port_), "localhost:" + std::to_string(port_),
                                    std::string("127.0.0.1"), std::string("127.0.0.1:1")}) {
        auto r = c.Get("/?token=" + token_, httplib::Headers{{"Host", host}});
        ASSERT_TRUE(r) << host;
        EXPECT_EQ(r->status, 403) << host;
    }
}

TEST_F(ServeHost, CallsWorkFromThePageOnly) {
    // The token appears twice in an accepted call, as the key in the body and as a header. This
    // body is the valid one that the refused cases below reuse.
    const std::string startup = R"({"key":")" + token_ + R"(","kind":"invoke","command":"startup_clip","args":{}})";

    auto ok = call(startup, own());
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, R"({"ok":true,"value":null})");

    // A command that does not exist is an answer with ok false and a reason, not a refusal.
    auto unknown = call(R"({"key":")" + token_ + R"(","kind":"invoke","command":"nope","args":{}})", own());
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->body, R"({"ok":false,"error":"Command nope not found"})");

    // The page's confirm and alert reach the host's dialogs (scripted here:
    // yes, then no; the message box takes no answer).
    auto yes = call(R"({"key":")" + token_ + R"(","kind":"confirm","text":"¿Seguro?"})", own());
    auto msg = call(R"({"key":")" + token_ + R"(","kind":"alert","text":"Hola"})", own());
    auto no = call(R"({"key":")" + token_ + R"(","kind":"confirm","text":"¿Seguro?"})", own());
    ASSERT_TRUE(yes && msg && no);
    EXPECT_EQ(yes->body, R"({"ok":true,"value":true})");
    EXPECT_EQ(msg->body, R"({"ok":true,"value":null})");
    EXPECT_EQ(no->body, R"({"ok":true,"value":false})");

    // Cases that name no path use the plain call address. All but the last carry the right key in
    // the body, so their refusal comes from the headers; the last has the right headers and a
    // wrong key, so both are needed. "same-site" is what a browser sends for a page on another
    // port of the same host, which is a different origin.
    struct Case {
        const char* what;
        std::string body;
        httplib::Headers headers;
        std::string path = "/__cvt/call";
    } refused[] = {
        {"no token", startup, {{"Origin", origin_}}},
        {"token in the address only", startup, {{"Origin", origin_}}, "/__cvt/call?token=" + token_},
        {"token as a cookie", startup, {{"Origin", origin_}, {"Cookie", "cvt_token=" + token_}}},
        {"another origin", startup, with_token({{"Origin", "http://evil.example"}})},
        {"another loopback port", startup, with_token({{"Origin", "http://127.0.0.1:1"}})},
        {"no origin", startup, with_token()},
        {"cross-site fetch", startup, with_token({{"Origin", origin_}, {"Sec-Fetch-Site", "same-site"}})},
        {"wrong key", R"({"key":"00000000000000000000","kind":"invoke","command":"startup_clip"})", own()},
    };
    for (const auto& c : refused) {
        auto r = call(c.body, c.headers, c.path);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, 403) << c.what;
    }
    // A form post (no preflight from a browser) is refused too.
    auto form = client().Post("/__cvt/call", own(), startup, "text/plain");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 403);
}

TEST_F(ServeHost, ListensOnLoopbackOnly) {
    char want[16];
    std::snprintf(want, sizeof want, "0100007F:%04X", port_);
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    int listening = 0;
    while (std::getline(tcp, line)) {
        std::istringstream f(line);
        std::string slot, local, remote, state;
        f >> slot >> local >> remote >> state;
        // 0A is the state of a listening socket. The table's heading line has no such value in
        // that column and is skipped too.
        if (state != "0A") continue;
        // The port is picked out first and the full address compared after, so a listener on the
        // same port at another address, such as 00000000, fails the test instead of being passed
        // over. In `want` the port starts at position 9, after eight digits and the colon.
        if (local.size() > 5 && local.substr(local.size() - 4) == std::string(want).substr(9)) {
            EXPECT_EQ(local, want);
            ++listening;
        }
    }
    // Without this count the loop would also pass if it had found no listener at all.
    EXPECT_EQ(listening, 1);
    std::ifstream tcp6("/proc/net/tcp6");
    while (std::getline(tcp6, line)) {
        char port_hex[8];
        // The colon before and the space after tie the match to the end of an address column, so
        // the same digits elsewhere in a line do not count. On a machine without this table the
        // loop simply does not run.
        std::snprintf(port_hex, sizeof port_hex, ":%04X ", port_);
        EXPECT_EQ(line.find(port_hex), std::string::npos) << line;
    }
}

namespace {

// User and system time the process has used so far, in clock ticks.
long cpu_ticks(pid_t pid) {
    const std::string all = cvt::test::slurp("/proc/" + std::to_string(pid) + "/stat");
    // The second field is the program's name in parentheses and may itself hold spaces or
    // parentheses, so reading starts after the last one. Skipping ") " leads to field 3, which is
    // why the count below starts at 3.
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

}  // namespace

TEST_F(ServeHost, LocalMediaOnlyByTheIdsOfGrantedFiles) {
    // The space, the accent and the # would all need care in an address; the file is fetched by
    // its id, so the name never gets into one.
    const fs::path media = dir_ / "mi vídeo #1.mp4";
    const fs::path five = dir_ / "cinco.mp4";
    const fs::path empty = dir_ / "vacío.mp4";
    const fs::path other = dir_ / "otro.mp4";
    std::ofstream(media, std::ios::binary) << "0123456789abcdef";
    std::ofstream(five, std::ios::binary) << "01234";
    std::ofstream(empty, std::ios::binary) << "";
    // This file is in no list of the project, so it gets no id; its content must not turn up in
    // any answer.
    std::ofstream(other, std::ios::binary) << "secreto";
    // The main source and the two images are the three files that opening the project grants.
    std::ofstream(dir_ / "p.cvtclip") << R"({"version":1,"source_path":")" << media.string()
                                      << R"(","image_sources":[")" << five.string() << R"(",")" << empty.string()
                                      << R"("],"project":{"tracks":[]},"segments":[{"start_ms":0,"end_ms":1000}]})";
    auto ids = open_project_media(dir_ / "p.cvtclip");
    ASSERT_EQ(ids.size(), 3u);
    // The helper below looks ids up with operator[], which would quietly insert an empty id for an
    // unknown path; this check rules that out for the three files.
    ASSERT_TRUE(ids.count(media.string()) && ids.count(five.string()) && ids.count(empty.string()));
    auto url = [&](const fs::path& p) { return "/__cvt/media/" + ids[p.string()] + "?token=" + token_; };

    auto c = client();
    // The token travels in the address here because a media element in a page cannot add headers
    // of its own.
    const httplib::Headers page{{"Sec-Fetch-Site", "same-origin"}};
    auto whole = c.Get(url(media), page);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, "0123456789abcdef");
    EXPECT_EQ(whole->get_header_value("Content-Type"), "video/mp4");
    // Both ends of a range count, so 2-5 is four bytes. The five-byte file has positions 0 to 4,
    // so a range that starts at 5 is already past its end and gets 416, while -2 asks for the last
    // two bytes, "34".
    struct Range {
        fs::path file;
        const char* range;
        int status;
        const char* body;
    } ranges[] = {
        {media, "bytes=2-5", 206, "2345"},
        {five, "bytes=10-", 416, ""},
        {five, "bytes=5-", 416, ""},
        {five, "bytes=-2", 206, "34"},
    };
    for (const auto& r : ranges) {
        auto got = c.Get(url(r.file), {{"Range", r.range}});
        ASSERT_TRUE(got) << r.range;
        EXPECT_EQ(got->status, r.status) << r.range;
        EXPECT_EQ(got->body, r.body) << r.range;
    }

    // Anything but a granted id with the token: a path (in any spelling),
    // an id never handed out, no token, another site.
    std::string encoded_path = "/__cvt/media";
    // With its slashes written as %2F, /tmp/otro.mp4 becomes %2Ftmp%2Fotro.mp4. A host that
    // decoded this before matching would see the same path as in the plain spelling.
    for (char ch : other.string()) encoded_path += ch == '/' ? std::string("%2F") : std::string(1, ch);
    const std::string refused[] = {
        "/__cvt/asset" + other.string() + "?token=" + token_,
        "/__cvt/media" + other.string() + "?token=" + token_,
        encoded_path + "?token=" + token_,
        "/__cvt/media/" + std::string(32, '0') + "?token=" + token_,
        "/__cvt/media/" + ids[media.string()],
        "/__cvt/media/" + ids[media.string()] + "?token=" + std::string(48, '0'),
    };
    for (const auto& target : refused) {
        auto r = c.Get(target.c_str());
        ASSERT_TRUE(r) << target;
        // Either status will do, as the cases fail for different reasons; what matters is that the
        // file's content is absent.
        EXPECT_TRUE(r->status == 403 || r->status == 404) << target << " " << r->status;
        EXPECT_EQ(r->body.find("secreto"), std::string::npos) << target;
    }
    // The id is granted and the token right, so the cross-site mark is enough to refuse.
    auto cross = c.Get(url(media), {{"Sec-Fetch-Site", "cross-site"}});
    ASSERT_TRUE(cross);
    EXPECT_EQ(cross->status, 403);

    // An empty file answers at once and leaves the host idle.
    const auto t0 = std::chrono::steady_clock::now();
    auto none = c.Get(url(empty));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 200);
    EXPECT_EQ(none->body, "");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, scaled(std::chrono::seconds(1)));
    // The count is read after the empty file was answered, so what is measured is whether that
    // answer left a thread running.
    const long before = cpu_ticks(proc_->pid());
    std::this_thread::sleep_for(std::chrono::seconds(5));
    // A spinning thread would take most of the 500 ticks; the start-up
    // encoder check and the sanitizers account for a few.
    EXPECT_LE(cpu_ticks(proc_->pid()) - before, 100) << "ticks of CPU time while idle";
}

// Clients that hold connections (open event streams, idle connections,
// request heads trickling in) never keep a call from being answered, and a
// body above the bound is refused from its declared length.
TEST_F(ServeHost, CannotBeStalled) {
    // This ends with one line break only. A request becomes complete when its sender adds the
    // blank line, and the slow clients below leave that out on purpose.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    // A RawConn closes its socket when destroyed, so keeping them in a vector holds them open to
    // the end of the test.
    std::vector<RawConn> held;
    for (int i = 0; i < 64; ++i) {
        held.emplace_back(port_);
        ASSERT_TRUE(held.back().send("GET /__cvt/events?token=" + token_ + " HTTP/1.1\r\n" + host + "\r\n"));
    }
    const int answered_within = static_cast<int>(scaled(std::chrono::milliseconds(5000)).count());
    // Waiting for each stream's header proves that all 64 are open at the same time before more
    // load is added. The wait ends as soon as the text is there.
    for (int i = 0; i < 64; ++i)
        EXPECT_NE(held[i].receive_until("text/event-stream", answered_within).find("text/event-stream"),
                  std::string::npos)
            << i;
    for (int i = 0; i < 100; ++i) held.emplace_back(port_);
    std::vector<RawConn> slow;
    for (int i = 0; i < 8; ++i) {
        slow.emplace_back(port_);
        ASSERT_TRUE(slow.back().send("GET / HTTP/1.1\r\n" + host));
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // The second line arrives two seconds after the first, so a time limit that restarted with
    // each line would keep these connections alive.
    for (const auto& s : slow) s.send("X-Slow: 1\r\n");

    // By now 172 connections are held: 64 streams, 100 silent ones and 8 unfinished heads.
    const auto t0 = std::chrono::steady_clock::now();
    auto r = call(R"({"key":")" + token_ + R"(","kind":"invoke","command":"startup_clip","args":{}})", own());
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_LT(took, scaled(std::chrono::milliseconds(1000)));

    // A request head must be whole within a few seconds: the trickling ones
    // are closed, however often they send a line.
    for (const auto& s : slow) {
        // The result is ignored because the host may have closed the connection already. receive
        // reports the end for a closed and for a reset connection alike.
        s.send("X-Slow: 2\r\n");
        bool ended = false;
        s.receive(static_cast<int>(scaled(std::chrono::milliseconds(6000)).count()), &ended);
        EXPECT_TRUE(ended);
    }

    const std::size_t before_kib = resident_kib(proc_->pid());
    RawConn big(port_);
    ASSERT_TRUE(
        big.send("POST /__cvt/call HTTP/1.1\r\n" + host + "X-Corvanta-Token: " + token_ + "\r\nOrigin: " + origin_ +
                 "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(100u << 20) + "\r\n\r\n"));
    // Answered from the head alone: nothing of the body has been sent.
    bool ended = false;
    const std::string answer = big.receive(static_cast<int>(scaled(std::chrono::milliseconds(3000)).count()), &ended);
    EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer;
    EXPECT_TRUE(ended);
    // The request declares 100 MiB, so a host that filled a buffer of that length would go far
    // beyond the 20 MiB allowed here.
    EXPECT_LT(resident_kib(proc_->pid()), before_kib + 20 * 1024);
}

// Strangers (no token) that declare large bodies and send them, or repeat
// refused requests on kept-alive connections, neither take memory that stays
// nor keep the page's calls from being answered.
TEST_F(ServeHost, StrangersNeitherHoldMemoryNorLockOutThePage) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    const std::string startup = R"({"key":")" + token_ + R"(","kind":"invoke","command":"startup_clip","args":{}})";
    const auto bound = std::chrono::milliseconds(static_cast<int>(1000 * time_scale()));
    // One client with a kept connection stands for the open page; its calls are timed while the
    // strangers are at work.
    httplib::Client page("127.0.0.1", port_);
    page.set_keep_alive(true);
    page.set_read_timeout(30);
    // This call comes before the first measurement, so that the memory a first call needs is part
    // of the starting value.
    ASSERT_TRUE(page.Post("/__cvt/call", own(), startup, "application/json"));
    const std::size_t start_kib = resident_kib(proc_->pid());

    std::atomic<int> running{0};
    std::atomic<int> kept_alive{0};
    std::vector<std::thread> strangers;
    // 100 connections that each declare 8 MiB and send 7 MiB of it (as far
    // as the host lets them).
    for (int t = 0; t < 2; ++t) {
        // Counted before the thread starts, otherwise the loop below could see zero and finish
        // before the strangers had begun.
        ++running;
        strangers.emplace_back([&] {
            // 28 chunks of 256 KiB make 7 MiB of the 8 MiB declared, so the body never becomes
            // complete and the host has to cope with an unfinished one.
            const std::string chunk(256 * 1024, '[');
            for (int i = 0; i < 50; ++i) {
                RawConn c(port_);
                // A host that stops reading would block the send without end. After one second it
                // comes back short, send reports false and the thread moves on to its next
                // connection.
                timeval wait{1, 0};
                ::setsockopt(c.fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
                if (!c.send("POST /__cvt/call HTTP/1.1\r\n" + host +
                            "Content-Type: application/json\r\nContent-Length: 8388608\r\n\r\n"))
                    continue;
                for (int sent = 0; sent < 28 && c.send(chunk); ++sent) {
                }
            }
            --running;
        });
    }
    // 1,100 event requests without the token, each tried again on its
    // connection as long as the host keeps it open.
    for (int t = 0; t < 4; ++t) {
        ++running;
        strangers.emplace_back([&] {
            RawConn c(port_);
            // A connection left open costs at least the two-second wait in answer_head, so 275
            // turns could take over nine minutes. Eight such cases, counted over all threads, are
            // enough to fail the test, and the threads then stop early.
            for (int i = 0; i < 275 && kept_alive < 8; ++i) {
                // A failed send means that the old connection is gone; the turn is used up on
                // opening a new one.
                if (!c.send("GET /__cvt/events HTTP/1.1\r\n" + host + "Connection: keep-alive\r\n\r\n")) {
                    c = RawConn(port_);
                    continue;
                }
                bool ended = false;
                c.answer_head(2000, &ended);
                if (ended) {
                    c = RawConn(port_);
                } else {
                    ++kept_alive;
                }
            }
            --running;
        });
    }

    std::size_t peak_kib = start_kib;
    int calls = 0;
    // Calls go on for as long as a stranger is active, and there are at least ten even if the
    // strangers finish quickly.
    while (running > 0 || calls < 10) {
        const auto t0 = std::chrono::steady_clock::now();
        auto r = page.Post("/__cvt/call", own(), startup, "application/json");
        const auto took = std::chrono::steady_clock::now() - t0;
        ASSERT_TRUE(r) << "call " << calls;
        EXPECT_EQ(r->status, 200);
        EXPECT_LT(took, bound) << "call " << calls;
        // Memory is sampled after each call, so that a rise which is gone again by the end is seen
        // as well.
        peak_kib = std::max(peak_kib, resident_kib(proc_->pid()));
        ++calls;
    }
    // kept_alive is final only once the threads have ended.
    for (auto& t : strangers) t.join();
    EXPECT_EQ(kept_alive, 0) << "refused connections left open";
    // A connection the page opens now is answered as fast.
    const auto t0 = std::chrono::steady_clock::now();
    // Unlike `page`, this opens a new connection, so it also shows that the host still accepts
    // them.
    auto fresh = call(startup, own());
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, bound);
    // The strangers offer up to 700 MiB in all, 100 times 7, so a host that kept even a tenth of
    // it would exceed the 64 MiB allowed.
    EXPECT_LT(peak_kib, start_kib + 64 * 1024);
    EXPECT_LT(resident_kib(proc_->pid()), start_kib + 64 * 1024);
}

// Under a flood of strangers (100 that say nothing, or 200 whose refused
// requests come back on a new connection at once) every connection the page
// opens is answered, its head sent a moment after connecting as on a busy
// machine.
TEST_F(ServeHost, AFloodOfStrangersNeverCutsThePagesNewConnections) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    const std::string body = R"({"key":")" + token_ + R"(","kind":"invoke","command":"startup_clip","args":{}})";
    const std::string request =
        "POST /__cvt/call HTTP/1.1\r\n" + host + "X-Corvanta-Token: " + token_ + "\r\nOrigin: " + origin_ +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // It lacks the token, so each of these is refused and its sender comes back on a new
    // connection.
    const std::string ask = "GET /__cvt/events HTTP/1.1\r\n" + host + "Connection: keep-alive\r\n\r\n";
    const auto bound = scaled(std::chrono::milliseconds(1000));
    for (const auto& [silent, asking] : {std::pair{100, 0}, std::pair{0, 200}}) {
        // The object is never used by name, but its lifetime is the flood: the constructor returns
        // once the strangers are connected, and the end of each round stops and joins them before
        // the next begins.
        Flood strangers(port_, silent, asking, ask);
        for (int i = 0; i < 20; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            RawConn page(port_);
            // The pause runs through 20, 30, 40 and 50 ms. Until it is over the page's connection
            // looks just like one of the silent strangers. It counts towards the measured time,
            // which starts before connecting.
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + 10 * (i % 4)));
            ASSERT_TRUE(page.send(request));
            // The wait is ten times the allowed time, so a slow answer is reported as slow and not
            // as missing.
            const std::string answer = whole_answer(page, static_cast<int>(scaled(std::chrono::seconds(10)).count()));
            const auto took = std::chrono::steady_clock::now() - t0;
            EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u)
                << silent << "/" << asking << " #" << i << ": " << answer.substr(0, 80);
            EXPECT_NE(answer.find(R"({"ok":true)"), std::string::npos) << silent << "/" << asking << " #" << i;
            EXPECT_LT(took, bound) << silent << "/" << asking << " #" << i;
        }
    }
}

// Requests that are not what they claim are told so: a call body the
// reader cannot take gets a sentence about the arguments, two Host fields
// and a head over 16 KiB are refused, and a refusal ends its connection.
TEST_F(ServeHost, MalformedRequestsAreToldApart) {
    // It stops right after "args":, so a case adds the value and one closing brace.
    const std::string message_start = R"({"key":")" + token_ + R"(","kind":"invoke","command":"startup_clip","args":)";
    // The nested body holds no key, yet gets the same kind of answer, since it cannot be read far
    // enough to look for one. Both cases come back with status 200 and the reason in the body.
    struct Body {
        const char* what;
        std::string body;
        const char* error;
    } bodies[] = {
        {"nested 100k deep", std::string(100'000, '[') + std::string(100'000, ']'), "recursion limit exceeded"},
        {"a 1 MB number", message_start + "{\"n\":" + std::string(1'000'000, '9') + "}}", "number out of range"},
    };
    for (const auto& b : bodies) {
        auto r = call(b.body, own());
        ASSERT_TRUE(r) << b.what;
        EXPECT_EQ(r->status, 200) << b.what;
        EXPECT_NE(r->body.find(R"({"ok":false,"error":"Los argumentos no son JSON válido: )"), std::string::npos)
            << b.what << ": " << r->body;
        EXPECT_NE(r->body.find(b.error), std::string::npos) << b.what;
    }

    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    const std::string line = "GET / HTTP/1.1\r\n" + host;
    auto padded = [&](std::size_t total) {  // a head of exactly `total` bytes
        // The filler is what remains after the fixed parts. With a five-digit port those are 50
        // bytes, so a head of 16384 takes 16334 letters. `total` must not be smaller than the
        // fixed part, as the subtraction is unsigned and would wrap.
        const std::size_t fixed = line.size() + std::string("X-Pad: \r\n\r\n").size();
        return line + "X-Pad: " + std::string(total - fixed, 'a') + "\r\n\r\n";
    };
    // The two heads of 16384 and 16385 bytes pin the limit from both sides. Only the accepted
    // request may leave its connection open.
    struct Raw {
        const char* what;
        std::string request;
        const char* status;
        bool ends;
    } raws[] = {
        {"two Host fields", "GET / HTTP/1.1\r\n" + host + host + "\r\n", "HTTP/1.1 400", true},
        {"a 20 KB head", padded(20'000), "HTTP/1.1 431", true},
        {"a head of 16 KiB and one byte", padded(16 * 1024 + 1), "HTTP/1.1 431", true},
        {"a head of exactly 16 KiB", padded(16 * 1024), "HTTP/1.1 200", false},
        {"events without the token", "GET /__cvt/events HTTP/1.1\r\n" + host + "Connection: keep-alive\r\n\r\n",
         "HTTP/1.1 403", true},
    };
    for (const auto& k : raws) {
        RawConn c(port_);
        ASSERT_TRUE(c.send(k.request)) << k.what;
        bool ended = false;
        // On a connection that stays open answer_head uses up its whole wait, so the case that
        // should not end gets a short one.
        const std::string head = c.answer_head(k.ends ? 5000 : 300, &ended);
        EXPECT_EQ(head.rfind(k.status, 0), 0u) << k.what << ": " << head.substr(0, 40);
        EXPECT_EQ(ended, k.ends) << k.what;
        if (k.ends) {
            EXPECT_NE(head.find("Connection: close"), std::string::npos) << k.what;
        }
    }
}

// A ten-hour broadcast's transcript makes a save's body larger than a few
// MiB: it is saved and reopened whole. A body larger than any project gets
// the reason in Spanish, as the page reads it, not a reset connection.
TEST_F(ServeHost, ATenHourTranscriptSavesAndReopensAndATooLargeBodyIsToldWhy) {
    // 120,000 words at 300 ms each make 36,000,000 ms, the ten hours given as the segment's end.
    constexpr int kWords = 120'000;
    std::string words;
    for (int i = 0; i < kWords; ++i) {
        // Each word lasts 250 ms of its 300. Those whose number divides by seven, word 0 included,
        // are marked removed, so the reopened file can be checked for mixed values and not just
        // for its length.
        words += (i ? "," : "") + std::string(R"({"start_ms":)") + std::to_string(i * 300) + R"(,"end_ms":)" +
                 std::to_string(i * 300 + 250) + R"(,"text":"canción","removed":)" + (i % 7 ? "false" : "true") + "}";
    }
    const fs::path doc = dir_ / "diez-horas.cvtclip";
    const std::string save = R"({"key":")" + token_ + R"(","kind":"invoke","command":"save_project","args":{"path":")" +
                             doc.string() +
                             R"(","project":{"version":1,"source_path":"directo.mp4","project":{"tracks":[]},)"
                             R"("segments":[{"start_ms":0,"end_ms":36000000}],"transcription_words":[)" +
                             words + "]}}}";
    // Guards the test itself: with a smaller body it would pass without trying what it is for.
    ASSERT_GT(save.size(), 8u << 20);
    auto saved = call(save, own());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, 200);
    EXPECT_EQ(saved->body.rfind(R"({"ok":true,"value":")" + doc.string() + "\"", 0), 0u) << saved->body.substr(0, 300);

    auto opened = call(R"({"key":")" + token_ + R"(","kind":"invoke","command":"open_project","args":{"path":")" +
                           doc.string() + R"("}})",
                       own());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->status, 200);
    ASSERT_EQ(opened->body.rfind(R"({"ok":true,)", 0), 0u) << opened->body.substr(0, 300);
    // The text ends just before the value of "removed", so the comparison below reads true or
    // false directly after it. This counts on the answer being written without spaces and with
    // these two keys side by side.
    const std::string word = R"("text":"canción","removed":)";
    std::size_t count = 0, removed = 0;
    for (std::size_t at = 0; (at = opened->body.find(word, at)) != std::string::npos; ++at) {
        ++count;
        if (opened->body.compare(at + word.size(), 4, "true") == 0) ++removed;
    }
    EXPECT_EQ(count, static_cast<std::size_t>(kWords));
    // Adding 6 rounds the division up, because word 0 counts too: 120,006 / 7 gives 17,143.
    EXPECT_EQ(removed, static_cast<std::size_t>((kWords + 6) / 7));

    // Just over the 65 MB that the message states. The headers are the accepted ones, so size is
    // the only reason to refuse.
    const std::string too_large(66u << 20, ' ');
    auto refused = call(too_large, own());
    ASSERT_TRUE(refused) << "the connection was cut before the answer";
    EXPECT_EQ(refused->status, 413);
    EXPECT_EQ(refused->body,
              R"({"ok":false,"error":"La petición es demasiado grande: el editor acepta hasta 65 MB de una vez."})");

    // One that declares two GB and sends a few bytes reads the same answer
    // before it has sent its body, and the host goes on answering.
    RawConn c(port_);
    ASSERT_TRUE(c.send("POST /__cvt/call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                       "\r\nX-Corvanta-Token: " + token_ + "\r\nOrigin: " + origin_ +
                       "\r\nContent-Type: application/json\r\nContent-Length: 2000000000\r\n\r\n{\"key\":"));
    // Reading stops at the closing words of the message, so the test need not wait for the host to
    // end the connection.
    const std::string answer = c.receive_until("de una vez.", 5000);
    EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer;
    EXPECT_NE(answer.find("de una vez."), std::string::npos) << answer;
    auto after = call(R"({"key":")" + token_ + R"(","kind":"invoke","command":"list_templates","args":{}})", own());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}
