// The Pavilo commands through `invoke`, with the real curl and ffprobe,
// against a loopback server that plays the service: the account link, the
// linked upload with its PUT, the settings-based send, and what the running
// curl shows on its command line meanwhile.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app.h"
#include "host_process.h"
#include "json/value.h"
#include "pavilo/link.h"
#include "platform/dialogs.h"
#include "platform/process.h"
#include "support/private_tree.h"
#include "testbed/env_guard.h"
#include "testbed/loopback_http.h"
#include "testbed/read_file.h"
#include "support/proc_inspect.h"
#include "whisper/models.h"

using namespace cvt::test;
namespace fs = std::filesystem;

namespace {

// Drives the built program against a local server and checks both sides: what the program prints
// and stores, and what it sent. A test writes profile files, may queue a special reply, then calls
// invoke. The fixture's routes hand each request to answer, which records it together with the
// command lines of the running child processes before replying, and the test then reads that
// record. Handlers run on server threads, so the record is guarded by a mutex. The last test calls
// the request function in this process instead.
constexpr const char* kTwitchSession =
    R"({"access_token":"tok-ana-SECRET","refresh_token":"r","login":"ana","user_id":"42","scopes":[]})";
// The old credential differs from the cred-NEW that the server hands out, so a request's
// Authorization header shows which link was used.
constexpr const char* kLinkFile =
    "{\n  \"credential\": \"cred-OLD\",\n  \"connector_id\": \"k0\",\n  \"corv_id\": \"C0\",\n  \"login\": \"ana0\"\n}";

struct Seen {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string, httplib::detail::ci> headers;
    std::string body;
    // A missing header gives a marker and not an empty string, so a test can tell a header that
    // was not sent from one sent empty.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string("<none>") : it->second;
    }
};

struct Reply {
    int status = 200;
    std::string body;
};

