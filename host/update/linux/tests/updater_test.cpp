// The whole self-update on Linux: the manifest's linux entry, the minisign
// check and the swap of the installed tree.
#include <gtest/gtest.h>

#include "common/testing/http_server.hpp"
#include "common/testing/temp_dir.hpp"
#include "host/update/tests/archive_builder.hpp"
#include "host/update/tests/signing.hpp"
#include "host/update/update_error.hpp"
#include "host/update/updater.hpp"

namespace orvane::update::linux {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvane::testing::HttpServer;
using orvane::testing::read_file;
using orvane::testing::TempDir;
using Answer = orvane::testing::HttpAnswer;
using namespace orvane::update::testing;

// Each test starts with version 0.11.6 installed under `tmp` and a 0.11.7 archive already being
// served. The manifest is left to the test, because its signature is what the tests vary, so
// "/api/update" has to be set before the updater runs.
class LinuxUpdating : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp.write("lib/orvane/bin/orvane", "#!/bin/sh\necho '\"0.11.6\"'\n", 0755);
    tmp.write("lib/orvane/version", "0.11.6\n");
    archive_ =
        make_archive({dir("orvane-0.11.7/"),
                      file("orvane-0.11.7/bin/orvane", "#!/bin/sh\necho '\"0.11.7\"'\n", 0755),
                      file("orvane-0.11.7/version", "0.11.7\n")});
    server.set("/download/linux.tar.gz", {200, archive_});
  }
  // Takes the signature as an argument so that a test can pair the real archive with a signature
  // from any key. The macOS entry is there as the wrong choice.
  json manifest(const std::string& linux_signature) const {
    return {{"version", "0.11.7"},
            {"platforms",
             {{"darwin-aarch64-app",
               {{"url", server.url("/download/mac.tar.gz")}, {"signature", key.sign("mac")}}},
              {"linux-x86_64",
               {{"url", server.url("/download/linux.tar.gz")}, {"signature", linux_signature}}}}}};
  }
  Updater updater() const {
    UpdaterSettings s;
    s.endpoint = server.url("/api/update");
    s.public_key = key.public_key_setting();
    s.current_version = "0.11.6";
    // The executable lies inside the tree at `lib/orvane`, the same tree whose `version` file the
    // tests read afterwards.
    s.executable = tmp / "lib/orvane/bin/orvane";
    s.target = linux_target("x86_64");
    return Updater(std::move(s));
  }

  TempDir tmp;
  HttpServer server;
  TestKey key;
  std::string archive_;
};

TEST_F(LinuxUpdating, InstallsTheSignedLinuxBuildIntoTheTree) {
  server.set("/api/update", {200, manifest(key.sign(archive_)).dump(), "application/json"});
  EXPECT_TRUE(updater().check_and_install());
  EXPECT_EQ(read_file(tmp / "lib/orvane/version"), "0.11.7\n");
  // Reading 0.11.7 shows the swap happened; no hits on the macOS archive shows that only the Linux
  // entry was followed.
  EXPECT_EQ(server.hits("/download/mac.tar.gz"), 0u);
}

TEST_F(LinuxUpdating, ABadSignatureLeavesTheTreeUntouched) {
  // A second key pair signs the very archive that is served, so the signature is the only thing
  // wrong with this update.
  TestKey other;
  server.set("/api/update", {200, manifest(other.sign(archive_)).dump(), "application/json"});
  try {
    updater().check_and_install();
    // Records the failure without leaving the test, so the checks on the tree below still run.
    ADD_FAILURE() << "an archive signed with another key was installed";
  } catch (const UpdateError&) {
  }
  EXPECT_EQ(read_file(tmp / "lib/orvane/version"), "0.11.6\n");
  EXPECT_EQ(read_file(tmp / "lib/orvane/bin/orvane"), "#!/bin/sh\necho '\"0.11.6\"'\n");
}

}  // namespace
}  // namespace orvane::update::linux
