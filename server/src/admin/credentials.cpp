/*
 * Hashes and checks passwords with libsodium, and makes random passwords, session ids and the CSRF
 * tokens derived from those ids. The functions that call libsodium directly run init_crypto first,
 * so callers may use them in any order. Raw random bytes are wiped once their text form exists.
 */
#include "server/src/admin/credentials.hpp"

#include <sodium.h>

#include <stdexcept>

namespace orvane::server {
namespace {

// Interactive limits: a sign-in costs tens of milliseconds and 64 MiB, once.
constexpr auto kOpsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr auto kMemLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;

std::string random_hex(std::size_t bytes) {
  init_crypto();
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  // sodium_bin2hex ends its output with a NUL, so the buffer has one character more, which
  // pop_back drops: 32 bytes need 65 characters and give 64.
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                 raw.size());
  sodium_memzero(raw.data(), raw.size());
  hex.pop_back();
  return hex;
}

}  // namespace

std::string hash_password(std::string_view password) {
  init_crypto();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), kOpsLimit, kMemLimit) != 0)
    throw std::runtime_error("out of memory while hashing a password");
  return std::string(out);
}

bool verify_password(const std::string& hash, std::string_view password) {
  init_crypto();
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

void verify_nothing(std::string_view password) {
  static const std::string kDummy = hash_password("not the password of anyone");
  (void)verify_password(kDummy, password);
}

std::string generate_password() {
  init_crypto();
  // 15 bytes are five groups of three, so base64 yields exactly 20 characters with no partial
  // group at the end.
  unsigned char raw[15];
  randombytes_buf(raw, sizeof raw);
  char text[sodium_base64_ENCODED_LEN(sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(text, sizeof text, raw, sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  sodium_memzero(raw, sizeof raw);
  return std::string(text);
}

std::string generate_session_id() {
  return random_hex(32);
}

std::string csrf_token(std::string_view session_id) {
  init_crypto();
  static constexpr std::string_view kPurpose = "orvane admin csrf";
  unsigned char out[32];
  // The session id is the key and the purpose is the message. libsodium takes keys of up to 64
  // bytes here, which the 64 characters of generate_session_id fill exactly.
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(kPurpose.data()),
                     kPurpose.size(), reinterpret_cast<const unsigned char*>(session_id.data()),
                     session_id.size());
  char hex[sizeof out * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, out, sizeof out);
  return std::string(hex);
}

}  // namespace orvane::server
