// Soak and overload run of orvane-server, loopback only, stopping by itself
// after SOAK_SECONDS (default 180). While wrk holds policy fetches at full
// load, other clients post well-formed reports, trickle request heads, send
// oversized and malformed requests and flood the listener with connections.
// Pass: the server never exits, resident memory stays flat after warm-up
// (growth of the last quarter over the first quarter after warm-up below
// RSS_GROWTH_MB, default 16), every report answered 2xx is stored (checked by
// its sequence mark, kind by kind), and the p99
// of the policy fetches is under 100 ms. Not part of `make test`; run with
//   node bench/server/soak.mjs
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const SERVER = process.env.ORVANE_SERVER_BIN ?? join(ROOT, "build/release/server/orvane-server");
const SECONDS = Number(process.env.SOAK_SECONDS ?? 180);
const RSS_GROWTH_MB = Number(process.env.RSS_GROWTH_MB ?? 16);
const P99_GOAL_MS = 100;

const dir = mkdtempSync(join(tmpdir(), "orvane-soak-"));
const db = join(dir, "soak.db");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let running = true;

function admin(...args) {
  const r = spawnSync(SERVER, ["--db", db, ...args], { encoding: "utf8", maxBuffer: 1 << 30 });
  if (r.status !== 0) throw new Error(`orvane-server ${args.join(" ")}: ${r.stderr}`);
  return r.stdout;
}

function rssKb(pid) {
  const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
  return m ? Number(m[1]) : 0;
}

// Sends raw bytes on a fresh connection; resolves with what came back (or "").
function raw(port, bytes, { holdMs = 0 } = {}) {
  return new Promise((res) => {
    let got = "";
    const s = connect(port, "127.0.0.1", () => s.write(bytes));
    s.on("data", (d) => (got += d));
    s.on("error", () => {});
    s.on("close", () => res(got));
    setTimeout(() => s.destroy(), Math.max(holdMs, 3000));
  });
}

// The report endpoints; a stored report's kind is its path after /api/.
const REPORT_KINDS = ["alerts", "prompt-event", "device-report"];
// Node's fetch never settles a request whose connection the server closed
// unread at its per-address cap while the flood held it, if that was the
// client's first connection: no time-out of its own applies before the
// request is written. Every post therefore has a deadline of its own.
const POST_TIMEOUT_MS = 5000;

// Well-formed reports of every kind, each with its own sequence mark; records
// the marks the server answered 2xx.
async function poster(base, token, id, counts) {
  let seq = 0;
  while (running) {
    const kind = REPORT_KINDS[seq % REPORT_KINDS.length];
    const mark = `${id}-${seq++}`;
    const body = JSON.stringify({ user: `soak-${id}`, device: "soak", installToken: token, appVersion: "0.11.6", seq: mark });
    for (let attempt = 0; attempt < 50 && running; attempt++) {
      try {
        const r = await fetch(`${base}/api/${kind}`, { method: "POST", signal: AbortSignal.timeout(POST_TIMEOUT_MS), headers: { "Content-Type": "application/json", "X-Install-Token": token, "X-Client-Id": "c-soak" }, body });
        await r.arrayBuffer();
        if (r.ok) counts.accepted[kind].add(mark);
        else counts.refused[r.status] = (counts.refused[r.status] ?? 0) + 1;
        break;
      } catch (e) {
        // Refused at a connection cap or never answered: the same report again
        // (a report that timed out may still have been stored).
        if (e.name === "TimeoutError") counts.timedOut++;
        else counts.retries++;
        await sleep(50);
      }
    }
  }
}

// The sequence marks of the stored soak reports, by kind.
function storedMarks() {
  const marks = Object.fromEntries(REPORT_KINDS.map((k) => [k, new Set()]));
  for (const line of admin("reports", "soak", "--limit", "1000000").split("\n")) {
    if (!line) continue;
    const r = JSON.parse(line);
    if (typeof r.body?.seq === "string" && marks[r.kind]) marks[r.kind].add(r.body.seq);
  }
  return marks;
}

