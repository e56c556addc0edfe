/*
 * Checks the table that is really embedded in the binary, through the same load_asset call that
 * serves the page. Adding, removing or renaming a page file means changing the expected set here.
 */
#include "host/shell/assets.hpp"

#include <gtest/gtest.h>

#include <set>

namespace orvane::shell {
namespace {

TEST(EmbeddedAssets, ExactlyThePageFilesEachDecompressing) {
  const std::set<std::string> expected = {
      "/index.html",          "/src/app.js",           "/src/api.js",
      "/src/engine.js",       "/src/audit.js",         "/src/buildinfo.js",
      "/src/styles.css",      "/src/vendor/xterm.js",  "/src/vendor/xterm.css",
      "/src/vendor/addon-fit.js", "/src/vendor/addon-unicode11.js",
      "/src/vendor/addon-web-links.js", "/data/threats.json", "/data/detectors.js",
      "/data/content-rules.js",   "/data/detection-packs.js", "/data/detectors.json"};
  std::set<std::string> actual;
  for (const Asset& asset : embedded_assets()) {
    actual.insert(asset.path);
    auto loaded = load_asset(asset.path);
    // Stops the test here on failure, because the next line dereferences the result.
    ASSERT_TRUE(loaded) << asset.path;
    EXPECT_EQ(loaded->body.size(), asset.original_size) << asset.path;
    // Small files are exempt, since compression may not make them shorter.
    if (asset.original_size > 1024) {
      EXPECT_LT(asset.size, asset.original_size) << asset.path << " is stored compressed";
    }
  }
  EXPECT_EQ(actual, expected);
}

TEST(EmbeddedAssets, TypesAndLookups) {
  EXPECT_EQ(load_asset("/index.html")->mime_type, "text/html; charset=utf-8");
  EXPECT_EQ(load_asset("/")->mime_type, "text/html; charset=utf-8");
  EXPECT_EQ(load_asset("/src/app.js")->mime_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(load_asset("/src/styles.css")->mime_type, "text/css; charset=utf-8");
  EXPECT_EQ(load_asset("/data/threats.json")->mime_type, "application/json");
  // The version is written out, so it has to change together with the one in buildinfo.js.
  EXPECT_NE(load_asset("/src/buildinfo.js")->body.find("\"version\":\"0.11.6\""),
            std::string::npos);
  // Lookup compares the raw path: dot segments are not resolved, case counts, and the leading
  // slash is required.
  for (const char* missing : {"/nope.html", "/src/../index.html", "/INDEX.HTML", "index.html"})
    EXPECT_FALSE(load_asset(missing)) << missing;
}

}  // namespace
}  // namespace orvane::shell
