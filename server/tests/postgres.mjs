// PostgreSQL for the node tests: the cluster that scripts/postgres-cluster
// started (ORVANE_TEST_POSTGRES), or, when the tests run on their own, one
// started here for this process and stopped when it exits. Each caller gets a
// fresh database.
import { spawnSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { join, resolve } from "node:path";

const ROOT = resolve(new URL("../..", import.meta.url).pathname);
const CLUSTER_SCRIPT = join(ROOT, "scripts/postgres-cluster");

// Which engine the server tests run on: ORVANE_TEST_DATABASE=postgresql or sqlite (default).
export const testEngine = process.env.ORVANE_TEST_DATABASE === "postgresql" ? "postgresql" : "sqlite";

let clusterUri = process.env.ORVANE_TEST_POSTGRES || "";

function startOwnCluster() {
  const dir = mkdtempSync("/tmp/orvane-pg.");
  const r = spawnSync(CLUSTER_SCRIPT, ["start", dir], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`PostgreSQL for the tests did not start: ${r.stderr || r.error}`);
  process.on("exit", () => spawnSync(CLUSTER_SCRIPT, ["stop", dir]));
  return r.stdout.trim();
}

function psql(uri, sql) {
  const r = spawnSync("psql", [uri, "-v", "ON_ERROR_STOP=1", "-qAtc", sql], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`psql: ${r.stderr || r.error}`);
  return r.stdout;
}

// A new, empty database; returns its connection URI.
export function freshPostgresDatabase() {
  if (!clusterUri) clusterUri = startOwnCluster();
  const name = "t_" + randomBytes(8).toString("hex");
  psql(clusterUri, `CREATE DATABASE ${name}`);
  return clusterUri.replace(/^(postgres(?:ql)?:\/\/[^/]*)\/[^?]*/, `$1/${name}`);
}

// Runs SQL in a test database (for counting rows), returns psql's unaligned output.
export function queryPostgres(uri, sql) {
  return psql(uri, sql);
}
