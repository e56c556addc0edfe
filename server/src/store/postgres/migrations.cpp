/*
 * Brings a PostgreSQL database up to the schema version this build knows, one version at a time.
 * Each step runs the shared DDL for that version, then any PostgreSQL-only SQL listed here, and
 * records itself in schema_migrations. The whole run is one transaction under an advisory lock, so
 * instances starting together take turns and a failure leaves the database as it was.
 */
#include "server/src/store/postgres/migrations.hpp"

#include <array>
#include <string>

#include "server/src/store/schema_ddl.hpp"

namespace orvane::server::pg {
namespace {

// Any fixed number, the same in every instance: the lock that serialises
// migrations.
constexpr const char* kLockKey = "7320451903";

// What a step does besides the tables and indexes of schema_ddl.
struct Migration {
  // Matched against the schema version being applied; a version without an entry here needs only
  // its shared DDL.
  int version;
  const char* sql;
};

// Step 5 groups by device and item and takes max(broad), which merges repeats within a posture
// into one row, as by_key does for new reports. The counts are then taken from those rows, so
// count(*) is the number of devices and sum(broad) the number with broad access. The two inserts
// must keep this order.
constexpr std::array<Migration, 2> kMigrations = {{
    {1, R"sql(
-- Every commit that changes what a token grants or which policy is served
-- tells the other instances' caches.
CREATE FUNCTION orvane_announce_change() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  PERFORM pg_notify('orvane_changes', TG_TABLE_NAME);
  RETURN NULL;
END
$$;
CREATE TRIGGER tenants_changed AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON tenants
  FOR EACH STATEMENT EXECUTE FUNCTION orvane_announce_change();
CREATE TRIGGER install_tokens_changed AFTER INSERT OR DELETE OR TRUNCATE ON install_tokens
  FOR EACH STATEMENT EXECUTE FUNCTION orvane_announce_change();
-- Not for bookkeeping columns (last use), which every fetch updates.
CREATE TRIGGER install_tokens_revoked AFTER UPDATE OF revoked_at, token_hash, tenant_id
  ON install_tokens FOR EACH STATEMENT EXECUTE FUNCTION orvane_announce_change();
CREATE TRIGGER settings_changed AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON settings
  FOR EACH STATEMENT EXECUTE FUNCTION orvane_announce_change();
)sql"},
    // The fleet inventory, filled from the postures stored so far (those that
    // PostgreSQL's JSON functions can read as text).
    {5, R"sql(
WITH postures AS (
  SELECT tenant_id, id, posture::json AS p FROM fleet_devices
  WHERE posture IS NOT NULL AND strpos(posture, '\u0000') = 0
), items AS (
  SELECT tenant_id, id, 'tool' AS kind, t AS name, '' AS item, 0 AS broad
  FROM postures, json_array_elements_text(CASE WHEN json_typeof(p -> 'tools') = 'array'
                                           THEN p -> 'tools' ELSE '[]' END) t
  UNION ALL
  SELECT tenant_id, id, 'browser', b ->> 'browser', '', 0
  FROM postures, json_array_elements(CASE WHEN json_typeof(p -> 'browsers') = 'array'
                                      THEN p -> 'browsers' ELSE '[]' END) b
  WHERE json_typeof(b -> 'browser') = 'string'
  UNION ALL
  SELECT tenant_id, id, 'extension', x ->> 'name',
         CASE WHEN json_typeof(x -> 'id') = 'string' THEN x ->> 'id' ELSE '' END,
         CASE WHEN json_typeof(x -> 'broad') = 'boolean' AND (x ->> 'broad')::boolean THEN 1 ELSE 0 END
  FROM postures, json_array_elements(CASE WHEN json_typeof(p -> 'browsers') = 'array'
                                      THEN p -> 'browsers' ELSE '[]' END) b,
       json_array_elements(CASE WHEN json_typeof(b -> 'extensions') = 'array'
                           THEN b -> 'extensions' ELSE '[]' END) x
  WHERE json_typeof(x -> 'name') = 'string'
)
INSERT INTO device_inventory (tenant_id, device_id, kind, name, item, broad)
  SELECT tenant_id, id, kind, name, item, max(broad) FROM items
  WHERE length(name) BETWEEN 1 AND 256
  GROUP BY tenant_id, id, kind, name, item;
INSERT INTO inventory_counts (tenant_id, kind, name, item, devices, broad_devices)
  SELECT tenant_id, kind, name, item, count(*), sum(broad) FROM device_inventory
  GROUP BY tenant_id, kind, name, item;
)sql"},
}};

}  // namespace

// Returns the version the database ends at. If it already stands at or above kSchemaVersion, the
// loop does not run and the stored version is returned unchanged.
int migrate(Connection& conn) {
  Transaction tx(conn);
  // Held until the transaction ends. It comes before the table is created and the version read, so
  // an instance that waited here sees the steps the other one committed and does not repeat them.
  conn.run("SELECT pg_advisory_xact_lock($1::bigint)", {kLockKey});
  conn.exec(
      "CREATE TABLE IF NOT EXISTS schema_migrations ("
      " version INTEGER PRIMARY KEY, applied_at TIMESTAMPTZ NOT NULL DEFAULT now())");
  // On a new database the table is empty and max gives NULL, which coalesce turns into 0, so the
  // loop starts at version 1.
  const auto current = conn.run("SELECT coalesce(max(version), 0) FROM schema_migrations");
  int version = static_cast<int>(current.integer(0, 0));
  for (int next = version + 1; next <= kSchemaVersion; ++next) {
    // The shared DDL goes first because the SQL of a step puts triggers on its tables or fills
    // them.
    conn.exec(schema_ddl(Dialect::postgres, next).c_str());
    for (const auto& m : kMigrations)
      if (m.version == next) conn.exec(m.sql);
    // Recorded in the same transaction as the step itself, so a version is never listed without
    // its changes. A database at version 4 gets the DDL for 5, the inventory fill and then the row
    // for 5.
    conn.run("INSERT INTO schema_migrations (version) VALUES ($1)", {param(std::int64_t{next})});
    version = next;
  }
  tx.commit();
  return version;
}

}  // namespace orvane::server::pg
