// Fleet simulator for orvane-server, on loopback only and bounded in time.
// Simulated devices each fetch their policy every POLL_SECONDS (60), post the
// identity beacon, device report and patch follow-up when they start (devices
// restart about once a day), a prompt event every 10 minutes and an alert
// every hour. The load is open-loop: requests leave at their scheduled times
// and latency counts from then, so a slow server cannot hide its queue.
//
// For each configuration, (a) one instance on SQLite, (b) one on PostgreSQL,
// (c) two on PostgreSQL behind nginx, it
//   - measures the saturated policy-fetch rate (closed loop, CONCURRENCY
//     connections, SATURATION_SECONDS),
//   - raises N in steps (STEP_SECONDS each) until the p99 passes 100 ms, and
//     reports the largest N that held,
//   - reports the CPU time of the server, PostgreSQL and nginx per request,
//   - counts the reports in the database against those answered 204.
// Not part of `make test`; run with `node bench/fleet/run.mjs` after
// `make build-release`. FLEET_CONFIGS=a,b,c picks configurations;
// FLEET_STEPS=20000,50000,... the device counts tried.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, mkdirSync, chmodSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const SERVER = process.env.ORVANE_SERVER_BIN ?? join(ROOT, "build/release/server/orvane-server");
const CLUSTER = join(ROOT, "scripts/postgres-cluster");
const POLL_SECONDS = Number(process.env.POLL_SECONDS ?? 60);
const STEP_SECONDS = Number(process.env.STEP_SECONDS ?? 8);
const SATURATION_SECONDS = Number(process.env.SATURATION_SECONDS ?? 5);
const CONCURRENCY = Number(process.env.CONCURRENCY ?? 32);
const STEPS = (process.env.FLEET_STEPS ?? "20000,50000,100000,150000,200000,250000,300000,400000").split(",").map(Number);
const CONFIGS = (process.env.FLEET_CONFIGS ?? "a,b,c").split(",");
const TENANTS = 20;
const P99_GOAL_MS = 100;
const HARD_LIMIT_MS = 15 * 60 * 1000; // the whole run stops by itself

const started = Date.now();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const work = mkdtempSync(join(tmpdir(), "orvane-fleet-"));

