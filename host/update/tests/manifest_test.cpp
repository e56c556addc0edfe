/*
 * Checks how a manifest body is turned into a version and a download URL, and which date strings
 * count as valid. The two manifest tests walk tables of cases: good documents must yield the
 * expected version and URL, and bad ones must throw an UpdateError whose text contains a given
 * part. The date test skips the manifest and calls is_rfc3339 directly. The platform keys expected
 * to match all start with darwin-aarch64, so the expectations suit a build for that platform.
 */
#include "host/update/manifest.hpp"

#include <gtest/gtest.h>

#include "host/update/update_error.hpp"

namespace orvane::update {
namespace {

using nlohmann::json;

// parse_manifest takes no key, so a signature value that signs nothing is enough here.
const json kEntry = {{"url", "https://updates.example/o.tar.gz"}, {"signature", "c2ln"}};

TEST(ParseManifest, ReadsVersionAndThePlatformEntry) {
  struct Case {
    const char* what;
    json document;
    const char* version;
    const char* url;
  };
  // Has another URL than kEntry, so the `url` expectation tells which of two platform entries was
  // picked.
  const json other = {{"url", "https://updates.example/other"}, {"signature", "b3RoZXI="}};
  // json sorts its keys, so in the first case the plain key comes before the `-app` key in the
  // text, and the `-app` entry must still win.
  const Case cases[] = {
      {"app key first",
       {{"version", "0.11.7"},
        {"platforms", {{"darwin-aarch64-app", kEntry}, {"darwin-aarch64", other}}}},
       "0.11.7",
       "https://updates.example/o.tar.gz"},
      {"plain key",
       {{"version", "0.11.7"}, {"platforms", {{"darwin-aarch64", other}}}},
       "0.11.7",
       "https://updates.example/other"},
      {"name instead of version, v prefix",
       {{"name", "v1.0.0"}, {"platforms", {{"darwin-aarch64", kEntry}}}},
       "1.0.0",
       "https://updates.example/o.tar.gz"},
      {"top-level entry without platforms",
       {{"version", "0.12.0"},
        {"url", "http://127.0.0.1/a"},
        {"signature", "c2ln"},
        {"notes", "n"},
        {"pub_date", "2024-02-29T23:59:60.123-05:30"}},
       "0.12.0",
       "http://127.0.0.1/a"},
      {"unknown members ignored",
       {{"version", "0.12.0"}, {"extra", {1, 2}}, {"platforms", {{"darwin-aarch64", kEntry}}}},
       "0.12.0",
       "https://updates.example/o.tar.gz"},
  };
  for (const auto& c : cases) {
    const Manifest m = parse_manifest(c.document.dump());
    EXPECT_EQ(m.version.to_string(), c.version) << c.what;
    EXPECT_EQ(m.url, c.url) << c.what;
  }
}

TEST(ParseManifest, RefusesInvalidManifests) {
  const json platforms = {{"darwin-aarch64", kEntry}};
  struct Case {
    const char* what;
    std::string body;
    const char* message_part;
  };
  // Inserting at position 1 puts the nested member right after the opening brace. Its 100 arrays
  // are well-formed JSON, so only a depth limit can refuse them.
  const Case cases[] = {
      {"not JSON", "<html>", "not JSON"},
      {"byte-order mark",
       "\xEF\xBB\xBF" + json{{"version", "1.0.0"}, {"platforms", platforms}}.dump(), "not JSON"},
      {"nested too deep",
       json{{"version", "1.0.0"}, {"platforms", platforms}}.dump().insert(
           1, "\"x\":" + std::string(100, '[') + std::string(100, ']') + ","),
       "not JSON"},
      {"not an object", "[1]", "not a JSON object"},
      {"no version", json{{"platforms", platforms}}.dump(), "`name` is missing"},
      {"version not a string", json{{"version", 1}, {"platforms", platforms}}.dump(),
       "not a string"},
      {"version not semver", json{{"version", "1.0"}, {"platforms", platforms}}.dump(),
       "not a semantic version"},
      {"bad pub_date",
       json{{"version", "1.0.0"}, {"pub_date", "2024-13-01T00:00:00Z"}, {"platforms", platforms}}
           .dump(),
       "RFC 3339"},
      {"foreign platform only",
       json{{"version", "1.0.0"}, {"platforms", {{"linux-x86_64", kEntry}}}}.dump(),
       "no build for this platform"},
      {"platforms without url",
       json{{"version", "1.0.0"}, {"platforms", {{"darwin-aarch64", {{"signature", "x"}}}}}}.dump(),
       "`url` is missing"},
      {"no platforms, no signature",
       json{{"version", "1.0.0"}, {"url", "https://x.example/a"}}.dump(), "`signature` is missing"},
      {"file URL",
       json{{"version", "1.0.0"}, {"url", "file:///etc/passwd"}, {"signature", "x"}}.dump(),
       "not an http or https URL"},
  };
  for (const auto& c : cases) {
    try {
      parse_manifest(c.body);
      // ADD_FAILURE records the miss without leaving the test, so the later cases still run.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const UpdateError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos)
          << c.what << ": " << e.what();
    }
  }
}

TEST(Rfc3339, AcceptsDateTimesAndRefusesNearMisses) {
  for (const char* ok :
       {"2024-05-01T12:00:00Z", "2024-05-01t12:00:00z", "2024-02-29T00:00:00+14:00",
        "2023-12-31T23:59:59.999999999-00:00", "2016-12-31T23:59:60Z"}) {
    EXPECT_TRUE(is_rfc3339(ok)) << ok;
  }
  // Each string misses by one detail: 2023 has no 29 February, April has 30 days, hours end at 23,
  // and a decimal point needs digits after it.
  for (const char* bad :
       {"", "2024-05-01", "2024-05-01T12:00:00", "2024-05-01 12:00:00Z", "2023-02-29T00:00:00Z",
        "2024-04-31T00:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T12:60:00Z",
        "2024-05-01T12:00:00.Z", "2024-05-01T12:00:00+0200", "2024-05-01T12:00:00+02:00 ",
        "24-05-01T12:00:00Z", "2024-5-01T12:00:00Z"}) {
    EXPECT_FALSE(is_rfc3339(bad)) << bad;
  }
}

}  // namespace
}  // namespace orvane::update
