#pragma once
// Verification of minisign signatures (Ed25519, legacy and pre-hashed forms).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::update {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

// Decodes standard base64 strictly: padding required, nothing after the last
// quartet, no white space; the empty string is refused.
std::optional<std::string> decode_base64(std::string_view text);

// Reads a public key given as base64 of the two-line minisign public key file.
// Throws UpdateError saying what is wrong.
PublicKey parse_public_key(std::string_view base64_key_file);

// Checks `data` against `signature` (base64 of a minisign signature file): the
// key id, the signature over the data (raw for "Ed", BLAKE2b-512 of it for
// "ED") and the global signature over the signature and the trusted comment.
// Throws UpdateError when anything is malformed or does not match.
void verify_signature(std::string_view data, std::string_view signature, const PublicKey& key);

}  // namespace orvane::update
