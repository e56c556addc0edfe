#include "server/src/store/sqlite/sqlite_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "server/src/json_input.hpp"
#include "server/src/report_extract.hpp"
#include "server/src/store/device_list_sql.hpp"
#include "server/src/store/inventory_delta.hpp"
#include "server/src/store/report_rows.hpp"
#include "server/src/store/sqlite/migrations.hpp"

namespace orvane::server {
namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS tenants (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  created_at TEXT NOT NULL,
  policy TEXT,
  provision TEXT
);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS install_tokens (
  id INTEGER PRIMARY KEY,
  tenant_id INTEGER NOT NULL REFERENCES tenants(id),
  token_hash BLOB NOT NULL UNIQUE,
  created_at TEXT NOT NULL,
  revoked_at TEXT
);
CREATE TABLE IF NOT EXISTS devices (
  tenant_id INTEGER NOT NULL REFERENCES tenants(id),
  user TEXT NOT NULL,
  device TEXT NOT NULL,
  claimed_tenant TEXT,
  last_contact TEXT,
  last_report_at TEXT,
  last_report_kind TEXT,
  app_version TEXT,
  PRIMARY KEY (tenant_id, user, device)
);
CREATE TABLE IF NOT EXISTS reports (
  id INTEGER PRIMARY KEY,
  tenant_id INTEGER NOT NULL REFERENCES tenants(id),
  kind TEXT NOT NULL,
  client_id TEXT NOT NULL,
  received_at TEXT NOT NULL,
  user TEXT NOT NULL,
  device TEXT NOT NULL,
  body TEXT NOT NULL,
  token_id INTEGER
);
CREATE INDEX IF NOT EXISTS reports_by_tenant ON reports (tenant_id, id);
CREATE INDEX IF NOT EXISTS reports_by_time ON reports (received_at);
CREATE TABLE IF NOT EXISTS releases (
  version TEXT PRIMARY KEY,
  manifest TEXT NOT NULL,
  added_at TEXT NOT NULL
);
)sql";

constexpr const char* kDefaultPolicyKey = "default_policy";
// The contacts written in one transaction: milliseconds of holding the connection.
constexpr std::size_t kContactsPerTransaction = 200;
constexpr auto kPauseBetweenContactTransactions = std::chrono::milliseconds(1);
// Pages kept in memory (KiB when negative): the device tables of a large fleet
// are written all over at every poll round.
constexpr const char* kCacheSize = "PRAGMA cache_size=-65536";

// The schema's version is PRAGMA user_version. 1: report bodies no longer hold
// the install token; reports name the token by id. 2: the portal's tables
// (migrations.cpp). 3: indexes by age for retention. 4: password kinds. 5: the
// fleet inventory.
static_assert(kSqliteSchemaVersion == 5);

// token_hash(text): the stored hash of an install token, for the migration
// that replaces tokens in old report bodies by their ids.
void sql_token_hash(sqlite3_context* context, int, sqlite3_value** args) {
  if (sqlite3_value_type(args[0]) != SQLITE_TEXT) return sqlite3_result_null(context);
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
  const auto hash = hash_token(std::string_view(text, sqlite3_value_bytes(args[0])));
  sqlite3_result_blob(context, hash.data(), static_cast<int>(hash.size()), SQLITE_TRANSIENT);
}

bool is_file_path(const std::string& path) {
  return !path.empty() && path != ":memory:" && !path.starts_with("file:");
}

// The database holds token hashes and device reports: only its owner reads it.
void prepare_private_files(const std::string& path) {
  if (!is_file_path(path)) return;
  if (auto dir = std::filesystem::path(path).parent_path(); !dir.empty()) {
    std::error_code ignored;
    if (!std::filesystem::exists(dir, ignored)) {
      std::filesystem::create_directories(dir.parent_path().empty() ? dir : dir.parent_path(),
                                          ignored);
      ::mkdir(dir.c_str(), 0700);
    }
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  for (const auto& file : {path, path + "-wal", path + "-shm"}) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) &&
        st.st_uid == ::geteuid())
      ::chmod(file.c_str(), 0600);
  }
}

}  // namespace

SqliteStore::SqliteStore(const std::string& path) {
  prepare_private_files(path);
  const int rc =
      sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    throw StoreError("cannot open database " + path + ": " + message);
  }
  try {
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    exec("PRAGMA foreign_keys=ON");
    exec(kCacheSize);
    exec(kSchema);
    migrate();
  } catch (...) {
    sqlite3_close(db_);
    throw;
  }
}

