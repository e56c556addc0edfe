/*
 * Writes Firefox add-on databases into temporary profile directories and checks which add-ons
 * firefox_extensions reports and under what name. The helpers build one add-on entry and the
 * database around it, and the tests then vary type, location, id and name. The second test moves
 * from entries to profiles, mixing good ones with damaged ones.
 */
#include "host/device/firefox.hpp"

#include <gtest/gtest.h>

#include "host/device/tests/device_fixtures.hpp"

namespace orvane::device {
namespace {

using nlohmann::json;
using namespace orvane::device::testing;

// id and name are taken as JSON so that a test can pass a number where a string belongs.
json addon(const json& id, const char* type, const char* location, const json& name,
           bool active = true) {
  json a = {{"id", id},
            {"type", type},
            {"location", location},
            {"active", active},
            {"userDisabled", !active},
            {"version", "1.0"}};
  // A null name leaves out defaultLocale entirely instead of storing a null in it.
  if (!name.is_null()) a["defaultLocale"] = {{"name", name}, {"creator", "Someone"}};
  return a;
}

// The add-on database Firefox keeps in each profile.
json extensions_json(const json& addons) {
  return {{"schemaVersion", 36}, {"addons", addons}};
}

// Type and location both have to fit: the theme fails on the first, the three add-ons outside
// app-profile on the second. Being disabled doesn't matter, so "Paused" stays. Where the name is
// absent, a number, or defaultLocale is a plain string, the id takes its place; an id that is
// itself a number becomes "" in both members.
TEST(FirefoxExtensions, KeepsOnlyExtensionsInstalledIntoTheProfile) {
  TempDir profiles;
  write_json(profiles / "abcd1234.default-release", "extensions.json",
             extensions_json({
                 addon("uBlock0@raymondhill.net", "extension", "app-profile", "uBlock Origin"),
                 addon("paused@example.org", "extension", "app-profile", "Paused", false),
                 addon("{e5d2f1a0-2b3c-4d5e-8f90-1234567890ab}", "theme", "app-profile", "Dark"),
                 addon("sideloaded@corp.example", "extension", "app-system-user", "Corp"),
                 addon("screenshots@mozilla.org", "extension", "app-builtin", "Screenshots"),
                 addon("formautofill@mozilla.org", "extension", "app-system-defaults", "Autofill"),
                 addon("nameless@example.org", "extension", "app-profile", nullptr),
                 addon(7, "extension", "app-profile", nullptr),
                 addon("numbered@example.org", "extension", "app-profile", 12),
                 json{{"id", "flat@example.org"},
                      {"type", "extension"},
                      {"location", "app-profile"},
                      {"defaultLocale", "Flat"}},
                 json("not an add-on"),
             }));
  EXPECT_EQ(
      firefox_extensions(profiles.path()),
      json({
          {{"name", "uBlock Origin"}, {"id", "uBlock0@raymondhill.net"}, {"broad", false}},
          {{"name", "Paused"}, {"id", "paused@example.org"}, {"broad", false}},
          {{"name", "nameless@example.org"}, {"id", "nameless@example.org"}, {"broad", false}},
          {{"name", ""}, {"id", ""}, {"broad", false}},
          {{"name", "numbered@example.org"}, {"id", "numbered@example.org"}, {"broad", false}},
          {{"name", "flat@example.org"}, {"id", "flat@example.org"}, {"broad", false}},
      }));
}

TEST(FirefoxExtensions, EveryProfileCountsWithoutDeDuplication) {
  TempDir profiles;
  // json::array is spelled out because braces around a single JSON value may be taken as a copy of
  // that value and not as a list of one.
  const json db =
      extensions_json(json::array({addon("dup@example.org", "extension", "app-profile", "Dup")}));
  write_json(profiles / "one.default", "extensions.json", db);
  write_json(profiles / "two.work", "extensions.json", db);
  profiles.write("three.broken/extensions.json", "{\"addons\": [");
  write_json(profiles / "four.odd", "extensions.json", {{"addons", {{"id", "x"}}}});
  profiles.write("profiles.ini", "[General]\n");

  // The same id in two profiles counts twice. The truncated database, the one whose addons is an
  // object, and the plain file add nothing and don't stop the scan.
  EXPECT_EQ(firefox_extensions(profiles.path()).size(), 2u);
  EXPECT_EQ(firefox_extensions(profiles / "missing"), json::array());
}

}  // namespace
}  // namespace orvane::device
