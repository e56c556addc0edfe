/*
 * Covers the Chromium inventory from its parts up to the whole: the broad-permission check, the
 * message key taken from a placeholder name, the lookup of that key in the locale files, and
 * finally chromium_extensions over complete profile trees. The trees are built under a temporary
 * data directory with the shared fixture helpers. Since a file system may list directories in any
 * order, tests with several records either compare them as a set or first find out the order.
 */
#include "host/device/chromium.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "host/device/extension_names.hpp"
#include "host/device/probe.hpp"
#include "host/device/tests/device_fixtures.hpp"

namespace orvane::device {
namespace {

using nlohmann::json;
using namespace orvane::device::testing;

json record(const std::string& name, const std::string& id, bool broad) {
  return {{"name", name}, {"id", id}, {"broad", broad}};
}

// Records compared without regard to order, for directories whose listing order
// the file system decides.
std::multiset<std::string> as_set(const json& records) {
  // A multiset keeps duplicates, so a record reported twice makes the comparison fail. dump()
  // writes object keys in sorted order, which makes equal records equal strings.
  std::multiset<std::string> out;
  for (const auto& r : records) out.insert(r.dump());
  return out;
}

// A manifest and whether its permissions reach broadly.
struct BroadCase {
  const char* label;
  json manifest;
  bool broad;
};

// Names the case in test output.
void PrintTo(const BroadCase& c, std::ostream* os) {
  *os << c.label;
}

class BroadPermissionTest : public ::testing::TestWithParam<BroadCase> {};

TEST_P(BroadPermissionTest, MatchesTheBroadSetExactly) {
  EXPECT_EQ(has_broad_permission(GetParam().manifest), GetParam().broad) << GetParam().label;
}

// An entry counts only when it equals a member of the set in full: a trailing space or a capital
// letter makes it narrow. Objects in the list are passed over without ending the search, so
// webRequestBlocking after an object still counts. A permissions value that is a string or an
// object, not an array, contributes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, BroadPermissionTest,
    ::testing::Values(
        BroadCase{"MV3 host permission for every site",
                  {{"manifest_version", 3}, {"host_permissions", {"<all_urls>"}}},
                  true},
        BroadCase{"MV2 permissions mixing objects and strings",
                  {{"permissions", {{{"fileSystem", {"write"}}}, "storage", "webRequestBlocking"}}},
                  true},
        BroadCase{"each of the set counts", {{"permissions", {"clipboardRead"}}}, true},
        BroadCase{"wildcard scheme", {{"host_permissions", {"*://*/*"}}}, true},
        BroadCase{"only narrow permissions",
                  {{"permissions", {"storage", "activeTab", "https://example.com/*"}}},
                  false},
        BroadCase{"one character off", {{"host_permissions", {"http://*/"}}}, false},
        BroadCase{"trailing space", {{"permissions", {"tabs "}}}, false},
        BroadCase{"case matters", {{"permissions", {"Cookies", "WEBREQUEST"}}}, false},
        BroadCase{"not arrays",
                  {{"permissions", "tabs"}, {"host_permissions", {{"a", "<all_urls>"}}}},
                  false},
        BroadCase{
            "optional permissions do not count", {{"optional_permissions", {"tabs"}}}, false}));

// Markers are removed from both ends until none is left: the second input loses two prefixes and
// two "__" endings. An "__" in the middle stays, and a prefix alone leaves an empty key.
TEST(MessageKey, StripsRepeatedMarkers) {
  EXPECT_EQ(message_key("__MSG_appName__"), "appName");
  EXPECT_EQ(message_key("__MSG___MSG_appName____"), "appName");
  EXPECT_EQ(message_key("__MSG_app__Name"), "app__Name");
  EXPECT_EQ(message_key("__MSG_"), "");
}

struct LocaleCase {
  const char* label;
  // nullopt leaves default_locale out of the manifest altogether.
  std::optional<std::string> default_locale;
  json locales;  // locale -> messages.json content (a string means raw text)
  std::string expected;
};

// Names the case in test output.
void PrintTo(const LocaleCase& c, std::ostream* os) {
  *os << c.label;
}

class LocalisedNameTest : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(LocalisedNameTest, ResolvesFromTheCandidateLocales) {
  const LocaleCase& c = GetParam();
  TempDir dir;
  json manifest = {{"name", "__MSG_extName__"}};
  if (c.default_locale) manifest["default_locale"] = *c.default_locale;
  for (const auto& [locale, messages] : c.locales.items()) {
    // Strings go to disk as they are, so a case can hold broken JSON; dumping them would turn them
    // into valid quoted strings.
    if (messages.is_string())
      dir.write("_locales/" + locale + "/messages.json", messages.get<std::string>());
    else
      write_json(dir.path(), "_locales/" + locale + "/messages.json", messages);
  }
  EXPECT_EQ(resolve_localised_name(dir.path(), manifest, "__MSG_extName__", "theid"), c.expected)
      << c.label;
}

json message(const std::string& text) {
  return {{"message", text}, {"description", "shown"}};
}

// The candidates are tried in the order default_locale, en, en_US, and the extension id is the
// last resort. A file that is absent, damaged or empty, or lacks a usable message, passes the
// search on, but an empty message ends it. Keys match without regard to case, and of two that
// differ only in case the first in byte order wins: "EXTNAME" sorts before "extname". In the last
// case the file does exist beside _locales, so getting the id shows that it was refused and not
// merely absent.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalisedNameTest,
    ::testing::Values(
        LocaleCase{
            "default locale wins",
            "de",
            {{"de", {{"extName", message("Rechner")}}}, {"en", {{"extName", message("Calc")}}}},
            "Rechner"},
        LocaleCase{"default locale without a file falls back to en, key in another case",
                   "fr",
                   {{"en", {{"EXTNAME", message("Calc")}}}},
                   "Calc"},
        LocaleCase{
            "no default locale: en then en_US",
            std::nullopt,
            {{"en", {{"other", message("x")}}}, {"en_US", {{"extname", message("Calc US")}}}},
            "Calc US"},
        LocaleCase{"first matching member in byte order",
                   "en",
                   {{"en", {{"extname", message("lower")}, {"EXTNAME", message("upper")}}}},
                   "upper"},
        LocaleCase{
            "a member without a message string tries the next locale",
            "en",
            {{"en", {{"extName", {{"message", 5}}}}}, {"en_US", {{"extName", message("US")}}}},
            "US"},
        LocaleCase{"an empty message is a name", "en", {{"en", {{"extName", message("")}}}}, ""},
        LocaleCase{"empty, damaged and non-object files are skipped",
                   "de",
                   {{"de", json::object()},
                    {"en", "{\"extName\": {\"message\": \"broken\",}}"},
                    {"en_US", {{"extName", message("ok")}}}},
                   "ok"},
        LocaleCase{"a key no file holds gives the id",
                   "en",
                   {{"en", {{"appName", message("Calc")}}}},
                   "theid"},
        LocaleCase{"a default locale outside _locales is not read",
                   "../outside",
                   {{"../outside", {{"extName", message("escaped")}}}},
                   "theid"}));

