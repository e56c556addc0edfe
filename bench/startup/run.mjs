// Start-up benchmark: cold start of `orvane` until its page has loaded, and the
// resident memory of the host with its web processes once loaded, each as a
// ratio to a minimal WebKitGTK window of our own (baseline_window) measured in
// the same run. Needs a display (scripts/bench runs it under Xvfb).
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const ORVANE = process.env.ORVANE_BIN ?? join(ROOT, "build/release/host/app/orvane");
const BASELINE = process.env.BASELINE_BIN ?? join(ROOT, "build/release/bench/startup_baseline");
const RUNS = Number(process.env.RUNS ?? 7);
const SETTLE_MS = 1500; // let the web processes finish their start before reading memory

function childrenOf(pid) {
  const out = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === pid) out.push(Number(entry));
    } catch {
      // gone
    }
  }
  return out;
}

function treeRssKiB(pid) {
  let total = 0;
  const stack = [pid];
  while (stack.length) {
    const p = stack.pop();
    try {
      const status = readFileSync(`/proc/${p}/status`, "utf8");
      const m = status.match(/VmRSS:\s+(\d+) kB/);
      if (m) total += Number(m[1]);
    } catch {
      continue;
    }
    stack.push(...childrenOf(p));
  }
  return total;
}

async function measure(binary, marker) {
  const home = mkdtempSync(join(tmpdir(), "orvane-bench-"));
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"), ORVANE_REPORT_LOAD: "1" };
  const started = process.hrtime.bigint();
  const child = spawn(binary, [], { env, stdio: ["ignore", "ignore", "pipe"] });
  const loadedMs = await new Promise((done, fail) => {
    let text = "";
    const timer = setTimeout(() => fail(new Error(`${binary}: no load within 30 s`)), 30000);
    child.stderr.on("data", (d) => {
      text += d;
      if (text.includes(marker)) {
        clearTimeout(timer);
        done(Number(process.hrtime.bigint() - started) / 1e6);
      }
    });
    child.once("exit", (code) => fail(new Error(`${binary} exited with ${code}: ${text}`)));
  });
  await new Promise((r) => setTimeout(r, SETTLE_MS));
  const rss = treeRssKiB(child.pid);
  const tree = [];
  for (let stack = [child.pid]; stack.length; ) {
    const p = stack.pop();
    tree.push(p);
    stack.push(...childrenOf(p));
  }
  child.removeAllListeners("exit");
  const exited = new Promise((r) => child.once("exit", r));
  for (const p of tree.reverse()) {
    try {
      process.kill(p, "SIGTERM");
    } catch {
      // already gone
    }
  }
  await exited;
  await new Promise((r) => setTimeout(r, 200));
  rmSync(home, { recursive: true, force: true, maxRetries: 5 });
  return { loadedMs, rss };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const host = { t: [], m: [] };
const base = { t: [], m: [] };
await measure(BASELINE, "baseline: page loaded"); // warm the file cache for both
await measure(ORVANE, "orvane: page loaded");
for (let i = 0; i < RUNS; i++) {
  const b = await measure(BASELINE, "baseline: page loaded");
  base.t.push(b.loadedMs);
  base.m.push(b.rss);
  const h = await measure(ORVANE, "orvane: page loaded");
  host.t.push(h.loadedMs);
  host.m.push(h.rss);
}
const timeRatio = median(host.t) / median(base.t);
const memRatio = median(host.m) / median(base.m);
console.log(`startup: orvane ${median(host.t).toFixed(0)} ms, baseline ${median(base.t).toFixed(0)} ms (median of ${RUNS})`);
console.log(`startup: time ratio ${timeRatio.toFixed(2)} (goal <= 1.3)`);
console.log(`memory: orvane ${(median(host.m) / 1024).toFixed(1)} MiB, baseline ${(median(base.m) / 1024).toFixed(1)} MiB (host + web processes)`);
console.log(`memory: ratio ${memRatio.toFixed(2)} (goal <= 1.2)`);