class Pavilo : public ::testing::Test {
protected:
    // Routes are registered before the server starts. Their replies may still use base_, which is
    // set only at the end, because upload_reply builds its text when a request arrives.
    void SetUp() override {
        CVT_REQUIRE(have_program("curl"), "curl (not on the PATH)");
        CVT_REQUIRE(have_program("ffmpeg") && have_program("ffprobe"), "FFmpeg and ffprobe (not on the PATH)");
        dir_ = fresh_dir("pavilo");
        data_ = dir_ / "data";
        tmp_ = dir_ / "tmp";
        fs::create_directories(tmp_);
        fs::create_directories(dir_ / "curl-only");
        // This directory becomes the whole PATH of a run without ffprobe: curl can still be found,
        // so a failure there is not about curl.
        fs::create_symlink(program_path("curl"), dir_ / "curl-only" / "curl");

        svr_.Post("/api/content/claim-twitch", [this](const httplib::Request& q, httplib::Response& r) {
            answer(q, r,
                   next(claims_,
                        Reply{200, R"({"credential":"cred-NEW","connectorId":"k1","corvId":"C1","login":"ana_p"})"}));
        });
        svr_.Post("/api/content/upload-url", [this](const httplib::Request& q, httplib::Response& r) {
            answer(q, r, next(uploads_, Reply{200, upload_reply(R"("x-b":"2","x-a":"1")")}));
        });
        // The reply to a PUT comes from put_status_ and not from a queue. The pattern also takes
        // the thumbnail address, so an unwanted upload there would be recorded.
        svr_.Put(R"(/put/.*)", [this](const httplib::Request& q, httplib::Response& r) {
            answer(q, r, Reply{put_status_, "hecho"});
        });
        svr_.Post("/api/content/complete", [this](const httplib::Request& q, httplib::Response& r) {
            answer(q, r, next(completes_, Reply{200, R"({"assetId":"asset-9"})"}));
        });
        svr_.Post("/api/media/upload", [this](const httplib::Request& q, httplib::Response& r) {
            answer(q, r, next(media_, Reply{200, R"({"ok":true,"media":{"url":"https://cdn/m.mp4"}})"}));
        });
        ASSERT_TRUE(svr_.start());
        base_ = svr_.url();
    }
    void TearDown() override {
        svr_.stop();
        // TearDown also runs when SetUp stopped early, and dir_ is still empty if a program was
        // missing.
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Both arguments are pasted in as raw text: passing "x-a":"1" gives the video entry
    // "headers":{"x-a":"1"}. The thumbnail comes first in the list, so a client that took the
    // first entry instead of looking at kind would upload to the wrong place.
    std::string upload_reply(const std::string& headers, const std::string& url = "") const {
        return R"({"assetId":"asset-1","uploads":[{"kind":"thumbnail","url":")" + base_ +
               R"(/put/thumb","headers":{}},{"kind":"video","url":")" +
               (url.empty() ? base_ + "/put/video?sig=SIGNED" : url) + R"(","headers":{)" + headers + "}}]}";
    }

    // Queued replies are used once each, in order; after that the route goes back to its fallback.
    // A test therefore queues just the replies that differ.
    static Reply next(std::deque<Reply>& queue, Reply fallback) {
        if (queue.empty()) return fallback;
        Reply r = queue.front();
        queue.pop_front();
        return r;
    }
    // The process list is read before the reply is set, while curl is still waiting for it. Later
    // curl could have exited, and its command line would be gone.
    void answer(const httplib::Request& q, httplib::Response& r, const Reply& reply) {
        std::vector<std::string> lines;
        collect_descendant_cmdlines(::getpid(), lines);
        std::lock_guard lk(m_);
        seen_.push_back(Seen{q.method, q.path, {q.headers.begin(), q.headers.end()}, q.body});
        for (auto& l : lines) cmdlines_.push_back(std::move(l));
        r.status = reply.status;
        r.set_content(reply.body, "application/json");
    }
    // An empty prefix matches all requests. The result is a copy, so callers can look at it
    // without holding the mutex.
    std::vector<Seen> seen(const std::string& path_start = "") {
        std::lock_guard lk(m_);
        std::vector<Seen> out;
        for (const auto& s : seen_)
            if (s.path.rfind(path_start, 0) == 0) out.push_back(s);
        return out;
    }
    // Only requests are dropped; the recorded command lines and any queued replies stay.
    void forget() {
        std::lock_guard lk(m_);
        seen_.clear();
    }

    // Each run gets the test's own data directory, server address and temporary directory in place
    // of the user's. State carries from one run to the next through the files under data_.
    ProcessResult invoke(const std::string& command, const std::string& args = "{}", bool with_ffprobe = true) {
        // A null pointer would be invalid for std::string, so an unset PATH falls back to the two
        // usual directories.
        const char* path = std::getenv("PATH");
        return run(
            {CVT_EXE, "invoke", command, args},
            {{"XDG_DATA_HOME", data_.string()},
             {"CORVANTA_PAVILO_URL", base_},
             {"TMPDIR", tmp_.string()},
             {"PATH", with_ffprobe ? std::string(path ? path : "/usr/bin:/bin") : (dir_ / "curl-only").string()}},
            dir_);
    }
    // Success and refusal become one string, so a single comparison checks both the exit code and
    // the text. Printed output keeps its final newline, which the expected answers therefore
    // include.
    static std::string answer_of(const ProcessResult& r) {
        return r.code == 0 ? r.out : "rejected: " + r.last_err_line();
    }
    // The "pavilo://progress" payloads of a run, in order.
    static std::vector<std::string> progress(const ProcessResult& r) {
        std::vector<std::string> out;
        const std::string head = R"({"event":"pavilo://progress","payload":)";
        std::size_t start = 0;
        while (start < r.err.size()) {
            auto nl = r.err.find('\n', start);
            std::string line = r.err.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
            // Cutting off the head and the final brace leaves the payload: a line that ends in
            // "payload":{"percent":5.0}} gives {"percent":5.0}.
            if (line.rfind(head, 0) == 0) out.push_back(line.substr(head.size(), line.size() - head.size() - 1));
            if (nl == std::string::npos) break;
            start = nl + 1;
        }
        return out;
    }

    fs::path profile() const { return data_ / "com.corvantastudio.corvantaclipedit"; }
    fs::path pavilo_file() const { return profile() / "pavilo.json"; }
    // The directory may not exist before the program's first run. The stream is a temporary, so
    // the file is complete and closed when this returns; an existing file is replaced.
    void write_profile(const std::string& name, const std::string& text) {
        fs::create_directories(profile());
        std::ofstream(profile() / name, std::ios::binary) << text;
    }
    // At 108x192 this clip does not have the 1080×1920 frame that the pre-check asks for, yet the
    // upload tests expect it to go through, so sending does not apply that rule.
    fs::path make_clip(const std::string& name) {
        const fs::path out = dir_ / name;
        auto made = cvt::platform::run_captured(
            "ffmpeg", {"-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=s=108x192:r=30:d=1",
                       "-c:v", "libx264", "-preset", "ultrafast", out.string()});
        EXPECT_TRUE(made && made->status.success());
        return out;
    }
    std::string send_args(const fs::path& clip, const std::string& source = "null") const {
        return R"({"path":")" + clip.string() + R"(","source":)" + source + "}";
    }

    fs::path dir_, data_, tmp_;
    LoopbackHttp svr_;
    std::string base_;
    // Guards seen_ and cmdlines_, which server threads write and the test thread reads.
    std::mutex m_;
    std::vector<Seen> seen_;
    std::vector<std::string> cmdlines_;
    std::deque<Reply> claims_, uploads_, completes_, media_;
    int put_status_ = 200;
};

