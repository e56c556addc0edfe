// A sign-in flood against a signed-in administrator: the p95 latency of the
// administrator's GET /admin/api/session while idle, then while 8 client
// addresses send sign-ins for unknown names flat out (the per-address limit
// raised so that every one of them reaches password hashing). Goal: the
// flooded p95 within 2x the idle p95 of this run.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { Agent, request } from "node:http";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const SERVER = process.env.ORVANE_SERVER_BIN ?? join(ROOT, "build/release/server/orvane-server");
const SAMPLES = Number(process.env.SAMPLES ?? 200);
const ADDRESSES = 8;
const PER_ADDRESS = Number(process.env.FLOOD_CONNECTIONS ?? 2);
const RATIO_GOAL = 2;

const flooding = process.argv[2] === "flood";
const dir = flooding ? "" : mkdtempSync(join(tmpdir(), "orvane-bench-sign-in-"));
const db = join(dir, "server.db");
let server;

function run(args, input) {
  const r = spawnSync(SERVER, ["--db", db, ...args], { encoding: "utf8", input });
  if (r.status !== 0) throw new Error(`orvane-server ${args.join(" ")}: ${r.stderr}`);
}

function freePort() {
  return new Promise((res) => {
    const s = createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}

// One request from `localAddress`; resolves with status, headers and body.
function send(port, { method, path, headers = {}, body, agent, localAddress = "127.0.0.1" }) {
  return new Promise((resolveAnswer, reject) => {
    const req = request({ host: "127.0.0.1", port, method, path, headers, agent, localAddress }, (res) => {
      let text = "";
      res.on("data", (d) => (text += d));
      res.on("end", () => resolveAnswer({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on("error", reject);
    req.end(body);
  });
}

const p95 = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length * 0.95)];

async function sessionLatencies(port, cookie, agent) {
  const out = [];
  for (let i = 0; i < SAMPLES; i++) {
    const start = process.hrtime.bigint();
    const res = await send(port, { method: "GET", path: "/admin/api/session", headers: { Cookie: cookie }, agent });
    if (res.status !== 200) throw new Error(`session: ${res.status}`);
    out.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  return out;
}

async function main() {
  run(["tenant", "add", "bench"]);
  run(["admin", "add", "bench-admin", "--password-stdin"], "bench admin password\n");
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  server = spawn(SERVER, ["--db", db, "serve", "--listen", `127.0.0.1:${port}`, "--sign-in-burst", "1000000", "--access-log", "off"], { stdio: "ignore" });
  for (let i = 0; i < 100; i++) {
    try {
      if ((await fetch(`${base}/healthz`)).status) break;
    } catch {
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  const signIn = await send(port, {
    method: "POST",
    path: "/admin/api/session",
    headers: { "Content-Type": "application/json", Origin: base },
    body: JSON.stringify({ name: "bench-admin", password: "bench admin password" }),
  });
  if (signIn.status !== 200) throw new Error(`sign-in: ${signIn.status} ${signIn.text}`);
  const cookie = /orvane_admin=[^;]*/.exec(signIn.headers["set-cookie"][0])[0];
  const agent = new Agent({ keepAlive: true, maxSockets: 1 });

  await sessionLatencies(port, cookie, agent); // warm-up
  const idle = p95(await sessionLatencies(port, cookie, agent));

  // The flood runs in processes of its own, so that it does not delay this
  // process's measurements.
  const flooders = [];
  for (let a = 0; a < ADDRESSES; a++)
    flooders.push(spawn(process.execPath, [fileURLToPath(import.meta.url), "flood", String(port), `127.0.0.${a + 2}`], { stdio: ["ignore", "pipe", "inherit"] }));
  const reports = flooders.map((child) => new Promise((r) => {
    let text = "";
    child.stdout.on("data", (d) => (text += d));
    child.on("exit", () => r(text ? JSON.parse(text) : {}));
  }));
  await new Promise((r) => setTimeout(r, 1000)); // the flood reaches its pace
  const flooded = p95(await sessionLatencies(port, cookie, agent));
  for (const child of flooders) child.kill("SIGTERM");
  const counts = {};
  for (const report of await Promise.all(reports)) for (const [status, n] of Object.entries(report)) counts[status] = (counts[status] ?? 0) + n;

  const ratio = flooded / idle;
  console.log(`sign-in flood from ${ADDRESSES} addresses x ${PER_ADDRESS} connections; answers ${JSON.stringify(counts)}`);
  console.log(`GET /admin/api/session p95: idle ${idle.toFixed(2)} ms, during the flood ${flooded.toFixed(2)} ms`);
  console.log(`ratio ${ratio.toFixed(2)} (goal <= ${RATIO_GOAL}): ${ratio <= RATIO_GOAL ? "met" : "NOT MET"}`);
  return ratio <= RATIO_GOAL;
}

// One address's flood: PER_ADDRESS connections sending sign-ins for unknown
// names until SIGTERM, then the count of each answer status on stdout.
async function flood(port, localAddress) {
  const base = `http://127.0.0.1:${port}`;
  const agent = new Agent({ keepAlive: true, maxSockets: PER_ADDRESS });
  const counts = {};
  let flooding = true;
  process.on("SIGTERM", () => (flooding = false));
  const loops = Array.from({ length: PER_ADDRESS }, async (_, c) => {
    for (let i = 0; flooding; i++) {
      const res = await send(port, {
        method: "POST",
        path: "/admin/api/session",
        headers: { "Content-Type": "application/json", Origin: base },
        body: JSON.stringify({ name: `nobody-${localAddress}-${c}-${i}`, password: "a guessed password" }),
        agent,
        localAddress,
      });
      counts[res.status] = (counts[res.status] ?? 0) + 1;
    }
  });
  await Promise.all(loops);
  process.stdout.write(JSON.stringify(counts));
}

if (process.argv[2] === "flood") {
  await flood(Number(process.argv[3]), process.argv[4]);
} else {
  let ok = false;
  try {
    ok = await main();
  } finally {
    server?.kill("SIGTERM");
    rmSync(dir, { recursive: true, force: true });
  }
  process.exit(ok ? 0 : 1);
}
