// Generates a tenant the size the portal must handle: DEVICES devices with
// posture and patch state, ALERTS alerts and PROMPTS prompt events spread over
// the last DAYS days, with the daily rollups the server keeps at ingest. The
// schema comes from orvane-server itself (it creates and migrates the
// database); the rows are written by the sqlite3 command-line shell in one
// transaction, generated inside SQLite for speed.
// Usage: node bench/server/portal-data.mjs <database> [tenant]
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const SERVER = process.env.ORVANE_SERVER_BIN ?? join(ROOT, "build/release/server/orvane-server");

export const SIZES = {
  devices: Number(process.env.DEVICES ?? 10000),
  alerts: Number(process.env.ALERTS ?? 1000000),
  prompts: Number(process.env.PROMPTS ?? 5000000),
  days: Number(process.env.DAYS ?? 90),
};

function run(command, args, input) {
  const r = spawnSync(command, args, { input, encoding: "utf8", maxBuffer: 1 << 26 });
  if (r.status !== 0) throw new Error(`${command} ${args.join(" ")}: ${r.stderr || r.error}`);
  return r.stdout;
}

const quote = (text) => `'${String(text).replace(/'/g, "''")}'`;

// The bulk tables' indexes are dropped while the rows go in and made again
// afterwards (as orvane-server defined them): much faster than keeping them up
// to date row by row.
export function generationSql(tenantId, sizes, threats, indexes = []) {
  const threatRows = threats.map((t) => `(${t.id}, ${quote(t.category)}, ${quote(t.riskLevel)})`).join(",\n  ");
  const span = sizes.days * 86400;
  // Times: "now" minus a deterministic spread; text in the server's own format.
  const time = (secondsExpr) => `strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || (${secondsExpr}) || ' seconds')`;
  return `
PRAGMA journal_mode=DELETE;
PRAGMA synchronous=OFF;
PRAGMA cache_size=-262144;
BEGIN;
${indexes.map((i) => `DROP INDEX ${i.name};`).join("\n")}
CREATE TEMP TABLE threat_rows (id INTEGER PRIMARY KEY, category TEXT, risk_level TEXT);
INSERT INTO threat_rows VALUES
  ${threatRows},
  (0, 'Content: Drugs / alcohol / vaping', 'High');

WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${sizes.devices})
INSERT INTO fleet_devices (tenant_id, user, device, client_id, platform, arch, os, os_version,
  app_version, last_seen, reported_at, patch_up_to_date, patch_pending, other_tools,
  broad_extensions, posture, patches)
SELECT ${tenantId}, 'user' || i, 'mac-' || printf('%05d', i), 'c-' || printf('%x', i * 7919), 'macos', 'aarch64',
  'macos', CASE i % 3 WHEN 0 THEN '15.1' WHEN 1 THEN '14.6' ELSE '15.2' END,
  CASE i % 4 WHEN 0 THEN '0.11.5' ELSE '0.11.6' END,
  ${time("(i * 37) % 86400 + (CASE WHEN i % 20 = 0 THEN 86400 * 3 ELSE 0 END)")},
  ${time("(i * 37) % 86400 + 600")},
  CASE WHEN i % 10 = 0 THEN NULL WHEN i % 3 = 0 THEN 0 ELSE 1 END,
  CASE WHEN i % 10 = 0 THEN NULL WHEN i % 3 = 0 THEN 1 + i % 4 ELSE 0 END,
  i % 5, i % 4,
  json_object('os', 'macos', 'osVersion', '15.1', 'tools', json_array('Claude', 'aider'),
    'browsers', json_array(json_object('browser', 'Google Chrome', 'extensions',
      json_array(json_object('name', 'Ext ' || i, 'id', 'abc' || i, 'broad', json('true')))))),
  json_object('upToDate', json('false'), 'count', 1, 'titles', json_array('macOS 15.2'))
FROM n;

WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${sizes.alerts}),
d(first) AS (SELECT min(id) FROM fleet_devices WHERE tenant_id = ${tenantId})
INSERT INTO alerts (tenant_id, device_id, at, threat_id, category, risk_level, action, stage, tool, content_hash)
SELECT ${tenantId}, d.first + (i * 7919) % ${sizes.devices},
  ${time(`(${sizes.alerts} - i) * ${span} / ${sizes.alerts}`)},
  t.id, t.category, t.risk_level,
  CASE t.id % 4 WHEN 0 THEN 'block' WHEN 1 THEN 'notify' WHEN 2 THEN 'alert' ELSE 'notify' END,
  CASE i % 3 WHEN 0 THEN 'prompt' WHEN 1 THEN 'file' ELSE 'shared' END,
  CASE i % 3 WHEN 0 THEN 'claude' WHEN 1 THEN 'codex' ELSE 'copilot' END,
  'h' || printf('%x', i * 2654435761 % 4294967296)
FROM n, d JOIN threat_rows t ON t.id = (i * 31) % 45;

WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${sizes.prompts}),
d(first) AS (SELECT min(id) FROM fleet_devices WHERE tenant_id = ${tenantId})
INSERT INTO prompt_events (tenant_id, device_id, at, outcome, findings)
SELECT ${tenantId}, d.first + (i * 104729) % ${sizes.devices},
  ${time(`(${sizes.prompts} - i) * ${span} / ${sizes.prompts}`)},
  CASE WHEN i % 10 = 0 THEN 'blocked' ELSE 'sent' END, CASE WHEN i % 10 = 0 THEN 1 ELSE 0 END
FROM n, d;

INSERT INTO alert_days (tenant_id, day, risk_level, count)
SELECT tenant_id, substr(at, 1, 10), risk_level, count(*) FROM alerts WHERE tenant_id = ${tenantId}
GROUP BY 1, 2, 3;
INSERT INTO alert_threat_days (tenant_id, day, threat_id, category, count)
SELECT tenant_id, substr(at, 1, 10), threat_id, category, count(*) FROM alerts WHERE tenant_id = ${tenantId}
GROUP BY 1, 2, 3, 4;
INSERT INTO alert_device_days (tenant_id, day, device_id, count)
SELECT tenant_id, substr(at, 1, 10), device_id, count(*) FROM alerts WHERE tenant_id = ${tenantId}
GROUP BY 1, 2, 3;
INSERT INTO prompt_days (tenant_id, day, sent, blocked)
SELECT tenant_id, substr(at, 1, 10), sum(outcome = 'sent'), sum(outcome = 'blocked')
FROM prompt_events WHERE tenant_id = ${tenantId} GROUP BY 1, 2;
${indexes.map((i) => `${i.sql};`).join("\n")}
-- The fleet inventory is made again by the server's own migration, from the
-- postures above, when the server opens the database.
DROP TABLE IF EXISTS device_inventory;
DROP TABLE IF EXISTS inventory_counts;
PRAGMA user_version=4;
COMMIT;
ANALYZE;
PRAGMA journal_mode=WAL;
`;
}

// Creates the tenant and fills it; returns the tenant's id.
export function generate(db, tenant = "bench", sizes = SIZES) {
  run(SERVER, ["--db", db, "tenant", "add", tenant]);
  const id = Number(run("sqlite3", [db, `SELECT id FROM tenants WHERE name = ${quote(tenant)}`]).trim());
  const threats = JSON.parse(readFileSync(join(ROOT, "page/data/threats.json"), "utf8")).threats;
  const indexes = JSON.parse(
    run("sqlite3", ["-json", db, "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL AND tbl_name IN ('alerts', 'prompt_events')"]) || "[]",
  );
  run("sqlite3", [db], generationSql(id, sizes, threats, indexes));
  return id;
}

if (process.argv[1] && import.meta.url === `file://${process.argv[1]}`) {
  const [db, tenant] = process.argv.slice(2);
  if (!db) {
    console.error("usage: node bench/server/portal-data.mjs <database> [tenant]");
    process.exit(2);
  }
  const start = Date.now();
  generate(db, tenant);
  console.log(`${db}: ${SIZES.devices} devices, ${SIZES.alerts} alerts, ${SIZES.prompts} prompt events in ${((Date.now() - start) / 1000).toFixed(0)} s`);
}