// Masking with 0777 drops the file type, so a regular file of mode 0100600 gives "600". A failed
// stat gives "missing", which no mode can equal.
std::string mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return "missing";
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03o", st.st_mode & 0777);
    return buf;
}

}  // namespace

TEST_F(Pavilo, PairingClaimsWithTheTwitchIdentity) {
    EXPECT_EQ(answer_of(invoke("pavilo_link_status")), "{\"linked\":false,\"corv_id\":\"\",\"login\":\"\"}\n");

    // Without a Twitch token nothing is sent.
    write_profile("twitch.json", R"({"access_token":"","refresh_token":"","login":"ana","user_id":"42","scopes":[]})");
    EXPECT_EQ(answer_of(invoke("pavilo_pair")), "rejected: Conecta tu cuenta de Twitch antes de vincular el Pavilo.");
    EXPECT_TRUE(seen().empty());

    write_profile("twitch.json", kTwitchSession);
    EXPECT_EQ(answer_of(invoke("pavilo_pair")), "{\"linked\":true,\"corv_id\":\"C1\",\"login\":\"ana_p\"}\n");
    auto claims = seen("/api/content/claim-twitch");
    ASSERT_EQ(claims.size(), 1u);
    // The display name sent is the Twitch login, while the login stored afterwards is the
    // service's own, ana_p.
    EXPECT_EQ(claims[0].body, R"({"clientVersion":"0.3.3","displayName":"ana","twitchAccessToken":"tok-ana-SECRET"})");
    EXPECT_EQ(claims[0].header("Content-Type"), "application/json");
    const std::string linked =
        "{\n  \"credential\": \"cred-NEW\",\n  \"connector_id\": \"k1\",\n  \"corv_id\": \"C1\",\n  \"login\": "
        "\"ana_p\"\n}";
    EXPECT_EQ(slurp(pavilo_file()), linked);
    EXPECT_EQ(mode_of(pavilo_file()), "600");
    EXPECT_EQ(loose_modes(pavilo_file().parent_path()), std::vector<std::string>{});
    EXPECT_EQ(answer_of(invoke("pavilo_link_status")), "{\"linked\":true,\"corv_id\":\"C1\",\"login\":\"ana_p\"}\n");

    // Refused claims leave the stored link as it was.
    struct Case {
        Reply reply;
        std::string text;
    };
    // A 200 without a usable credential is still a refusal. A 404 has its own advice and ignores
    // the service's message. For the other statuses the message is shown if there is one;
    // otherwise the whole body is, trimmed, even when it holds an error member.
    const Case refusals[] = {
        {{200, R"({"credential":"","corvId":"C2"})"}, "El Pavilo no devolvió credencial"},
        {{200, "no es json"}, "El Pavilo no devolvió credencial"},
        {{404, R"({"message":"desconocido"})"},
         "Tu cuenta de Twitch todavía no tiene CorvID. Entra una vez en Corvanta Pavilo y vuelve a intentarlo."},
        {{500, "  <html>Bad Gateway</html>\n"}, "El Pavilo no aceptó la vinculación: <html>Bad Gateway</html>"},
        {{403, R"({"message":"bloqueada","error":"e"})"}, "El Pavilo no aceptó la vinculación: bloqueada"},
        {{403, R"({"error":"solo error"})"}, R"(El Pavilo no aceptó la vinculación: {"error":"solo error"})"},
    };
    for (const auto& c : refusals) {
        claims_.push_back(c.reply);
        EXPECT_EQ(answer_of(invoke("pavilo_pair")), "rejected: " + c.text) << c.reply.body;
        EXPECT_EQ(slurp(pavilo_file()), linked);
    }

    // No reply at all names the service.
    svr_.stop();
    // Only the start is compared, since the rest depends on how the connection failed.
    EXPECT_EQ(answer_of(invoke("pavilo_pair")).rfind("rejected: No se pudo hablar con el Pavilo: ", 0), 0u);
}

