#include "common/json_input.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/testing/temp_dir.hpp"

namespace orvane {
namespace {

using nlohmann::json;
using orvane::testing::TempDir;

std::string arrays(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(ParseStrictJson, AcceptsPlainJsonOnly) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"an object", R"({"a":[1,"x",null]})", true},
      {"a scalar", "5", true},
      {"surrounding white space", " \n{} \t", true},
      {"a byte-order mark", "\xEF\xBB\xBF{}", false},
      {"a byte-order mark after white space", " \xEF\xBB\xBF{}", false},
      {"a comment", "{} // x", false},
      {"trailing text", "{} x", false},
      // The parser takes a NUL byte for the end of the input.
      {"trailing text after a NUL byte", std::string("{}\0x", 4), false},
      {"a NUL byte and a deeper text", std::string("2\0", 2) + arrays(100), false},
      {"a NUL byte alone after the document", std::string("[1]\0", 4), false},
      {"a NUL byte inside a string", std::string("\"a\0b\"", 5), false},
      {"empty", "", false},
      {"nested at the limit", arrays(64), true},
      {"nested one deeper", arrays(65), false},
      {"objects nested one deeper",
       [] {
         std::string t;
         for (int i = 0; i < 65; ++i) t += R"({"a":)";
         return t + "1" + std::string(65, '}');
       }(),
       false},
      {"nested a million deep", arrays(1000000), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(!parse_strict_json(c.text).is_discarded(), c.valid) << c.name;
  EXPECT_EQ(parse_strict_json(R"({"b":1,"a":[true]})"), json({{"a", {true}}, {"b", 1}}));
  EXPECT_TRUE(parse_strict_json(arrays(3), 2).is_discarded());
}

TEST(ReadRegularFile, OnlyRegularFilesWithinTheLimit) {
  TempDir dir;
  dir.write("small", "hello");
  dir.write("large", std::string(101, 'x'));
  dir.write("empty", "");
  std::filesystem::create_directories(dir / "directory");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"small", "hello"},          {"empty", ""},
      {"large", std::nullopt},     {"missing", std::nullopt},
      {"directory", std::nullopt}, {"fifo", std::nullopt},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(read_regular_file((dir / name).string(), 100), expected) << name;
  EXPECT_EQ(read_regular_file("/dev/zero", 100), std::nullopt);
}

}  // namespace
}  // namespace orvane
