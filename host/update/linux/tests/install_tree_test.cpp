/*
 * Tests the Linux tree swap on real directories under a temporary one, with archives built in
 * memory. Refused system calls are injected through TreeSwapHooks, and a script takes the place of
 * pkexec, so the fallbacks can be reached on an ordinary file system. After a refused update the
 * tests check that the old tree is intact and that no staging directory is left beside it. The
 * last test picks manifest entries by architecture.
 */
#include "host/update/linux/install_tree.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/testing/temp_dir.hpp"
#include "host/update/install_target.hpp"
#include "host/update/manifest.hpp"
#include "host/update/tests/archive_builder.hpp"
#include "host/update/tests/update_error_text.hpp"
#include "host/update/update_error.hpp"

namespace orvane::update::linux {
namespace {

namespace fs = std::filesystem;
using orvane::testing::read_file;
using orvane::testing::TempDir;
using namespace orvane::update::testing;

// The archives below declare 0.11.7, offered as an update to 0.11.6.
const Version kOffered = *parse_version("0.11.7");
const Version kRunning = *parse_version("0.11.6");

// An installed tree as the package lays it out, under one top-level directory.
std::vector<Entry> tree_entries(const std::string& version) {
  // Unpacking has to drop the top-level orvane/, because check_is_tree looks for bin/orvane
  // directly under the staging directory. The link leads from share/ to the version file, so
  // reading it after a swap shows that it still resolves.
  return {
      dir("orvane/"),
      dir("orvane/bin/"),
      file("orvane/bin/orvane", "#!/bin/sh\necho '\"" + version + "\"'\n", 0755),
      file("orvane/version", version + "\n"),
      dir("orvane/share/"),
      symlink("orvane/share/current", "../version"),
  };
}

class InstallTree : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp.write("lib/orvane/bin/orvane", "old program", 0755);
    tmp.write("lib/orvane/version", "0.11.6\n");
  }
  fs::path tree() const { return tmp / "lib/orvane"; }
  // Lists the tree's parent, where the staging directories (.orvane.new-XXXXXX,
  // .orvane.old-XXXXXX) are made; a leftover one would appear as a second name.
  std::vector<std::string> siblings() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp / "lib")) names.push_back(e.path().filename());
    return names;
  }
  void expect_old_tree() const {
    EXPECT_EQ(read_file(tree() / "bin/orvane"), "old program");
    EXPECT_EQ(read_file(tree() / "version"), "0.11.6\n");
  }
  void expect_new_tree() const {
    EXPECT_EQ(read_file(tree() / "bin/orvane"), "#!/bin/sh\necho '\"0.11.7\"'\n");
    EXPECT_EQ(read_file(tree() / "version"), "0.11.7\n");
    EXPECT_EQ(read_file(tree() / "share/current"), "0.11.7\n");
    // mkdtemp makes the staging directory with mode 0700, and that directory becomes the tree's
    // root, so this fails if the chmod before the swap is lost.
    struct stat st {};
    ASSERT_EQ(::stat(tree().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
  }

  TempDir tmp;
  const std::string archive = make_archive(tree_entries("0.11.7"));
};

TEST(TreeOf, IsTheDirectoryAboveBinHoldingTheVersionFile) {
  TempDir tmp;
  tmp.write("usr/lib/orvane/version", "0.11.6\n");
  tmp.write("build/host/app/orvane", "", 0755);
  // The program file itself was not created: tree_of goes by the path and the version file alone.
  EXPECT_EQ(tree_of(tmp / "usr/lib/orvane/bin/orvane"), tmp / "usr/lib/orvane");
  // In order: a parent not named bin, the same inside a real tree, a tree that would be the root
  // directory, a relative path and an empty one.
  for (const fs::path& outside :
       {tmp / "build/host/app/orvane", tmp / "usr/lib/orvane/orvane", fs::path("/bin/orvane"),
        fs::path("usr/lib/orvane/bin/orvane"), fs::path()}) {
    EXPECT_NE(error_of([&] { tree_of(outside); }).find("not inside an installed tree"),
              std::string::npos)
        << outside;
  }
}

TEST_F(InstallTree, SwapsTheTreeAtomicallyAndLeavesNothingBehind) {
  // The real exchange runs here; on a file system that answers EINVAL the renames give the same
  // end state. After an exchange the staging directory holds the old tree, and removing it leaves
  // the single sibling.
  install_tree(archive, tree(), kOffered, kRunning);
  expect_new_tree();
  EXPECT_EQ(siblings(), std::vector<std::string>{"orvane"});
}

TEST_F(InstallTree, WithoutExchangeMovesTheOldTreeAsideFirst) {
  std::vector<std::string> moves;
  TreeSwapHooks hooks;
  // EINVAL, ENOSYS and ENOTSUP lead to the renames; another error such as EBUSY would end the
  // update.
  hooks.exchange = [](const fs::path&, const fs::path&) { return EINVAL; };
  hooks.rename = [&](const fs::path& from, const fs::path& to) {
    // Records "orvane>.orvane.old-XXXXXX" and then ".orvane.new-XXXXXX>lib"; the suffixes are
    // random, so only the number of moves is compared below.
    moves.push_back(from.filename().string() + ">" + to.parent_path().filename().string());
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  };
  install_tree(archive, tree(), kOffered, kRunning, {}, hooks);
  expect_new_tree();
  // A third move would be the old tree going back after a failure.
  EXPECT_EQ(moves.size(), 2u);
  EXPECT_EQ(siblings(), std::vector<std::string>{"orvane"});
}

struct FailureCase {
  const char* label;
  std::function<int(int call)> rename;  // errno for the n-th rename (1-based), 0 to proceed
  const char* message_part;
};

TEST_F(InstallTree, FailedSwapsKeepTheOldTree) {
  const FailureCase cases[] = {
      {"old tree cannot be moved aside", [](int call) { return call == 1 ? EBUSY : 0; },
       "cannot move the installed tree aside"},
      {"new tree cannot be moved into place", [](int call) { return call == 2 ? ENOSPC : 0; },
       "the previous tree was restored"},
  };
  // The cases share one fixture, so the second depends on the first having left the old tree in
  // place.
  for (const auto& c : cases) {
    int calls = 0;
    TreeSwapHooks hooks;
    hooks.exchange = [](const fs::path&, const fs::path&) { return ENOSYS; };
    hooks.rename = [&](const fs::path& from, const fs::path& to) {
      // For the second case, call 1 really moves the old tree aside, call 2 fails with ENOSPC
      // without moving anything, and call 3 is the real move back.
      if (const int error = c.rename(++calls)) return error;
      return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    };
    EXPECT_NE(error_of([&] {
                install_tree(archive, tree(), kOffered, kRunning, {}, hooks);
              }).find(c.message_part),
              std::string::npos)
        << c.label;
    expect_old_tree();
    EXPECT_EQ(siblings(), std::vector<std::string>{"orvane"}) << c.label;
  }
}

TEST_F(InstallTree, RefusesArchivesThatAreNotATreeBeforeTouchingTheOldOne) {
  const std::pair<const char*, std::string> cases[] = {
      {"a macOS bundle", make_archive(bundle_entries("0.11.7"))},
      {"no version file",
       make_archive({dir("orvane/"), file("orvane/bin/orvane", "#!/bin/sh\n", 0755)})},
      {"program not executable",
       make_archive({file("orvane/bin/orvane", "x", 0644), file("orvane/version", "1\n")})},
      {"not an archive", std::string("\x1f\x8b not gzip at all")},
  };
  // The refusals come from different steps, so only a non-empty message is required. The program
  // with mode 0644 lacks the owner's execute bit, which is checked before its version "1" would be
  // compared.
  for (const auto& [label, bytes] : cases) {
    EXPECT_NE(error_of([&] { install_tree(bytes, tree(), kOffered, kRunning); }), "") << label;
    expect_old_tree();
    EXPECT_EQ(siblings(), std::vector<std::string>{"orvane"}) << label;
  }
}

// A stand-in for pkexec: records its arguments, then declines like a dismissed
// authorisation dialog or runs the command it was given.
constexpr const char* kFakePkexec = R"SH(#!/bin/sh
printf '%s\n' "$@" > "$FAKE_PKEXEC_LOG"
[ "$FAKE_PKEXEC_MODE" = decline ] && exit 126
exec "$@"
)SH";

