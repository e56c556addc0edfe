/*
 * Generates install tokens with libsodium's random bytes, and compares secrets by way of their
 * fixed-size hashes.
 */
#include "server/src/tokens.hpp"

#include <sodium.h>

#include <stdexcept>

namespace orvane::server {

void init_crypto() {
  // sodium_init returns 1 when the library is already initialised, so repeated calls pass.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

std::string generate_token() {
  init_crypto();
  unsigned char bytes[20];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  sodium_memzero(bytes, sizeof bytes);
  return std::string(hex);
}

TokenHash hash_token(std::string_view token) {
  TokenHash out{};
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(token.data()),
                     token.size(), nullptr, 0);
  return out;
}

bool hashes_equal(const TokenHash& a, const TokenHash& b) {
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool secrets_equal(std::string_view given, std::string_view expected) {
  // Two empty strings have equal hashes, so without this test an unset expected secret would match
  // an empty given one.
  if (expected.empty()) return false;
  return hashes_equal(hash_token(given), hash_token(expected));
}

}  // namespace orvane::server
