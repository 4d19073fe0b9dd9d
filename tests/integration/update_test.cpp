// Updates against a loopback release server, with keys made by minisign:
// only a package whose signature verifies under the program's key is
// installed, and the program restarts into it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "host_process.h"
#include "testbed/loopback_http.h"

using namespace cvt::test;
namespace fs = std::filesystem;

namespace {

std::string b64_file(const fs::path& p) {
    auto r = run({"base64", "-w0", p.string()}, {}, p.parent_path());
    return r.out.substr(0, r.out.find('\n'));
}

class Updates : public ::testing::Test {
protected:
    void SetUp() override {
        CVT_REQUIRE(have_program("minisign"), "minisign (not on the PATH)");
        CVT_REQUIRE(have_program("tar"), "tar (not on the PATH)");
        root_ = fresh_dir("update-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        keys_ = root_ / "keys";
        fs::create_directories(keys_);
        for (const char* k : {"right", "other"}) {
            auto r = run({"minisign", "-G", "-W", "-p", (keys_ / (std::string(k) + ".pub")).string(), "-s",
                          (keys_ / (std::string(k) + ".key")).string()},
                         {}, root_);
            ASSERT_EQ(r.code, 0) << r.err;
        }
        // The installed program: a copy of the build in a folder of its own.
        app_ = root_ / "install" / "app";
        fs::create_directories(app_);
        fs::copy_file(CVT_EXE, app_ / "corvanta-clip");
        marker_ = root_ / "restarted.txt";
        // The new version: a stand-in that records how it was started.
        fs::path stage = root_ / "stage";
        fs::create_directories(stage);
        std::ofstream(stage / "corvanta-clip") << "#!/bin/sh\necho \"$@\" > '" << marker_.string() << "'\n";
        fs::permissions(stage / "corvanta-clip", fs::perms::owner_all);
        package_ = root_ / "pkg.tar.gz";
        ASSERT_EQ(run({"tar", "-czf", package_.string(), "-C", stage.string(), "."}, {}, root_).code, 0);

        server_.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(manifest_, "application/json");
        });
        server_.Get("/pkg.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
            ++package_requests_;
            res.set_content(served_package_, "application/gzip");
        });
        ASSERT_TRUE(server_.start());
    }
    void TearDown() override {
        server_.stop();
        if (!root_.empty()) fs::remove_all(root_);
    }

    std::string sign(const fs::path& file, const char* key) {
        auto r = run({"minisign", "-S", "-s", (keys_ / (std::string(key) + ".key")).string(), "-m", file.string(), "-x",
                      (root_ / "sig.minisig").string(), "-t", "corvanta 0.4.0"},
                     {}, root_);
        EXPECT_EQ(r.code, 0) << r.err;
        return b64_file(root_ / "sig.minisig");
    }
    void offer(const std::string& signature, const char* platform = "linux-x86_64") {
        served_package_ = slurp(package_);
        manifest_ = R"({"version":"0.4.0","notes":"Arreglos\nY más","pub_date":"2025-11-02T08:30:00Z","platforms":{")" +
                    std::string(platform) + R"(":{"url":")" + server_.url("/pkg.tar.gz") + R"(","signature":")" +
                    signature + R"("}}})";
    }
    ProcessResult invoke(const std::string& command) {
        return run({(app_ / "corvanta-clip").string(), "invoke", command},
                   {{"CORVANTA_UPDATE_URL", server_.url("/latest.json")},
                    {"CORVANTA_UPDATE_PUBKEY", b64_file(keys_ / "right.pub")},
                    {"XDG_DATA_HOME", (root_ / "data").string()}},
                   root_);
    }
    // Nothing was installed: the program is the original and nothing new
    // lies beside its folder.
    void expect_untouched() {
        EXPECT_EQ(fs::file_size(app_ / "corvanta-clip"), fs::file_size(CVT_EXE));
        std::vector<std::string> beside;
        for (const auto& e : fs::directory_iterator(app_.parent_path())) beside.push_back(e.path().filename());
        EXPECT_EQ(beside, std::vector<std::string>{"app"});
        EXPECT_FALSE(fs::exists(marker_));
    }

    fs::path root_, keys_, app_, marker_, package_;
    LoopbackHttp server_;
    std::string manifest_, served_package_;
    std::atomic<int> package_requests_{0};
};

}  // namespace

TEST_F(Updates, GoodPackageIsInstalledAndTheProgramRestartsIntoIt) {
    offer(sign(package_, "right"));
    auto check = invoke("check_update");
    ASSERT_EQ(check.code, 0) << check.err;
    EXPECT_EQ(
        check.out,
        R"({"available":true,"version":"0.4.0","notes":"Arreglos\nY más","date":"2025-11-02 8:30:00.0 +00:00:00"})"
        "\n");

    auto r = invoke("install_update");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(slurp(marker_), "invoke install_update\n");
    EXPECT_EQ(fs::file_size(app_ / "corvanta-clip"), fs::file_size(root_ / "stage" / "corvanta-clip"));
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(app_.parent_path())) beside.push_back(e.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{"app"});
}

TEST_F(Updates, PackagesThatDoNotVerifyAreRefused) {
    fs::path other_file = root_ / "otro.bin";
    std::ofstream(other_file) << "otro paquete";
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* text;
    } cases[] = {
        {"signature of another file", [&] { offer(sign(other_file, "right")); },
         "La firma de la actualización no coincide con el paquete; no se instala."},
        {"signed with another key", [&] { offer(sign(package_, "other")); },
         "La actualización no está firmada con la clave de este programa; no se instala."},
        {"package changed after signing",
         [&] {
             offer(sign(package_, "right"));
             served_package_.back() ^= 1;
         },
         "La firma de la actualización no coincide con el paquete; no se instala."},
        {"not a signature", [&] { offer("bm8gZXMgdW5hIGZpcm1h"); },
         "La firma de la actualización no se puede leer; no se instala."},
    };
    for (const auto& c : cases) {
        c.arrange();
        int before = package_requests_;
        auto r = invoke("install_update");
        EXPECT_EQ(r.code, 1) << c.what;
        EXPECT_EQ(last_line(r.err), c.text) << c.what << "\n" << r.err;
        EXPECT_EQ(package_requests_, before + 1) << c.what;
        expect_untouched();
    }
}

TEST_F(Updates, ManifestWithoutThisPlatformOffersNothing) {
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