// Clients that trickle a request head one line a second.
async function slowClient(port, counts) {
  while (running) {
    await new Promise((res) => {
      const s = connect(port, "127.0.0.1", () => s.write("GET /api/policy HTTP/1.1\r\nHost: x\r\n"));
      const timer = setInterval(() => s.write("X-Slow: 1\r\n"), 1000);
      s.on("error", () => {});
      s.on("close", () => {
        clearInterval(timer);
        counts.slowCutOff++;
        res();
      });
      const stop = setInterval(() => {
        if (!running) s.destroy();
      }, 500);
      s.on("close", () => clearInterval(stop));
    });
  }
}

const malformed = [
  "GARBAGE\r\n\r\n",
  "GET / HTTP/9.9\r\n\r\n",
  "GET /api/policy HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n",
  `GET /api/policy HTTP/1.1\r\nHost: x\r\nX-Big: ${"a".repeat(20000)}\r\n\r\n`,
  "\x00\x01\x02\xff\xfe",
];

async function abuser(port, token, counts) {
  const deep = `{"a":${"[".repeat(100000)}${"]".repeat(100000)}}`;
  const big = `{"x":"${"a".repeat(2 * 1024 * 1024)}"}`;
  const post = (body) => `POST /api/alerts HTTP/1.1\r\nHost: x\r\nX-Install-Token: ${token}\r\nContent-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
  const requests = [...malformed, post(deep), post("\ufeff{}"), post(big)];
  let i = 0;
  while (running) {
    const answer = await raw(port, requests[i++ % requests.length]);
    const status = /^HTTP\/1\.1 (\d+)/.exec(answer)?.[1] ?? "closed";
    counts.abuse[status] = (counts.abuse[status] ?? 0) + 1;
    await sleep(20);
  }
}

async function flooder(port, counts) {
  while (running) {
    const sockets = [];
    for (let i = 0; i < 400; i++) {
      const s = connect(port, "127.0.0.1");
      s.on("error", () => {});
      sockets.push(s);
    }
    counts.floods++;
    await sleep(2000);
    for (const s of sockets) s.destroy();
    await sleep(3000);
  }
}

function percentile99(wrkOut) {
  const m = /99%\s+([\d.]+)(us|ms|s)\b/.exec(wrkOut);
  if (!m) return NaN;
  return Number(m[1]) * { us: 0.001, ms: 1, s: 1000 }[m[2]];
}

let server;
try {
  admin("tenant", "add", "soak");
  writeFileSync(join(dir, "policy.json"), JSON.stringify({ policyName: "Soak", pollSeconds: 60, allowedTools: ["claude"], threatPolicy: { 1: "block" } }));
  admin("policy", "set", "soak", join(dir, "policy.json"));
  const token = admin("token", "create", "soak").trim();

  // The access log goes to a file, as in a deployment: on standard output every
  // request's line would cross a pipe into this runner, which shares the cores.
  server = spawn(
    SERVER,
    ["--db", db, "serve", "--listen", "127.0.0.1:0", "--token-rate", "1000000", "--token-burst", "1000000",
      "--access-log", join(dir, "access.log")],
    { stdio: ["ignore", "pipe", "inherit"] },
  );
  let exited = null;
  server.on("exit", (code, signal) => (exited = { code, signal }));
  const port = await new Promise((res, rej) => {
    let out = "";
    server.stdout.on("data", (d) => {
      out += d;
      const m = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(out);
      if (m) res(Number(m[1]));
    });
    server.on("exit", () => rej(new Error("orvane-server did not start")));
  });
  const base = `http://127.0.0.1:${port}`;

  const counts = { accepted: Object.fromEntries(REPORT_KINDS.map((k) => [k, new Set()])), refused: {}, retries: 0, timedOut: 0, slowCutOff: 0, abuse: {}, floods: 0 };
  const rss = [];
  const sampler = setInterval(() => {
    if (!exited) rss.push(rssKb(server.pid));
  }, 1000);

  const wrk = new Promise((res) => {
    const w = spawn("wrk", ["-t1", "-c16", `-d${SECONDS}s`, "--latency", "-H", `X-Install-Token: ${token}`, `${base}/api/policy?tenant=soak&user=wrk&device=wrk`]);
    let out = "";
    w.stdout.on("data", (d) => (out += d));
    w.on("exit", () => res(out));
  });
  const helpers = [
    ...Array.from({ length: 4 }, (_, i) => poster(base, token, i, counts)),
    ...Array.from({ length: 20 }, () => slowClient(port, counts)),
    abuser(port, token, counts),
    flooder(port, counts),
  ];
  const wrkOut = await wrk;
  running = false;
  // Helpers finish their request in flight; one stuck on a dead socket is not waited for.
  await Promise.race([Promise.all(helpers), sleep(15000)]);
  clearInterval(sampler);
  await sleep(1500); // the last contacts flush

  const alive = !exited && (await fetch(`${base}/api/policy`, { signal: AbortSignal.timeout(10000) }).then((r) => r.status, () => 0)) === 200;
  const stored = storedMarks();
  const perKind = REPORT_KINDS.map((kind) => {
    const accepted = counts.accepted[kind];
    const missing = [...accepted].filter((mark) => !stored[kind].has(mark)).length;
    return { kind, accepted: accepted.size, stored: stored[kind].size, missing };
  });
  const acceptedTotal = perKind.reduce((n, k) => n + k.accepted, 0);
  const warm = Math.floor(rss.length * 0.2);
  const after = rss.slice(warm);
  const quarter = Math.max(1, Math.floor(after.length / 4));
  const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
  const firstMb = mean(after.slice(0, quarter)) / 1024, lastMb = mean(after.slice(-quarter)) / 1024;
  const rps = Number(/Requests\/sec:\s+([\d.]+)/.exec(wrkOut)?.[1]);
  const non2xx = Number(/Non-2xx or 3xx responses: (\d+)/.exec(wrkOut)?.[1] ?? 0);
  const p99 = percentile99(wrkOut);

  console.log(`soak: ${SECONDS}s; policy fetches ${rps} req/s, p99 ${p99.toFixed(2)} ms, non-2xx ${non2xx}`);
  for (const k of perKind) console.log(`soak: ${k.kind} reports answered 2xx: ${k.accepted}, stored: ${k.stored}, answered but not stored: ${k.missing}`);
  console.log(`soak: reports refused: ${JSON.stringify(counts.refused)}, retried after a refused connection: ${counts.retries}, after no answer within ${POST_TIMEOUT_MS} ms: ${counts.timedOut}`);
  console.log(`soak: slow clients cut off: ${counts.slowCutOff}; connection floods of 400: ${counts.floods}; oversized/malformed answers: ${JSON.stringify(counts.abuse)}`);
  console.log(`soak: RSS after warm-up ${firstMb.toFixed(1)} MB -> ${lastMb.toFixed(1)} MB (peak ${(Math.max(...rss) / 1024).toFixed(1)} MB)`);

  const failures = [];
  if (!alive) failures.push(`the server exited or stopped answering (${JSON.stringify(exited)})`);
  for (const k of perKind) {
    if (k.accepted === 0) failures.push(`no ${k.kind} report was accepted`);
    if (k.missing) failures.push(`${k.missing} of ${k.accepted} accepted ${k.kind} reports not stored`);
  }
  if (!acceptedTotal) failures.push("no report was accepted");
  if (!(p99 < P99_GOAL_MS)) failures.push(`p99 ${p99} ms >= ${P99_GOAL_MS} ms`);
  if (lastMb - firstMb > RSS_GROWTH_MB) failures.push(`RSS grew ${(lastMb - firstMb).toFixed(1)} MB after warm-up`);
  if (non2xx) failures.push(`${non2xx} policy fetches failed`);
  if (failures.length) {
    console.log(`soak: FAILED: ${failures.join("; ")}`);
    process.exitCode = 1;
  } else {
    console.log("soak: passed");
  }
} finally {
  running = false;
  server?.kill("SIGTERM");
  await sleep(200);
  rmSync(dir, { recursive: true, force: true });
}
