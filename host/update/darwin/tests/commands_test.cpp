// The update commands as `orvane call` serves them on macOS, on any machine:
// the command table with the macOS install target replaces an application
// bundle with a signed build from an update server on 127.0.0.1. The test
// updater takes the server, its key and the running program from the
// environment; the updater is made once per process, so they are too.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/http_get.hpp"
#include "common/testing/http_server.hpp"
#include "common/testing/temp_dir.hpp"
#include "host/app/tests/call.hpp"
#include "host/update/tests/archive_builder.hpp"
#include "host/update/tests/signing.hpp"

namespace orvane::update {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvane::app::testing::call;
using orvane::app::testing::CallResult;
using orvane::testing::HttpServer;
using orvane::testing::read_file;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;
using Answer = orvane::testing::HttpAnswer;
using namespace testing;

constexpr const char* kOldProgram = "#!/bin/sh\necho '\"0.11.6\"'\n";

class MacUpdateCommands : public ::testing::Test {
 protected:
  struct Shared {
    TempDir tmp;
    HttpServer server;
    TestKey key;
    ScopedEnv url{"ORVANE_TEST_SERVER_URL", server.url("")};
    ScopedEnv public_key{"ORVANE_TEST_UPDATE_PUBKEY", key.public_key_setting()};
    ScopedEnv executable{"ORVANE_TEST_EXECUTABLE",
                         (tmp / "Applications/Orvane.app/Contents/MacOS/orvane").string()};
  };
  static void SetUpTestSuite() {
    shared_ = new Shared;
    // libcurl's global set-up, made here on the main thread: made first on the
    // worker that runs the command, OpenSSL leaves that thread's error state
    // behind when it ends (once per process, but the leak check counts it).
    orvane::http_get({shared_->server.url("/"), {}, {}, 1 << 16});
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }

  void SetUp() override {
    fs::remove_all(bundle());
    shared_->tmp.write("Applications/Orvane.app/Contents/MacOS/orvane", kOldProgram, 0755);
    archive_ = make_archive(bundle_entries("0.11.7"));
    server().set("/download/Orvane.app.tar.gz", {200, archive_});
  }

  static HttpServer& server() { return shared_->server; }
  static fs::path bundle() { return shared_->tmp / "Applications/Orvane.app"; }
  static fs::path program() { return bundle() / "Contents/MacOS/orvane"; }

  // An offer with entries for macOS and for Linux, each its own archive.
  json offer(const std::string& version, const std::string& signature) const {
    const auto entry = [&](const char* path) {
      return json{{"url", server().url(path)}, {"signature", signature}};
    };
    return {{"version", version},
            {"platforms",
             {{"darwin-aarch64-app", entry("/download/Orvane.app.tar.gz")},
              {"linux-x86_64", entry("/download/orvane-linux.tar.gz")}}}};
  }
  void serve_offer(const json& manifest) {
    server().set("/api/update", {200, manifest.dump(), "application/json"});
  }

  static Shared* shared_;
  std::string archive_;
};

MacUpdateCommands::Shared* MacUpdateCommands::shared_ = nullptr;

TEST_F(MacUpdateCommands, InstallANewerSignedBundle) {
  serve_offer(offer("0.11.7", shared_->key.sign(archive_)));
  const auto result = call({"check_and_install_update"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "true\n");
  EXPECT_EQ(read_file(program()), "#!/bin/sh\necho '\"0.11.7\"'\n");
  EXPECT_TRUE(fs::is_symlink(bundle() / "Contents/Frameworks/Kit.framework/Versions/Current"));
  EXPECT_EQ(server().hits("/download/Orvane.app.tar.gz"), 1u) << "the macOS entry";
  EXPECT_EQ(server().hits("/download/orvane-linux.tar.gz"), 0u);
}

TEST_F(MacUpdateCommands, AnswerFalseOrFailWithTheBundleUntouched) {
  const TestKey other;
  struct Case {
    const char* what;
    Answer check;
    int status;
    std::string out, err_part;
  };
  const Case cases[] = {
      {"no update (204)", {204, "", "application/json"}, 0, "false\n", ""},
      {"same version",
       {200, offer("0.11.6", shared_->key.sign(archive_)).dump()},
       0,
       "false\n",
       ""},
      {"signed with another key",
       {200, offer("0.11.7", other.sign(archive_)).dump()},
       1,
       "",
       "different key"},
      {"a Linux build only",
       {200, json{{"version", "0.11.7"},
                  {"platforms",
                   {{"linux-x86_64",
                     {{"url", server().url("/download/orvane-linux.tar.gz")},
                      {"signature", shared_->key.sign(archive_)}}}}}}
                 .dump()},
       1,
       "",
       "no build for this platform"},
  };
  for (const auto& c : cases) {
    server().set("/api/update", c.check);
    const auto result = call({"check_and_install_update"});
    EXPECT_EQ(result.status, c.status) << c.what << ": " << result.err;
    EXPECT_EQ(result.out, c.out) << c.what;
    EXPECT_NE(result.err.find(c.err_part), std::string::npos) << c.what << ": " << result.err;
    EXPECT_EQ(read_file(program()), kOldProgram) << c.what;
  }
}

}  // namespace
}  // namespace orvane::update
