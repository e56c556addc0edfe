#include "host/terminal/output_text.hpp"

#include <gtest/gtest.h>

#include <random>

#include "host/common/utf8.hpp"

namespace orvane::terminal {
namespace {

TEST(OutputText, ReplacesEachMaximalInvalidSubsequence) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain ascii text, long enough for whole words",
       "plain ascii text, long enough for whole words"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\x80"},
      {"a\xC3", "a\uFFFD"},  // cut after the first byte
      {"\xA9"
       "b\xE2\x82",
       "\uFFFD"
       "b\uFFFD"},                                       // continuation first, cut three-byte
      {"\xF0\x9F\x9A", "\uFFFD"},                        // cut four-byte: one replacement
      {"\xC0\xAF", "\uFFFD\uFFFD"},                      // overlong
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\xFF"
       "12345678\xFE",
       "\uFFFD"
       "12345678\uFFFD"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(output_text(in), out);
}

TEST(OutputText, SameAsTheGeneralDecoderOnRandomBytes) {
  std::mt19937 random(42);
  // Mostly text, with stray and cut sequences mixed in.
  const std::string pieces[] = {
      "a",        "hello ",   "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x9A\x80", "\xC3",
      "\xE2\x82", "\xF0\x9F", "\x80",     "\xFF",         "\xED\xA0\x80",     "\xE0\x80",
      "\xF4\x90", "\r\n",     "12345678"};
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    const int count = static_cast<int>(random() % 40);
    for (int k = 0; k < count; ++k) {
      if (random() % 5 == 0)
        bytes += static_cast<char>(random() % 256);
      else
        bytes += pieces[random() % std::size(pieces)];
    }
    ASSERT_EQ(output_text(bytes), utf8_lossy(bytes)) << ::testing::PrintToString(bytes);
  }
}

}  // namespace
}  // namespace orvane::terminal
