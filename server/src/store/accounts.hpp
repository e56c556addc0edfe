#pragma once
// The portal's administrators (admins) and their sessions (admin_sessions),
// sessions by the hash of their secret id.
#include <optional>
#include <string>
#include <vector>

#include "server/src/store/store_basics.hpp"
#include "server/src/tokens.hpp"

namespace orvane::server {

// How an account's password was set. A one-time password (printed by the
// command line) signs in once; that session must set a chosen password
// before anything else.
enum class PasswordKind : std::int64_t { chosen = 0, one_time = 1, one_time_used = 2 };

struct AdminAccount {
  std::int64_t id = 0;
  std::string name;
  std::optional<TenantId> tenant;
  std::optional<std::string> tenant_name;
  std::string password_hash;
  std::string created_at;
  PasswordKind password_kind = PasswordKind::chosen;
};

// A live session and the administrator it belongs to.
struct AdminSession {
  std::int64_t admin_id = 0;
  std::string name;
  std::optional<TenantId> tenant;
  std::optional<std::string> tenant_name;
  // Signed in with a one-time password: only choosing a password is allowed.
  bool must_change_password = false;
};

class AccountStore {
 public:
  virtual ~AccountStore() = default;

  // Fails (StoreError) when the name is taken.
  virtual std::int64_t add_admin(const std::string& name, std::optional<TenantId> tenant,
                                 const std::string& password_hash, const std::string& now,
                                 PasswordKind kind) = 0;
  virtual bool remove_admin(const std::string& name) = 0;
  // Replaces the hash and ends every session of the account.
  virtual bool set_admin_password(const std::string& name, const std::string& password_hash,
                                  PasswordKind kind) = 0;
  virtual std::vector<AdminAccount> admins() = 0;
  virtual std::optional<AdminAccount> find_admin(const std::string& name) = 0;
  // Marks the account's one-time password used; true for the one caller that
  // did so (a second sign-in with it, even a concurrent one, gets false).
  virtual bool use_one_time_password(std::int64_t admin_id) = 0;

  // session() answers only for a session used within `idle_seconds`, and
  // marks it used.
  virtual void add_session(const TokenHash& hash, std::int64_t admin_id, std::int64_t now) = 0;
  virtual std::optional<AdminSession> session(const TokenHash& hash, std::int64_t now,
                                              std::int64_t idle_seconds) = 0;
  virtual void revoke_session(const TokenHash& hash) = 0;
  // Deletes the sessions that can no longer be used: revoked, or idle more
  // than `idle_seconds`. Returns how many.
  virtual std::int64_t delete_expired_sessions(std::int64_t now, std::int64_t idle_seconds) = 0;
};

}  // namespace orvane::server
