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

#include "server/src/report_extract.hpp"
#include "server/src/store/inventory_delta.hpp"
#include "server/src/store/schema_ddl.hpp"
#include "server/src/store/sqlite/migrations.hpp"

namespace orvane::server {
namespace {

// The contacts written in one transaction: milliseconds of holding the connection.
constexpr std::size_t kContactsPerTransaction = 200;
constexpr auto kPauseBetweenContactTransactions = std::chrono::milliseconds(1);
// Pages kept in memory (KiB when negative): the device tables of a large fleet
// are written all over at every poll round.
constexpr const char* kCacheSize = "PRAGMA cache_size=-65536";

// The schema's version is PRAGMA user_version (see schema.cpp); at 1 report
// bodies no longer hold the install token, reports name the token by id.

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

const std::string& private_file(const std::string& path) {
  prepare_private_files(path);
  return path;
}

}  // namespace

SqliteStore::SqliteStore(const std::string& path)
    : devices_(private_file(path),
               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX) {
  devices_.exec("PRAGMA journal_mode=WAL");
  devices_.exec("PRAGMA synchronous=NORMAL");
  devices_.exec("PRAGMA foreign_keys=ON");
  devices_.exec(kCacheSize);
  devices_.exec(schema_ddl(Dialect::sqlite, 1).c_str());
  migrate();
  // An in-memory database is one connection's own: the portal shares it.
  if (!is_file_path(path)) return;
  portal_ = std::make_unique<SqliteConnection>(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  for (const char* pragma : {"PRAGMA foreign_keys=ON", "PRAGMA synchronous=NORMAL"})
    sqlite3_exec(portal_->db(), pragma, nullptr, nullptr, nullptr);
}

std::unique_ptr<SqlConnection> SqliteStore::connect(Caller caller) {
  return std::make_unique<SqliteLease>(caller == Caller::portal && portal_ ? *portal_ : devices_);
}

void SqliteStore::migrate() {
  int version = 0;
  {
    Use q(devices_.prepared("PRAGMA user_version"));
    if (q->step()) version = static_cast<int>(q->integer(0));
  }
  if (version < 1) migrate_report_tokens();
  for (int next = std::max(version, 1) + 1; next <= kSchemaVersion; ++next) {
    Transaction tx(devices_.db());
    devices_.exec(schema_ddl(Dialect::sqlite, next).c_str());
    fill_new_tables(next);
    devices_.exec(("PRAGMA user_version=" + std::to_string(next)).c_str());
    tx.commit();
  }
}

void SqliteStore::migrate_report_tokens() {
  bool has_token_id = false;
  {
    Use q(devices_.prepared("SELECT 1 FROM pragma_table_info('reports') WHERE name = 'token_id'"));
    has_token_id = q->step();
  }
  sqlite3_create_function(devices_.db(), "token_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                          nullptr, sql_token_hash, nullptr, nullptr);
  {
    Transaction tx(devices_.db());
    if (!has_token_id) devices_.exec("ALTER TABLE reports ADD COLUMN token_id INTEGER");
    // Overwritten bodies are zeroed on disk, not left in free pages.
    devices_.exec("PRAGMA secure_delete=ON");
    devices_.exec(
        "UPDATE reports SET"
        " token_id = (SELECT k.id FROM install_tokens k"
        "             WHERE k.token_hash = token_hash(json_extract(body, '$.installToken'))),"
        " body = json_remove(body, '$.installToken')"
        " WHERE json_valid(body) AND json_type(body, '$.installToken') IS NOT NULL");
    devices_.exec("PRAGMA user_version=1");
    tx.commit();
  }
  sqlite3_create_function(devices_.db(), "token_hash", 1, SQLITE_UTF8, nullptr, nullptr, nullptr,
                          nullptr);
  // Old versions of the rewritten pages must not linger in the write-ahead log.
  devices_.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

void SqliteStore::fill_new_tables(int version) {
  if (version == 2) backfill_portal_devices();
  if (version == 5) devices_.exec(kFleetInventoryFill);
}

// Devices known before the portal existed, with their latest posture.
void SqliteStore::backfill_portal_devices() {
  devices_.exec(
      "INSERT INTO fleet_devices (tenant_id, user, device, app_version, last_seen)"
      " SELECT tenant_id, user, device, app_version,"
      "  CASE WHEN coalesce(last_contact, '') > coalesce(last_report_at, '')"
      "   THEN last_contact ELSE coalesce(last_report_at, '') END"
      " FROM devices");
  std::vector<Report> latest;
  {
    Use q(devices_.prepared(
        "SELECT r.tenant_id, r.kind, r.client_id, r.received_at, r.user, r.device, r.body"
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
  SqliteLease lease(devices_);
  for (const auto& r : latest) extract_into_portal_tables(lease, r, false);
}

std::int64_t SqliteStore::change_counter() {
  std::lock_guard lock(devices_.mutex());
  Use q(devices_.prepared("PRAGMA data_version"));
  return q->step() ? q->integer(0) : 0;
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
    std::lock_guard lock(devices_.mutex());
    Transaction tx(devices_.db());
    // Each install token used in this part, once.
    std::map<std::int64_t, std::string> tokens_used;
    for (std::size_t i = from; i < to; ++i) {
      const auto& c = contacts[i];
      Use q(devices_.prepared(
          "INSERT INTO devices (tenant_id, user, device, claimed_tenant, last_contact)"
          " VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (tenant_id, user, device) DO UPDATE SET"
          " claimed_tenant = excluded.claimed_tenant, last_contact = excluded.last_contact"));
      q->bind(1, c.tenant).bind(2, c.user).bind(3, c.device).bind(4, c.claimed_tenant);
      q->bind(5, c.at).run();
      // Only the time seen changes: the device list's other indexes stay untouched.
      Use seen(devices_.prepared(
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
      Use q(devices_.prepared("UPDATE install_tokens SET last_used_at = ?2 WHERE id = ?1"));
      q->bind(1, id).bind(2, at).run();
    }
    tx.commit();
  }
}

// Inside the caller's transaction: the device's items become those of its new
// posture, and the counts follow.
// Under the device API's connection, which add_report holds.
void SqliteStore::update_inventory(SqlConnection&, TenantId tenant, std::int64_t device_id,
                                   const std::vector<InventoryItem>& items) {
  std::vector<InventoryItem> before;
  {
    Use q(devices_.prepared(
        "SELECT kind, name, item, broad FROM device_inventory WHERE device_id = ?1"));
    q->bind(1, device_id);
    while (q->step()) before.push_back({q->text(0), q->text(1), q->text(2), q->integer(3) != 0});
  }
  const auto delta = inventory_delta(before, items);
  if (delta.empty()) return;
  {
    Use q(devices_.prepared(
        "DELETE FROM device_inventory WHERE device_id = ?1 AND (kind, name, item) IN"
        " (SELECT json_extract(value, '$.kind'), json_extract(value, '$.name'),"
        " json_extract(value, '$.item') FROM json_each(?2))"));
    q->bind(1, device_id).bind(2, delta.drop_json).run();
  }
  {
    Use q(devices_.prepared(
        "UPDATE device_inventory SET broad = json_extract(r.value, '$.broad') FROM json_each(?2) r"
        " WHERE device_id = ?1 AND kind = json_extract(r.value, '$.kind')"
        " AND name = json_extract(r.value, '$.name') AND item = json_extract(r.value, '$.item')"));
    q->bind(1, device_id).bind(2, delta.rebroad_json).run();
  }
  {
    Use q(devices_.prepared(
        "INSERT INTO device_inventory (tenant_id, device_id, kind, name, item, broad)"
        " SELECT ?1, ?2, json_extract(value, '$.kind'), json_extract(value, '$.name'),"
        " json_extract(value, '$.item'), json_extract(value, '$.broad') FROM json_each(?3)"));
    q->bind(1, tenant).bind(2, device_id).bind(3, delta.add_json).run();
  }
  {
    Use q(devices_.prepared(
        "INSERT INTO inventory_counts (tenant_id, kind, name, item, devices, broad_devices)"
        " SELECT ?1, json_extract(value, '$.kind'), json_extract(value, '$.name'),"
        " json_extract(value, '$.item'), json_extract(value, '$.devices'),"
        " json_extract(value, '$.broad_devices') FROM json_each(?2) WHERE true"
        " ON CONFLICT (tenant_id, kind, name, item) DO UPDATE SET"
        " devices = inventory_counts.devices + excluded.devices,"
        " broad_devices = inventory_counts.broad_devices + excluded.broad_devices"));
    q->bind(1, tenant).bind(2, delta.counts_json).run();
  }
  Use q(devices_.prepared(
      "DELETE FROM inventory_counts WHERE tenant_id = ?1 AND devices <= 0 AND (kind, name, item) IN"
      " (SELECT json_extract(value, '$.kind'), json_extract(value, '$.name'),"
      " json_extract(value, '$.item') FROM json_each(?2))"));
  q->bind(1, tenant).bind(2, delta.drop_json).run();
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
  std::lock_guard lock(devices_.mutex());
  sqlite3_backup* backup = sqlite3_backup_init(target, "main", devices_.db(), "main");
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
