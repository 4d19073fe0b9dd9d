// Updates against a loopback release server, with keys made by minisign:
// only a package whose signature verifies under the program's key, and whose
// signed comment names the version offered, is installed, and the program
// restarts into it. Addresses, time and memory stay bounded, and killed
// installs leave nothing for long.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <random>
#include <thread>

#include "host_process.h"
#include "measured_invoke.h"
#include "support/time_scale.h"
#include "testbed/loopback_http.h"

using namespace cvt::test;
namespace fs = std::filesystem;

namespace {

// With -w0 the whole file comes out as one line, which can then sit inside a JSON string or an
// environment variable. The cut at the first newline drops whatever follows that line.
std::string b64_file(const fs::path& p) {
    auto r = run({"base64", "-w0", p.string()}, {}, p.parent_path());
    return r.out.substr(0, r.out.find('\n'));
}

// Each test gets its own folder with keys, an installed copy of the program and a package, plus
// its own server. A test signs a file with sign(), publishes the result with offer() and then runs
// the installed copy with invoke(). The handlers are registered once in SetUp and look up what to
// send when a request comes, so a test changes the release by calling offer() again, with no new
// routes.
class Updates : public ::testing::Test {
protected:
    void SetUp() override {
        CVT_REQUIRE(have_program("minisign"), "minisign (not on the PATH)");
        CVT_REQUIRE(have_program("tar"), "tar (not on the PATH)");
        // The running test's name goes into the folder's name, so tests of this fixture do not
        // work in the same one.
        root_ = fresh_dir("update-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        keys_ = root_ / "keys";
        fs::create_directories(keys_);
        // Both pairs are valid, but environment() hands the program only the public half of
        // "right". A signature by "other" is therefore well formed and still under a key the
        // program does not know. -W leaves the secret key without a password, so neither this
        // command nor sign() stops to ask for one.
        for (const char* k : {"right", "other"}) {
            auto r = run({"minisign", "-G", "-W", "-p", (keys_ / (std::string(k) + ".pub")).string(), "-s",
                          (keys_ / (std::string(k) + ".key")).string()},
                         {}, root_);
            ASSERT_EQ(r.code, 0) << r.err;
        }
        // The installed program: a copy of the build in a folder of its own.
        app_ = root_ / "install" / "app";
        // The program sits one level below "install" so that app_.parent_path() holds nothing
        // else. Keys, package and data live elsewhere under root_, so any extra name beside "app"
        // was put there by an install.
        fs::create_directories(app_);
        // A copy, because a successful install replaces this file; CVT_EXE stays as it was and
        // serves as the reference in expect_untouched().
        fs::copy_file(CVT_EXE, app_ / "corvanta-clip");
        marker_ = root_ / "restarted.txt";
        // The new version: a stand-in that records how it was started.
        fs::path stage = root_ / "stage";
        fs::create_directories(stage);
        // The marker's existence tells that the new version ran, and its text tells with which
        // arguments. Its path stands between single quotes in the shell script, so root_ must not
        // contain one.
        std::ofstream(stage / "corvanta-clip") << "#!/bin/sh\necho \"$@\" > '" << marker_.string() << "'\n";
        // tar records the mode, so the unpacked script can be executed only if it is executable
        // here.
        fs::permissions(stage / "corvanta-clip", fs::perms::owner_all);
        // Bytes that do not compress, so the package takes some seconds to
        // trickle in.
        std::string filler(256 << 10, '\0');
        // A fixed seed gives the same filler on every run. As gzip cannot shrink it, the package
        // stays above 256 KiB, which the handlers below count on when they cut off 5,000 bytes,
        // send a first 16 KiB or split it into 8 KiB pieces.
        std::mt19937 bytes(7);
        for (char& c : filler) c = static_cast<char>(bytes());
        std::ofstream(stage / "datos.bin", std::ios::binary) << filler;
        package_ = root_ / "pkg.tar.gz";
        // -C with "." puts the program at the top of the archive, without a "stage" folder around
        // it.
        ASSERT_EQ(run({"tar", "-czf", package_.string(), "-C", stage.string(), "."}, {}, root_).code, 0);

        // manifest_ is still empty here; it is read anew at each request, so offer() may fill it
        // after the server has started.
        server_.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(manifest_, "application/json");
        });
        server_.Get("/pkg.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
            // The count lets a test tell a refusal made before the download from one made after
            // it.
            ++package_requests_;
            res.set_content(served_package_, "application/gzip");
        });
        // Announced 5,000 bytes short and sent whole: curl keeps what was
        // announced and ends with success.
        server_.Get("/short-pkg", [this](const httplib::Request&, httplib::Response& res) {
            ++package_requests_;
            res.set_content_provider(served_package_.size() - 5000, "application/gzip",
                                     [this](size_t at, size_t, httplib::DataSink& sink) {
                                         // The one call at offset 0 writes everything, 5,000 bytes
                                         // more than the length in the header. Any further call
                                         // fails instead of sending the package again.
                                         return at == 0 && sink.write(served_package_.data(), served_package_.size());
                                     });
        });
        // Plain http elsewhere, where nothing may ever connect (TEST-NET-1).
        server_.Get("/to-http/(.*)", [](const httplib::Request& req, httplib::Response& res) {
            res.set_redirect("http://192.0.2.2/" + std::string(req.matches[1]));
        });
        // The manifest a byte at a time without end, or whole in a few slow
        // pieces.
        server_.Get("/trickle.json", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/json", [this](size_t at, httplib::DataSink& sink) {
                // An opening brace followed by spaces is JSON that is never wrong and never
                // complete, so the client has no reason in the content to stop early. The write
                // fails once the client has gone, which ends the loop.
                if (closing_ || !sink.write(at == 0 ? "{" : " ", 1)) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return true;
            });
        });
        server_.Get("/slow.json", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/json", [this](size_t at, httplib::DataSink& sink) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                // The added 1 makes up for the rounding down, so four pieces are enough: 200 bytes
                // go out as 51, 51, 51 and 47. With a fifth call to finish, the five pauses of 200
                // ms come to about one second.
                const std::size_t piece = manifest_.size() / 4 + 1;
                if (at >= manifest_.size()) {
                    // A chunked body has no length, so it ends only with done(); returning true
                    // alone would have the provider called again.
                    sink.done();
                    return true;
                }
                return !closing_ && sink.write(manifest_.data() + at, std::min(piece, manifest_.size() - at));
            });
        });
        // The package in pieces with pauses (a slow peer that keeps going),
        // or its first piece and then nothing until the test ends.
        server_.Get("/slow-pkg", [this](const httplib::Request&, httplib::Response& res) {
            ++package_requests_;
            res.set_content_provider(
                served_package_.size(), "application/gzip", [this](size_t at, size_t, httplib::DataSink& sink) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(150));
                    // The last piece is whatever is left, so the total matches the announced
                    // length exactly.
                    const std::size_t piece = std::min<std::size_t>(8 << 10, served_package_.size() - at);
                    return !closing_ && sink.write(served_package_.data() + at, piece);
                });
        });
        server_.Get("/stalled-pkg", [this](const httplib::Request&, httplib::Response& res) {
            ++package_requests_;
            res.set_content_provider(served_package_.size(), "application/gzip",
                                     [this](size_t at, size_t, httplib::DataSink& sink) {
                                         // After the first piece the connection stays open and
                                         // silent. The loop watches closing_ so that the handler
                                         // can end in TearDown; returning false then breaks the
                                         // transfer off.
                                         if (at > 0) {
                                             while (!closing_)
                                                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                             return false;
                                         }
                                         return sink.write(served_package_.data(), 16 << 10);
                                     });
        });
        // A package that says it is a byte past the cap, and then sends
        // nothing until the test ends.
        server_.Get("/declared-past-cap-pkg", [this](const httplib::Request&, httplib::Response& res) {
            ++package_requests_;
            // The length is 1,073,741,825 bytes and goes out in the headers before the provider is
            // called, so the client can know the size without having received any of the body.
            res.set_content_provider((1ull << 30) + 1, "application/gzip", [this](size_t, size_t, httplib::DataSink&) {
                while (!closing_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return false;
            });
        });
        // A GiB made on the fly, never held anywhere whole.
        server_.Get("/gib-pkg", [this](const httplib::Request&, httplib::Response& res) {
            ++package_requests_;
            res.set_content_provider(
                1ull << 30, "application/gzip", [this](size_t at, size_t left, httplib::DataSink& sink) {
                    // One block of 1 MiB is shared by all calls, and a call may start in the
                    // middle of it. At offset 1,500,000 in_block is 451,424, so at most 597,152
                    // bytes follow; the bound by left keeps the last write within the GiB.
                    static const std::string block(1 << 20, 'p');
                    const std::size_t in_block = at % block.size();
                    return !closing_ && sink.write(block.data() + in_block, std::min(left, block.size() - in_block));
                });
        });
        ASSERT_TRUE(server_.start());
    }
    void TearDown() override {
        // Must come before stop(): providers that are sleeping in a loop leave it only when they
        // see this flag.
        closing_ = true;
        server_.stop();
        // root_ is still empty when SetUp ended at a missing tool, since TearDown runs then too.
        if (!root_.empty()) fs::remove_all(root_);
    }

    // The -t text is minisign's trusted comment, which is itself covered by the signature, and its
    // default names the version that offer() announces. Every call writes the same sig.minisig, so
    // the signature is handed back as text, with the whole file in base64. The key is "right" or
    // "other", the pairs made in SetUp.
    std::string sign(const fs::path& file, const char* key, const std::string& comment = "corvanta 0.4.0") {
        auto r = run({"minisign", "-S", "-s", (keys_ / (std::string(key) + ".key")).string(), "-m", file.string(), "-x",
                      (root_ / "sig.minisig").string(), "-t", comment},
                     {}, root_);
        EXPECT_EQ(r.code, 0) << r.err;
        return b64_file(root_ / "sig.minisig");
    }
    // Announces version 0.4.0 whatever the signature says, which is how a test makes the two
    // disagree. The package is read from disk again on each call, so changes a test made to
    // served_package_ are undone. An empty package_url means the good package on this server.
    void offer(const std::string& signature, const char* platform = "linux-x86_64",
               const std::string& package_url = "") {
        served_package_ = slurp(package_);
        const std::string url = package_url.empty() ? server_.url("/pkg.tar.gz") : package_url;
        // Inside the raw string \n stays as two characters, the JSON escape for a line break. The
        // arguments are pasted in without escaping, so they must not hold quotes or backslashes;
        // base64 has neither.
        manifest_ = R"({"version":"0.4.0","notes":"Arreglos\nY más","pub_date":"2025-11-02T08:30:00Z","platforms":{")" +
                    std::string(platform) + R"(":{"url":")" + url + R"(","signature":")" + signature + R"("}}})";
    }
    // The key variable takes the base64 of the whole .pub file, not just its key line.
    // XDG_DATA_HOME points under root_, which keeps the program's data out of the user's own
    // folder. With an empty scale the variable is not set at all.
    std::map<std::string, std::string> environment(const std::string& manifest_url, const std::string& timeout_scale) {
        std::map<std::string, std::string> env{{"CORVANTA_UPDATE_URL", manifest_url},
                                               {"CORVANTA_UPDATE_PUBKEY", b64_file(keys_ / "right.pub")},
                                               {"XDG_DATA_HOME", (root_ / "data").string()}};
        if (!timeout_scale.empty()) env["CORVANTA_HTTP_TIMEOUT_SCALE"] = timeout_scale;
        return env;
    }
    ProcessResult invoke(const std::string& command, const std::string& manifest_path = "/latest.json",
                         const std::string& timeout_scale = "") {
        // A path such as /to-http/latest.json starts with a slash, so it still goes to this
        // server; only a whole address is taken as it is.
        const std::string url = manifest_path.starts_with("http") ? manifest_path : server_.url(manifest_path);
        // The copy under app_ is run, not CVT_EXE, so an install acts on the test's folder.
        return run({(app_ / "corvanta-clip").string(), "invoke", command}, environment(url, timeout_scale), root_);
    }
    // Nothing was installed: the program is the original and nothing new
    // lies beside its folder.
    void expect_untouched() {
        // Comparing sizes is enough here: the new version is a two-line script, far smaller than
        // the build.
        EXPECT_EQ(fs::file_size(app_ / "corvanta-clip"), fs::file_size(CVT_EXE));
        std::vector<std::string> beside;
        for (const auto& e : fs::directory_iterator(app_.parent_path())) beside.push_back(e.path().filename());
        // Names with a leading dot are listed as well, so hidden leftovers fail this too.
        EXPECT_EQ(beside, std::vector<std::string>{"app"});
        EXPECT_FALSE(fs::exists(marker_));
    }

    fs::path root_, keys_, app_, marker_, package_;
    LoopbackHttp server_;
    // What the handlers send. These strings have no lock, so tests change them only while no
    // program is running against the server.
    std::string manifest_, served_package_;
    std::atomic<int> package_requests_{0};
    // Set by the test's thread and read by the server's, hence atomic.
    std::atomic<bool> closing_{false};
};

}  // namespace

