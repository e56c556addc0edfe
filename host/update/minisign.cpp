/*
 * Reads minisign public keys and checks minisign signatures with libsodium. Both arrive as base64
 * of a whole text file whose own lines hold base64 again, so decoding happens in two layers. The
 * key parsed first is handed to the verification, which checks the layout, the algorithm, the key
 * id, the signature over the data and last the global signature. Verification has no result value:
 * returning normally means that every check passed.
 */
#include "host/update/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "host/update/update_error.hpp"

namespace orvane::update {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// The two algorithm marks differ only in the case of the second letter, so they have to be
// compared exactly.
constexpr std::string_view kLegacyAlgorithm = "Ed";
constexpr std::string_view kPrehashedAlgorithm = "ED";
// Two algorithm bytes, eight key id bytes, then the key: 2 + 8 + 32 = 42. A signature line decodes
// to 2 + 8 + 64 = 74 bytes in the same layout.
constexpr size_t kPublicKeyBlob = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
constexpr size_t kSignatureBlob = 2 + 8 + crypto_sign_BYTES;

// If the start fails, the exception leaves the flag unset and the next call tries again.
// sodium_init returns 1 when the library is already running, so only negative values are errors.
void sodium_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw UpdateError("the signature library could not start");
  });
}

// Splits a minisign file into lines: LF or CRLF endings, a final line ending optional.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into `text`, so the decoded file must outlive them. "a\nb\n" gives two
  // lines, because the loop ends once nothing follows the last line ending.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

[[noreturn]] void bad_signature(const std::string& why) {
  throw UpdateError("the update's signature is invalid: " + why);
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  sodium_ready();
  if (text.empty()) return std::nullopt;
  // Every four characters give at most three bytes, and the extra three cover an incomplete group.
  // The 56 characters of a key line get 45 bytes of room, cut to the 42 actually decoded.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // The decoder stops quietly at the first character it cannot use.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(length);
  return out;
}

PublicKey parse_public_key(std::string_view base64_key_file) {
  const auto invalid = [](const std::string& why) -> UpdateError {
    return UpdateError("the built-in update public key is invalid: " + why);
  };
  if (base64_key_file.empty())
    throw UpdateError("updates are disabled: no update public key is built in");
  const auto file = decode_base64(base64_key_file);
  if (!file) throw invalid("it is not base64");
  const auto lines = lines_of(*file);
  if (lines.size() != 2 || !starts_with(lines[0], kUntrustedPrefix))
    throw invalid("it is not a two-line minisign public key file");
  const auto blob = decode_base64(lines[1]);
  if (!blob || blob->size() != kPublicKeyBlob) throw invalid("the key line is malformed");
  // The key file carries "Ed" whichever form its signatures use, so "ED" is not accepted here.
  if (std::string_view(*blob).substr(0, 2) != kLegacyAlgorithm)
    throw invalid("the key is not an Ed25519 key");
  PublicKey key;
  // The size check above keeps both copies in range: the id takes bytes 2 to 9 and the key bytes
  // 10 to 41.
  std::memcpy(key.key_id.data(), blob->data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), blob->data() + 10, key.key.size());
  return key;
}

void verify_signature(std::string_view data, std::string_view signature, const PublicKey& key) {
  sodium_ready();
  const auto file = decode_base64(signature);
  if (!file) bad_signature("it is not base64");
  const auto lines = lines_of(*file);
  if (lines.size() != 4 || !starts_with(lines[0], kUntrustedPrefix) ||
      !starts_with(lines[2], kTrustedPrefix))
    bad_signature("it is not a minisign signature file");
  const auto blob = decode_base64(lines[1]);
  const auto global = decode_base64(lines[3]);
  if (!blob || blob->size() != kSignatureBlob) bad_signature("the signature line is malformed");
  if (!global || global->size() != crypto_sign_BYTES)
    bad_signature("the global signature line is malformed");

  const std::string_view algorithm = std::string_view(*blob).substr(0, 2);
  const bool prehashed = algorithm == kPrehashedAlgorithm;
  if (!prehashed && algorithm != kLegacyAlgorithm) bad_signature("unknown signature algorithm");
  // Comparing ids first gives a clearer error for the wrong key. A matching id proves nothing by
  // itself; the signature check below decides.
  if (std::memcmp(blob->data() + 2, key.key_id.data(), key.key_id.size()) != 0)
    bad_signature("it was made with a different key");
  const auto* sig = reinterpret_cast<const unsigned char*>(blob->data() + 10);

  // The pre-hashed form signs BLAKE2b with a 64-byte output, not libsodium's default 32.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  // For the pre-hashed form this view moves to `digest`, which is declared outside the branch so
  // that it is still alive when the signature is checked.
  std::string_view message = data;
  if (prehashed) {
    crypto_generichash(digest.data(), digest.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    message = {reinterpret_cast<const char*>(digest.data()), digest.size()};
  }
  if (crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size(), key.key.data()) != 0)
    bad_signature("it does not match the downloaded archive");

  // The trusted comment is bound to the signature by the global signature.
  std::string signed_comment(reinterpret_cast<const char*>(sig), crypto_sign_BYTES);
  // The signed text is the 64 signature bytes followed by the comment without its prefix: "trusted
  // comment: abc" gives 67 bytes. A carriage return was already removed by lines_of and is not
  // part of it.
  signed_comment += lines[2].substr(kTrustedPrefix.size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0)
    bad_signature("the trusted comment does not match its signature");
}

}  // namespace orvane::update
