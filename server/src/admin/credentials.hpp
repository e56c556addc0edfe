#pragma once
// Administrators' secrets: passwords kept only as Argon2id hashes (libsodium's
// string form, which carries its own salt and limits), and session ids: 256
// random bits handed out once in a cookie and stored as a hash.
#include <string>
#include <string_view>

#include "server/src/tokens.hpp"

namespace orvane::server {

inline constexpr std::size_t kMaxPasswordBytes = 1024;
inline constexpr std::size_t kMinPasswordBytes = 12;

std::string hash_password(std::string_view password);
bool verify_password(const std::string& hash, std::string_view password);
// Costs what a real verification costs, so that an unknown name answers no
// faster than a wrong password.
void verify_nothing(std::string_view password);

// A one-time password: 120 random bits as 20 URL-safe characters.
std::string generate_password();

// A new session id: 256 random bits as 64 hexadecimal characters.
std::string generate_session_id();

// The CSRF token of a session, derived from its secret id (so it is stored
// nowhere): keyed BLAKE2b, hexadecimal.
std::string csrf_token(std::string_view session_id);

}  // namespace orvane::server
