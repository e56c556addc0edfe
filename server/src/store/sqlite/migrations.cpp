#include "server/src/store/sqlite/migrations.hpp"

namespace orvane::server {

// Plain SQL: the same statements serve another database with few changes.
// Times are ISO 8601 UTC text (they sort as text); session and lockout clocks
// are whole Unix seconds.
const char* const kPortalSchema = R"sql(
CREATE TABLE admins (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  tenant_id INTEGER REFERENCES tenants(id),
  password_hash TEXT NOT NULL,
  created_at TEXT NOT NULL,
  failed_attempts INTEGER NOT NULL DEFAULT 0,
  locked_until INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE admin_sessions (
  id INTEGER PRIMARY KEY,
  session_hash BLOB NOT NULL UNIQUE,
  admin_id INTEGER NOT NULL REFERENCES admins(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  last_used INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX admin_sessions_by_admin ON admin_sessions (admin_id);

ALTER TABLE install_tokens ADD COLUMN created_by TEXT;
ALTER TABLE install_tokens ADD COLUMN last_used_at TEXT;
CREATE INDEX install_tokens_by_tenant ON install_tokens (tenant_id, id);

CREATE TABLE policy_versions (
  tenant_id INTEGER NOT NULL REFERENCES tenants(id),
  version INTEGER NOT NULL,
  policy TEXT NOT NULL,
  saved_at TEXT NOT NULL,
  saved_by TEXT NOT NULL,
  changes INTEGER NOT NULL,
  PRIMARY KEY (tenant_id, version)
);

CREATE TABLE fleet_devices (
  id INTEGER PRIMARY KEY,
  tenant_id INTEGER NOT NULL REFERENCES tenants(id),
  user TEXT NOT NULL,
  device TEXT NOT NULL,
  client_id TEXT,
  platform TEXT,
  arch TEXT,
  os TEXT,
  os_version TEXT,
  app_version TEXT,
  last_seen TEXT NOT NULL,
  reported_at TEXT,
  patch_up_to_date INTEGER,
  patch_pending INTEGER,
  other_tools INTEGER NOT NULL DEFAULT 0,
  broad_extensions INTEGER NOT NULL DEFAULT 0,
  posture TEXT,
  patches TEXT,
  UNIQUE (tenant_id, user, device)
);
CREATE INDEX fleet_devices_by_last_seen ON fleet_devices (tenant_id, last_seen, id);
CREATE INDEX fleet_devices_by_user ON fleet_devices (tenant_id, user, id);
CREATE INDEX fleet_devices_by_device ON fleet_devices (tenant_id, device, id);
-- The other sort keys of the device list, as its queries write them.
CREATE INDEX fleet_devices_by_os ON fleet_devices (tenant_id, coalesce(os, ''), id);
CREATE INDEX fleet_devices_by_app_version ON fleet_devices (tenant_id, coalesce(app_version, ''), id);
CREATE INDEX fleet_devices_by_patch ON fleet_devices (tenant_id, coalesce(patch_pending, -1), id);
CREATE INDEX fleet_devices_by_tools ON fleet_devices (tenant_id, other_tools, id);
CREATE INDEX fleet_devices_by_extensions ON fleet_devices (tenant_id, broad_extensions, id);

CREATE TABLE alerts (
  id INTEGER PRIMARY KEY,
  tenant_id INTEGER NOT NULL REFERENCES tenants(id),
  device_id INTEGER NOT NULL REFERENCES fleet_devices(id),
  at TEXT NOT NULL,
  threat_id INTEGER NOT NULL,
  category TEXT NOT NULL,
  risk_level TEXT NOT NULL,
  action TEXT NOT NULL,
  stage TEXT NOT NULL,
  tool TEXT NOT NULL,
  content_hash TEXT
);
CREATE INDEX alerts_by_time ON alerts (tenant_id, at, id);
CREATE INDEX alerts_by_level ON alerts (tenant_id, risk_level, at, id);
CREATE INDEX alerts_by_threat ON alerts (tenant_id, threat_id, at, id);
CREATE INDEX alerts_by_device ON alerts (tenant_id, device_id, at, id);
CREATE INDEX alerts_by_action ON alerts (tenant_id, action, at, id);

CREATE TABLE prompt_events (
  id INTEGER PRIMARY KEY,
  tenant_id INTEGER NOT NULL REFERENCES tenants(id),
  device_id INTEGER NOT NULL REFERENCES fleet_devices(id),
  at TEXT NOT NULL,
  outcome TEXT NOT NULL,
  findings INTEGER NOT NULL
);
CREATE INDEX prompt_events_by_device ON prompt_events (tenant_id, device_id, at);

-- Daily rollups kept at ingest, for the overview.
CREATE TABLE alert_days (
  tenant_id INTEGER NOT NULL,
  day TEXT NOT NULL,
  risk_level TEXT NOT NULL,
  count INTEGER NOT NULL,
  PRIMARY KEY (tenant_id, day, risk_level)
);
CREATE TABLE alert_threat_days (
  tenant_id INTEGER NOT NULL,
  day TEXT NOT NULL,
  threat_id INTEGER NOT NULL,
  category TEXT NOT NULL,
  count INTEGER NOT NULL,
  PRIMARY KEY (tenant_id, day, threat_id, category)
);
CREATE TABLE alert_device_days (
  tenant_id INTEGER NOT NULL,
  day TEXT NOT NULL,
  device_id INTEGER NOT NULL,
  count INTEGER NOT NULL,
  PRIMARY KEY (tenant_id, day, device_id)
);
-- The week's top devices are summed from this index alone.
CREATE INDEX alert_device_days_counts ON alert_device_days (tenant_id, day, device_id, count);
CREATE TABLE prompt_days (
  tenant_id INTEGER NOT NULL,
  day TEXT NOT NULL,
  sent INTEGER NOT NULL,
  blocked INTEGER NOT NULL,
  PRIMARY KEY (tenant_id, day)
);
)sql";

const char* const kRetentionIndexes = R"sql(
CREATE INDEX alerts_by_age ON alerts (at);
CREATE INDEX prompt_events_by_age ON prompt_events (at);
)sql";

// Accounts from before count as chosen: nothing tells which were printed.
const char* const kPasswordKinds = R"sql(
ALTER TABLE admins ADD COLUMN password_kind INTEGER NOT NULL DEFAULT 0;
)sql";

// Kept at ingest: device_inventory holds each device's items of its latest
// posture, inventory_counts how many devices have each, so that the inventory
// is read without a scan of every device.
const char* const kFleetInventory = R"sql(
CREATE TABLE device_inventory (
  tenant_id INTEGER NOT NULL,
  device_id INTEGER NOT NULL REFERENCES fleet_devices(id),
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  item TEXT NOT NULL,
  broad INTEGER NOT NULL,
  PRIMARY KEY (device_id, kind, name, item)
);
CREATE INDEX device_inventory_by_item ON device_inventory (tenant_id, kind, name, item, device_id);
CREATE TABLE inventory_counts (
  tenant_id INTEGER NOT NULL,
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  item TEXT NOT NULL,
  devices INTEGER NOT NULL,
  broad_devices INTEGER NOT NULL,
  PRIMARY KEY (tenant_id, kind, name, item)
);
CREATE INDEX inventory_counts_by_devices ON inventory_counts (tenant_id, kind, devices, name, item);

INSERT OR IGNORE INTO device_inventory (tenant_id, device_id, kind, name, item, broad)
  SELECT f.tenant_id, f.id, 'tool', t.value, '', 0
  FROM fleet_devices f, json_each(f.posture, '$.tools') t
  WHERE json_valid(f.posture) AND json_type(f.posture, '$.tools') = 'array' AND t.type = 'text'
    AND length(t.value) BETWEEN 1 AND 256;
INSERT OR IGNORE INTO device_inventory (tenant_id, device_id, kind, name, item, broad)
  SELECT f.tenant_id, f.id, 'browser', json_extract(b.value, '$.browser'), '', 0
  FROM fleet_devices f, json_each(f.posture, '$.browsers') b
  WHERE json_valid(f.posture) AND json_type(f.posture, '$.browsers') = 'array'
    AND json_type(b.value, '$.browser') = 'text'
    AND length(json_extract(b.value, '$.browser')) BETWEEN 1 AND 256;
INSERT INTO device_inventory (tenant_id, device_id, kind, name, item, broad)
  SELECT f.tenant_id, f.id, 'extension', json_extract(x.value, '$.name'),
         CASE WHEN json_type(x.value, '$.id') = 'text' THEN json_extract(x.value, '$.id') ELSE '' END,
         json_type(x.value, '$.broad') = 'true'
  FROM fleet_devices f, json_each(f.posture, '$.browsers') b, json_each(b.value, '$.extensions') x
  WHERE json_valid(f.posture) AND json_type(f.posture, '$.browsers') = 'array'
    AND json_type(b.value, '$.extensions') = 'array' AND json_type(x.value, '$.name') = 'text'
    AND length(json_extract(x.value, '$.name')) BETWEEN 1 AND 256
  ON CONFLICT (device_id, kind, name, item) DO UPDATE SET broad = max(broad, excluded.broad);
INSERT INTO inventory_counts (tenant_id, kind, name, item, devices, broad_devices)
  SELECT tenant_id, kind, name, item, count(*), sum(broad) FROM device_inventory
  GROUP BY tenant_id, kind, name, item;
)sql";

}  // namespace orvane::server