TEST_F(Updates, GoodPackageIsInstalledAndTheProgramRestartsIntoIt) {
    offer(sign(package_, "right"));
    auto check = invoke("check_update");
    ASSERT_EQ(check.code, 0) << check.err;
    // The date is rewritten on the way: 2025-11-02T08:30:00Z in the manifest comes out with a
    // space, an hour without its leading zero, a fraction and a full offset.
    EXPECT_EQ(
        check.out,
        R"({"available":true,"version":"0.4.0","notes":"Arreglos\nY más","date":"2025-11-02 8:30:00.0 +00:00:00"})"
        "\n");

    auto r = invoke("install_update");
    EXPECT_EQ(r.code, 0) << r.err;
    // The new version was started with the arguments of the old one. The marker is read without
    // waiting, so the restarted program must have finished by the time run() returns.
    EXPECT_EQ(slurp(marker_), "invoke install_update\n");
    EXPECT_EQ(fs::file_size(app_ / "corvanta-clip"), fs::file_size(root_ / "stage" / "corvanta-clip"));
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(app_.parent_path())) beside.push_back(e.path().filename());
    // The replaced version must not stay behind beside the new one.
    EXPECT_EQ(beside, std::vector<std::string>{"app"});
}

TEST_F(Updates, PackagesThatDoNotVerifyAreRefused) {
    fs::path other_file = root_ / "otro.bin";
    std::ofstream(other_file) << "otro paquete";
    // Shared by the cases where only the package's own bytes show the problem, so the package has
    // to be fetched first.
    const char* mismatch = "La firma de la actualización no coincide con el paquete; no se instala.";
    const char* other_version =
        "La firma de la actualización es de la versión 0.1.0, no de la 0.4.0 que se ofrece; no se instala.";
    // A signature that cannot be the package's, or names another release,
    // is refused before the package is fetched.
    struct Case {
        const char* what;
        // Run in the loop and not while the table is built, because each offer() overwrites the
        // strings that the server sends.
        std::function<void()> arrange;
        const char* text;
        // Package requests expected: 0 when the signature's text alone decides, 1 when the package
        // must be compared with it.
        int fetched;
    } cases[] = {
        {"signature of another file", [&] { offer(sign(other_file, "right")); }, mismatch, 1},
        {"signed with another key", [&] { offer(sign(package_, "other")); },
         "La actualización no está firmada con la clave de este programa; no se instala.", 0},
        {"package changed after signing",
         [&] {
             // offer() reloads the package from disk, so the change has to come after it. Flipping
             // one bit keeps the length, which therefore gives nothing away.
             offer(sign(package_, "right"));
             served_package_.back() ^= 1;
         },
         mismatch, 1},
        {"package cut short", [&] { offer(sign(package_, "right"), "linux-x86_64", server_.url("/short-pkg")); },
         mismatch, 1},
        {"not a signature", [&] { offer("bm8gZXMgdW5hIGZpcm1h"); },
         "La firma de la actualización no se puede leer; no se instala.", 0},
        // An older signed release offered as the new one would be a downgrade.
        {"older release offered as newer", [&] { offer(sign(package_, "right", "corvanta 0.1.0")); }, other_version, 0},
        {"the running version offered as newer", [&] { offer(sign(package_, "right", "corvanta 0.3.3")); },
         "La firma de la actualización es de la versión 0.3.3, no de la 0.4.0 que se ofrece; no se instala.", 0},
        {"no version signed", [&] { offer(sign(package_, "right", "timestamp:1700000000\tfile:pkg.tar.gz")); },
         "La firma de la actualización no dice de qué versión es; no se instala.", 0},
    };
    for (const auto& c : cases) {
        c.arrange();
        // The counter runs on through all the cases, so each one is measured from its own start.
        int before = package_requests_;
        auto r = invoke("install_update");
        EXPECT_EQ(r.code, 1) << c.what;
        EXPECT_EQ(last_line(r.err), c.text) << c.what << "\n" << r.err;
        EXPECT_EQ(package_requests_, before + c.fetched) << c.what;
        expect_untouched();
    }
}