TEST_F(InstallTree, ATreeTheUserMayNotSwapIsSwappedWithAdministratorRights) {
  tmp.write("bin/pkexec", kFakePkexec, 0755);
  orvane::testing::ScopedPathPrefix path((tmp / "bin").string());
  orvane::testing::ScopedEnv log("FAKE_PKEXEC_LOG", (tmp / "pkexec.log").string());
  TreeSwapHooks refused;
  // Only the exchange is refused: the parent stays writable, so the archive is still unpacked
  // beside the tree before the elevated swap is tried.
  refused.exchange = [](const fs::path&, const fs::path&) { return EACCES; };

  {
    orvane::testing::ScopedEnv mode("FAKE_PKEXEC_MODE", "decline");
    EXPECT_NE(error_of([&] {
                install_tree(archive, tree(), kOffered, kRunning, {}, refused);
              }).find("declined"),
              std::string::npos);
    expect_old_tree();
    EXPECT_EQ(siblings(), std::vector<std::string>{"orvane"});
  }

  install_tree(archive, tree(), kOffered, kRunning, {}, refused);
  expect_new_tree();
  EXPECT_EQ(siblings(), std::vector<std::string>{"orvane"});
  // The paths reach the shell as arguments, never inside the script.
  const std::string args = read_file(tmp / "pkexec.log");
  // The log holds one argument per line and is overwritten by each run, so this is the second
  // run's.
  EXPECT_EQ(args.rfind("/bin/sh\n-c\nset -eu\n", 0), 0u) << args;
  // The "sh" after the script becomes $0, which puts the tree's path in $1.
  EXPECT_NE(args.find("\nsh\n" + tree().string() + "\n"), std::string::npos) << args;
}

