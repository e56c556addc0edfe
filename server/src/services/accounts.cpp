/*
 * Manages administrators' passwords and sessions, handing the store only hashes of either.
 * sign_in() checks a password and yields the session's data without recording a session;
 * start_session() records one and returns its secret id, which session() resolves on later
 * requests. The kind stored with a password decides whether it may sign in again, and
 * choose_password() turns a one-time password into a lasting one.
 */
#include "server/src/services/accounts.hpp"

#include <algorithm>

#include "server/src/admin/credentials.hpp"
#include "server/src/failures.hpp"
#include "server/src/timestamp.hpp"

namespace orvane::server {
namespace {

void check_admin_name(const std::string& name) {
  const bool ok =
      !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        // Plain ASCII ranges, so the locale has no say and the bytes of a UTF-8 letter such as "é"
        // are refused.
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-' || c == '@';
      });
  if (!ok)
    throw Invalid(
        "an administrator's name has 1 to 64 letters, digits, \".\", \"_\", \"-\" or \"@\"");
}

// The password to keep, and whether it is a new one-time one.
std::pair<std::string, bool> password_to_keep(const std::optional<std::string>& chosen) {
  // A generated password returns here and does not pass through the length rules.
  if (!chosen) return {generate_password(), true};
  Accounts::check_password_rules(*chosen);
  return {*chosen, false};
}

}  // namespace

void Accounts::check_password_rules(const std::string& password) {
  // Lengths are in bytes: in UTF-8 "é" counts as two.
  if (password.size() < kMinPasswordBytes || password.size() > kMaxPasswordBytes)
    throw Unprocessable("a password has " + std::to_string(kMinPasswordBytes) + " to " +
                        std::to_string(kMaxPasswordBytes) + " characters");
}

std::optional<std::string> Accounts::add(const std::string& name, std::optional<TenantId> scope,
                                         const std::optional<std::string>& password) {
  check_admin_name(name);
  // Name and password are both judged before anything is hashed or stored, so a refused call
  // changes nothing.
  const auto [kept, one_time] = password_to_keep(password);
  store().add_admin(name, scope, hash_password(kept), utc_now(),
                    one_time ? PasswordKind::one_time : PasswordKind::chosen);
  // The caller gets the plain text only of a generated password; the store has just its hash, so
  // it cannot be shown again later.
  if (one_time) return kept;
  return std::nullopt;
}

std::optional<std::string> Accounts::reset_password(const std::string& name,
                                                    const std::optional<std::string>& password) {
  const auto [kept, one_time] = password_to_keep(password);
  // A false result means the name matched no account; nothing was looked up beforehand.
  if (!store().set_admin_password(name, hash_password(kept),
                                  one_time ? PasswordKind::one_time : PasswordKind::chosen))
    throw NotFound("no administrator \"" + name + "\"");
  if (one_time) return kept;
  return std::nullopt;
}

std::vector<AdminAccount> Accounts::list() {
  return store().admins();
}

void Accounts::remove(const std::string& name) {
  if (!store().remove_admin(name)) throw NotFound("no administrator \"" + name + "\"");
}

std::optional<AdminSession> Accounts::sign_in(const std::string& name,
                                              const std::string& password) {
  const auto account = store().find_admin(name);
  if (!account) {
    // Without this an unknown name would be answered sooner than a wrong password.
    verify_nothing(password);
    return std::nullopt;
  }
  bool ok = verify_password(account->password_hash, password);
  // A one-time password signs in once: a used one is as wrong as any other.
  if (ok && account->password_kind == PasswordKind::one_time_used) ok = false;
  // The store's answer decides, not the kind read above: another sign-in may have used the
  // password up since the account was read.
  if (ok && account->password_kind == PasswordKind::one_time)
    ok = store().use_one_time_password(account->id);
  if (!ok) return std::nullopt;
  // The last field is true after a one-time sign-in, because `account` still holds the kind read
  // before the password was used.
  return AdminSession{account->id, account->name, account->tenant, account->tenant_name,
                      account->password_kind != PasswordKind::chosen};
}

std::optional<AdminAccount> Accounts::verify(const std::string& name, const std::string& password) {
  auto account = store().find_admin(name);
  // Unlike sign_in(), this ignores the password's kind and uses nothing up, so a one-time password
  // that has already signed in still counts as current.
  if (!account || !verify_password(account->password_hash, password)) return std::nullopt;
  return account;
}

void Accounts::choose_password(const std::string& name, const std::string& password) {
  check_password_rules(password);
  store().set_admin_password(name, hash_password(password), PasswordKind::chosen);
}

std::string Accounts::start_session(const AdminSession& admin) {
  const auto session_id = generate_session_id();
  // Only the hash is kept, so the returned id is the sole copy and a lost one cannot be recovered.
  store().add_session(hash_token(session_id), admin.admin_id, now());
  return session_id;
}

std::optional<AdminSession> Accounts::session(const std::string& session_id) {
  // An id of any other length is turned down without a hash or a store lookup.
  if (session_id.size() != 64) return std::nullopt;
  return store().session(hash_token(session_id), now(), idle_seconds_);
}

void Accounts::end_session(const std::string& session_id) {
  store().revoke_session(hash_token(session_id));
}

}  // namespace orvane::server
