/*
 * Tests signature checking against files in the fixture directory and against keys and signatures
 * that TestKey makes on the spot. The refusal tests take a good key or signature file, change one
 * thing, mostly wrap it in base64 again and look for a part of the error text. The strict base64
 * decoder is tested by itself as well, because the key setting and the signature value are both
 * whole files wrapped in base64.
 */
#include "host/update/minisign.hpp"

#include <gtest/gtest.h>

#include "common/testing/temp_dir.hpp"
#include "host/update/tests/signing.hpp"
#include "host/update/tests/update_error_text.hpp"
#include "host/update/update_error.hpp"

namespace orvane::update {
namespace {

using orvane::testing::read_file;
using testing::error_of;
using testing::SignatureForm;
using testing::TestKey;
using testing::to_base64;

std::string fixture(const std::string& name) {
  return read_file(std::string(UPDATE_FIXTURES) + "/" + name);
}

// Signatures made by the minisign tool itself, in both forms: the pre-hashed
// one only verifies with BLAKE2b-512, not the library's default 32-byte output.
TEST(Minisign, VerifiesGoldenSignaturesOfBothForms) {
  const PublicKey key = parse_public_key(to_base64(fixture("test.pub")));
  const std::string payload = fixture("payload.bin");
  for (const char* name : {"prehashed.minisig", "legacy.minisig"}) {
    EXPECT_NO_THROW(verify_signature(payload, to_base64(fixture(name)), key)) << name;
    EXPECT_NE(error_of([&] { verify_signature(payload + "x", to_base64(fixture(name)), key); }), "")
        << name;
  }
}

TEST(Minisign, BuildSettingIsTheBase64OfTheKeyFile) {
  EXPECT_EQ(to_base64(fixture("test.pub")).size(), 152u);
  // The generated key file has 113 bytes: 39 of fixed text, 16 hex digits and a newline, then 56
  // base64 characters for the 42-byte blob and another newline. Base64 writes 113 bytes as 38
  // groups of four characters, which makes 152.
  EXPECT_EQ(TestKey().public_key_setting().size(), 152u);
}

TEST(Minisign, RefusesTamperedOrForeignSignatures) {
  const TestKey key, other;
  const PublicKey trusted = parse_public_key(key.public_key_setting());
  const std::string data = "archive bytes \x01\x02\x03";
  const std::string file = key.signature_file(data);
  // Gives the four lines without their newlines: comment, signature, trusted comment and the
  // signature over the trusted comment. Text after the last newline would be dropped, but the file
  // ends with one.
  const auto lines = [&] {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = file.find('\n', start)) != std::string::npos; start = end + 1)
      out.push_back(file.substr(start, end - start));
    return out;
  }();
  const auto rejoin = [](std::vector<std::string> parts) {
    std::string out;
    for (const auto& p : parts) out += p + "\n";
    return out;
  };
  // The signature line with its key id (bytes 2..9 of the blob) replaced.
  const std::string changed_id = [&] {
    std::string blob = *decode_base64(lines[1]);
    // Byte 5 lies inside the id. Neither signature in the file covers the id, so both would still
    // verify, and only a comparison of ids can refuse this file.
    blob[5] ^= 0x40;
    auto copy = lines;
    copy[1] = to_base64(blob);
    return rejoin(copy);
  }();
  std::string flipped = data;
  flipped[3] ^= 1;
  auto comment_changed = lines;
  // The archive's own signature still matches; what breaks is the second one, which covers the
  // trusted comment.
  comment_changed[2] = "trusted comment: file:other.tar.gz";

  struct Case {
    const char* what;
    std::string signature;
    std::string data;
    const char* message_part;
  };
  const std::string good = to_base64(file);
  // Cutting 8 base64 characters leaves whole groups of four, so that text still decodes, to a file
  // 4 to 6 bytes shorter.
  const Case cases[] = {
      {"signed with another key", other.sign(data), data, "different key"},
      {"key id changed", to_base64(changed_id), data, "different key"},
      {"archive byte flipped", good, flipped, "does not match"},
      {"trusted comment altered", to_base64(rejoin(comment_changed)), data, "trusted comment"},
      {"truncated base64", good.substr(0, good.size() - 8), data, ""},
      {"truncated file", to_base64(file.substr(0, file.size() - 20)), data, "malformed"},
      {"not base64", "not*base64!", data, "not base64"},
      {"trailing garbage after base64", good + "@@@@", data, "not base64"},
      {"white space inside", good.substr(0, 8) + "\n" + good.substr(8), data, "not base64"},
      {"empty", "", data, "not base64"},
      {"only three lines", to_base64(rejoin({lines[0], lines[1], lines[2]})), data,
       "not a minisign signature"},
      {"unknown algorithm",
       [&] {
         std::string blob = *decode_base64(lines[1]);
         blob[1] = 'X';
         auto copy = lines;
         copy[1] = to_base64(blob);
         return to_base64(rejoin(copy));
       }(),
       data, "unknown signature algorithm"},
  };
  for (const auto& c : cases) {
    const std::string error = error_of([&] { verify_signature(c.data, c.signature, trusted); });
    // An empty message part is found in any text, so acceptance has to be ruled out separately.
    EXPECT_NE(error, "") << c.what << ": accepted";
    EXPECT_NE(error.find(c.message_part), std::string::npos) << c.what << ": " << error;
  }
  EXPECT_NO_THROW(verify_signature(data, good, trusted));
  EXPECT_NO_THROW(
      verify_signature(data, key.sign(data, {SignatureForm::Legacy, "legacy form"}), trusted));
}

TEST(Minisign, RefusesBadPublicKeys) {
  const std::string good_file = *decode_base64(TestKey().public_key_setting());
  const std::string key_line = good_file.substr(good_file.find('\n') + 1);
  struct Case {
    const char* what;
    std::string setting;
    const char* message_part;
  };
  const Case cases[] = {
      {"empty", "", "updates are disabled"},
      {"not base64", "%%%%", "not base64"},
      {"trailing garbage", to_base64(good_file) + "!", "not base64"},
      {"one line", to_base64(key_line), "two-line"},
      {"short key", to_base64("untrusted comment: x\nRWQAAAAA\n"), "malformed"},
      {"secret key kind",
       to_base64("untrusted comment: x\n" +
                 [&] {
                   // key_line still ends with its newline, which decode_base64 would refuse.
                   std::string blob = *decode_base64(key_line.substr(0, key_line.size() - 1));
                   // Turns the tag "Ed" into "ED", which marks a pre-hashed signature and must not
                   // pass for a key.
                   blob[1] = 'D';
                   return to_base64(blob);
                 }() +
                 "\n"),
       "not an Ed25519 key"},
  };
  for (const auto& c : cases) {
    const std::string error = error_of([&] { parse_public_key(c.setting); });
    EXPECT_NE(error.find(c.message_part), std::string::npos) << c.what << ": " << error;
  }
}

TEST(Base64, DecodesStrictly) {
  EXPECT_EQ(decode_base64("aGVsbG8="), "hello");
  for (const char* bad : {"", "aGVsbG8", "aGVsbG8=x", "aGVs bG8=", "aGVsbG8==", "aGVsbG8=\n"})
    EXPECT_FALSE(decode_base64(bad)) << bad;
}

}  // namespace
}  // namespace orvane::update
