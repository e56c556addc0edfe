/*
 * Runs the bundle installer on real directories under a temporary root and checks what is left
 * there after success and after failure. The fixture sets up an old bundle and a 0.11.7 archive;
 * tests then inject errors through the rename hook, which returns 0 or an errno value, and look at
 * the error text, the bundle's files and the directory around it. A second fixture adds a fake
 * osascript to cover the path with administrator rights. The last tests cover the version a bundle
 * declares about itself.
 */
#include "host/update/install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/testing/temp_dir.hpp"
#include "host/update/bundle_version.hpp"
#include "host/update/tests/archive_builder.hpp"
#include "host/update/tests/update_error_text.hpp"
#include "host/update/update_error.hpp"

namespace orvane::update {
namespace {

namespace fs = std::filesystem;
using orvane::testing::read_file;
using orvane::testing::ScopedEnv;
using orvane::testing::ScopedPathPrefix;
using orvane::testing::TempDir;
using namespace testing;

// A stand-in for the system's osascript: records its arguments, then either
// declines like a user cancelling the prompt or performs the swap its script
// describes on the last three arguments (installed, replacement, aside).
constexpr const char* kFakeOsascript = R"SH(#!/bin/sh
printf '%s\n' "$@" > "$FAKE_OSASCRIPT_LOG"
if [ "$FAKE_OSASCRIPT_MODE" = decline ]; then
  echo "execution error: User canceled. (-128)" >&2
  exit 1
fi
n=$#
eval "installed=\${$((n-2))} replacement=\${$((n-1))} aside=\${$n}"
mv -f -- "$installed" "$aside" && { mv -f -- "$replacement" "$installed" || { mv -f -- "$aside" "$installed"; exit 1; }; } && rm -rf -- "$aside"
)SH";

// Dereferenced without a check, so both texts must be valid versions.
const Version kOffered = *parse_version("0.11.7");
const Version kRunning = *parse_version("0.11.6");

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old files are plain markers, not a working bundle: the running version is passed to the
    // installer as an argument, and the text only has to differ from the new files.
    tmp.write("Applications/Orvane.app/Contents/MacOS/orvane", "old program", 0755);
    tmp.write("Applications/Orvane.app/Contents/Info.plist", "old plist");
    // Written for every test, but found by name only when Elevated puts `bin` on the search path.
    tmp.write("bin/osascript", kFakeOsascript, 0755);
  }
  fs::path bundle() const { return tmp / "Applications/Orvane.app"; }
  // Everything in the bundle's directory: only the bundle once an install ends.
  std::vector<std::string> applications() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp / "Applications"))
      names.push_back(e.path().filename().string());
    return names;
  }
  void expect_old_bundle() const {
    EXPECT_EQ(read_file(bundle() / "Contents/MacOS/orvane"), "old program");
    EXPECT_EQ(read_file(bundle() / "Contents/Info.plist"), "old plist");
  }
  void expect_new_bundle() const {
    // This is the script that bundle_entries writes for 0.11.7, so the text has to change together
    // with that helper.
    EXPECT_EQ(read_file(bundle() / "Contents/MacOS/orvane"), "#!/bin/sh\necho '\"0.11.7\"'\n");
    EXPECT_FALSE(fs::exists(bundle() / "Contents/MacOS/orvane.old"));
    struct stat st {};
    ASSERT_EQ(::stat(bundle().c_str(), &st), 0);
    // The top directory must be open to other users; a bundle left with mode 0700 would fail here.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
  }

  TempDir tmp;
  const std::string archive = make_archive(bundle_entries("0.11.7"));
};

TEST(BundleOf, IsTheDirectoryAboveContentsMacOS) {
  EXPECT_EQ(bundle_of("/Applications/Orvane.app/Contents/MacOS/orvane"),
            "/Applications/Orvane.app");
  // Each path breaks the expected shape in one way: no Contents, no MacOS, nothing above Contents,
  // a relative path, another directory in place of MacOS, and an empty path.
  for (const char* outside :
       {"/usr/bin/orvane", "/Applications/Orvane.app/Contents/orvane", "/Contents/MacOS/orvane",
        "Orvane.app/Contents/MacOS/orvane", "/x/Contents/Resources/orvane", ""}) {
    EXPECT_NE(error_of([&] { bundle_of(outside); }).find("not inside an application bundle"),
              std::string::npos)
        << outside;
  }
}