function run(cmd, args, opts = {}) {
  const r = spawnSync(cmd, args, { encoding: "utf8", maxBuffer: 1 << 30, ...opts });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(" ")}: ${r.stderr || r.error}`);
  return r.stdout;
}

function freePort() {
  return new Promise((res) => {
    const s = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}

// CPU seconds (user + system) of a process and its children that have exited.
function cpuSeconds(pid) {
  try {
    const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
    const ticks = Number(fields[11]) + Number(fields[12]) + Number(fields[13]) + Number(fields[14]);
    return ticks / 100;
  } catch {
    return 0;
  }
}

// Every process whose parent is `pid`, and `pid` itself.
function familyOf(pid) {
  const out = [pid];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const ppid = Number(readFileSync(`/proc/${entry}/stat`, "utf8").split(") ")[1].split(" ")[1]);
      if (ppid === pid) out.push(Number(entry));
    } catch {}
  }
  return out;
}

class Cpu {
  constructor(pidsFn) {
    this.pidsFn = pidsFn;
  }
  sample() {
    return this.pidsFn().reduce((sum, pid) => sum + cpuSeconds(pid), 0);
  }
}

function percentile(sorted, p) {
  if (sorted.length === 0) return 0;
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

// --- the system under test --------------------------------------------------

async function startServer(dbArgs, name) {
  // Database calls block a worker thread: more workers than cores let them overlap.
  const child = spawn(SERVER, [...dbArgs, "serve", "--listen", "127.0.0.1:0", "--access-log", "off", "--threads", "8",
    "--instance", name, "--token-rate", "1000000", "--token-burst", "1000000"], { stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  const port = await new Promise((res, rej) => {
    child.stdout.on("data", (d) => {
      out += d;
      const m = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(out);
      if (m) res(Number(m[1]));
    });
    child.on("exit", (code) => rej(new Error(`server exited ${code}`)));
  });
  return { child, port };
}

async function stopChild(child) {
  if (child.exitCode !== null) return;
  const exited = new Promise((r) => child.once("exit", r));
  child.kill("SIGTERM");
  await exited;
}

async function startNginx(ports) {
  const dir = join(work, "nginx");
  mkdirSync(dir, { recursive: true });
  chmodSync(dir, 0o777);
  const port = await freePort();
  const conf = `worker_processes 1;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path ${dir}/body; proxy_temp_path ${dir}/proxy;
  fastcgi_temp_path ${dir}/f; uwsgi_temp_path ${dir}/u; scgi_temp_path ${dir}/s;
  upstream orvane { ${ports.map((p) => `server 127.0.0.1:${p};`).join(" ")} keepalive 64; }
  server {
    listen 127.0.0.1:${port};
    location / { proxy_pass http://orvane; proxy_http_version 1.1; proxy_set_header Connection ""; }
  }
}
`;
  writeFileSync(join(dir, "nginx.conf"), conf);
  const child = spawn("nginx", ["-c", join(dir, "nginx.conf"), "-p", dir, "-g", "daemon off;"], { stdio: "inherit" });
  for (let i = 0; i < 100; i++) {
    try {
      await new Promise((res, rej) => net.connect(port, "127.0.0.1").on("connect", function () { this.destroy(); res(); }).on("error", rej));
      return { child, port };
    } catch {
      await sleep(50);
    }
  }
  throw new Error("nginx did not start");
}

async function setUp(config) {
  const sys = { config, servers: [], extras: [] };
  let dbArgs;
  if (config === "a") {
    sys.sqlite = join(work, `fleet-${Date.now()}.db`);
    dbArgs = ["--database", `sqlite:${sys.sqlite}`];
  } else {
    // Its own directory under /tmp: the postgres user must reach it.
    sys.pgDir = mkdtempSync("/tmp/orvane-pg.");
    sys.pgUri = run(CLUSTER, ["start", sys.pgDir, "--durable"]).trim();
    dbArgs = ["--database", sys.pgUri];
    sys.postmaster = Number(readFileSync(join(sys.pgDir, "data", "postmaster.pid"), "utf8").split("\n")[0]);
  }
  sys.admin = (...args) => run(SERVER, [...dbArgs, ...args]);
  sys.adminWithInput = (input, ...args) => run(SERVER, [...dbArgs, ...args], { input });
  sys.tokens = [];
  for (let t = 0; t < TENANTS; t++) {
    sys.admin("tenant", "add", `org${t}`);
    sys.adminWithInput(JSON.stringify({ policyName: `Org ${t}`, pollSeconds: POLL_SECONDS, allowedTools: ["claude"] }), "policy", "set", `org${t}`, "-");
    sys.tokens.push(sys.admin("token", "create", `org${t}`).trim());
  }
  const instances = config === "c" ? 2 : 1;
  for (let i = 0; i < instances; i++) sys.servers.push(await startServer(dbArgs, `fleet-${config}-${i}`));
  if (config === "c") {
    sys.nginx = await startNginx(sys.servers.map((s) => s.port));
    sys.port = sys.nginx.port;
  } else {
    sys.port = sys.servers[0].port;
  }
  sys.cpu = new Cpu(() => [
    ...sys.servers.map((s) => s.child.pid),
    ...(sys.postmaster ? familyOf(sys.postmaster) : []),
    ...(sys.nginx ? familyOf(sys.nginx.child.pid) : []),
  ]);
  return sys;
}

function storedReports(sys) {
  if (sys.pgUri) return Number(run("psql", [sys.pgUri, "-qAtc", "SELECT count(*) FROM reports"]).trim());
  return run(SERVER, ["--database", `sqlite:${sys.sqlite}`, "reports", "--limit", "1000000"]).split("\n").filter(Boolean).length;
}

async function tearDown(sys) {
  if (sys.nginx) await stopChild(sys.nginx.child);
  for (const s of sys.servers) await stopChild(s.child);
  if (sys.pgDir) run(CLUSTER, ["stop", sys.pgDir]);
}

// --- the load ---------------------------------------------------------------

function client(port) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 256 });
  return (method, path, token, body) =>
    new Promise((res) => {
      const headers = { "X-Install-Token": token };
      if (body) {
        headers["Content-Type"] = "application/json";
        headers["Content-Length"] = Buffer.byteLength(body);
      }
      const req = http.request({ host: "127.0.0.1", port, method, path, headers, agent }, (r) => {
        r.resume();
        r.on("end", () => res(r.statusCode));
      });
      req.on("error", () => res(0));
      if (body) req.write(body);
      req.end();
    });
}

// One device's request of a given kind.
function deviceRequest(kind, n, tokens, seq) {
  const token = tokens[n % tokens.length];
  const user = `user${n}`;
  const device = `mac-${n}`;
  if (kind === "policy") return ["GET", `/api/policy?user=${user}&device=${device}&tenant=org${n % tokens.length}`, token];
  const bodies = {
    identity: { user, device, appVersion: "0.12.0", kind: "identity" },
    "device-report": { user, device, appVersion: "0.12.0", platform: "macOS 15.2", browsers: [{ name: "Safari", extensions: 3 }], seq },
    patch: { user, device, appVersion: "0.12.0", patchFollowUp: { pending: 0 }, seq },
    alerts: { user, device, threatId: 1, category: "secrets", riskLevel: "Critical", stage: "prompt", tool: "claude", seq },
    "prompt-event": { user, device, outcome: "allowed", findings: 0, tool: "claude", seq },
  };
  const path = kind === "identity" || kind === "patch" ? "/api/device-report" : `/api/${kind}`;
  return ["POST", path, token, JSON.stringify(bodies[kind])];
}

// Requests per second of each kind for N devices.
function mix(n) {
  const restarts = n / 86400; // each device starts about once a day: three posts each time
  return [
    ["policy", n / POLL_SECONDS],
    ["identity", restarts],
    ["device-report", restarts],
    ["patch", restarts],
    ["prompt-event", n / 600],
    ["alerts", n / 3600],
  ];
}

async function openLoopStep(sys, n, seconds, counts) {
  const call = client(sys.port);
  const kinds = mix(n);
  const total = kinds.reduce((s, [, r]) => s + r, 0);
  const latencies = [];
  let errors = 0;
  let seq = 0;
  const pending = [];
  const t0 = performance.now();
  const cpu0 = sys.cpu.sample();
  const end = t0 + seconds * 1000;
  let next = t0;
  const interval = 1000 / total;
  let device = Math.floor(Math.random() * n);
  while (performance.now() < end) {
    const now = performance.now();
    while (next <= now && next < end) {
      // Pick the kind by its share of the rate.
      let pick = Math.random() * total;
      let kind = kinds[0][0];
      for (const [k, r] of kinds) {
        if ((pick -= r) <= 0) {
          kind = k;
          break;
        }
      }
      device = (device + 7919) % n;
      const scheduled = next;
      const [method, path, token, body] = deviceRequest(kind, device, sys.tokens, seq++);
      pending.push(
        call(method, path, token, body).then((status) => {
          latencies.push(performance.now() - scheduled);
          if (kind !== "policy" && status === 204) counts.accepted++;
          if ((kind === "policy" && status !== 200) || (kind !== "policy" && status !== 204)) errors++;
        }),
      );
      next += interval;
    }
    await new Promise((r) => setImmediate(r));
  }
  await Promise.all(pending);
  const elapsed = (performance.now() - t0) / 1000;
  const cpu = sys.cpu.sample() - cpu0;
  latencies.sort((a, b) => a - b);
  return { n, rps: latencies.length / elapsed, p50: percentile(latencies, 50), p99: percentile(latencies, 99), errors, cpuMsPerRequest: (cpu * 1000) / latencies.length };
}

async function saturate(sys, seconds) {
  const call = client(sys.port);
  const latencies = [];
  const cpu0 = sys.cpu.sample();
  const t0 = performance.now();
  const end = t0 + seconds * 1000;
  let n = 0;
  await Promise.all(
    Array.from({ length: CONCURRENCY }, async () => {
      while (performance.now() < end) {
        const start = performance.now();
        const [method, path, token] = deviceRequest("policy", n++ % 100000, sys.tokens, 0);
        await call(method, path, token);
        latencies.push(performance.now() - start);
      }
    }),
  );
  const elapsed = (performance.now() - t0) / 1000;
  const cpu = sys.cpu.sample() - cpu0;
  latencies.sort((a, b) => a - b);
  return { rps: latencies.length / elapsed, p99: percentile(latencies, 99), cpuMsPerRequest: (cpu * 1000) / latencies.length };
}

// --- the run ----------------------------------------------------------------

const names = { a: "(a) 1 instance, SQLite", b: "(b) 1 instance, PostgreSQL", c: "(c) 2 instances, PostgreSQL, nginx" };
const results = {};
const load = readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
console.log(`fleet simulator: poll every ${POLL_SECONDS} s, steps of ${STEP_SECONDS} s, load average before: ${load}`);
try {
  for (const config of CONFIGS) {
    if (Date.now() - started > HARD_LIMIT_MS) break;
    const sys = await setUp(config);
    const counts = { accepted: 0 };
    try {
      await saturate(sys, 1); // warm-up
      const sat = await saturate(sys, SATURATION_SECONDS);
      const steps = [];
      for (const n of STEPS) {
        if (Date.now() - started > HARD_LIMIT_MS) break;
        const step = await openLoopStep(sys, n, STEP_SECONDS, counts);
        steps.push(step);
        console.log(`${names[config]}: N=${n} ${step.rps.toFixed(0)} req/s p50 ${step.p50.toFixed(1)} ms p99 ${step.p99.toFixed(1)} ms errors ${step.errors} CPU ${step.cpuMsPerRequest.toFixed(3)} ms/request`);
        if (step.p99 >= P99_GOAL_MS || step.errors > 0) break;
      }
      await sleep(1500); // the server's contact flush
      const stored = storedReports(sys);
      const held = steps.filter((s) => s.p99 < P99_GOAL_MS && s.errors === 0).map((s) => s.n);
      results[config] = { sat, steps, largestN: held.length ? Math.max(...held) : 0, accepted: counts.accepted, stored };
      console.log(`${names[config]}: saturated policy fetches ${sat.rps.toFixed(0)} req/s (p99 ${sat.p99.toFixed(1)} ms, CPU ${sat.cpuMsPerRequest.toFixed(3)} ms/request); largest N at ${POLL_SECONDS} s polling with p99 < ${P99_GOAL_MS} ms: ${results[config].largestN}; reports answered 204: ${counts.accepted}, stored: ${stored}${stored === counts.accepted ? " (none lost)" : " (MISMATCH)"}`);
    } finally {
      await tearDown(sys);
    }
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}

console.log("\nsummary");
for (const [config, r] of Object.entries(results))
  console.log(`${names[config]}: ${r.sat.rps.toFixed(0)} policy fetches/s saturated, largest N ${r.largestN}, CPU ${r.sat.cpuMsPerRequest.toFixed(3)} ms/request, reports ${r.stored}/${r.accepted}`);
if (results.a && results.b) console.log(`PostgreSQL / SQLite policy-fetch rate: ${(results.b.sat.rps / results.a.sat.rps).toFixed(2)} (goal >= 0.5)`);
console.log(`load average after: ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
let failed = false;
for (const r of Object.values(results)) if (r.stored !== r.accepted) failed = true;
process.exit(failed ? 1 : 0);