TEST(LinuxTarget, UsesTheEntryForTheMachinesArchitecture) {
  const InstallTarget target = linux_target("aarch64");
  EXPECT_EQ(target.platform_keys, PlatformKeys{"linux-aarch64"});
  const nlohmann::json manifest = {
      {"version", "0.11.7"},
      {"platforms",
       {{"darwin-aarch64", {{"url", "https://u.example/mac.tar.gz"}, {"signature", "m"}}},
        {"linux-x86_64", {{"url", "https://u.example/x64.tar.gz"}, {"signature", "x"}}},
        {"linux-aarch64", {{"url", "https://u.example/arm.tar.gz"}, {"signature", "a"}}}}}};
  EXPECT_EQ(manifest_from_json(manifest, target.platform_keys).url, "https://u.example/arm.tar.gz");
  EXPECT_EQ(manifest_from_json(manifest, linux_target("x86_64").platform_keys).signature, "x");
  // Without keys the macOS entry is chosen.
  EXPECT_EQ(manifest_from_json(manifest).url, "https://u.example/mac.tar.gz");

  nlohmann::json mac_only = manifest;
  // The linux-x86_64 entry stays, so this also shows that another architecture's build is not
  // taken instead.
  mac_only["platforms"].erase("linux-aarch64");
  EXPECT_NE(error_of([&] {
              manifest_from_json(mac_only, target.platform_keys);
            }).find("no build for this platform (linux-aarch64)"),
            std::string::npos);
}

}  // namespace
}  // namespace orvane::update::linux