TEST_F(Install, ReplacesTheBundleAndLeavesNoTemporaryDirectories) {
  install_update(archive, bundle(), kOffered, kRunning);
  expect_new_bundle();
  EXPECT_EQ(applications(), std::vector<std::string>{"Orvane.app"});
}

TEST_F(Install, RestoresTheOldBundleWhenTheNewOneCannotBeMovedIntoPlace) {
  int calls = 0;
  InstallOptions options;
  options.hooks.rename = [&](const fs::path& from, const fs::path& to) {
    // The installer's moves arrive in order: the old bundle aside, the new one into place, and on
    // failure the old one back. Only the second fails here, so the third can restore the bundle.
    if (++calls == 2) return ENOSPC;  // the new bundle into place
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  };
  const std::string error =
      error_of([&] { install_update(archive, bundle(), kOffered, kRunning, options); });
  EXPECT_NE(error.find("cannot move the new bundle into place"), std::string::npos) << error;
  EXPECT_NE(error.find("restored"), std::string::npos) << error;
  expect_old_bundle();
  EXPECT_EQ(applications(), std::vector<std::string>{"Orvane.app"});
}

TEST_F(Install, KeepsTheOldBundleWhenItCannotBeMovedBackEither) {
  int calls = 0;
  InstallOptions options;
  options.hooks.rename = [&](const fs::path& from, const fs::path& to) {
    // Every move from the second on fails, so the old bundle is already aside and cannot return.
    // It must survive there, and the error must say where.
    if (++calls >= 2) return EIO;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  };
  const std::string error =
      error_of([&] { install_update(archive, bundle(), kOffered, kRunning, options); });
  const std::string marker = "is kept at ";
  const size_t at = error.find(marker);
  ASSERT_NE(at, std::string::npos) << error;
  // Everything after the marker is taken as the path, so the message has to end with it.
  const fs::path kept = error.substr(at + marker.size());
  EXPECT_EQ(read_file(kept / "Contents/MacOS/orvane"), "old program");
}

TEST_F(Install, OtherFailureToMoveTheOldBundleChangesNothing) {
  InstallOptions options;
  // The very first move fails with an error other than the EACCES that Elevated uses. Nothing has
  // been moved by then, so there is nothing to undo.
  options.hooks.rename = [](const fs::path&, const fs::path&) { return EXDEV; };
  EXPECT_NE(error_of([&] {
              install_update(archive, bundle(), kOffered, kRunning, options);
            }).find("cannot move the installed bundle aside"),
            std::string::npos);
  expect_old_bundle();
  EXPECT_EQ(applications(), std::vector<std::string>{"Orvane.app"});
}

// Tests run as root, so a bundle directory the user may not write is simulated
// by refusing the first move.
struct Elevated : Install {
  InstallOptions refuse_first_move() {
    InstallOptions options;
    // The counter lives in the closure, so each call of this helper gives options that refuse
    // their own first move. Later moves are real.
    options.hooks.rename = [calls = 0](const fs::path& from, const fs::path& to) mutable {
      if (++calls == 1) return EACCES;
      return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    };
    return options;
  }
  // The base class builds `tmp` before these members and destroys it after them, so their paths
  // are valid. SetUp writes the fake program later, but still before the test body runs.
  ScopedPathPrefix path{(tmp / "bin").string()};
  ScopedEnv log{"FAKE_OSASCRIPT_LOG", (tmp / "osascript.log").string()};
};

