#include "host/common/utf8.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

struct LossyCase {
  std::string input;
  std::string expected;
};

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  const std::string R = "\xEF\xBF\xBD";
  const LossyCase cases[] = {
      {"plain ascii", "plain ascii"},
      {"h\xC3\xA9llo \xF0\x9F\x98\x80", "h\xC3\xA9llo \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + R + "b"},
      {"\xC3", R},                                 // truncated two-byte sequence at the end
      {"\xE2\x82", R},                             // truncated three-byte sequence is one subpart
      {"\xE2\x82" "A", R + "A"},
      {"\xF0\x9F\x98", R},                         // truncated four-byte sequence
      {"\xC0\xAF", R + R},                         // overlong forms are never valid
      {"\xED\xA0\x80", R + R + R},                 // surrogates are invalid
      {"\xF4\x90\x80\x80", R + R + R + R},         // beyond U+10FFFF
      {"\x80\x80", R + R},                         // stray continuation bytes
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.input), c.expected) << c.input;
}

TEST(Utf8Trim, UnicodeAndAsciiWhiteSpace) {
  EXPECT_EQ(trim_unicode(" \t\n14.2\r\n"), "14.2");
  EXPECT_EQ(trim_unicode("\xC2\xA0" "x" "\xE3\x80\x80"), "x");  // no-break and ideographic space
  EXPECT_EQ(trim_unicode("   "), "");
  EXPECT_EQ(trim_unicode("a b"), "a b");
  EXPECT_EQ(trim_ascii("\xC2\xA0" "x "), "\xC2\xA0" "x");
}

}  // namespace
}  // namespace orvane
