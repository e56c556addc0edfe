#include "common/utf8.hpp"

#include <gtest/gtest.h>

#include <random>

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
      {"a\xFF"
       "b",
       "a" + R + "b"},
      {"\xC3", R},      // truncated two-byte sequence at the end
      {"\xE2\x82", R},  // truncated three-byte sequence is one subpart
      {"\xE2\x82"
       "A",
       R + "A"},
      {"\xF0\x9F\x98", R},                  // truncated four-byte sequence
      {"\xC0\xAF", R + R},                  // overlong forms are never valid
      {"\xED\xA0\x80", R + R + R},          // surrogates are invalid
      {"\xF4\x90\x80\x80", R + R + R + R},  // beyond U+10FFFF
      {"\x80\x80", R + R},                  // stray continuation bytes
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.input), c.expected) << c.input;
}

// The decoding rule written plainly, one sequence at a time: the oracle for the
// bulk-copying decoder.
std::string reference_lossy(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b(0) < 0x80)
      need = 1;
    else if (b(0) >= 0xC2 && b(0) <= 0xDF)
      need = 2;
    else if (b(0) >= 0xE0 && b(0) <= 0xEF)
      need = 3, lo = b(0) == 0xE0 ? 0xA0 : 0x80, hi = b(0) == 0xED ? 0x9F : 0xBF;
    else if (b(0) >= 0xF0 && b(0) <= 0xF4)
      need = 4, lo = b(0) == 0xF0 ? 0x90 : 0x80, hi = b(0) == 0xF4 ? 0x8F : 0xBF;
    size_t good = need == 0 ? 0 : 1;
    while (good < need && i + good < s.size()) {
      const unsigned char c = b(good);
      if (c < (good == 1 ? lo : 0x80) || c > (good == 1 ? hi : 0xBF)) break;
      ++good;
    }
    if (need != 0 && good == need) {
      out.append(s.substr(i, need));
      i += need;
    } else {
      out.append("\xEF\xBF\xBD");
      i += good == 0 ? 1 : good;
    }
  }
  return out;
}

TEST(Utf8Lossy, SameAsThePlainRuleOnRandomBytes) {
  std::mt19937 random(42);
  // Mostly text, with stray and cut sequences mixed in, across 8-byte words.
  const std::string pieces[] = {
      "a",        "hello ",   "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x9A\x80", "\xC3",
      "\xE2\x82", "\xF0\x9F", "\x80",     "\xFF",         "\xED\xA0\x80",     "\xE0\x80",
      "\xF4\x90", "\r\n",     "12345678"};
  for (int round = 0; round < 5000; ++round) {
    std::string bytes;
    const int count = static_cast<int>(random() % 40);
    for (int k = 0; k < count; ++k) {
      if (random() % 5 == 0)
        bytes += static_cast<char>(random() % 256);
      else
        bytes += pieces[random() % std::size(pieces)];
    }
    ASSERT_EQ(utf8_lossy(bytes), reference_lossy(bytes)) << ::testing::PrintToString(bytes);
  }
}

TEST(Utf8IncompleteSuffix, KeepsOnlyACharacterThatMoreBytesCanComplete) {
  const struct {
    const char* name;
    std::string bytes;
    std::size_t expected;
  } cases[] = {
      {"empty", "", 0},
      {"ascii", "abc", 0},
      {"complete two-byte", "a\xC3\xA9", 0},
      {"lead of two", "a\xC3", 1},
      {"lead of three", "\xE2", 1},
      {"two of three", "x\xE2\x94", 2},
      {"complete three-byte", "\xE2\x94\x80", 0},
      {"three of four", "\xF0\x9F\x98", 3},
      {"complete four-byte", "\xF0\x9F\x98\x80", 0},
      {"stray continuation", "a\x80", 0},
      {"lead that never starts a character", "a\xC0", 0},
      {"invalid second byte", "\xE0\x80", 0},
      {"surrogate range", "\xED\xA0", 0},
      {"beyond U+10FFFF", "\xF4\x90", 0},
      {"invalid lead", "\xFF", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_incomplete_suffix(c.bytes), c.expected) << c.name;
}

// A stream cut anywhere decodes, piece by piece with the suffix carried over,
// to exactly what the whole decodes to.
TEST(Utf8IncompleteSuffix, StreamCutAtEveryOffsetDecodesWhole) {
  const std::string text =
      "\xE2\x94\x80\xE2\x94\x82 box, \xE4\xB8\xAD\xE6\x96\x87 CJK, "
      "\xF0\x9F\x98\x80\xF0\x9F\x91\x8D emoji, bad \xC3( end";
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    std::string carry, decoded;
    for (std::string_view piece :
         {std::string_view(text).substr(0, cut), std::string_view(text).substr(cut)}) {
      std::string bytes = carry + std::string(piece);
      const std::size_t keep = utf8_incomplete_suffix(bytes);
      decoded += utf8_lossy(std::string_view(bytes).substr(0, bytes.size() - keep));
      carry = bytes.substr(bytes.size() - keep);
    }
    decoded += utf8_lossy(carry);
    EXPECT_EQ(decoded, utf8_lossy(text)) << "cut at " << cut;
  }
}

TEST(Utf8Trim, UnicodeAndAsciiWhiteSpace) {
  EXPECT_EQ(trim_unicode(" \t\n14.2\r\n"), "14.2");
  EXPECT_EQ(trim_unicode("\xC2\xA0"
                         "x"
                         "\xE3\x80\x80"),
            "x");  // no-break and ideographic space
  EXPECT_EQ(trim_unicode("   "), "");
  EXPECT_EQ(trim_unicode("a b"), "a b");
  EXPECT_EQ(trim_ascii("\xC2\xA0"
                       "x "),
            "\xC2\xA0"
            "x");
}

}  // namespace
}  // namespace orvane
