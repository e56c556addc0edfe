/*
 * Drives the updater from the manifest request to the replaced bundle, against a local HTTP server
 * and a temporary Applications directory. The fixture starts each test with an old program
 * installed and a new archive on offer; a test then sets the manifest or other answers and runs
 * check_and_install. It judges the result by the returned value or error, by the requests the
 * server recorded and by the content of the installed program. The restart tests go on to run the
 * program, in a forked child because a successful restart replaces the process.
 */
#include "host/update/updater.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "common/testing/http_server.hpp"
#include "common/testing/temp_dir.hpp"
#include "host/update/restart.hpp"
#include "host/update/tests/archive_builder.hpp"
#include "host/update/tests/signing.hpp"
#include "host/update/update_error.hpp"

namespace orvane::update {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvane::testing::HttpServer;
using orvane::testing::read_file;
using orvane::testing::TempDir;
using Answer = orvane::testing::HttpAnswer;
using namespace testing;

// A script that prints its version in double quotes, so a test can tell old from new by reading
// the file or by running it.
constexpr const char* kOldProgram = "#!/bin/sh\necho '\"0.11.6\"'\n";

class Updating : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp.write("Applications/Orvane.app/Contents/MacOS/orvane", kOldProgram, 0755);
    serve_archive(make_archive(bundle_entries("0.11.7")));
  }

  fs::path bundle() const { return tmp / "Applications/Orvane.app"; }
  fs::path program() const { return bundle() / "Contents/MacOS/orvane"; }

  // Keeps the bytes in archive_ because signed_manifest signs them. Call this before building a
  // manifest: a signature made earlier covers the previous archive and would be refused.
  void serve_archive(std::string archive) {
    archive_ = std::move(archive);
    server.set("/download/update.tar.gz", {200, archive_});
  }
  void serve_manifest(const json& manifest) {
    server.set("/api/update", {200, manifest.dump(), "application/json"});
  }
  json manifest(const std::string& version, const std::string& signature) const {
    return {{"version", version},
            {"notes", "fixes"},
            {"pub_date", "2024-05-01T12:00:00Z"},
            {"platforms",
             {{"darwin-aarch64-app",
               {{"url", server.url("/download/update.tar.gz")}, {"signature", signature}}}}}};
  }
  json signed_manifest(const std::string& version) const {
    return manifest(version, key.sign(archive_));
  }

  using Adjust = std::function<void(UpdaterSettings&)>;
  // `adjust` runs after the defaults are set, so a test can override any of them. The version
  // given here matches what kOldProgram prints.
  Updater updater(const Adjust& adjust = {}) const {
    UpdaterSettings s;
    s.endpoint = server.url("/api/update");
    s.public_key = key.public_key_setting();
    s.current_version = "0.11.6";
    s.executable = program();
    if (adjust) adjust(s);
    return Updater(std::move(s));
  }

  // Ignores the returned bool: an empty string means that no UpdateError was thrown, not that
  // something was installed.
  std::string error_of(const Updater& u) const {
    try {
      u.check_and_install();
    } catch (const UpdateError& e) {
      return e.what();
    }
    return "";
  }
  bool untouched() const { return read_file(program()) == kOldProgram; }
  size_t downloads() const { return server.hits("/download/update.tar.gz"); }

  TempDir tmp;
  HttpServer server;
  TestKey key;
  std::string archive_;
};

TEST_F(Updating, AnswersFalseWithoutDownloadingWhenNothingNewerIsOffered) {
  struct Case {
    const char* what;
    Answer answer;
  };
  // The four manifests carry a valid signature for an archive that the server really offers, so
  // only the version comparison can stop the install. A pre-release such as 0.11.6-rc.1 ranks
  // below 0.11.6.
  const Case cases[] = {
      {"204", {204, "", "application/json"}},
      {"equal version", {200, signed_manifest("0.11.6").dump(), "application/json"}},
      {"equal with v prefix", {200, signed_manifest("v0.11.6").dump(), "application/json"}},
      {"lower version", {200, signed_manifest("0.11.5").dump(), "application/json"}},
      {"pre-release of the running version",
       {200, signed_manifest("0.11.6-rc.1").dump(), "application/json"}},
  };
  for (const auto& c : cases) {
    server.set("/api/update", c.answer);
    EXPECT_FALSE(updater().check_and_install()) << c.what;
    // The count runs on over all rounds, so a download in an earlier round would show up here too.
    EXPECT_EQ(downloads(), 0u) << c.what;
    EXPECT_TRUE(untouched()) << c.what;
  }
}

