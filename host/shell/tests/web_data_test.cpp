/*
 * Builds a small tree with modes that are too open in a temporary folder, runs keep_private over
 * it and reads the modes back from disk.
 */
#include "host/shell/web_data.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/testing/temp_dir.hpp"

namespace orvane::shell {
namespace {

// lstat reports a link's own mode, not its target's. If the call fails, the zeroed struct gives 0,
// which matches none of the expected modes.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(WebData, FoldersBecome0700AndFiles0600AndLinksAreNotFollowed) {
  testing::TempDir tmp;
  // Lies outside the tree, so its mode can change only through the link.
  const auto outside = tmp.write("outside.txt", "x", 0644);
  const auto web = tmp / "data/orvane";
  tmp.write("data/orvane/localstorage/orvane_localhost_0.localstorage", "token", 0644);
  tmp.write("data/orvane/hsts-storage.sqlite", "", 0644);
  ::chmod((web / "localstorage").c_str(), 0755);
  ::symlink(outside.c_str(), (web / "link").c_str());

  keep_private(web);

  EXPECT_EQ(mode_of(web), 0700u);
  EXPECT_EQ(mode_of(web / "localstorage"), 0700u);
  EXPECT_EQ(mode_of(web / "localstorage/orvane_localhost_0.localstorage"), 0600u);
  EXPECT_EQ(mode_of(web / "hsts-storage.sqlite"), 0600u);
  EXPECT_EQ(mode_of(outside), 0644u) << "a link was followed out of the folder";

  const auto fresh = tmp / "cache/orvane";
  keep_private(fresh);
  EXPECT_EQ(mode_of(fresh), 0700u) << "a missing folder is created private";
}

}  // namespace
}  // namespace orvane::shell
