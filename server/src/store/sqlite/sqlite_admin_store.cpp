/*
 * Serves the portal's reads and writes over one SQLite connection. Each public method takes the
 * mutex, gets its statement from a cache keyed by SQL text, binds the values and copies the
 * results out before the lock ends. Changes that span several statements run between a Transaction
 * and its commit(). Device and alert queries get their text and parameters from builders that need
 * no connection and so run before the lock is taken.
 */
#include "server/src/store/sqlite/sqlite_admin_store.hpp"

#include "server/src/store/alert_list_sql.hpp"
#include "server/src/store/device_list_sql.hpp"

namespace orvane::server {
namespace {

// Seconds a session's last use may lag before it is written again: a busy
// administrator does not cost a write per request.
constexpr std::int64_t kTouchEverySeconds = 15;

}  // namespace

SqliteAdminStore::SqliteAdminStore(const std::string& path) {
  // NOMUTEX turns off SQLite's own locking of the connection, so mutex_ alone keeps threads apart.
  // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database.
  const int rc =
      sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still gives a handle, which holds the message and has to be closed; it
    // is null only when SQLite could not allocate it. The message is copied before the close frees
    // it, and the close happens here because the destructor does not run when a constructor
    // throws.
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    throw StoreError("cannot open database " + path + ": " + message);
  }
  // Milliseconds to wait for a lock held by another connection before a statement fails as busy.
  sqlite3_busy_timeout(db_, 5000);
  // Both settings belong to the connection, not to the database file, so they are made at each
  // open.
  for (const char* pragma : {"PRAGMA foreign_keys=ON", "PRAGMA synchronous=NORMAL"})
    sqlite3_exec(db_, pragma, nullptr, nullptr, nullptr);
}

SqliteAdminStore::~SqliteAdminStore() {
  // sqlite3_close refuses to close a connection that still has unfinalized statements, so the
  // cache is emptied first.
  statements_.clear();
  sqlite3_close(db_);
}

SqliteStatement& SqliteAdminStore::prepared(const std::string& sql) {
  // A first use inserts an empty slot. If preparing throws, the slot stays empty and the next call
  // tries again. Map entries do not move when others are added, so references returned earlier
  // stay valid.
  auto& slot = statements_[sql];
  if (!slot) slot = std::make_unique<SqliteStatement>(db_, sql.c_str());
  return *slot;
}

// Administrators.

std::int64_t SqliteAdminStore::add_admin(const std::string& name, std::optional<TenantId> tenant,
                                         const std::string& password_hash, const std::string& now,
                                         PasswordKind kind) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  {
    // Asking first gives a clear error for a name already taken. The check and the insert share a
    // transaction, so no other connection can add the name in between.
    Use q(prepared("SELECT 1 FROM admins WHERE name = ?1"));
    if (q->bind(1, name).step()) throw StoreError("administrator \"" + name + "\" exists already");
  }
  Use q(
      prepared("INSERT INTO admins (name, tenant_id, password_hash, created_at, password_kind)"
               " VALUES (?1, ?2, ?3, ?4, ?5)"));
  q->bind(1, name)
      .bind(2, tenant)
      .bind(3, password_hash)
      .bind(4, now)
      .bind(5, static_cast<std::int64_t>(kind))
      .run();
  // Read while the lock is held: SQLite keeps one last rowid per connection, and another thread's
  // insert would replace it.
  const auto id = sqlite3_last_insert_rowid(db_);
  tx.commit();
  return id;
}

bool SqliteAdminStore::remove_admin(const std::string& name) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  {
    // Sessions are found through the administrator's row, so they go first. In the other order the
    // subselect would match nothing and the sessions would stay behind.
    Use q(prepared(
        "DELETE FROM admin_sessions WHERE admin_id IN (SELECT id FROM admins WHERE name = ?1)"));
    q->bind(1, name).run();
  }
  Use q(prepared("DELETE FROM admins WHERE name = ?1"));
  q->bind(1, name).run();
  // The count is that of the latest delete alone, so sessions removed above do not affect it and
  // an unknown name gives false.
  const bool removed = sqlite3_changes(db_) > 0;
  tx.commit();
  return removed;
}

