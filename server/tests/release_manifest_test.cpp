#include "server/src/release_manifest.hpp"

#include <gtest/gtest.h>

#include "server/src/documents.hpp"

namespace orvane::server {
namespace {

using nlohmann::json;

TEST(SemVer, OrdersByPrecedence) {
  // Each version ranks strictly below the next.
  const char* ascending[] = {"0.9.9",       "0.11.6-alpha",  "0.11.6-alpha.1", "0.11.6-alpha.beta",
                             "0.11.6-beta", "0.11.6-beta.2", "0.11.6-beta.11", "0.11.6-rc.1",
                             "0.11.6",      "v0.11.7",       "0.12.0",         "1.0.0",
                             "10.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = SemVer::parse(ascending[i]), b = SemVer::parse(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_TRUE(compare(*a, *b) < 0) << ascending[i] << " < " << ascending[i + 1];
  }
  EXPECT_TRUE(compare(*SemVer::parse("vv1.2.3"), *SemVer::parse("1.2.3")) == 0);
}

TEST(SemVer, RefusesMalformedVersions) {
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+",
                          "1.2.3-a..b", "one.two.three"})
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
}

TEST(Manifest, AcceptsThePlatformMapAndTheTopLevelEntry) {
  EXPECT_NO_THROW(validate_manifest(json::parse(R"({"version": "0.11.7",
    "pub_date": "2026-01-02T03:04:05Z",
    "platforms": {"darwin-aarch64-app": {"url": "https://x/a.tar.gz", "signature": "c2ln"}}})")));
  EXPECT_NO_THROW(validate_manifest(
      json::parse(R"({"name": "v0.12.0", "url": "https://x/a.tar.gz", "signature": "c2ln"})")));
}

TEST(Manifest, RefusesWhatTheUpdaterWouldRefuse) {
  for (const char* doc : {
           R"({"url": "u", "signature": "s"})",
           R"({"version": "latest", "url": "u", "signature": "s"})",
           R"({"version": "1.0.0", "pub_date": "yesterday", "url": "u", "signature": "s"})",
           R"({"version": "1.0.0"})",
           R"({"version": "1.0.0", "url": "u"})",
           R"({"version": "1.0.0", "platforms": {}})",
           R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "u"}}})",
           R"([1])",
       })
    EXPECT_THROW(validate_manifest(json::parse(doc)), DocumentError) << doc;
}

}  // namespace
}  // namespace orvane::server