// Seven ids are laid out, each for one rule, and five are expected back. A name that is no string
// or can't be resolved falls back to the id, but an extension without a readable manifest gives no
// record at all.
TEST(ChromiumExtensions, ReadsProfilesAsTheBrowserLaysThemOut) {
  TempDir data;
  const fs::path profile = data / "Default";
  const std::string keeper = extension_id(1), blocker = extension_id(2), calc = extension_id(3),
                    nameless = extension_id(4), unknown_key = extension_id(5),
                    no_version = extension_id(6), broken = extension_id(7);
  chrome_extension(profile, keeper,
                   {{"manifest_version", 3},
                    {"name", "Tab Keeper"},
                    {"version", "2.1"},
                    {"permissions", {"storage"}},
                    {"host_permissions", {"<all_urls>"}}});
  // There is no version member and the permission list starts with an object; neither may keep the
  // record from being made or from being broad.
  chrome_extension(profile, blocker,
                   {{"manifest_version", 2},
                    {"name", "Blocker"},
                    {"permissions", {{{"usbDevices", json::array()}}, "webRequestBlocking"}}});
  const fs::path calc_dir = chrome_extension(
      profile, calc,
      {{"name", "__MSG_appName__"}, {"default_locale", "fr"}, {"permissions", {"storage"}}});
  // The manifest names fr, which has no file here, and the key is in capitals, so "Calculator" is
  // found only through the en fallback and the case-blind match.
  write_json(calc_dir, "_locales/en/messages.json", {{"APPNAME", {{"message", "Calculator"}}}});
  chrome_extension(profile, nameless, {{"manifest_version", 3}, {"name", 42}});
  chrome_extension(profile, unknown_key, {{"name", "__MSG_missing__"}});
  make_dir(profile / "Extensions" / no_version);
  // The id directory holds just this plain file, so there is no version directory to read a
  // manifest from.
  data.write("Default/Extensions/" + no_version + "/README", "not a version directory");
  // The closing brace is left off, so the JSON is cut short.
  data.write("Default/Extensions/" + broken + "/1.0_0/manifest.json", "{\"name\": \"x\"");
  // The browser's own scratch entries.
  chrome_extension(profile, "Temp", {{"name", "scratch"}});
  // This manifest and the one in Temp are well formed, so only the directory names can keep them
  // out of the result.
  chrome_extension(profile, ".staging", {{"name", "hidden"}});
  data.write("Default/Extensions/.DS_Store", "");
  // Not profiles: no Extensions folder.
  data.write("Local State", "{}");
  make_dir(data / "System Profile");

  EXPECT_EQ(as_set(chromium_extensions(data.path())),
            as_set(json{record("Tab Keeper", keeper, true), record("Blocker", blocker, true),
                        record("Calculator", calc, false), record(nameless, nameless, false),
                        record(unknown_key, unknown_key, false)}));
}