bool SqliteAdminStore::set_admin_password(const std::string& name, const std::string& password_hash,
                                          PasswordKind kind) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  bool found = false;
  {
    // A new password also lifts a lock that failed attempts have caused, so the administrator need
    // not wait for it to run out.
    Use q(
        prepared("UPDATE admins SET password_hash = ?2, password_kind = ?3, failed_attempts = 0,"
                 " locked_until = 0 WHERE name = ?1"));
    q->bind(1, name).bind(2, password_hash).bind(3, static_cast<std::int64_t>(kind)).run();
    // Taken before the sessions are deleted, because that delete sets the count anew: an
    // administrator without sessions would give 0 and look unknown.
    found = sqlite3_changes(db_) > 0;
  }
  // Sessions opened with the old password end in the same transaction, so the change never takes
  // effect with them still usable.
  Use q(prepared(
      "DELETE FROM admin_sessions WHERE admin_id IN (SELECT id FROM admins WHERE name = ?1)"));
  q->bind(1, name).run();
  tx.commit();
  return found;
}

std::vector<AdminAccount> SqliteAdminStore::admins() {
  std::lock_guard lock(mutex_);
  // The left join keeps administrators who belong to no tenant; their tenant and tenant_name are
  // empty. The password hash is not selected here, only in find_admin().
  Use q(prepared(
      "SELECT a.id, a.name, a.tenant_id, t.name, a.created_at, a.password_kind FROM admins a"
      " LEFT JOIN tenants t ON t.id = a.tenant_id ORDER BY a.name"));
  std::vector<AdminAccount> out;
  while (q->step()) {
    AdminAccount a;
    a.id = q->integer(0);
    a.name = q->text(1);
    a.tenant = q->optional_integer(2);
    a.tenant_name = q->optional_text(3);
    a.created_at = q->text(4);
    a.password_kind = static_cast<PasswordKind>(q->integer(5));
    out.push_back(std::move(a));
  }
  return out;
}

std::optional<AdminAccount> SqliteAdminStore::find_admin(const std::string& name) {
  std::lock_guard lock(mutex_);
  Use q(prepared(
      "SELECT a.id, a.name, a.tenant_id, t.name, a.password_hash, a.created_at, a.password_kind"
      " FROM admins a LEFT JOIN tenants t ON t.id = a.tenant_id WHERE a.name = ?1"));
  if (!q->bind(1, name).step()) return std::nullopt;
  return AdminAccount{q->integer(0),
                      q->text(1),
                      q->optional_integer(2),
                      q->optional_text(3),
                      q->text(4),
                      q->text(5),
                      static_cast<PasswordKind>(q->integer(6))};
}

bool SqliteAdminStore::use_one_time_password(std::int64_t admin_id) {
  std::lock_guard lock(mutex_);
  // Test and change are one statement, so a one-time password works once: of two logins that race,
  // the first finds one_time, changes the row and gets true, the second matches no row and gets
  // false.
  Use q(prepared("UPDATE admins SET password_kind = ?2 WHERE id = ?1 AND password_kind = ?3"));
  q->bind(1, admin_id)
      .bind(2, static_cast<std::int64_t>(PasswordKind::one_time_used))
      .bind(3, static_cast<std::int64_t>(PasswordKind::one_time))
      .run();
  return sqlite3_changes(db_) > 0;
}

// Sessions.

// Sessions that can no longer be used are deleted by the retention sweep.
void SqliteAdminStore::add_session(const TokenHash& hash, std::int64_t admin_id, std::int64_t now) {
  std::lock_guard lock(mutex_);
  // The start time is also the first last use, so the idle time counts from the login.
  Use q(
      prepared("INSERT INTO admin_sessions (session_hash, admin_id, created_at, last_used)"
               " VALUES (?1, ?2, ?3, ?3)"));
  q->bind(1, hash).bind(2, admin_id).bind(3, now).run();
}