TEST_F(Updates, ManifestWithoutThisPlatformOffersNothing) {
    // The version offered is newer, but its only entry is for another platform. The program treats
    // that as no update at all, not as a broken manifest.
    offer(sign(package_, "right"), "windows-x86_64");
    auto check = invoke("check_update");
    ASSERT_EQ(check.code, 0) << check.err;
    EXPECT_EQ(check.out, R"({"available":false,"version":"","notes":"","date":""})"
                         "\n");
    auto r = invoke("install_update");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(last_line(r.err), "Ya estás en la última versión.");
    EXPECT_EQ(package_requests_, 0);
    expect_untouched();
}

// A plain address can arrive directly or through a redirect, for the manifest or for the package,
// which makes the four cases. The loopback server itself speaks plain http, so the rule has to
// tell this machine from others and cannot refuse the scheme outright.
TEST_F(Updates, PlainHttpElsewhereIsRefusedBeforeAnyConnection) {
    const std::string unsafe =
        "Esa dirección no es segura: solo se admite https:// (o http:// hacia este mismo equipo).";
    // A good signature for the unchanged package, made once for all cases, so only the address can
    // be the cause of a refusal.
    const std::string signature = sign(package_, "right");
    struct Case {
        const char* what;
        std::string manifest;  // path on the stand-in, or a whole address
        std::string package;   // empty: the stand-in's good package
        std::string text;      // how the last line starts
    } cases[] = {
        {"manifest over http elsewhere", "http://192.0.2.2/latest.json", "",
         "No se pudo consultar si hay una versión nueva: " + unsafe},
        {"manifest redirected to http", "/to-http/latest.json", "",
         "No se pudo consultar si hay una versión nueva: curl: (1)"},
        {"package over http elsewhere", "/latest.json", "http://192.0.2.2/pkg.tar.gz",
         "No se pudo descargar la actualización: " + unsafe},
        {"package redirected to http", "/latest.json", server_.url("/to-http/pkg.tar.gz"),
         "No se pudo descargar la actualización: El servidor redirigió a una dirección que no se admite."},
    };
    for (const auto& c : cases) {
        offer(signature, "linux-x86_64", c.package);
        auto r = invoke("install_update", c.manifest);
        EXPECT_EQ(r.code, 1) << c.what;
        // Only the start is compared, because curl adds its own words after the code. Its code 1
        // stands for a protocol that is not supported or allowed.
        EXPECT_TRUE(last_line(r.err).starts_with(c.text)) << c.what << "\n" << r.err;
        expect_untouched();
    }
}

