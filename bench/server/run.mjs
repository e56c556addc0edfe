// Policy-fetch throughput of orvane-server: requests per second of
// GET /api/policy with an install token over keep-alive connections, as a
// ratio to nginx serving the same JSON document as a static file, both
// measured in this run with wrk on 127.0.0.1. Goal: ratio >= 0.5.
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const SERVER = process.env.ORVANE_SERVER_BIN ?? join(ROOT, "build/release/server/orvane-server");
const NGINX = process.env.NGINX_BIN ?? "/usr/sbin/nginx";
const DURATION = process.env.DURATION ?? "5s";
const CONNECTIONS = process.env.CONNECTIONS ?? "32";
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const GOAL = 0.5;

const dir = mkdtempSync(join(tmpdir(), "orvane-bench-server-"));
chmodSync(dir, 0o755); // nginx workers may run as another user
const children = [];

function freePort() {
  return new Promise((res) => {
    const s = createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}

function admin(...args) {
  const r = spawnSync(SERVER, ["--db", join(dir, "bench.db"), ...args], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`orvane-server ${args.join(" ")}: ${r.stderr}`);
  return r.stdout;
}

async function waitFor(url, headers = {}) {
  for (let i = 0; i < 100; i++) {
    try {
      const res = await fetch(url, { headers });
      if (res.ok) return await res.text();
    } catch {
      // not up yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`${url} did not answer`);
}

function wrk(url, headers = []) {
  const args = ["-t2", `-c${CONNECTIONS}`, `-d${DURATION}`, "--latency"];
  for (const h of headers) args.push("-H", h);
  const r = spawnSync("wrk", [...args, url], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`wrk: ${r.stderr}`);
  const rps = Number(/Requests\/sec:\s+([\d.]+)/.exec(r.stdout)?.[1]);
  const errors = /Non-2xx or 3xx responses: (\d+)/.exec(r.stdout)?.[1];
  if (errors) throw new Error(`wrk saw ${errors} failed responses:\n${r.stdout}`);
  if (!rps) throw new Error(`no rate in wrk output:\n${r.stdout}`);
  return rps;
}

try {
  // The server with a tenant, its policy and a token.
  admin("tenant", "add", "bench");
  const policy = {
    policyName: "Benchmark",
    posture: "warn + override",
    pollSeconds: 60,
    allowedTools: ["claude", "codex", "copilot"],
    threatPolicy: Object.fromEntries(Array.from({ length: 44 }, (_, i) => [String(i + 1), i % 3 ? "notify" : "block"])),
    contentPolicy: { profanity: "notify", violence: "block" },
  };
  writeFileSync(join(dir, "policy-in.json"), JSON.stringify(policy));
  admin("policy", "set", "bench", join(dir, "policy-in.json"));
  const token = admin("token", "create", "bench").trim();

  const serverPort = await freePort();
  // One token stands for a whole fleet here: the per-token rate limit (which
  // holds one device to its polling rate) is off, as in the other benchmarks.
  const server = spawn(SERVER, ["--db", join(dir, "bench.db"), "serve", "--listen", `127.0.0.1:${serverPort}`, "--token-rate", "0"], {
    stdio: "ignore",
  });
  children.push(server);
  const query = "/api/policy?tenant=bench&user=ann&device=mac-1";
  const served = await waitFor(`http://127.0.0.1:${serverPort}${query}`, { "X-Install-Token": token });

  // nginx with the same document as a static file.
  writeFileSync(join(dir, "policy.json"), served);
  chmodSync(join(dir, "policy.json"), 0o644);
  const nginxPort = await freePort();
  writeFileSync(
    join(dir, "nginx.conf"),
    `worker_processes auto;
error_log ${dir}/nginx-error.log;
pid ${dir}/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path ${dir}/body;
  proxy_temp_path ${dir}/proxy;
  fastcgi_temp_path ${dir}/fastcgi;
  uwsgi_temp_path ${dir}/uwsgi;
  scgi_temp_path ${dir}/scgi;
  server {
    listen 127.0.0.1:${nginxPort};
    location = /api/policy {
      default_type application/json;
      alias ${dir}/policy.json;
    }
  }
}
`,
  );
  const nginx = spawn(NGINX, ["-p", dir, "-c", join(dir, "nginx.conf"), "-g", "daemon off;"], { stdio: "ignore" });
  children.push(nginx);
  const fromNginx = await waitFor(`http://127.0.0.1:${nginxPort}${query}`);
  if (fromNginx !== served) throw new Error("nginx serves a different document");

  console.log(`policy document: ${served.length} bytes; wrk -t2 -c${CONNECTIONS} -d${DURATION}, best of ${ROUNDS}`);
  let best = { server: 0, nginx: 0 };
  for (let i = 0; i < ROUNDS; i++) {
    // Alternate so that neither side always runs on a warmer machine.
    const n = wrk(`http://127.0.0.1:${nginxPort}${query}`, [`X-Install-Token: ${token}`]);
    const s = wrk(`http://127.0.0.1:${serverPort}${query}`, [`X-Install-Token: ${token}`]);
    best = { server: Math.max(best.server, s), nginx: Math.max(best.nginx, n) };
    console.log(`  round ${i + 1}: orvane-server ${s.toFixed(0)} req/s, nginx ${n.toFixed(0)} req/s`);
  }
  const ratio = best.server / best.nginx;
  console.log(`orvane-server ${best.server.toFixed(0)} req/s / nginx ${best.nginx.toFixed(0)} req/s = ${ratio.toFixed(2)} (goal >= ${GOAL})`);
  process.exitCode = ratio >= GOAL ? 0 : 1;
} finally {
  for (const c of children) if (c.exitCode === null) c.kill("SIGTERM");
  await new Promise((r) => setTimeout(r, 200));
  rmSync(dir, { recursive: true, force: true });
}