TEST_F(Pavilo, SettingsAndLinkKeepEachOther) {
    EXPECT_EQ(answer_of(invoke("pavilo_status")), "{\"configured\":false,\"base_url\":\"\",\"max_bytes\":10485760}\n");
    // An address made of slashes alone counts as missing, and nothing is written.
    EXPECT_EQ(answer_of(invoke("save_pavilo_settings", R"({"baseUrl":"///","secret":"s","userId":"u","guildId":"g"})")),
              "rejected: Hacen falta la dirección del Pavilo, el secreto y los dos identificadores");
    EXPECT_FALSE(fs::exists(pavilo_file()));

    EXPECT_EQ(answer_of(invoke(
                  "save_pavilo_settings",
                  R"({"baseUrl":"  https://media.example//  ","secret":" s3cr3t ","userId":" u1","guildId":"g1 "})")),
              "{\"configured\":true,\"base_url\":\"https://media.example\",\"max_bytes\":10485760}\n");
    // This text has no opening brace so that it can also follow the link members: both groups
    // share one JSON file, with the link written first.
    const std::string settings =
        "  \"base_url\": \"https://media.example\",\n  \"secret\": \"s3cr3t\",\n  \"user_id\": \"u1\",\n  "
        "\"guild_id\": \"g1\"\n}";
    EXPECT_EQ(slurp(pavilo_file()), "{\n" + settings);
    EXPECT_EQ(mode_of(pavilo_file()), "600");
    EXPECT_EQ(answer_of(invoke("pavilo_link_status")), "{\"linked\":false,\"corv_id\":\"\",\"login\":\"\"}\n");

    write_profile("twitch.json", kTwitchSession);
    // Pairing reaches the loopback server although the saved base_url names another host, so it
    // does not take its address from these settings.
    ASSERT_EQ(invoke("pavilo_pair").code, 0);
    const std::string link =
        "{\n  \"credential\": \"cred-NEW\",\n  \"connector_id\": \"k1\",\n  \"corv_id\": \"C1\",\n  \"login\": "
        "\"ana_p\",\n";
    EXPECT_EQ(slurp(pavilo_file()), link + settings);
    EXPECT_EQ(mode_of(pavilo_file()), "600");
    EXPECT_EQ(answer_of(invoke("pavilo_status")),
              "{\"configured\":true,\"base_url\":\"https://media.example\",\"max_bytes\":10485760}\n");

    // Saving the settings again keeps the link.
    ASSERT_EQ(
        invoke("save_pavilo_settings", R"({"baseUrl":"https://otra","secret":"s2","userId":"u2","guildId":"g2"})").code,
        0);
    EXPECT_EQ(slurp(pavilo_file()),
              link +
                  "  \"base_url\": \"https://otra\",\n  \"secret\": \"s2\",\n  \"user_id\": \"u2\",\n"
                  "  \"guild_id\": \"g2\"\n}");
    EXPECT_EQ(answer_of(invoke("pavilo_link_status")), "{\"linked\":true,\"corv_id\":\"C1\",\"login\":\"ana_p\"}\n");
    // No temporary file is left beside it.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(profile())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"pavilo.json", "twitch.json"}));
}

TEST_F(Pavilo, UploadDescribesPutsAndConfirms) {
    write_profile("twitch.json", kTwitchSession);
    const fs::path clip = make_clip("mi clip.mp4");
    // The asset id is export_ plus the first 24 hex digits of this hash, so it depends on the
    // file's bytes and not on its name.
    const std::string sha = *cvt::app::whisper::sha256_file_hex(clip);
    const std::string size = std::to_string(fs::file_size(clip));

    // Not linked yet: the first call links.
    auto r = invoke("pavilo_send_clip", send_args(clip));
    EXPECT_EQ(answer_of(r), "\"asset-9\"\n");
    EXPECT_EQ(progress(r), (std::vector<std::string>{
                               R"({"percent":5.0,"stage":"Mirando el clip…"})",
                               R"({"percent":15.0,"stage":"Calculando la huella…"})",
                               R"({"percent":25.0,"stage":"Pidiendo sitio en el Pavilo…"})",
                               R"({"percent":40.0,"stage":"Subiendo el clip…"})",
                               R"({"percent":90.0,"stage":"Confirmando…"})",
                               R"({"percent":100.0,"stage":"En el calendario del Pavilo"})",
                           }));
    auto all = seen();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].path, "/api/content/claim-twitch");
    EXPECT_EQ(all[1].path, "/api/content/upload-url");
    EXPECT_EQ(all[1].header("Authorization"), "Bearer cred-NEW");
    // With a null source the editor texts are sent as empty strings and not left out. The
    // measurements describe the test clip: 30 frames at 30 fps give 1000 ms.
    EXPECT_EQ(all[1].body, R"({"clientAssetId":"export_)" + sha.substr(0, 24) +
                               R"(","editorMetadata":{"editorVersion":"0.3.3","game":"","schemaVersion":1,)"
                               R"("sourceClipSlug":"","sourceTitle":""},"video":{"audioCodec":"aac",)"
                               R"("contentType":"video/mp4","durationMs":1000,"filename":"mi clip.mp4","fps":30,)"
                               R"("height":192,"sha256":")" +
                               sha + R"(","sizeBytes":)" + size + R"(,"videoCodec":"h264","width":108}})");
    // The thumbnail place is passed over; the headers arrive sorted by name.
    EXPECT_EQ(all[2].method, "PUT");
    // The recorded path does not include the query, so the sig part of the address is not seen
    // here.
    EXPECT_EQ(all[2].path, "/put/video");
    EXPECT_EQ(all[2].body, slurp(clip));
    // The upload address carries its own signature, so the credential must not go along to it.
    EXPECT_EQ(all[2].header("Authorization"), "<none>");
    EXPECT_EQ(all[2].header("x-a"), "1");
    EXPECT_EQ(all[2].header("x-b"), "2");
    EXPECT_EQ(all[3].path, "/api/content/complete");
    EXPECT_EQ(all[3].body, R"({"assetId":"asset-1","clientAssetId":"export_)" + sha.substr(0, 24) +
                               R"(","uploadedKinds":["video"]})");

    // Linked now; the same file keeps its id; a source's extra members are not sent.
    forget();
    uploads_.push_back({200, upload_reply("")});
    // A numeric assetId is not text, so the command answers with the word enviado instead.
    completes_.push_back({200, R"({"assetId":7})"});
    r = invoke("pavilo_send_clip",
               send_args(clip, R"({"title":"Épico","game":"Juego","slug":"","vod_id":"v1","url":"https://x"})"));
    EXPECT_EQ(answer_of(r), "\"enviado\"\n");
    all = seen();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_NE(all[0].body.find(R"("clientAssetId":"export_)" + sha.substr(0, 24) + "\""), std::string::npos);
    EXPECT_NE(all[0].body.find(R"("game":"Juego","schemaVersion":1,"sourceClipSlug":"","sourceTitle":"Épico"})"),
              std::string::npos);
    // This is the vod_id. The hash in the body cannot contain it by chance, as v is not a hex
    // digit.
    EXPECT_EQ(all[0].body.find("v1"), std::string::npos);
    EXPECT_EQ(all[1].header("x-a"), "<none>");

    // No source key at all is no source.
    forget();
    EXPECT_EQ(answer_of(invoke("pavilo_send_clip", R"({"path":")" + clip.string() + "\"}")), "\"asset-9\"\n");
    EXPECT_EQ(
        answer_of(invoke("pavilo_send_clip", send_args(clip, R"({"title":5})"))),
        "rejected: invalid args `source` for command `pavilo_send_clip`: invalid type: integer `5`, expected a string");
}