std::optional<AdminSession> SqliteAdminStore::session(const TokenHash& hash, std::int64_t now,
                                                      std::int64_t idle_seconds) {
  std::lock_guard lock(mutex_);
  std::int64_t session_id = 0, last_used = 0;
  AdminSession out;
  {
    // Unknown and revoked sessions, and those whose administrator is gone, give no row. The
    // account is read afresh at each call, so a changed tenant or password kind shows at the next
    // request.
    Use q(
        prepared("SELECT s.session_hash, s.id, s.last_used, a.id, a.name, a.tenant_id, t.name,"
                 " a.password_kind"
                 " FROM admin_sessions s JOIN admins a ON a.id = s.admin_id"
                 " LEFT JOIN tenants t ON t.id = a.tenant_id"
                 " WHERE s.session_hash = ?1 AND s.revoked = 0"));
    if (!q->bind(1, hash).step() || !hashes_equal(q->hash(0), hash)) return std::nullopt;
    session_id = q->integer(1);
    last_used = q->integer(2);
    out = {q->integer(3), q->text(4), q->optional_integer(5), q->optional_text(6),
           q->integer(7) == static_cast<std::int64_t>(PasswordKind::one_time_used)};
  }
  // With idle_seconds 900 and last_used 1000, the session still works at 1900 and has ended at
  // 1901. delete_expired_sessions() draws the same line, so it removes no session that this check
  // would accept.
  if (now - last_used > idle_seconds) return std::nullopt;
  // A last use 14 seconds old is left as it is, one 15 seconds old is renewed. idle_seconds must
  // therefore be at least 15: below that, the check above ends the session before a renewal is
  // ever due, even while it is in use.
  if (now - last_used >= kTouchEverySeconds) {
    Use q(prepared("UPDATE admin_sessions SET last_used = ?2 WHERE id = ?1"));
    q->bind(1, session_id).bind(2, now).run();
  }
  return out;
}

void SqliteAdminStore::revoke_session(const TokenHash& hash) {
  std::lock_guard lock(mutex_);
  // The row is only marked, which is enough for session() to ignore it; delete_expired_sessions()
  // removes it later, whatever its age.
  Use q(prepared("UPDATE admin_sessions SET revoked = 1 WHERE session_hash = ?1"));
  q->bind(1, hash).run();
}

std::int64_t SqliteAdminStore::delete_expired_sessions(std::int64_t now,
                                                       std::int64_t idle_seconds) {
  std::lock_guard lock(mutex_);
  Use q(prepared("DELETE FROM admin_sessions WHERE revoked = 1 OR last_used < ?1"));
  q->bind(1, now - idle_seconds).run();
  return sqlite3_changes(db_);
}

// Tenants.

std::vector<TenantSummary> SqliteAdminStore::tenant_summaries(std::optional<TenantId> only) {
  std::lock_guard lock(mutex_);
  // A NULL ?1 lets every tenant through. The counts are subselects, so a tenant without devices or
  // tokens still appears, with 0, and the two counts do not multiply each other as they would in a
  // double join.
  Use q(prepared(
      "SELECT t.id, t.name,"
      " (SELECT count(*) FROM fleet_devices d WHERE d.tenant_id = t.id),"
      " (SELECT count(*) FROM install_tokens k WHERE k.tenant_id = t.id AND k.revoked_at IS NULL)"
      " FROM tenants t WHERE ?1 IS NULL OR t.id = ?1 ORDER BY t.name"));
  q->bind(1, only);
  std::vector<TenantSummary> out;
  while (q->step()) out.push_back({q->integer(0), q->text(1), q->integer(2), q->integer(3)});
  return out;
}

bool SqliteAdminStore::tenant_exists(TenantId tenant) {
  std::lock_guard lock(mutex_);
  Use q(prepared("SELECT 1 FROM tenants WHERE id = ?1"));
  return q->bind(1, tenant).step();
}

// Policies.

CurrentPolicy SqliteAdminStore::current_policy_locked(TenantId tenant) {
  // Expects mutex_ to be held. It takes no lock of its own because save_policy() calls it with the
  // mutex locked, and a std::mutex cannot be locked twice by one thread.
  CurrentPolicy out;
  {
    Use q(prepared("SELECT policy FROM tenants WHERE id = ?1"));
    if (q->bind(1, tenant).step()) out.policy = q->optional_text(0);
  }
  // The version is the newest row of the history; it stays empty for a tenant that has none, which
  // save_policy() tells apart from any number.
  Use q(
      prepared("SELECT version, saved_at, saved_by FROM policy_versions WHERE tenant_id = ?1"
               " ORDER BY version DESC LIMIT 1"));
  if (q->bind(1, tenant).step()) {
    out.version = q->integer(0);
    out.saved_at = q->text(1);
    out.saved_by = q->text(2);
  }
  return out;
}