TEST_F(Updates, TheManifestHasATotalBoundThatASlowHonestOneMeets) {
    offer(sign(package_, "right"));
    // A tenth of the usual bounds on a quiet machine: six seconds for the
    // whole manifest.
    auto slow = invoke("check_update", "/slow.json", http_timeout_scale(0.1));
    ASSERT_EQ(slow.code, 0) << slow.err;
    EXPECT_TRUE(slow.out.starts_with(R"({"available":true,"version":"0.4.0")")) << slow.out;

    const auto t0 = std::chrono::steady_clock::now();
    // A byte arrives every 100 ms, so the connection is never idle for long and only a bound on
    // the whole transfer can end it. curl reports that as 28, a timeout.
    auto trickle = invoke("check_update", "/trickle.json", http_timeout_scale(0.1));
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(trickle.code, 1);
    EXPECT_TRUE(last_line(trickle.err).starts_with("No se pudo consultar si hay una versión nueva: curl: (28)"))
        << trickle.err;
    // Six seconds for the bound and ten more for starting and stopping, the latter stretched on
    // slow machines: 16 seconds when time_scale() is 1.
    EXPECT_LT(took, std::chrono::duration<double>(6 + 10 * time_scale()));
}

TEST_F(Updates, AStalledPackageEndsWhileASlowOneInstalls) {
    const std::string signature = sign(package_, "right");
    // Stall bounds of three seconds on a quiet machine: the stalled peer is
    // given up, the slow one (about five seconds in pieces) is not.
    offer(signature, "linux-x86_64", server_.url("/stalled-pkg"));
    auto stalled = invoke("install_update", "/latest.json", http_timeout_scale(0.1));
    EXPECT_EQ(stalled.code, 1);
    EXPECT_TRUE(
        last_line(stalled.err).starts_with("No se pudo descargar la actualización: El servidor no respondió a tiempo."))
        << stalled.err;
    expect_untouched();

    // The slow install comes last because it succeeds and replaces the program with the script. A
    // package just over 256 KiB in 8 KiB pieces takes about 33 pauses of 150 ms, some five
    // seconds, so a three-second limit on the whole download would have cut it off.
    offer(signature, "linux-x86_64", server_.url("/slow-pkg"));
    auto slow = invoke("install_update", "/latest.json", http_timeout_scale(0.1));
    EXPECT_EQ(slow.code, 0) << slow.err;
    EXPECT_EQ(slurp(marker_), "invoke install_update\n");
}