TEST_F(Pavilo, UploadFailuresSendNothingFurther) {
    write_profile("twitch.json", kTwitchSession);
    write_profile("pavilo.json", kLinkFile);
    const fs::path clip = make_clip("clip.mp4");

    // Expired twice: linked again once, asked twice, the second reply's text.
    uploads_ = {{401, R"({"message":"caducada"})"}, {401, R"({"error":"otra vez"})"}};
    EXPECT_EQ(answer_of(invoke("pavilo_send_clip", send_args(clip))), "rejected: otra vez");
    auto all = seen();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].header("Authorization"), "Bearer cred-OLD");
    EXPECT_EQ(all[1].path, "/api/content/claim-twitch");
    EXPECT_EQ(all[2].header("Authorization"), "Bearer cred-NEW");

    struct Case {
        std::string name;
        Reply upload;
        int put_status;
        std::string text;
        // How many PUT requests the server should see; 0 means the command gave up before any
        // upload began.
        std::size_t puts;
    };
    const std::string unsafe = "El Pavilo devolvió un enlace de subida que no es seguro.";
    const fs::path planted = dir_ / "planted.mp4";
    // A 201 counts as a failure even though the service answered. Plain http is accepted for the
    // test's own server in other cases, but not for the other address here. The \r\n in the raw
    // string is a JSON escape, so the line break appears only once the reply is parsed.
    const Case cases[] = {
        {"201 is no success", {201, R"({"message":"creado"})"}, 200, "creado", 0},
        {"200 not json", {200, "{roto"}, 200, "Respuesta del Pavilo ilegible: ", 0},
        {"no video place",
         {200, R"({"uploads":[{"kind":"thumbnail","url":"https://x"}]})"},
         200,
         "El Pavilo no devolvió enlace para el vídeo",
         0},
        {"url not text", {200, R"({"uploads":[{"kind":"video","url":5}]})"}, 200, "El enlace de subida llegó vacío", 0},
        {"file target", {200, upload_reply("", "file://" + planted.string())}, 200, unsafe, 0},
        {"option target", {200, upload_reply("", "-o" + planted.string())}, 200, unsafe, 0},
        {"clear text elsewhere", {200, upload_reply("", "http://127.0.0.2:1/put/video")}, 200, unsafe, 0},
        {"header with a line break",
         {200, upload_reply(R"("x-a":"1\r\nx-evil: 2")")},
         200,
         "El Pavilo devolvió una cabecera de subida que no se puede usar.",
         0},
        {"bad header name",
         {200, upload_reply(R"("x a":"1")")},
         200,
         "El Pavilo devolvió una cabecera de subida que no se puede usar.",
         0},
        {"put refused",
         {200, upload_reply("")},
         500,
         "La subida falló: curl: (22) The requested URL returned error: 500",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forget();
        uploads_.push_back(c.upload);
        put_status_ = c.put_status;
        auto r = invoke("pavilo_send_clip", send_args(clip));
        // A prefix is compared because the text for an unreadable reply goes on with further
        // detail.
        EXPECT_EQ(answer_of(r).rfind("rejected: " + c.text, 0), 0u) << answer_of(r);
        EXPECT_EQ(seen("/put/").size(), c.puts);
        EXPECT_TRUE(seen("/api/content/complete").empty());
        EXPECT_FALSE(fs::exists(planted));
    }

    // Without ffprobe nothing is sent and only the first stage was shown.
    forget();
    auto r = invoke("pavilo_send_clip", send_args(clip), false);
    EXPECT_EQ(answer_of(r), "rejected: Falta ffprobe: no se puede describir el clip.");
    EXPECT_EQ(progress(r), (std::vector<std::string>{R"({"percent":5.0,"stage":"Mirando el clip…"})"}));
    EXPECT_TRUE(seen().empty());
}

TEST_F(Pavilo, SettingsSendPostsTheClipInline) {
    // No settings are saved yet, so this also shows that the missing file is reported ahead of the
    // missing configuration.
    EXPECT_EQ(answer_of(invoke("send_to_pavilo", R"({"path":")" + (dir_ / "nada.mp4").string() + "\"}")),
              "rejected: No existe el archivo: " + (dir_ / "nada.mp4").string());
    write_profile("twitch.json", kTwitchSession);
    ASSERT_EQ(invoke("save_pavilo_settings",
                     R"({"baseUrl":")" + base_ + R"(/","secret":"s3cr3t-VALUE","userId":"u1","guildId":"g1"})")
                  .code,
              0);
    auto send = [&](const fs::path& p) { return invoke("send_to_pavilo", R"({"path":")" + p.string() + "\"}"); };
    // Writes four bytes and then sets the length, so a large file is zeros after those four, and a
    // length of 4 keeps the content as it is.
    auto sized = [&](const std::string& name, std::uintmax_t bytes) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << "abc\xff";
        fs::resize_file(p, bytes);
        return p;
    };

    const fs::path small = sized("Corto.MP4", 4);
    auto r = send(small);
    EXPECT_EQ(answer_of(r), "\"https://cdn/m.mp4\"\n");
    EXPECT_EQ(progress(r), (std::vector<std::string>{R"({"percent":20.0,"stage":"Preparando el envío…"})",
                                                     R"({"percent":55.0,"stage":"Enviando «Corto.MP4»…"})",
                                                     R"({"percent":100.0,"stage":"Clip enviado al Pavilo"})"}));
    auto posted = seen("/api/media/upload");
    ASSERT_EQ(posted.size(), 1u);
    // abc encodes to YWJj and the single byte 0xff to /w==, so the whole file travels as base64
    // inside the JSON.
    EXPECT_EQ(posted[0].body, R"({"data":"YWJj/w==","filename":"Corto.MP4","guildId":"g1","twitchLogin":"ana",)"
                              R"("twitchUserId":"42","userId":"u1"})");
    EXPECT_EQ(posted[0].header("X-Overlay-Secret"), "s3cr3t-VALUE");
    EXPECT_EQ(posted[0].header("Content-Type"), "application/json");

    struct Case {
        fs::path file;
        Reply reply;
        std::string answer;
    };
    // The limit is 10 × 1024 × 1024 = 10,485,760 bytes and is itself allowed; one byte more is
    // refused though it still prints as 10.0 MB. An empty reply marks the cases refused before
    // anything is sent. The ok member must be the JSON value true, not a string. Here error is
    // preferred to message, while a refused claim shows the message.
    const Case cases[] = {
        {sized("limite.mp4", 10'485'760), {200, R"({"ok":true})"}, "\"enviado\"\n"},
        {sized("grande.mp4", 10'485'761),
         {},
         "rejected: El clip pesa 10.0 MB y el Pavilo admite 10 MB por archivo. Acorta el clip o expórtalo con más "
         "compresión."},
        {sized("clip.mov", 4), {}, "rejected: El Pavilo solo admite vídeo en mp4 o webm, y esto es «mov»"},
        {sized("clip", 4), {}, "rejected: El Pavilo solo admite vídeo en mp4 o webm, y esto es «»"},
        {small, {200, R"({"ok":"true"})"}, R"(rejected: El Pavilo rechazó el clip (200): {"ok":"true"})"},
        {small,
         {403, R"({"error":"secreto malo","message":"m"})"},
         "rejected: El Pavilo rechazó el clip (403): secreto malo"},
        {small, {502, " \n caído \n"}, "rejected: El Pavilo rechazó el clip (502): caído"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        // A reply queued for a case that sends nothing would be left for the next one.
        if (!c.reply.body.empty()) media_.push_back(c.reply);
        EXPECT_EQ(answer_of(send(c.file)), c.answer);
        // The request file is gone whatever the outcome.
        std::size_t left = 0;
        for (const auto& e : fs::recursive_directory_iterator(tmp_)) left += e.is_regular_file();
        EXPECT_EQ(left, 0u);
    }
    // These are the first send, the file at the limit and the three refusals by the service; the
    // other cases never reached it.
    EXPECT_EQ(seen("/api/media/upload").size(), 5u);
}

