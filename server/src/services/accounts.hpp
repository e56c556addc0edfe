#pragma once
// The portal's administrators and their sessions: passwords kept as hashes,
// one-time passwords that sign in once, sessions by the hash of their id that
// end after an idle time.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/src/store/store.hpp"

namespace orvane::server {

class Accounts {
 public:
  // `clock`: seconds since the epoch, which judge the sessions' idle time.
  Accounts(AccountStore& store, std::int64_t session_idle_seconds,
           std::function<std::int64_t()> clock)
      : store_(store), idle_seconds_(session_idle_seconds), clock_(std::move(clock)) {}

  // A new administrator, of every tenant or of `scope` only, with `password`;
  // without one, with a new one-time password, which is returned. Invalid for
  // a name that is not one, Unprocessable for a password outside the rules.
  std::optional<std::string> add(const std::string& name, std::optional<TenantId> scope,
                                 const std::optional<std::string>& password);
  // The same for an existing account (NotFound otherwise); ends its sessions.
  std::optional<std::string> reset_password(const std::string& name,
                                            const std::optional<std::string>& password);
  std::vector<AdminAccount> list();
  void remove(const std::string& name);

  // Unprocessable unless `password` has an allowed length.
  static void check_password_rules(const std::string& password);

  // The session-to-be of `name` when `password` is right. Every name, known or
  // not, costs one password verification, so neither the answer nor its time
  // tells whether an account exists; a one-time password works once.
  std::optional<AdminSession> sign_in(const std::string& name, const std::string& password);
  // The account when `password` is its current one.
  std::optional<AdminAccount> verify(const std::string& name, const std::string& password);
  // A chosen password for `name`; every session of the account ends.
  void choose_password(const std::string& name, const std::string& password);

  // A new session for `admin`; returns its secret id.
  std::string start_session(const AdminSession& admin);
  // The live session the secret id names, marked used.
  std::optional<AdminSession> session(const std::string& session_id);
  void end_session(const std::string& session_id);
  // Deletes the sessions that can no longer be used (ended, or idle too
  // long); returns how many.
  std::int64_t end_expired_sessions() {
    return store_.delete_expired_sessions(now(), idle_seconds_);
  }

  std::int64_t now() const { return clock_(); }

 private:
  AccountStore& store() { return store_; }

  AccountStore& store_;
  std::int64_t idle_seconds_;
  std::function<std::int64_t()> clock_;
};

}  // namespace orvane::server
