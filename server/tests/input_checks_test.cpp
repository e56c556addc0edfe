// The small checks every outside input passes: JSON depth and strictness,
// terminal escaping of device text, and the per-token rate limit.
#include <gtest/gtest.h>

#include "server/src/json_input.hpp"
#include "server/src/listing.hpp"
#include "server/src/rate_limiter.hpp"

namespace orvane::server {
namespace {

using nlohmann::json;

// Brackets inside strings must not count, so escapes have to be followed exactly. In ["\\", [[]]]
// the second backslash is the escaped one and the quote after it closes the string; read wrongly,
// the nested arrays would pass as text and the depth of 3 would look like 1.
TEST(JsonInput, DepthIsCheckedBeforeParsing) {
  const struct {
    const char* name;
    std::string text;
    std::size_t max_depth;
    bool within;
  } cases[] = {
      {"a scalar", "1", 0, true},
      {"one object", "{}", 1, true},
      {"two levels at a limit of one", "[[]]", 1, false},
      {"brackets in strings", R"(["[[[[", "{{{"])", 1, true},
      {"an escaped quote does not end the string", R"(["\"[[[["])", 1, true},
      {"an escaped backslash does", R"(["\\", [[]]])", 2, false},
      {"closers alone", "]]]]}}}}", 0, true},
      {"100000 levels", std::string(100000, '['), kMaxJsonDepth, false},
  };
  for (const auto& c : cases) EXPECT_EQ(json_depth_within(c.text, c.max_depth), c.within) << c.name;
}

TEST(JsonInput, ParsesStrictJsonOnly) {
  EXPECT_EQ(parse_json(R"({"a":[1]})"), json({{"a", {1}}}));
  // A byte order mark in front of valid JSON is refused.
  EXPECT_FALSE(parse_json("\xEF\xBB\xBF{}"));
  EXPECT_FALSE(parse_json("{"));
  EXPECT_FALSE(parse_json("[[1]]", 1));
  EXPECT_TRUE(parse_json("[[1]]", 2));
  EXPECT_EQ(json_depth(json::parse("1")), 0u);
  // Object, array, object and the empty array inside make 4; the member c reaches just 2.
  EXPECT_EQ(json_depth(json::parse(R"({"a":[{"b":[]}],"c":{}})")), 4u);
}

// A valid C1 character is written as its code point, while broken bytes are written one by one.
// The backslash is escaped too, so text that spells out \x1b cannot pass for an escape the
// function made.
TEST(TerminalListing, EscapesControlsAndBrokenUtf8) {
  const struct {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"plain text", "ann's mac", "ann's mac"},
      {"UTF-8 letters", "Jürgen – 東京", "Jürgen – 東京"},
      {"an escape sequence", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"a forged row", "a\tb\nacme\tx", "a\\x09b\\x0aacme\\x09x"},
      {"carriage return and DEL", "a\rb\x7f", "a\\x0db\\x7f"},
      {"a C1 control (CSI)",
       "a\xc2\x9b"
       "2J",
       "a\\u009b2J"},
      {"a lone continuation byte", "a\x80z", "a\\x80z"},
      {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"a truncated sequence", "\xe6\x9d", "\\xe6\\x9d"},
      {"the backslash itself", "a\\x1b", "a\\x5cx1b"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_for_terminal(c.in), c.out) << c.name;
}

TEST(RateLimiter, ABurstThenTheSustainedRatePerKey) {
  // The limiter reads this variable through the lambda, so time moves just where the test moves
  // it.
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  RateLimiter limiter(RateLimit{2, 5}, [&] { return now; });
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(limiter.allow(1)) << i;
  EXPECT_FALSE(limiter.allow(1));
  // At 2 per second the next request is half a second away, rounded up to a whole second.
  EXPECT_EQ(limiter.retry_after_seconds(1), 1);
  EXPECT_TRUE(limiter.allow(2));          // another token has its own bucket
  now += std::chrono::milliseconds(500);  // one more request at 2 per second
  EXPECT_TRUE(limiter.allow(1));
  EXPECT_FALSE(limiter.allow(1));
  now += std::chrono::hours(1);  // refills to the burst, never beyond
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(limiter.allow(1)) << i;
  EXPECT_FALSE(limiter.allow(1));
}

TEST(RateLimiter, ARateOfZeroIsNoLimit) {
  // A hundred calls pass despite the burst of 1.
  RateLimiter limiter(RateLimit{0, 1});
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(limiter.allow(1));
}

}  // namespace
}  // namespace orvane::server