TEST_F(Pavilo, SecretsNeverReachCurlsCommandLine) {
    write_profile("twitch.json", kTwitchSession);
    const fs::path clip = make_clip("clip.mp4");
    ASSERT_EQ(invoke("save_pavilo_settings",
                     R"({"baseUrl":")" + base_ + R"(","secret":"s3cr3t-VALUE","userId":"u1","guildId":"g1"})")
                  .code,
              0);
    ASSERT_EQ(invoke("pavilo_pair").code, 0);
    uploads_.push_back({200, upload_reply(R"("x-sig":"HDR-VALUE")")});
    ASSERT_EQ(invoke("pavilo_send_clip", send_args(clip)).code, 0);
    const fs::path small = dir_ / "corto.mp4";
    std::ofstream(small) << "abc";
    ASSERT_EQ(invoke("send_to_pavilo", R"({"path":")" + small.string() + "\"}").code, 0);

    // The mutex is held to the end of the test, so seen_ is read directly: calling seen() would
    // lock it a second time.
    std::lock_guard lk(m_);
    std::vector<std::string> paths;
    for (const auto& s : seen_) paths.push_back(s.method + " " + s.path);
    EXPECT_EQ(paths,
              (std::vector<std::string>{"POST /api/content/claim-twitch", "POST /api/content/upload-url",
                                        "PUT /put/video", "POST /api/content/complete", "POST /api/media/upload"}));
    std::size_t curls = 0;
    for (const auto& line : cmdlines_) {
        // Arguments are separated by zero bytes, so the text up to the first one is the program,
        // with or without its directory.
        const std::string program = line.substr(0, line.find('\0'));
        if (program.size() < 4 || program.compare(program.size() - 4, 4, "curl") != 0) continue;
        ++curls;
        // The service paths and the header name are looked for too, since the request has to reach
        // curl by some way other than its arguments.
        for (const char* secret : {"tok-ana-SECRET", "cred-NEW", "s3cr3t-VALUE", "SIGNED", "HDR-VALUE", "/put/video",
                                   "Authorization", "/api/"})
            EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in " << line;
    }
    // Without this count the loop would pass even if no curl had been caught. There are five
    // requests, each recorded while its curl was waiting.
    EXPECT_GE(curls, 5u);
}