TEST_F(Updates, AGibPackageIsNeverHeldInMemory) {
    // Signed for another file: the whole GiB is fetched and checked, then refused.
    fs::path other_file = root_ / "otro.bin";
    std::ofstream(other_file) << "otro paquete";
    offer(sign(other_file, "right"), "linux-x86_64", server_.url("/gib-pkg"));
    const std::string exe = (app_ / "corvanta-clip").string();
    const auto env = environment(server_.url("/latest.json"), "");
    // A cheap command run by the same program gives the memory it needs anyway, as the baseline
    // for the peak below.
    const long idle = invoke_measured("probe_clip", R"({"path":"/dev/zero"})", env, root_, exe).max_rss_kib;
    auto r = invoke_measured("install_update", "{}", env, root_, exe);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.last_err_line, "La firma de la actualización no coincide con el paquete; no se instala.") << r.err;
    EXPECT_EQ(package_requests_, 1);
    // Sizes are in KiB, so 64 * 1024 is 64 MiB, a sixteenth of the package.
    EXPECT_TRUE(peak_within(r.max_rss_kib, 64 * 1024, idle))
        << r.max_rss_kib / 1024 << " MiB, idle " << idle / 1024 << " MiB";
    std::cout << "1 GiB package: peak " << r.max_rss_kib / 1024 << " MiB (idle " << idle / 1024 << " MiB), "
              << r.took.count() << " ms\n";
    expect_untouched();
}

