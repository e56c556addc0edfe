// The portal at scale: on a generated tenant (portal-data.mjs: 10 000 devices,
// 1 000 000 alerts, 5 000 000 prompt events), the p95 latency of every admin
// API call (goal <= 100 ms) on SQLite and, with the same data copied by the
// server's own `migrate`, on PostgreSQL; and the device API's throughput with
// and without an administrator using the portal at the same time, measured in
// this run with wrk on SQLite (goal: ratio >= 0.9).
// PORTAL_DB=<file> reuses a database generated earlier (it is copied first);
// PORTAL_ENGINES=sqlite leaves PostgreSQL out.
import { spawn, spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { generate, SIZES } from "./portal-data.mjs";

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const SERVER = process.env.ORVANE_SERVER_BIN ?? join(ROOT, "build/release/server/orvane-server");
const CLUSTER = join(ROOT, "scripts/postgres-cluster");
const WITH_POSTGRES = (process.env.PORTAL_ENGINES ?? "sqlite,postgresql").split(",").includes("postgresql");
const SAMPLES = Number(process.env.SAMPLES ?? 40);
const DURATION = process.env.DURATION ?? "5s";
const CONNECTIONS = process.env.CONNECTIONS ?? "32";
const ROUNDS = Number(process.env.ROUNDS ?? 3);
// The administrator's pace while the device API is measured: a call every
// PORTAL_PACE_MS (a busy administrator clicking through every screen); 0 runs
// the portal flat out, as a worst case.
const PACE_MS = Number(process.env.PORTAL_PACE_MS ?? 100);
const P95_GOAL_MS = 100;
const RATIO_GOAL = 0.9;

const dir = mkdtempSync(join(tmpdir(), "orvane-bench-portal-"));
const db = join(dir, "portal.db");
const children = [];

function run(program, args) {
  const r = spawnSync(program, args, { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`${program} ${args.join(" ")}: ${r.stderr}`);
  return r.stdout;
}
const admin = (...args) => run(SERVER, ["--db", db, ...args]);

function freePort() {
  return new Promise((res) => {
    const s = createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}

// Runs wrk without blocking this process, so the portal can be used meanwhile.
function wrk(url, args) {
  return new Promise((resolveRate, reject) => {
    const child = spawn("wrk", ["-t2", `-c${CONNECTIONS}`, `-d${DURATION}`, ...args, url]);
    let out = "";
    let err = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (err += d));
    child.on("exit", (code) => {
      if (code !== 0) return reject(new Error(`wrk: ${err}`));
      const errors = /Non-2xx or 3xx responses: (\d+)/.exec(out)?.[1];
      if (errors) return reject(new Error(`wrk saw ${errors} failed responses:\n${out}`));
      resolveRate(Number(/Requests\/sec:\s+([\d.]+)/.exec(out)?.[1]));
    });
  });
}

const p95 = (values) => [...values].sort((a, b) => a - b)[Math.ceil(values.length * 0.95) - 1];

// A server on `dbArgs` at a free port of the loopback, once it answers.
async function startServer(dbArgs) {
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const server = spawn(SERVER, [...dbArgs, "serve", "--listen", `127.0.0.1:${port}`, "--token-rate", "0"], { stdio: "ignore" });
  children.push(server);
  for (let i = 0; i < 100; i++) {
    try {
      if ((await fetch(`${base}/api/update`)).status) break;
    } catch {
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  return { base, server };
}

// Signs in once; the admin API's caller with that session.
async function signIn(base, password) {
  const signedIn = await fetch(`${base}/admin/api/session`, {
    method: "POST",
    headers: { "Content-Type": "application/json", Origin: base },
    body: JSON.stringify({ name: "bench-admin", password }),
  });
  const cookie = /orvane_admin=[^;]*/.exec(signedIn.headers.get("set-cookie"))[0];
  const { csrf } = await signedIn.json();
  return async (method, path, body) => {
    const res = await fetch(base + path, {
      method,
      headers: { Cookie: cookie, Origin: base, "X-CSRF-Token": csrf, "Content-Type": "application/json" },
      body: body && JSON.stringify(body),
    });
    const text = await res.text();
    if (res.status >= 300) throw new Error(`${method} ${path}: ${res.status} ${text}`);
    return text ? JSON.parse(text) : null;
  };
}

// Every call the portal's screens make, with the filters and pages that cost most.
async function portalCalls(call) {
  const tenant = (await call("GET", "/admin/api/tenants")).items.find((t) => t.name === "bench").id;
  const t = `/admin/api/tenants/${tenant}`;
  const firstDevices = await call("GET", `${t}/devices?sort=user&dir=asc`);
  const deviceId = firstDevices.items[0].id;
  const alertsPage = await call("GET", `${t}/alerts?limit=50`);
  const policy = await call("GET", `${t}/policy`);
  const weekAgo = new Date(Date.now() - 7 * 86400e3).toISOString();
  return [
    ["session", "GET", "/admin/api/session"],
    ["catalogue", "GET", "/admin/api/catalogue"],
    ["tenants", "GET", "/admin/api/tenants"],
    ["installs", "GET", `${t}/installs`],
    ["policy", "GET", `${t}/policy`],
    ["policy check", "POST", `${t}/policy/check`, { policy: { ...policy.policy, threatPolicy: { 1: "block", 2: "block" } } }],
    ["policy versions", "GET", `${t}/policy/versions`],
    ["devices (last seen)", "GET", `${t}/devices`],
    ["devices by user, page 2", "GET", `${t}/devices?sort=user&dir=asc&cursor=${encodeURIComponent(firstDevices.next)}`],
    ["devices by OS", "GET", `${t}/devices?sort=os&dir=desc`],
    ["devices by tools", "GET", `${t}/devices?sort=tools&dir=desc`],
    ["devices by patch", "GET", `${t}/devices?sort=patch&dir=desc`],
    ["devices pending patches", "GET", `${t}/devices?patch=pending`],
    ["devices stale", "GET", `${t}/devices?stale=true`],
    ["devices text search", "GET", `${t}/devices?q=user12`],
    ["device page", "GET", `${t}/devices/${deviceId}`],
    ["alerts (newest)", "GET", `${t}/alerts`],
    ["alerts page 2", "GET", `${t}/alerts?cursor=${encodeURIComponent(alertsPage.next)}`],
    ["alerts Critical", "GET", `${t}/alerts?level=Critical`],
    ["alerts of a threat", "GET", `${t}/alerts?threat=17`],
    ["alerts of a device", "GET", `${t}/alerts?device=${deviceId}`],
    ["alerts blocked", "GET", `${t}/alerts?action=block`],
    ["alerts last week, Low", "GET", `${t}/alerts?from=${weekAgo}&level=Low`],
    ["alerts of a rare threat, 200", "GET", `${t}/alerts?threat=44&limit=200`],
    ["overview (30 days)", "GET", `${t}/overview?days=30`],
    ["inventory: AI tools", "GET", `${t}/inventory?kind=tool`],
    ["inventory: extensions", "GET", `${t}/inventory?kind=extension`],
    ["inventory: browsers", "GET", `${t}/inventory?kind=browser`],
    ["devices with a tool", "GET", `${t}/devices?tool=Claude`],
    ["devices with an extension", "GET", `${t}/devices?extension=Ext%2042&extensionId=abc42`],
    ["devices of an OS, pending patches", "GET", `${t}/devices?os=macos&patch=pending`],
  ];

}

// The p95 of each call, printed; the slowest of them.
async function latencies(engine, call, calls) {
  console.log(`admin API on ${engine}: ${SIZES.devices} devices / ${SIZES.alerts} alerts / ${SIZES.prompts} prompt events; ${SAMPLES} calls each`);
  let worst = 0;
  for (const [name, method, path, body] of calls) {
    const times = [];
    for (let i = 0; i < SAMPLES; i++) {
      const start = performance.now();
      await call(method, path, body);
      times.push(performance.now() - start);
    }
    const value = p95(times);
    worst = Math.max(worst, value);
    console.log(`  ${name.padEnd(32)} p95 ${value.toFixed(1).padStart(6)} ms`);
  }
  console.log(`slowest admin call on ${engine} p95 ${worst.toFixed(1)} ms (goal <= ${P95_GOAL_MS} ms)`);
  return worst;
}

try {
  if (process.env.PORTAL_DB && existsSync(process.env.PORTAL_DB)) {
    copyFileSync(process.env.PORTAL_DB, db);
    admin("tenant", "list");
  } else {
    const start = Date.now();
    generate(db, "bench");
    console.log(`generated ${SIZES.devices} devices, ${SIZES.alerts} alerts, ${SIZES.prompts} prompt events in ${((Date.now() - start) / 1000).toFixed(0)} s`);
  }
  writeFileSync(join(dir, "policy.json"), JSON.stringify({ policyName: "Bench", pollSeconds: 60, threatPolicy: { 1: "block" } }));
  admin("policy", "set", "bench", join(dir, "policy.json"));
  const token = admin("token", "create", "bench").trim();
  // A chosen password: a one-time one would first have to be changed.
  const password = "bench admin password";
  const added = spawnSync(SERVER, ["--db", db, "admin", "add", "bench-admin", "--password-stdin"], { input: `${password}\n` });
  if (added.status !== 0) throw new Error(`admin add: ${added.stderr}`);

  const { base } = await startServer(["--db", db]);
  const call = await signIn(base, password);
  const calls = await portalCalls(call);
  let worst = await latencies("SQLite", call, calls);

  if (WITH_POSTGRES) {
    // The same data on PostgreSQL, copied by the server's own migration.
    const pgDir = mkdtempSync("/tmp/orvane-pg.");
    try {
      const uri = run(CLUSTER, ["start", pgDir, "--durable"]).trim();
      const start = Date.now();
      run(SERVER, ["migrate", "--from", `sqlite:${db}`, "--to", uri]);
      console.log(`copied to PostgreSQL in ${((Date.now() - start) / 1000).toFixed(0)} s`);
      const pg = await startServer(["--database", uri]);
      const pgCall = await signIn(pg.base, password);
      worst = Math.max(worst, await latencies("PostgreSQL", pgCall, await portalCalls(pgCall)));
      pg.server.kill("SIGTERM");
      await new Promise((r) => pg.server.once("exit", r));
    } finally {
      run(CLUSTER, ["stop", pgDir]);
    }
  }

  // Device API throughput, alone and while an administrator browses the portal.
  const query = "/api/policy?tenant=bench&user=ann&device=mac-1";
  const script = join(dir, "alert.lua");
  writeFileSync(
    script,
    `wrk.method = "POST"
wrk.body = '{"user":"ann","device":"mac-1","threatId":1,"category":"Information & Privacy","riskLevel":"Critical","stage":"prompt","tool":"claude","ts":"t","contentHash":"h1"}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["X-Install-Token"] = "${token}"
`,
  );
  let browsing = false;
  let browsedCalls = 0;
  const browse = async () => {
    while (browsing) {
      for (const [, method, path, body] of calls) {
        if (!browsing) break;
        await call(method, path, body);
        browsedCalls++;
        if (PACE_MS) await new Promise((r) => setTimeout(r, PACE_MS));
      }
    }
  };
  const measure = async () => ({
    policy: await wrk(base + query, ["-H", `X-Install-Token: ${token}`]),
    alerts: await wrk(`${base}/api/alerts`, ["-s", script]),
  });
  const best = { alone: { policy: 0, alerts: 0 }, portal: { policy: 0, alerts: 0 } };
  for (let round = 0; round < ROUNDS; round++) {
    const alone = await measure();
    browsing = true;
    const loop = browse();
    const withPortal = await measure();
    browsing = false;
    await loop;
    for (const k of ["policy", "alerts"]) {
      best.alone[k] = Math.max(best.alone[k], alone[k]);
      best.portal[k] = Math.max(best.portal[k], withPortal[k]);
    }
    console.log(`  round ${round + 1}: policy ${alone.policy.toFixed(0)} / ${withPortal.policy.toFixed(0)} req/s, alerts ${alone.alerts.toFixed(0)} / ${withPortal.alerts.toFixed(0)} req/s (alone / with the portal)`);
  }
  const ratios = { policy: best.portal.policy / best.alone.policy, alerts: best.portal.alerts / best.alone.alerts };
  console.log(`device API with the portal in use / alone: policy fetch ${ratios.policy.toFixed(2)}, alert posts ${ratios.alerts.toFixed(2)} (goal >= ${RATIO_GOAL}); ${browsedCalls} portal calls meanwhile, one every ${PACE_MS} ms at most`);
  process.exitCode = worst <= P95_GOAL_MS && ratios.policy >= RATIO_GOAL && ratios.alerts >= RATIO_GOAL ? 0 : 1;
} finally {
  for (const c of children) if (c.exitCode === null) c.kill("SIGTERM");
  await new Promise((r) => setTimeout(r, 200));
  rmSync(dir, { recursive: true, force: true });
}