TEST(PaviloJsonCall, NullBodySendsNoContentTypeAndNoData) {
    CVT_REQUIRE(have_program("curl"), "curl (not on the PATH)");
    const fs::path dir = fresh_dir("pavilo-null");
    fs::create_directories(dir / "com.corvantastudio.corvantaclipedit");
    std::ofstream(dir / "com.corvantastudio.corvantaclipedit" / "pavilo.json") << kLinkFile;
    LoopbackHttp svr;
    std::mutex m;
    Seen got;
    // The stand-in waits for a body on any bodiless POST, so the call without
    // one is a GET here.
    svr.Get("/api/x", [&](const httplib::Request& q, httplib::Response& r) {
        std::lock_guard lk(m);
        got = Seen{q.method, q.path, {q.headers.begin(), q.headers.end()}, q.body};
        r.set_content(R"({"hecho":true})", "application/json");
    });
    ASSERT_TRUE(svr.start());
    // The code runs in this process, so the variables that invoke would hand to a child are set
    // here, before the call needs them.
    EnvGuard url("CORVANTA_PAVILO_URL", svr.url());
    EnvGuard data("XDG_DATA_HOME", dir.string());
    cvt::app::App app(std::make_unique<cvt::platform::ScriptedDialogs>(std::vector<std::string>{}),
                      [](auto, const auto&) {});
    // A null value means no body at all: neither the text null nor a Content-Type goes out, though
    // the credential still does.
    auto reply = cvt::app::pavilo::call_pavilo_json(app, "GET", "/api/x", cvt::json::Value::null());
    ASSERT_TRUE(reply) << reply.error();
    std::lock_guard lk(m);
    EXPECT_EQ(got.header("Authorization"), "Bearer cred-OLD");
    EXPECT_EQ(got.header("Content-Type"), "<none>");
    EXPECT_EQ(got.body, "");
    svr.stop();
    fs::remove_all(dir);
}