TEST_F(Elevated, SwapsWithAdministratorRightsPassingPathsAsArguments) {
  // The fake checks only for "decline"; with another value it performs the swap.
  ScopedEnv mode("FAKE_OSASCRIPT_MODE", "accept");
  install_update(archive, bundle(), kOffered, kRunning, refuse_first_move());
  expect_new_bundle();
  EXPECT_EQ(applications(), std::vector<std::string>{"Orvane.app"});
  // The paths arrive whole as the last arguments, never inside the script text.
  const std::string log = read_file(tmp / "osascript.log");
  // The fake logs one argument per line, so a newline on both sides shows that the path was an
  // argument of its own.
  EXPECT_NE(log.find("\n" + bundle().string() + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("with administrator privileges"), std::string::npos);
  // A path directly followed by a quote would mean that it had been pasted into the script as a
  // quoted string.
  EXPECT_EQ(log.find(bundle().string() + "\""), std::string::npos) << log;
}

TEST_F(Elevated, DecliningTheAuthorisationFailsAndChangesNothing) {
  ScopedEnv mode("FAKE_OSASCRIPT_MODE", "decline");
  EXPECT_NE(error_of([&] {
              install_update(archive, bundle(), kOffered, kRunning, refuse_first_move());
            }).find("administrator authorisation was declined"),
            std::string::npos);
  // The first move was refused and the fake exits before moving anything, so the old bundle must
  // still be in its place.
  expect_old_bundle();
  EXPECT_EQ(applications(), std::vector<std::string>{"Orvane.app"});
}

// The manifest is not signed: the version the bundle itself declares decides,
// and a bundle that is not the announced, newer version is never installed.
TEST_F(Install, RefusesABundleThatIsNotTheAnnouncedNewerVersion) {
  // `offered` is the version the manifest announces, while the entries carry the version the
  // bundle declares. The running version is 0.11.6 throughout.
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    const char* offered;
    const char* error_part;
  };
  auto without_plist = bundle_entries("0.11.7");
  // The hard link has to go as well, since it names the removed Info.plist as its target.
  std::erase_if(without_plist, [](const Entry& e) {
    return e.name == "Orvane.app/Contents/Info.plist" ||
           e.name == "Orvane.app/Contents/Resources-copy.plist";
  });
  auto garbled_plist = bundle_entries("0.11.7");
  // The number is still in the file but not under the version key, so a loose search for something
  // like a version would wrongly accept it.
  for (auto& e : garbled_plist)
    if (e.name == "Orvane.app/Contents/Info.plist") e.content = "<plist>0.11.7</plist>";
  // Both rules are covered. A bundle declaring 0.11.8 when 0.11.7 is announced fails the match
  // although it is newer; one declaring 0.11.6 when 0.11.6 is announced passes the match and fails
  // only because 0.11.6 is already running.
  const Case cases[] = {
      {"an older build announced as newer", bundle_entries("0.11.5"), "0.11.7",
       "declares version 0.11.5, not the announced 0.11.7"},
      {"the running build announced as newer", bundle_entries("0.11.6"), "0.11.7",
       "declares version 0.11.6, not the announced 0.11.7"},
      {"another newer build than announced", bundle_entries("0.11.8"), "0.11.7",
       "declares version 0.11.8, not the announced 0.11.7"},
      {"announced and declared, but not newer", bundle_entries("0.11.6"), "0.11.6",
       "is not newer than the running 0.11.6"},
      {"no Info.plist", without_plist, "0.11.7", "does not declare its version"},
      {"an Info.plist without the version", garbled_plist, "0.11.7",
       "does not declare its version"},
      {"a declared version that is not one", bundle_entries("0.11.7", "latest"), "0.11.7",
       "declares version latest"},
  };
  for (const auto& c : cases) {
    const std::string error = error_of([&] {
      install_update(make_archive(c.entries), bundle(), *parse_version(c.offered), kRunning);
    });
    EXPECT_NE(error.find(c.error_part), std::string::npos) << c.name << ": " << error;
    // The cases share one installed bundle, so each refusal must leave it intact for the next
    // case.
    expect_old_bundle();
    EXPECT_EQ(applications(), std::vector<std::string>{"Orvane.app"}) << c.name;
  }
}

TEST(DeclaredVersion, ReadsEachLayout) {
  TempDir tree;
  EXPECT_EQ(declared_version(tree.path()), std::nullopt);
  // The surrounding blank and newline check that the text is trimmed.
  tree.write("version", " 0.12.0\n");
  EXPECT_EQ(declared_version(tree.path()), "0.12.0");
  tree.write("Contents/Info.plist", info_plist("0.13.0"));
  // With both files present Info.plist wins, while version_file_version still reads the plain
  // file.
  EXPECT_EQ(declared_version(tree.path()), "0.13.0");
  EXPECT_EQ(version_file_version(tree.path()), "0.12.0");
}

}  // namespace
}  // namespace orvane::update