CurrentPolicy SqliteAdminStore::current_policy(TenantId tenant) {
  std::lock_guard lock(mutex_);
  return current_policy_locked(tenant);
}

std::variant<std::int64_t, PolicyConflict> SqliteAdminStore::save_policy(
    TenantId tenant, const std::string& policy, std::optional<std::optional<std::int64_t>> base,
    const std::string& saved_by, const std::string& now, std::int64_t changes) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  const auto current = current_policy_locked(tenant).version;
  // An empty outer optional saves without a check; an empty inner one means the edit began when no
  // version existed. If the current version is 4, base 4 goes on to save version 5, while base 3
  // or an empty inner value is a conflict and writes nothing.
  if (base && *base != current) return PolicyConflict{};
  // Numbers start at 1 for each tenant. The latest is read in this same transaction, so two
  // writers cannot both take the next one.
  const std::int64_t version = current.value_or(0) + 1;
  {
    Use q(prepared(
        "INSERT INTO policy_versions (tenant_id, version, policy, saved_at, saved_by, changes)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
    q->bind(1, tenant).bind(2, version).bind(3, policy).bind(4, now).bind(5, saved_by);
    q->bind(6, changes).run();
  }
  // current_policy() takes the text from this column and the version from the history, so both
  // must change together.
  Use q(prepared("UPDATE tenants SET policy = ?2 WHERE id = ?1"));
  q->bind(1, tenant).bind(2, policy).run();
  tx.commit();
  return version;
}

std::vector<PolicyVersion> SqliteAdminStore::policy_versions(TenantId tenant, int limit,
                                                             std::optional<std::int64_t> before) {
  std::lock_guard lock(mutex_);
  // Pages run from new to old: the last version received, passed as `before`, gives the next page.
  // The policy text is not read and stays empty in the result; policy_version() fetches it.
  Use q(prepared(
      "SELECT version, saved_at, saved_by, changes FROM policy_versions"
      " WHERE tenant_id = ?1 AND (?2 IS NULL OR version < ?2) ORDER BY version DESC LIMIT ?3"));
  q->bind(1, tenant).bind(2, before).bind(3, static_cast<std::int64_t>(limit));
  std::vector<PolicyVersion> out;
  while (q->step()) out.push_back({q->integer(0), "", q->text(1), q->text(2), q->integer(3)});
  return out;
}

std::optional<PolicyVersion> SqliteAdminStore::policy_version(TenantId tenant,
                                                              std::int64_t version) {
  std::lock_guard lock(mutex_);
  Use q(
      prepared("SELECT version, policy, saved_at, saved_by, changes FROM policy_versions"
               " WHERE tenant_id = ?1 AND version = ?2"));
  if (!q->bind(1, tenant).bind(2, version).step()) return std::nullopt;
  return PolicyVersion{q->integer(0), q->text(1), q->text(2), q->text(3), q->integer(4)};
}

// Devices, alerts, overview. Filters are added to the SQL only when asked for,
// so that each combination is planned on the index that serves it; values are
// always bound.

DevicePage SqliteAdminStore::devices(TenantId tenant, const DeviceQuery& query) {
  const auto sql = device_list_sql(Dialect::sqlite, tenant, query);
  std::lock_guard lock(mutex_);
  DevicePage out;
  {
    Use q(prepared(sql.page.text));
    q->bind_all(sql.page.params);
    while (q->step()) {
      // A row beyond the limit is never returned, it only tells that there are more. With a limit
      // of 50, a 51st row sets `more` and ends the loop.
      if (static_cast<int>(out.items.size()) == query.limit) {
        out.more = true;
        break;
      }
      auto d = read_device(q.s);
      // The sort value comes right after the device's own columns, hence the index, and is read as
      // the type the list is sorted by.
      if (sql.numeric_sort)
        d.sort_value = q->integer(kDeviceColumns);
      else
        d.sort_value = q->text(kDeviceColumns);
      out.items.push_back(std::move(d));
    }
  }
  // The total has its own statement and parameters, because the loop above stops at the end of the
  // page.
  Use q(prepared(sql.count.text));
  q->bind_all(sql.count.params);
  if (q->step()) out.total = q->integer(0);
  return out;
}

std::vector<InventoryEntry> SqliteAdminStore::inventory(TenantId tenant, const std::string& kind,
                                                        int limit) {
  std::lock_guard lock(mutex_);
  // Reads stored totals instead of counting devices. An item whose count is 0 is left out, and
  // name and item settle ties so that the order is stable.
  Use q(
      prepared("SELECT kind, name, item, devices, broad_devices FROM inventory_counts"
               " WHERE tenant_id = ?1 AND kind = ?2 AND devices > 0"
               " ORDER BY devices DESC, name, item LIMIT ?3"));
  q->bind(1, tenant).bind(2, kind).bind(3, static_cast<std::int64_t>(limit));
  std::vector<InventoryEntry> out;
  while (q->step())
    out.push_back({q->text(0), q->text(1), q->text(2), q->integer(3), q->integer(4)});
  return out;
}

std::optional<Device> SqliteAdminStore::device(TenantId tenant, std::int64_t id) {
  const auto sql = device_sql(Dialect::sqlite, tenant, id);
  std::lock_guard lock(mutex_);
  Use q(prepared(sql.text));
  if (!q->bind_all(sql.params).step()) return std::nullopt;
  return read_device_documents(q.s);
}

std::vector<AlertRow> SqliteAdminStore::alerts(TenantId tenant, const AlertQuery& query) {
  const auto sql = alert_list_sql(Dialect::sqlite, tenant, query);
  std::lock_guard lock(mutex_);
  Use q(prepared(sql.text));
  q->bind_all(sql.params);
  std::vector<AlertRow> out;
  while (q->step()) out.push_back(read_alert(q.s));
  return out;
}

Overview SqliteAdminStore::overview(TenantId tenant, const std::string& first_day,
                                    const std::string& top_since_day) {
  std::lock_guard lock(mutex_);
  Overview out;
  {
    // Days are compared as text, so first_day must have the stored form. A day without a row is
    // not filled in with zeros, here or for the prompts.
    Use q(prepared(
        "SELECT day, risk_level, count FROM alert_days WHERE tenant_id = ?1 AND day >= ?2"));
    q->bind(1, tenant).bind(2, first_day);
    while (q->step()) out.alerts.push_back({q->text(0), q->text(1), q->integer(2)});
  }
  {
    Use q(
        prepared("SELECT day, sent, blocked FROM prompt_days WHERE tenant_id = ?1 AND day >= ?2"));
    q->bind(1, tenant).bind(2, first_day);
    while (q->step()) out.prompts.push_back({q->text(0), q->integer(1), q->integer(2)});
  }
  {
    // The top lists start at a day of their own. Threat id and category settle ties, so the same
    // data always gives the same ten.
    Use q(
        prepared("SELECT threat_id, category, sum(count) AS n FROM alert_threat_days"
                 " WHERE tenant_id = ?1 AND day >= ?2 GROUP BY threat_id, category"
                 " ORDER BY n DESC, threat_id, category LIMIT 10"));
    q->bind(1, tenant).bind(2, top_since_day);
    while (q->step()) out.top_threats.push_back({q->integer(0), q->text(1), q->integer(2)});
  }
  // Sums and cuts to ten before the join, so at most ten devices are looked up. The order is given
  // again outside because a join need not keep that of a subquery. A device missing from
  // fleet_devices drops out, so fewer than ten may come back.
  Use q(
      prepared("SELECT t.device_id, d.device, d.user, t.n FROM"
               " (SELECT device_id, sum(count) AS n FROM alert_device_days"
               "  WHERE tenant_id = ?1 AND day >= ?2 GROUP BY device_id"
               "  ORDER BY n DESC, device_id LIMIT 10) t"
               " JOIN fleet_devices d ON d.id = t.device_id ORDER BY t.n DESC, t.device_id"));
  q->bind(1, tenant).bind(2, top_since_day);
  while (q->step())
    out.top_devices.push_back({q->integer(0), q->text(1), q->text(2), q->integer(3)});
  return out;
}

}  // namespace orvane::server