TEST(ChromiumExtensions, InvalidUtf8ManifestIsSkipped) {
  TempDir data;
  // E9 opens a three-byte UTF-8 sequence, but a quote follows it, so the text is invalid even
  // though its JSON structure is complete.
  data.write("Default/Extensions/" + extension_id(1) + "/1.0_0/manifest.json",
             "{\"name\": \"Caf\xE9\"}");
  EXPECT_EQ(chromium_extensions(data.path()), json::array());
}

// Strict JSON: a manifest with a byte-order mark is damaged, like one that is
// not JSON at all.
TEST(ChromiumExtensions, ByteOrderMarkManifestIsSkipped) {
  TempDir data;
  // The mark EF BB BF is itself valid UTF-8, so an encoding check lets it through and the JSON
  // parser has to refuse it.
  data.write("Default/Extensions/" + extension_id(1) + "/1.0_0/manifest.json",
             "\xEF\xBB\xBF{\"name\": \"Blocker\"}");
  EXPECT_EQ(chromium_extensions(data.path()), json::array());
}

TEST(ChromiumExtensions, AnIdIsTakenFromTheFirstProfileThatHasIt) {
  TempDir data;
  const std::string id = extension_id(9);
  chrome_extension(data / "Default", id, {{"name", "From Default"}});
  chrome_extension(data / "Profile 1", id, {{"name", "From Profile 1"}});
  // The expected winner depends on the listing order, so the test asks list_directory for it
  // instead of assuming that Default comes first. The size is asserted because entry 0 is used
  // below.
  const auto profiles = list_directory(data.path());
  ASSERT_EQ(profiles.size(), 2u);
  const std::string first = profiles[0].filename() == "Default" ? "From Default" : "From Profile 1";
  EXPECT_EQ(chromium_extensions(data.path()), json({record(first, id, false)}));

  // Seen before its manifest is read: unusable in the first profile, absent everywhere.
  fs::remove(profiles[0] / "Extensions" / id / "1.0.0_0" / "manifest.json");
  EXPECT_EQ(chromium_extensions(data.path()), json::array());
}

TEST(ChromiumExtensions, StopsAtExactlyOneHundredRecords) {
  TempDir data;
  // Ids 0 to 79 go to one profile and 80 to 149 to the other. Neither holds 100, so the limit is
  // reached only when it is counted across profiles.
  for (unsigned i = 0; i < 150; ++i)
    chrome_extension(data / (i < 80 ? "Default" : "Profile 2"), extension_id(i),
                     {{"name", "Ext " + std::to_string(i)}});
  EXPECT_EQ(chromium_extensions(data.path()).size(), 100u);
}

TEST(ChromiumExtensions, MissingDataDirectoryHasNoExtensions) {
  TempDir data;
  // Compared with an empty array, which a null result would not equal.
  EXPECT_EQ(chromium_extensions(data / "never-started"), json::array());
}

}  // namespace
}  // namespace orvane::device
