/*
 * Pins down which texts parse_version accepts and how the parsed versions are ordered. Accepted
 * texts are checked by printing the result back, refused ones by an empty optional. The ordering
 * tests build their operands with parse_version too, so a parser fault can show up as an ordering
 * failure.
 */
#include "host/update/version.hpp"

#include <gtest/gtest.h>

namespace orvane::update {
namespace {

TEST(ParseVersion, AcceptsStrictSemanticVersionsAfterLeadingVs) {
  struct Case {
    const char* text;
    const char* normalised;
  };
  // Rows differ from their normalised form only by the leading "v"s; the last row is the largest
  // 64-bit value, which must still fit.
  for (const auto& c : std::initializer_list<Case>{
           {"0.11.6", "0.11.6"},
           {"v0.11.7", "0.11.7"},
           {"vv1.2.3", "1.2.3"},
           {"1.0.0-alpha.1", "1.0.0-alpha.1"},
           {"1.0.0-0.3.7", "1.0.0-0.3.7"},
           {"1.0.0-x-y-z.--", "1.0.0-x-y-z.--"},
           {"1.0.0+001.sha-5114f85", "1.0.0+001.sha-5114f85"},
           {"1.0.0-rc.1+build.2", "1.0.0-rc.1+build.2"},
           {"18446744073709551615.0.0", "18446744073709551615.0.0"},
       }) {
    const auto v = parse_version(c.text);
    // ASSERT ends the test here, because the next line dereferences v.
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->to_string(), c.normalised);
  }
}

TEST(ParseVersion, RefusesAnythingElse) {
  // "18446744073709551616.0.0" is one above the 64-bit maximum, so it must be refused rather than
  // wrap to 0.
  for (const char* text : {"",
                           "v",
                           "1",
                           "1.2",
                           "1.2.3.4",
                           "01.2.3",
                           "1.02.3",
                           "1.2.03",
                           "1.2.3-",
                           "1.2.3+",
                           "1.2.3-01",
                           "1.2.3-a..b",
                           "1.2.3+a..b",
                           "1.2.3-a_b",
                           " 1.2.3",
                           "1.2.3 ",
                           "V1.2.3",
                           "1.2.3-alpha+",
                           "-1.2.3",
                           "1.2.x",
                           "18446744073709551616.0.0",
                           "1.2.3+build+2"}) {
    EXPECT_FALSE(parse_version(text)) << text;
  }
}

// Each row is strictly lower than the next.
TEST(CompareVersions, FollowsPrecedenceThenBuildMetadata) {
  // The order is numeric where both identifiers are digits ("-2" before "-10"), and "+10.1"
  // precedes "+010" because the first pair, 10 against 010, already decides.
  const char* ascending[] = {
      "0.9.99",      "0.11.5",        "0.11.6-0",       "0.11.6-2",
      "0.11.6-10",   "0.11.6-alpha",  "0.11.6-alpha.1", "0.11.6-alpha.beta",
      "0.11.6-beta", "0.11.6-beta.2", "0.11.6-beta.11", "0.11.6-rc.1",
      "0.11.6",      "0.11.6+1",      "0.11.6+2",       "0.11.6+10",
      "0.11.6+10.1", "0.11.6+010",    "0.11.6+alpha",   "0.11.7-rc.1",
      "0.11.7",      "0.12.0",        "1.0.0",          "10.0.0",
  };
  // Only neighbours are compared, so a new row must be inserted at its exact rank.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto lower = parse_version(ascending[i]), higher = parse_version(ascending[i + 1]);
    ASSERT_TRUE(lower && higher) << ascending[i] << " / " << ascending[i + 1];
    EXPECT_TRUE(is_newer(*higher, *lower)) << ascending[i + 1] << " > " << ascending[i];
    // The reverse direction catches a comparison that calls both versions newer.
    EXPECT_FALSE(is_newer(*lower, *higher)) << ascending[i] << " < " << ascending[i + 1];
  }
}

TEST(CompareVersions, EqualVersionsAreNotNewer) {
  for (const char* text : {"0.11.6", "0.11.6-rc.1", "0.11.6+7"}) {
    const auto v = parse_version(text);
    EXPECT_FALSE(is_newer(*v, *v)) << text;
    EXPECT_TRUE(compare_versions(*v, *parse_version(std::string("v") + text)) == 0) << text;
  }
}

}  // namespace
}  // namespace orvane::update
