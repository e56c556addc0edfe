#pragma once
// Install tokens: random secrets handed to administrators once and kept only as
// hashes. A token is looked up by its hash; the hash found is then compared in
// constant time.
#include <array>
#include <string>
#include <string_view>

namespace orvane::server {

// BLAKE2b-256 of a token's bytes.
using TokenHash = std::array<unsigned char, 32>;

// A new token: 160 random bits from the system's generator, as 40 lower-case
// hexadecimal characters (safe in a path segment, a header and a shell word).
std::string generate_token();

TokenHash hash_token(std::string_view token);

// Constant-time comparison of two hashes.
bool hashes_equal(const TokenHash& a, const TokenHash& b);

// Compares two secrets without a timing signal (by their hashes); an empty
// expected secret matches nothing.
bool secrets_equal(std::string_view given, std::string_view expected);

// Initialises the crypto library once; safe to call from any thread.
void init_crypto();

}  // namespace orvane::server