TEST_F(Updating, InstallsANewerSignedBuild) {
  // Each bundle declares the version its manifest announces.
  struct Case {
    const char* what;
    const char* declared;
    // A function rather than a value, because the signature must cover the archive served in the
    // same round. The table is built before the loop replaces that archive.
    std::function<json()> manifest;
  };
  const std::string url = server.url("/download/update.tar.gz");
  // Semantic versioning leaves build metadata out of its ranking, but here 0.11.6+1 has to count
  // as newer than 0.11.6.
  const Case cases[] = {
      {"next patch with v prefix", "0.11.7", [&] { return signed_manifest("v0.11.7"); }},
      {"build metadata ranks above none", "0.11.6+1", [&] { return signed_manifest("0.11.6+1"); }},
      {"legacy signature form", "0.12.0",
       [&] {
         return manifest("0.12.0", key.sign(archive_, {SignatureForm::Legacy, "legacy"}));
       }},
      {"top-level url and signature, named `name`", "0.11.7",
       [&] {
         return json{{"name", "0.11.7"}, {"url", url}, {"signature", key.sign(archive_)}};
       }},
      {"plain platform key", "0.11.7",
       [&] {
         return json{{"version", "0.11.7"},
                     {"platforms",
                      {{"darwin-aarch64", {{"url", url}, {"signature", key.sign(archive_)}}}}}};
       }},
  };
  for (const auto& c : cases) {
    // Puts the old program back. Without this, the file installed by the previous round would
    // already satisfy the content check below.
    tmp.write("Applications/Orvane.app/Contents/MacOS/orvane", kOldProgram, 0755);
    serve_archive(make_archive(bundle_entries("0.11.7", c.declared)));
    serve_manifest(c.manifest());
    EXPECT_TRUE(updater().check_and_install()) << c.what;
    // The program's text comes from the first argument of bundle_entries, so it reads 0.11.7 even
    // in the round whose manifest announces 0.12.0.
    EXPECT_EQ(read_file(program()), "#!/bin/sh\necho '\"0.11.7\"'\n") << c.what;
  }
  // The exchange as the update server sees it.
  const auto seen = server.seen();
  // The record holds the requests of all rounds; the first two are the check and the download of
  // the first one. The user agent names the running version, not the offered one.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/api/update");
  EXPECT_EQ(seen[0].accept, "application/json");
  EXPECT_EQ(seen[0].user_agent, "orvane-updater/0.11.6");
  EXPECT_EQ(seen[1].target, "/download/update.tar.gz");
  EXPECT_EQ(seen[1].accept, "application/octet-stream");
  EXPECT_EQ(seen[1].user_agent, "orvane-updater/0.11.6");
}

TEST_F(Updating, FailuresLeaveTheInstalledBundleUntouched) {
  const TestKey other;
  const std::string unreachable = HttpServer().url("/api/update");  // closed again at once
  struct Case {
    const char* what;
    std::optional<Answer> check;  // the update endpoint's answer
    // May stay empty, and the normal archive is then served. `check` has no such fallback: the
    // loop dereferences it, so each case must fill it.
    std::optional<Answer> download;
    const char* message_part;
    Adjust adjust = {};
  };
  // The size caps are set below what the server sends: the signature alone takes more than 64
  // bytes of the manifest. In the bundle case, /usr/local/bin/orvane has no application directory
  // above it that could be replaced.
  const Case cases[] = {
      {"server error on check", Answer{500, "oops", "text/plain"}, {}, "500 Internal Server Error"},
      {"not a manifest", Answer{200, "<html>", "text/html"}, {}, "not a valid update manifest"},
      {"foreign platform only",
       Answer{200,
              json{{"version", "0.11.7"},
                   {"platforms", {{"windows-x86_64", {{"url", "http://x/"}, {"signature", "x"}}}}}}
                  .dump()},
       {},
       "no build for this platform"},
      {"signed with another key",
       Answer{200, manifest("0.11.7", other.sign(archive_)).dump()},
       {},
       "different key"},
      {"download 404", Answer{200, signed_manifest("0.11.7").dump()}, Answer{404, "gone"},
       "Download request failed with status: 404 Not Found"},
      {"download 500", Answer{200, signed_manifest("0.11.7").dump()}, Answer{500, ""},
       "Download request failed with status: 500 Internal Server Error"},
      {"manifest over the cap",
       Answer{200, signed_manifest("0.11.7").dump()},
       {},
       "larger than",
       [](auto& s) { s.max_manifest_bytes = 64; }},
      {"download over the cap",
       Answer{200, signed_manifest("0.11.7").dump()},
       {},
       "larger than",
       [](auto& s) { s.max_download_bytes = 100; }},
      {"unusable built-in key",
       Answer{200, signed_manifest("0.11.7").dump()},
       {},
       "update public key is invalid",
       [](auto& s) { s.public_key = "bm90IGEga2V5"; }},
      {"not inside a bundle",
       Answer{200, signed_manifest("0.11.7").dump()},
       {},
       "not inside an application bundle",
       [](auto& s) { s.executable = "/usr/local/bin/orvane"; }},
  };
  for (const auto& c : cases) {
    server.set("/api/update", *c.check);
    // Both answers are set again in each round, so a 404 or 500 from one case does not carry over
    // to the next.
    server.set("/download/update.tar.gz", c.download.value_or(Answer{200, archive_}));
    const std::string error = error_of(updater(c.adjust));
    EXPECT_NE(error.find(c.message_part), std::string::npos) << c.what << ": " << error;
    EXPECT_TRUE(untouched()) << c.what;
  }
  // The server behind this address is gone, so the error has to come from the failed connection
  // and not from an HTTP status.
  const std::string error = error_of(updater([&](auto& s) { s.endpoint = unreachable; }));
  EXPECT_NE(error.find("could not check for an update: the request to"), std::string::npos)
      << error;
}

