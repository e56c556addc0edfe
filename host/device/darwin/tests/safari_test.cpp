/*
 * Checks how reports from `pluginkit` become a list of Safari extension records. The first tests
 * hand text to add_pluginkit_records, which appends to a record list and notes identifiers in a
 * set, both owned by the caller. The later ones call safari_extensions with PATH changed, so that
 * scripts answer in place of the system's tool, and check the arguments, the merging of several
 * reports and the result when no tool exists.
 */
#include "host/device/darwin/safari.hpp"

#include <gtest/gtest.h>

#include "host/device/tests/device_fixtures.hpp"

namespace orvane::device::darwin {
namespace {

using nlohmann::json;
using namespace orvane::device::testing;
using orvane::testing::ScopedEnv;
using orvane::testing::ScopedPathPrefix;

// The expected "broad" is false in each record, since these reports are turned into records
// without any permission data.
json record(const std::string& name, const std::string& id) {
  return {{"name", name}, {"id", id}, {"broad", false}};
}

struct LineCase {
  const char* label;
  std::string line;
  json expected;  // the records one line yields
};

// Names the case in test output.
void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.label;
}

class PluginkitLineTest : public ::testing::TestWithParam<LineCase> {};

// The set and the list are new for each case, so an identifier used in one case cannot suppress a
// record in another.
TEST_P(PluginkitLineTest, ParsesOneLine) {
  std::set<std::string> seen;
  json records = json::array();
  add_pluginkit_records(GetParam().line, seen, records);
  EXPECT_EQ(records, GetParam().expected) << GetParam().label;
}

// The record name is the part of the identifier after its last dot: "org.example.Notes" gives
// "Notes", "tool" stays whole, and "io.example." gives an empty name but still a record. A leading
// "-" does not exclude an extension. Identifiers of Apple's own extensions yield nothing, and
// neither does "(1.0)", where no identifier is left once the version is cut off.
INSTANTIATE_TEST_SUITE_P(
    Cases, PluginkitLineTest,
    ::testing::Values(
        LineCase{
            "enabled, with version, UUID, time and a path with spaces",
            "+    com.getadblock.safari.extension(4.2.1)\tB1D6E2A4-1C55-4F0D-9A11-3C5E2F7D8A90\t"
            "2024-05-02 08:14:51 +0000\t/Applications/AdBlock Pro.app/Contents/PlugIns/"
            "AdBlock Pro Extension.appex\r",
            json({record("extension", "com.getadblock.safari.extension")})},
        LineCase{"disabled tag and no version", "-    org.example.Notes\t0000\t/x y/z.appex",
                 json({record("Notes", "org.example.Notes")})},
        LineCase{"Apple's own", "     com.apple.Safari.ReaderExtension(17.0)\tX\t/System/x.appex",
                 json::array()},
        LineCase{"no dotted token", "(no matches)", json::array()},
        LineCase{"empty identifier before the version", "+ (1.0)", json::array()},
        LineCase{"no dot before the version", "+ tool(1.2)\tU", json({record("tool", "tool")})},
        LineCase{"Unicode spaces separate tokens", "+\u3000io.example.Wide(2.0)\u00a0tail",
                 json({record("Wide", "io.example.Wide")})},
        LineCase{"identifier ending in a dot", "+ io.example.(1)",
                 json({record("", "io.example.")})}));

// Five lines name three distinct identifiers. "a.b.one" with version 2 is dropped because the
// version is not part of the key, and "a.b.two" is dropped in the second call because the set
// carries over from the first.
TEST(PluginkitReport, OneSeenSetAndTheLimit) {
  std::set<std::string> seen;
  json records = json::array();
  add_pluginkit_records("+ a.b.one(1)\n+ a.b.two(1)\n+ a.b.one(2)\n", seen, records);
  add_pluginkit_records("+ a.b.two(1)\n+ a.b.three(1)\n", seen, records);
  EXPECT_EQ(records, json({record("one", "a.b.one"), record("two", "a.b.two"),
                           record("three", "a.b.three")}));

  // Three records are already in the list, so only 97 of these 120 fit under the limit of 100. e0
  // lands at index 3 and e96 at index 99.
  std::string many;
  for (int i = 0; i < 120; ++i) many += "+ org.ext.e" + std::to_string(i) + "(1)\n";
  add_pluginkit_records(many, seen, records);
  EXPECT_EQ(records.size(), 100u);
  EXPECT_EQ(records[99]["id"], "org.ext.e96");
}

// The script logs its arguments and picks its answer by the fifth one, the value after -p. The
// second answer repeats the identifier of the first, so the single "safari" record shows that
// duplicates are removed across the calls. The Apple entry in the first answer is dropped as well,
// and the last answer ends in a carriage return that must not disturb parsing.
TEST(SafariExtensions, AsksTheRegistryForTheThreeExtensionPointsInOrder) {
  TempDir programs;
  const fs::path log = programs / "calls";
  write_program(
      programs, "pluginkit",
      "echo \"$*\" >> '" + log.string() +
          "'\n"
          "case \"$5\" in\n"
          "com.apple.Safari.web-extension)\n"
          "  printf '+    com.1password.safari(8.10)\\tA1B2\\t2024-01-01 10:00:00 "
          "+0000\\t/Applications/1Password for Safari.app/x.appex\\n'\n"
          "  printf '     com.apple.Safari.SafariExtension(17.1)\\tC3D4\\t2024-01-01 10:00:00 "
          "+0000\\t/System/x.appex\\n' ;;\n"
          "com.apple.Safari.extension)\n"
          "  printf '-    com.1password.safari(8.10)\\tA1B2\\t2024-01-01\\t/y.appex\\n' ;;\n"
          "com.apple.Safari.content-blocker)\n"
          "  printf '+    "
          "com.betafish.adblock-mac.SafariContentBlocker(2.1)\\tE5F6\\t2024-01-01\\t/z "
          "z.appex\\r\\n' ;;\n"
          "esac\n");
  ScopedPathPrefix path((programs / "bin").string());
  EXPECT_EQ(
      safari_extensions(),
      json({record("safari", "com.1password.safari"),
            record("SafariContentBlocker", "com.betafish.adblock-mac.SafariContentBlocker")}));
  // The script appends one line per call, so this comparison fixes the number of calls, their
  // order and the exact arguments.
  EXPECT_EQ(orvane::testing::read_file(log),
            "-m -A -v -p com.apple.Safari.web-extension\n"
            "-m -A -v -p com.apple.Safari.extension\n"
            "-m -A -v -p com.apple.Safari.content-blocker\n");
}

TEST(SafariExtensions, ReadsTheRegistryReportFormat) {
  // The variable must be set by whoever runs the tests. The assertion ends the test before a null
  // pointer can reach std::string.
  const char* source = std::getenv("ORVANE_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  ScopedPathPrefix path(std::string(source) + "/tests/fixtures/device/bin");
  EXPECT_EQ(safari_extensions(),
            json({record("safari", "com.bitwarden.desktop.safari"),
                  record("BlockerExtension", "com.adguard.safari.AdGuard.BlockerExtension")}));
}

TEST(SafariExtensions, NoRegistryToolMeansNoExtensions) {
  TempDir empty;
  // With only an empty folder on PATH the tool cannot start, and the result must be an empty
  // array, not null or an exception.
  ScopedEnv path("PATH", empty.str());
  EXPECT_EQ(safari_extensions(), json::array());
}

}  // namespace
}  // namespace orvane::device::darwin
