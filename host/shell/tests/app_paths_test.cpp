/*
 * Checks the order in which app_data_dir consults the environment. Each block sets both variables,
 * so the machine's own values do not matter; the expected paths are the XDG ones, not those of
 * macOS.
 */
#include "host/shell/app_paths.hpp"

#include <gtest/gtest.h>

#include "common/testing/temp_dir.hpp"
#include "host/shell/shell.hpp"
#include "orvane/build_settings.hpp"

namespace orvane::shell {
namespace {

using orvane::testing::ScopedEnv;

TEST(AppDataDir, FollowsXdgDataHomeThenHome) {
  const std::string id(settings::kIdentifier);
  {
    ScopedEnv data("XDG_DATA_HOME", "/data");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(app_data_dir(), "/data/" + id);
  }
  {
    // A relative XDG_DATA_HOME is passed over, and HOME decides.
    ScopedEnv data("XDG_DATA_HOME", "relative/is/ignored");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(app_data_dir(), "/home/u/.local/share/" + id);
  }
  {
    ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_THROW(app_data_dir(), std::runtime_error);
  }
}

}  // namespace
}  // namespace orvane::shell
