// Administrators and their sessions, for both engines.
#include "server/src/store/sql_store.hpp"

namespace orvane::server {
namespace {

// Seconds a session's last use may lag before it is written again: a busy
// administrator does not cost a write per request.
constexpr std::int64_t kTouchEverySeconds = 15;

// These numbers are what the password_kind column holds, so renumbering the enum would change the
// meaning of rows already saved.
constexpr auto kind_value(PasswordKind kind) {
  return static_cast<std::int64_t>(kind);
}

}  // namespace

// A taken name makes the insert do nothing and return no row, which is how the duplicate is
// noticed without a separate lookup that another caller could slip past.
std::int64_t SqlStore::add_admin(const std::string& name, std::optional<TenantId> tenant,
                                 const std::string& password_hash, const std::string& now,
                                 PasswordKind kind) {
  auto c = connect(Caller::portal);
  const auto id = c->row<std::int64_t>(
      "INSERT INTO admins (name, tenant_id, password_hash, created_at, password_kind)"
      " VALUES ({}, {}, {}, {}, {}) ON CONFLICT (name) DO NOTHING RETURNING id",
      {name, nullable(tenant), password_hash, now, kind_value(kind)},
      [](const SqlRow& r) { return r.integer(0); });
  if (!id) throw StoreError("administrator \"" + name + "\" exists already");
  return *id;
}

bool SqlStore::remove_admin(const std::string& name) {
  auto c = connect(Caller::portal);
  SqlTransaction tx(*c);
  // Sessions go first: the subquery finds them through the admins row, so after that row's
  // deletion it would match nothing. The transaction keeps a failure from leaving only one of the
  // two done.
  c->run("DELETE FROM admin_sessions WHERE admin_id IN (SELECT id FROM admins WHERE name = {})",
         {name});
  const bool removed = c->run("DELETE FROM admins WHERE name = {}", {name}) > 0;
  tx.commit();
  return removed;
}

// The new hash and the end of the old sessions commit together, so no session opened under the old
// password outlives the change. For an unknown name both statements touch nothing and the result
// is false.
bool SqlStore::set_admin_password(const std::string& name, const std::string& password_hash,
                                  PasswordKind kind) {
  auto c = connect(Caller::portal);
  SqlTransaction tx(*c);
  // A new password also clears the failed attempts and the lock, so a locked account can sign in
  // again at once.
  const bool found = c->run(
                         "UPDATE admins SET password_hash = {}, password_kind = {},"
                         " failed_attempts = 0, locked_until = 0 WHERE name = {}",
                         {password_hash, kind_value(kind), name}) > 0;
  c->run("DELETE FROM admin_sessions WHERE admin_id IN (SELECT id FROM admins WHERE name = {})",
         {name});
  tx.commit();
  return found;
}

std::vector<AdminAccount> SqlStore::admins() {
  auto c = connect(Caller::portal);
  return c->rows<AdminAccount>(
      "SELECT a.id, a.name, a.tenant_id, t.name, a.created_at, a.password_kind FROM admins a"
      " LEFT JOIN tenants t ON t.id = a.tenant_id ORDER BY a.name",
      {}, [](const SqlRow& r) {
        // The hash isn't selected, so `password_hash` stays empty in this list; find_admin is the
        // one that fills it.
        AdminAccount a;
        a.id = r.integer(0);
        a.name = r.text(1);
        a.tenant = r.optional_integer(2);
        a.tenant_name = r.optional_text(3);
        a.created_at = r.text(4);
        a.password_kind = static_cast<PasswordKind>(r.integer(5));
        return a;
      });
}

std::optional<AdminAccount> SqlStore::find_admin(const std::string& name) {
  auto c = connect(Caller::portal);
  return c->row<AdminAccount>(
      "SELECT a.id, a.name, a.tenant_id, t.name, a.password_hash, a.created_at, a.password_kind"
      " FROM admins a LEFT JOIN tenants t ON t.id = a.tenant_id WHERE a.name = {}",
      {name}, [](const SqlRow& r) {
        // Filled by position: the SELECT's columns must keep the order of AdminAccount's fields,
        // with the hash before the creation time.
        return AdminAccount{r.integer(0),
                            r.text(1),
                            r.optional_integer(2),
                            r.optional_text(3),
                            r.text(4),
                            r.text(5),
                            static_cast<PasswordKind>(r.integer(6))};
      });
}

bool SqlStore::use_one_time_password(std::int64_t admin_id) {
  auto c = connect(Caller::portal);
  // The test on the old kind sits in the UPDATE itself, so of two concurrent sign-ins one changes
  // the row and the other matches none and gets false. An account with a chosen password gets
  // false too.
  return c->run("UPDATE admins SET password_kind = {} WHERE id = {} AND password_kind = {}",
                {kind_value(PasswordKind::one_time_used), admin_id,
                 kind_value(PasswordKind::one_time)}) > 0;
}

// Sessions that can no longer be used are deleted by the retention sweep.
void SqlStore::add_session(const TokenHash& hash, std::int64_t admin_id, std::int64_t now) {
  auto c = connect(Caller::portal);
  c->run(
      "INSERT INTO admin_sessions (session_hash, admin_id, created_at, last_used)"
      " VALUES ({}, {}, {}, {})",
      {hash, admin_id, now, now});
}

// Read from the database on every call, never cached: a session started,
// revoked or expired on one instance is the same on all.
std::optional<AdminSession> SqlStore::session(const TokenHash& hash, std::int64_t now,
                                              std::int64_t idle_seconds) {
  auto c = connect(Caller::portal);
  std::int64_t session_id = 0, last_used = 0;
  std::optional<AdminSession> out;
  c->run(
      "SELECT s.session_hash, s.id, s.last_used, a.id, a.name, a.tenant_id, t.name,"
      " a.password_kind FROM admin_sessions s JOIN admins a ON a.id = s.admin_id"
      " LEFT JOIN tenants t ON t.id = a.tenant_id"
      " WHERE s.session_hash = {} AND s.revoked = 0",
      {hash}, [&](const SqlRow& r) {
        // The hash is compared again in code, and once a row has been accepted later ones are
        // ignored.
        if (out || !hashes_equal(r.hash(0), hash)) return;
        session_id = r.integer(1);
        last_used = r.integer(2);
        out = AdminSession{r.integer(3), r.text(4), r.optional_integer(5), r.optional_text(6),
                           r.integer(7) == kind_value(PasswordKind::one_time_used)};
      });
  // Exactly `idle_seconds` still counts as live: with 1800, a session last used 1800 seconds ago
  // is accepted and one at 1801 is not.
  if (!out || now - last_used > idle_seconds) return std::nullopt;
  // Last used at 100, a call at 110 writes nothing and one at 115 does. The stored time can thus
  // trail real use by up to 14 seconds, and the session may end that much early.
  if (now - last_used >= kTouchEverySeconds)
    c->run("UPDATE admin_sessions SET last_used = {} WHERE id = {}", {now, session_id});
  return out;
}

// Only flags the row, which session() then passes over; delete_expired_sessions removes it later.
void SqlStore::revoke_session(const TokenHash& hash) {
  auto c = connect(Caller::portal);
  c->run("UPDATE admin_sessions SET revoked = 1 WHERE session_hash = {}", {hash});
}

std::int64_t SqlStore::delete_expired_sessions(std::int64_t now, std::int64_t idle_seconds) {
  auto c = connect(Caller::portal);
  // The same boundary as in session(): at 10000 with 1800 idle seconds the cutoff is 8200, and a
  // row last used at 8200 is kept because it is still accepted.
  return c->run("DELETE FROM admin_sessions WHERE revoked = 1 OR last_used < {}",
                {now - idle_seconds});
}

}  // namespace orvane::server