SqliteStore::~SqliteStore() {
  statements_.clear();
  built_statements_.clear();
  sqlite3_close(db_);
}

void SqliteStore::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw StoreError("database: " + message);
  }
}

void SqliteStore::migrate() {
  int version = 0;
  {
    Use q(prepared("PRAGMA user_version"));
    if (q->step()) version = static_cast<int>(q->integer(0));
  }
  if (version < 1) migrate_report_tokens();
  if (version < 2) {
    Transaction tx(db_);
    exec(kPortalSchema);
    backfill_portal_devices();
    exec("PRAGMA user_version=2");
    tx.commit();
  }
  if (version < 3) {
    Transaction tx(db_);
    exec(kRetentionIndexes);
    exec("PRAGMA user_version=3");
    tx.commit();
  }
  if (version < 4) {
    Transaction tx(db_);
    exec(kPasswordKinds);
    exec("PRAGMA user_version=4");
    tx.commit();
  }
  if (version < 5) {
    Transaction tx(db_);
    exec(kFleetInventory);
    exec("PRAGMA user_version=5");
    tx.commit();
  }
}

void SqliteStore::migrate_report_tokens() {
  bool has_token_id = false;
  {
    Use q(prepared("SELECT 1 FROM pragma_table_info('reports') WHERE name = 'token_id'"));
    has_token_id = q->step();
  }
  sqlite3_create_function(db_, "token_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                          sql_token_hash, nullptr, nullptr);
  {
    Transaction tx(db_);
    if (!has_token_id) exec("ALTER TABLE reports ADD COLUMN token_id INTEGER");
    // Overwritten bodies are zeroed on disk, not left in free pages.
    exec("PRAGMA secure_delete=ON");
    exec(
        "UPDATE reports SET"
        " token_id = (SELECT k.id FROM install_tokens k"
        "             WHERE k.token_hash = token_hash(json_extract(body, '$.installToken'))),"
        " body = json_remove(body, '$.installToken')"
        " WHERE json_valid(body) AND json_type(body, '$.installToken') IS NOT NULL");
    exec("PRAGMA user_version=1");
    tx.commit();
  }
  sqlite3_create_function(db_, "token_hash", 1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr);
  // Old versions of the rewritten pages must not linger in the write-ahead log.
  exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// Devices known before the portal existed, with their latest posture.
void SqliteStore::backfill_portal_devices() {
  exec(
      "INSERT INTO fleet_devices (tenant_id, user, device, app_version, last_seen)"
      " SELECT tenant_id, user, device, app_version,"
      "  CASE WHEN coalesce(last_contact, '') > coalesce(last_report_at, '')"
      "   THEN last_contact ELSE coalesce(last_report_at, '') END"
      " FROM devices");
  std::vector<Report> latest;
  {
    Use q(
        prepared("SELECT r.tenant_id, r.kind, r.client_id, r.received_at, r.user, r.device, r.body"
                 " FROM reports r WHERE r.kind = 'device-report' AND r.id IN"
                 " (SELECT max(id) FROM reports WHERE kind = 'device-report'"
                 "  GROUP BY tenant_id, user, device)"));
    while (q->step()) {
      Report r;
      r.tenant = q->integer(0);
      r.kind = q->text(1);
      r.client_id = q->text(2);
      r.received_at = q->text(3);
      r.user = q->text(4);
      r.device = q->text(5);
      r.body = q->text(6);
      r.found = extract_stored_report(r.kind, r.body);
      latest.push_back(std::move(r));
    }
  }
  for (const auto& r : latest) extract_into_portal_tables(r, false);
}

SqliteStore::Statement& SqliteStore::prepared(const char* sql) {
  auto& slot = statements_[sql];
  if (!slot) slot = std::make_unique<Statement>(db_, sql);
  return *slot;
}

SqliteStore::Statement& SqliteStore::prepared(const std::string& sql) {
  auto& slot = built_statements_[sql];
  if (!slot) slot = std::make_unique<Statement>(db_, sql.c_str());
  return *slot;
}

TenantId SqliteStore::add_tenant(const std::string& name, const std::string& now) {
  std::lock_guard lock(mutex_);
  Use find(prepared("SELECT 1 FROM tenants WHERE name = ?1"));
  if (find->bind(1, name).step()) throw StoreError("tenant \"" + name + "\" exists already");
  Use add(prepared("INSERT INTO tenants (name, created_at) VALUES (?1, ?2)"));
  add->bind(1, name).bind(2, now).run();
  return sqlite3_last_insert_rowid(db_);
}

std::optional<TenantId> SqliteStore::find_tenant(const std::string& name) {
  std::lock_guard lock(mutex_);
  Use q(prepared("SELECT id FROM tenants WHERE name = ?1"));
  if (!q->bind(1, name).step()) return std::nullopt;
  return q->integer(0);
}

std::vector<TenantRow> SqliteStore::tenants() {
  std::lock_guard lock(mutex_);
  Use q(prepared(
      "SELECT t.id, t.name, t.created_at, t.policy IS NOT NULL,"
      " (SELECT count(*) FROM install_tokens k WHERE k.tenant_id = t.id AND k.revoked_at IS NULL)"
      " FROM tenants t ORDER BY t.name"));
  std::vector<TenantRow> out;
  while (q->step())
    out.push_back({q->integer(0), q->text(1), q->text(2), static_cast<int>(q->integer(4)),
                   q->integer(3) != 0});
  return out;
}

std::int64_t SqliteStore::add_install(TenantId tenant, const TokenHash& hash,
                                      const std::string& now,
                                      const std::optional<std::string>& created_by) {
  std::lock_guard lock(mutex_);
  Use q(
      prepared("INSERT INTO install_tokens (tenant_id, token_hash, created_at, created_by)"
               " VALUES (?1, ?2, ?3, ?4)"));
  q->bind(1, tenant).bind(2, hash).bind(3, now).bind(4, created_by).run();
  return sqlite3_last_insert_rowid(db_);
}

bool SqliteStore::revoke_install(const TokenHash& hash, const std::string& now) {
  std::lock_guard lock(mutex_);
  Use q(prepared(
      "UPDATE install_tokens SET revoked_at = ?2 WHERE token_hash = ?1 AND revoked_at IS NULL"));
  q->bind(1, hash).bind(2, now).run();
  return sqlite3_changes(db_) > 0;
}

std::optional<Revocation> SqliteStore::revoke_install(std::optional<TenantId> tenant,
                                                      std::int64_t id, const std::string& now) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  std::optional<std::string> earlier;
  {
    Use q(prepared(
        "SELECT revoked_at FROM install_tokens WHERE id = ?2 AND (?1 IS NULL OR tenant_id = ?1)"));
    if (!q->bind(1, tenant).bind(2, id).step()) return std::nullopt;
    earlier = q->optional_text(0);
  }
  if (earlier) return Revocation{*earlier, true};
  Use q(prepared("UPDATE install_tokens SET revoked_at = ?2 WHERE id = ?1"));
  q->bind(1, id).bind(2, now).run();
  tx.commit();
  return Revocation{now, false};
}

std::optional<TokenGrant> SqliteStore::grant(const TokenHash& hash) {
  std::lock_guard lock(mutex_);
  Use q(prepared(
      "SELECT k.token_hash, t.id, t.name, t.policy, t.provision, k.id FROM install_tokens k"
      " JOIN tenants t ON t.id = k.tenant_id WHERE k.token_hash = ?1 AND k.revoked_at IS NULL"));
  if (!q->bind(1, hash).step()) return std::nullopt;
  // The index found the row; confirm the secret-derived value without a timing
  // signal of its own.
  if (!hashes_equal(q->hash(0), hash)) return std::nullopt;
  return TokenGrant{q->integer(1), q->text(2), q->optional_text(3), q->optional_text(4),
                    q->integer(5)};
}

std::vector<InstallRow> SqliteStore::installs(TenantId tenant, int limit,
                                              std::optional<std::int64_t> before_id) {
  std::lock_guard lock(mutex_);
  Use q(
      prepared("SELECT id, created_at, last_used_at, revoked_at, created_by FROM install_tokens"
               " WHERE tenant_id = ?1 AND (?2 IS NULL OR id < ?2) ORDER BY id DESC LIMIT ?3"));
  q->bind(1, tenant).bind(2, before_id).bind(3, static_cast<std::int64_t>(limit));
  std::vector<InstallRow> out;
  while (q->step())
    out.push_back(
        {q->integer(0), q->text(1), q->optional_text(2), q->optional_text(3), q->optional_text(4)});
  return out;
}

std::int64_t SqliteStore::change_counter() {
  std::lock_guard lock(mutex_);
  Use q(prepared("PRAGMA data_version"));
  return q->step() ? q->integer(0) : 0;
}

void SqliteStore::set_policy(std::optional<TenantId> tenant, const std::string& policy) {
  std::lock_guard lock(mutex_);
  if (tenant) {
    Use q(prepared("UPDATE tenants SET policy = ?2 WHERE id = ?1"));
    q->bind(1, *tenant).bind(2, policy).run();
  } else {
    Use q(
        prepared("INSERT INTO settings (key, value) VALUES (?1, ?2)"
                 " ON CONFLICT (key) DO UPDATE SET value = excluded.value"));
    q->bind(1, std::string(kDefaultPolicyKey)).bind(2, policy).run();
  }
}

std::optional<std::string> SqliteStore::policy(std::optional<TenantId> tenant) {
  std::lock_guard lock(mutex_);
  if (tenant) {
    Use q(prepared("SELECT policy FROM tenants WHERE id = ?1"));
    if (!q->bind(1, *tenant).step()) return std::nullopt;
    return q->optional_text(0);
  }
  Use q(prepared("SELECT value FROM settings WHERE key = ?1"));
  if (!q->bind(1, std::string(kDefaultPolicyKey)).step()) return std::nullopt;
  return q->text(0);
}

void SqliteStore::set_provision(TenantId tenant, const std::string& settings) {
  std::lock_guard lock(mutex_);
  Use q(prepared("UPDATE tenants SET provision = ?2 WHERE id = ?1"));
  q->bind(1, tenant).bind(2, settings).run();
}

std::optional<std::string> SqliteStore::provision(TenantId tenant) {
  std::lock_guard lock(mutex_);
  Use q(prepared("SELECT provision FROM tenants WHERE id = ?1"));
  if (!q->bind(1, tenant).step()) return std::nullopt;
  return q->optional_text(0);
}

void SqliteStore::record_contacts(const std::vector<Contact>& contacts) {
  // In short transactions, each under the lock on its own: a fleet's second of
  // contacts (or a backlog of many) never holds the one connection long, so
  // reports and the token cache's change check get their turn in between.
  for (std::size_t from = 0; from < contacts.size(); from += kContactsPerTransaction) {
    // A thread that unlocks takes the lock back before a waiting one wakes:
    // pause, so that the waiting ones go first.
    if (from > 0) std::this_thread::sleep_for(kPauseBetweenContactTransactions);
    const auto to = std::min(contacts.size(), from + kContactsPerTransaction);
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    // Each install token used in this part, once.
    std::map<std::int64_t, std::string> tokens_used;
    for (std::size_t i = from; i < to; ++i) {
      const auto& c = contacts[i];
      Use q(prepared(
          "INSERT INTO devices (tenant_id, user, device, claimed_tenant, last_contact)"
          " VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (tenant_id, user, device) DO UPDATE SET"
          " claimed_tenant = excluded.claimed_tenant, last_contact = excluded.last_contact"));
      q->bind(1, c.tenant).bind(2, c.user).bind(3, c.device).bind(4, c.claimed_tenant);
      q->bind(5, c.at).run();
      // Only the time seen changes: the device list's other indexes stay untouched.
      Use seen(prepared(
          "INSERT INTO fleet_devices (tenant_id, user, device, last_seen) VALUES (?1, ?2, ?3, ?4)"
          " ON CONFLICT (tenant_id, user, device) DO UPDATE SET last_seen = excluded.last_seen"
          " WHERE excluded.last_seen > fleet_devices.last_seen"));
      seen->bind(1, c.tenant).bind(2, c.user).bind(3, c.device).bind(4, c.at).run();
      if (c.token_id) {
        auto& at = tokens_used[c.token_id];
        if (c.at > at) at = c.at;
      }
    }
    for (const auto& [id, at] : tokens_used) {
      Use q(prepared("UPDATE install_tokens SET last_used_at = ?2 WHERE id = ?1"));
      q->bind(1, id).bind(2, at).run();
    }
    tx.commit();
  }
}

void SqliteStore::add_report(const Report& r) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  {
    Use q(
        prepared("INSERT INTO reports (tenant_id, kind, client_id, received_at, user, device, body,"
                 " token_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
    q->bind(1, r.tenant).bind(2, r.kind).bind(3, r.client_id).bind(4, r.received_at);
    q->bind(5, r.user).bind(6, r.device).bind(7, r.body).bind(8, r.token_id).run();
  }
  {
    Use q(prepared(
        "INSERT INTO devices (tenant_id, user, device, last_report_at, last_report_kind,"
        " app_version) VALUES (?1, ?2, ?3, ?4, ?5, NULLIF(?6, ''))"
        " ON CONFLICT (tenant_id, user, device) DO UPDATE SET"
        " last_report_at = excluded.last_report_at, last_report_kind = excluded.last_report_kind,"
        " app_version = coalesce(excluded.app_version, devices.app_version)"));
    q->bind(1, r.tenant).bind(2, r.user).bind(3, r.device).bind(4, r.received_at);
    q->bind(5, r.kind).bind(6, r.app_version).run();
  }
  if (r.token_id) {
    Use q(prepared("UPDATE install_tokens SET last_used_at = ?2 WHERE id = ?1"));
    q->bind(1, *r.token_id).bind(2, r.received_at).run();
  }
  extract_into_portal_tables(r);
  tx.commit();
}

// Inside the caller's transaction: the device's items become those of its new
// posture, and the counts follow.
void SqliteStore::update_inventory(TenantId tenant, std::int64_t device_id,
                                   const std::vector<InventoryItem>& items) {
  std::vector<InventoryItem> before;
  {
    Use q(prepared("SELECT kind, name, item, broad FROM device_inventory WHERE device_id = ?1"));
    q->bind(1, device_id);
    while (q->step()) before.push_back({q->text(0), q->text(1), q->text(2), q->integer(3) != 0});
  }
  const auto delta = inventory_delta(before, items);
  if (delta.empty()) return;
  {
    Use q(
        prepared("DELETE FROM device_inventory WHERE device_id = ?1 AND (kind, name, item) IN"
                 " (SELECT json_extract(value, '$.kind'), json_extract(value, '$.name'),"
                 " json_extract(value, '$.item') FROM json_each(?2))"));
    q->bind(1, device_id).bind(2, delta.drop_json).run();
  }
  {
    Use q(prepared(
        "UPDATE device_inventory SET broad = json_extract(r.value, '$.broad') FROM json_each(?2) r"
        " WHERE device_id = ?1 AND kind = json_extract(r.value, '$.kind')"
        " AND name = json_extract(r.value, '$.name') AND item = json_extract(r.value, '$.item')"));
    q->bind(1, device_id).bind(2, delta.rebroad_json).run();
  }
  {
    Use q(prepared(
        "INSERT INTO device_inventory (tenant_id, device_id, kind, name, item, broad)"
        " SELECT ?1, ?2, json_extract(value, '$.kind'), json_extract(value, '$.name'),"
        " json_extract(value, '$.item'), json_extract(value, '$.broad') FROM json_each(?3)"));
    q->bind(1, tenant).bind(2, device_id).bind(3, delta.add_json).run();
  }
  {
    Use q(prepared(
        "INSERT INTO inventory_counts (tenant_id, kind, name, item, devices, broad_devices)"
        " SELECT ?1, json_extract(value, '$.kind'), json_extract(value, '$.name'),"
        " json_extract(value, '$.item'), json_extract(value, '$.devices'),"
        " json_extract(value, '$.broad_devices') FROM json_each(?2) WHERE true"
        " ON CONFLICT (tenant_id, kind, name, item) DO UPDATE SET"
        " devices = inventory_counts.devices + excluded.devices,"
        " broad_devices = inventory_counts.broad_devices + excluded.broad_devices"));
    q->bind(1, tenant).bind(2, delta.counts_json).run();
  }
  Use q(prepared(
      "DELETE FROM inventory_counts WHERE tenant_id = ?1 AND devices <= 0 AND (kind, name, item) IN"
      " (SELECT json_extract(value, '$.kind'), json_extract(value, '$.name'),"
      " json_extract(value, '$.item') FROM json_each(?2))"));
  q->bind(1, tenant).bind(2, delta.drop_json).run();
}

// Inside the caller's transaction: the report's device, posture, patch state,
// alert or prompt event into the tables the portal queries.
void SqliteStore::extract_into_portal_tables(const Report& r, bool inventory) {
  if (!r.found) return;
  const auto& found = *r.found;
  std::int64_t device_id = 0;
  {
    const auto upsert = fleet_device_upsert(Dialect::sqlite, r, found);
    Use q(prepared(upsert.text));
    if (!q->bind_all(upsert.params).step()) throw StoreError("database: no device row");
    device_id = q->integer(0);
  }
  for (const auto& row : report_rows(Dialect::sqlite, r, found, device_id)) {
    Use q(prepared(row.text));
    q->bind_all(row.params).run();
  }
  if (found.posture && inventory) update_inventory(r.tenant, device_id, found.posture->inventory);
}

std::vector<Device> SqliteStore::devices(std::optional<TenantId> tenant) {
  const auto sql = all_devices_sql(Dialect::sqlite, tenant);
  std::lock_guard lock(mutex_);
  Use q(prepared(sql.text));
  q->bind_all(sql.params);
  std::vector<Device> out;
  while (q->step()) out.push_back(read_listed_device(q.s));
  return out;
}

std::vector<StoredReport> SqliteStore::reports(std::optional<TenantId> tenant, int limit) {
  std::lock_guard lock(mutex_);
  Use q(
      prepared("SELECT r.id, t.name, r.kind, r.client_id, r.received_at, r.user, r.device, r.body,"
               " r.token_id"
               " FROM reports r JOIN tenants t ON t.id = r.tenant_id"
               " WHERE ?1 IS NULL OR r.tenant_id = ?1 ORDER BY r.id DESC LIMIT ?2"));
  q->bind(1, tenant).bind(2, static_cast<std::int64_t>(limit));
  std::vector<StoredReport> out;
  while (q->step())
    out.push_back({q->integer(0), q->text(1), q->text(2), q->text(3), q->text(4), q->text(5),
                   q->text(6), q->text(7), q->optional_integer(8)});
  return out;
}

void SqliteStore::add_release(const std::string& version, const std::string& manifest,
                              const std::string& now) {
  std::lock_guard lock(mutex_);
  Use q(
      prepared("INSERT INTO releases (version, manifest, added_at) VALUES (?1, ?2, ?3)"
               " ON CONFLICT (version) DO UPDATE SET manifest = excluded.manifest,"
               " added_at = excluded.added_at"));
  q->bind(1, version).bind(2, manifest).bind(3, now).run();
}

std::vector<ReleaseRow> SqliteStore::releases() {
  std::lock_guard lock(mutex_);
  Use q(prepared("SELECT version, manifest, added_at FROM releases ORDER BY added_at, version"));
  std::vector<ReleaseRow> out;
  while (q->step()) out.push_back({q->text(0), q->text(1), q->text(2)});
  return out;
}

std::int64_t SqliteStore::delete_reports_before(const std::string& cutoff, int batch) {
  // The reports, and the alerts and prompt events the portal took out of
  // them; a full batch of any of them means another pass is due.
  static constexpr const char* kDeletes[] = {
      "DELETE FROM reports WHERE id IN"
      " (SELECT id FROM reports WHERE received_at < ?1 ORDER BY received_at LIMIT ?2)",
      "DELETE FROM alerts WHERE id IN"
      " (SELECT id FROM alerts WHERE at < ?1 ORDER BY at LIMIT ?2)",
      "DELETE FROM prompt_events WHERE id IN"
      " (SELECT id FROM prompt_events WHERE at < ?1 ORDER BY at LIMIT ?2)",
  };
  std::lock_guard lock(mutex_);
  std::int64_t most = 0;
  for (const char* sql : kDeletes) {
    Use q(prepared(sql));
    q->bind(1, cutoff).bind(2, static_cast<std::int64_t>(batch)).run();
    most = std::max<std::int64_t>(most, sqlite3_changes(db_));
  }
  return most;
}

void SqliteStore::check_health() {
  std::lock_guard lock(mutex_);
  Use q(prepared("SELECT 1"));
  q->run();
}

void SqliteStore::backup_to(const std::string& path) {
  // The copy holds the same secrets as the database: only its owner reads it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw StoreError("cannot create " + path + ": " + std::strerror(errno));
  ::close(fd);
  sqlite3* target = nullptr;
  auto fail = [&](const std::string& message) {
    sqlite3_close(target);
    std::filesystem::remove(path);
    throw StoreError("backup to " + path + " failed: " + message);
  };
  if (sqlite3_open_v2(path.c_str(), &target, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    fail(target ? sqlite3_errmsg(target) : "cannot open");
  std::lock_guard lock(mutex_);
  sqlite3_backup* backup = sqlite3_backup_init(target, "main", db_, "main");
  if (!backup) fail(sqlite3_errmsg(target));
  // All pages in one step: one read transaction, one consistent snapshot.
  int rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) fail(sqlite3_errstr(rc));
  if (sqlite3_exec(target, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK)
    fail(sqlite3_errmsg(target));
  sqlite3_close(target);
}

}  // namespace orvane::server