TEST_F(Updates, APackageDeclaredPastTheCapIsRefusedWithTheCapsSentence) {
    offer(sign(package_, "right"), "linux-x86_64", server_.url("/declared-past-cap-pkg"));
    auto r = invoke("install_update");
    EXPECT_EQ(r.code, 1);
    // The server sends no body, so a program that waited for the bytes would end with the timeout
    // sentence instead of this one.
    EXPECT_EQ(last_line(r.err), "No se pudo descargar la actualización: el paquete pasa de 1024 MiB.") << r.err;
    EXPECT_EQ(package_requests_, 1);
    expect_untouched();
}

TEST_F(Updates, AKilledInstallLeavesNothingAfterTheNextStart) {
    // The stalled package holds the install in the middle of its download, with 16 KiB sent, which
    // leaves ample time to kill it there.
    offer(sign(package_, "right"), "linux-x86_64", server_.url("/stalled-pkg"));
    const fs::path err = root_ / "killed.err";
    Proc editor({(app_ / "corvanta-clip").string(), "invoke", "install_update"},
                environment(server_.url("/latest.json"), ""), err);
    ASSERT_GT(editor.pid(), 0);
    // Killed once the package has begun to arrive beside the program.
    const std::string part_prefix = "app.tmp-" + std::to_string(editor.pid()) + "-";
    const auto give_up = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(60));
    bool arrived = false;
    while (!arrived && std::chrono::steady_clock::now() < give_up) {
        for (const auto& e : fs::directory_iterator(app_.parent_path())) {
            std::error_code ec;
            if (e.path().filename().string().starts_with(part_prefix) && fs::file_size(e.path(), ec) > 0)
                arrived = true;
        }
        if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(arrived) << slurp(err);
    const pid_t killed = editor.pid();
    ::kill(killed, SIGKILL);
    // Until it is waited for, a killed process lingers as a zombie and its id still exists; the
    // leftovers carry that id in their names.
    editor.wait();

    // What a kill while unpacking leaves: a folder under the same kind of
    // name. A link under such a name is left, and what it points to is kept.
    const fs::path unpacked = app_.parent_path() / ("app.tmp-" + std::to_string(killed) + "-7");
    fs::create_directories(unpacked / "lib");
    std::ofstream(unpacked / "corvanta-clip") << "x";
    const fs::path elsewhere = root_ / "elsewhere";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "kept.txt") << "x";
    // A link inside a folder that is to be removed: the link has to go with the folder, and the
    // file it points to must survive.
    fs::create_symlink(elsewhere / "kept.txt", unpacked / "lib" / "link");
    fs::create_directory_symlink(elsewhere, app_.parent_path() / ("app.tmp-" + std::to_string(killed) + "-8"));
    // And what earlier versions' killed installs left under their own names.
    const std::string legacy = std::to_string(killed) + "-1765000000";
    for (const std::string& file : {".app.paquete-" + legacy + ".tar.gz", ".app.paquete-" + legacy + ".tar.gz.0.part"})
        std::ofstream(app_.parent_path() / file) << "x";
    // This folder has another inside it, so removing it takes a recursive delete.
    fs::create_directories(app_.parent_path() / (".app.nueva-" + legacy) / "lib");
    fs::create_directories(app_.parent_path() / (".app.anterior-" + legacy));

    offer(sign(package_, "right", "corvanta 0.1.0"));
    // Asking for a check is enough to trigger the sweep; no install is needed. The older version
    // in the signed comment does not make the check fail either.
    auto next = invoke("check_update");
    EXPECT_EQ(next.code, 0) << next.err;
    std::vector<std::string> beside;
    // symlink_status() looks at the entry itself and does not follow it, so the link ending in -8,
    // which is meant to remain, is left out of the list.
    for (const auto& e : fs::directory_iterator(app_.parent_path()))
        if (!fs::is_symlink(e.symlink_status())) beside.push_back(e.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{"app"});
    EXPECT_TRUE(fs::exists(elsewhere / "kept.txt"));
    EXPECT_FALSE(fs::exists(marker_));
}