TEST_F(Updating, UnsafeArchivesAreRefusedWithTheBundleUntouched) {
  struct Case {
    const char* what;
    std::vector<Entry> extra;
    UnpackLimits limits = {};
  };
  const Case cases[] = {
      {"dot-dot", {file("Orvane.app/../../../escaped", "x")}},
      {"absolute path", {file("/tmp/orvane-escaped", "x")}},
      {"escaping symlink", {symlink("Orvane.app/Contents/home", "../../../..")}},
      {"second top-level directory", {file("Second.app/Contents/x", "x")}},
      {"device entry", {{Entry::CharDevice, "Orvane.app/Contents/dev", "", 0666}}},
      {"oversized expansion",
       {file("Orvane.app/Contents/big", std::string(8192, 'b'))},
       {200'000, 4096}},
  };
  for (const auto& c : cases) {
    auto entries = bundle_entries("0.11.7");
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    serve_archive(make_archive(entries));
    // Signed after the archive is served, so the signature is valid even for a harmful archive and
    // the refusal has to come from unpacking.
    serve_manifest(signed_manifest("0.11.7"));
    const std::string error =
        error_of(updater([&](UpdaterSettings& s) { s.install.limits = c.limits; }));
    EXPECT_NE(error.find("unsafe or damaged"), std::string::npos) << c.what << ": " << error;
    EXPECT_TRUE(untouched()) << c.what;
    EXPECT_FALSE(fs::exists(tmp / "escaped")) << c.what;
    // The only entry may be Orvane.app itself. A working directory left next to it would make the
    // count 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "Applications"), {}), 1) << c.what;
  }
}

// A slash at the end of the base must not be doubled.
TEST(UpdateEndpoint, IsTheServerBaseFollowedByApiUpdate) {
  EXPECT_EQ(update_endpoint("https://manage.example"), "https://manage.example/api/update");
  EXPECT_EQ(update_endpoint("http://127.0.0.1:8787/"), "http://127.0.0.1:8787/api/update");
}

// Runs `program` through restart_program in a child process and returns what it printed.
std::string output_of_restart(const fs::path& program, const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    // On success restart_program does not return, as the new program takes over the child. If it
    // throws, the child must not go on as a second test run, so the error is swallowed and _exit
    // ends it without flushing output buffers copied from the parent.
    try {
      restart_program(program, argv);
    } catch (...) {
    }
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[256];
  // read returns 0 only when no write end is open any more, which is why the parent closed its own
  // copy first. Output may arrive in pieces, so each is appended with its own length.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(pipe_fds[0]);
  // The child is waited for only after its output has been read; the other way round, a child that
  // fills the pipe would block and never exit.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

TEST_F(Updating, RestartRunsTheNewBuildAfterAnInstall) {
  // Running the old build first shows that the later change in output comes from the install.
  EXPECT_EQ(output_of_restart(program(), {program().string(), "call", "app_version"}),
            "\"0.11.6\"\n");
  serve_manifest(signed_manifest("0.11.7"));
  ASSERT_TRUE(updater().check_and_install());
  EXPECT_EQ(output_of_restart(program(), {program().string(), "call", "app_version"}),
            "\"0.11.7\"\n");
}

TEST(Restart, FailsWithTheOsErrorWhenTheProgramIsMissing) {
  try {
    // Called without a fork, since it is expected to throw; error 2 is ENOENT, no such file.
    restart_program("/nonexistent/orvane", {});
    FAIL() << "returned";
  } catch (const UpdateError& e) {
    EXPECT_NE(std::string(e.what()).find("(os error 2)"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace orvane::update
