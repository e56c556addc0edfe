// Keystroke round trip (term_input of one byte to its echo in the page) while a
// five-second os_patch_status runs, against the idle round trip measured in the
// same window in the same run for as long. Goal: busy/idle <= 1.5 at the median
// and at p99.
//
//   node bench/terminal/busy_round_trip.mjs      (under Xvfb; run.mjs runs it too)
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const HERE = dirname(fileURLToPath(import.meta.url));
const ROOT = resolve(HERE, "../..");
const SLOW_SECONDS = Number(process.env.SLOW_SECONDS ?? 5);
const GOAL = 1.5;

const { startHost } = await import(join(ROOT, "tests/e2e/harness.mjs"));
const { waitForQuietHost } = await import(join(ROOT, "bench/quiet-host.mjs"));
const slowDir = mkdtempSync(join(tmpdir(), "orvane-bench-slow-"));
writeFileSync(join(slowDir, "delay"), String(SLOW_SECONDS));
let host;
try {
  host = await startHost({
    env: {
      PATH: `${join(ROOT, "tests/fixtures/slow/bin")}:${process.env.PATH}`,
      ORVANE_SLOW_DIR: slowDir,
      // An echoing agent: the terminal's own echo answers each key.
      Orvane_CLAUDE: join(ROOT, "tests/fixtures/agents/report"),
    },
  });
  await host.driver.manage().setTimeouts({ script: 600000 });
  // Both spans on a host done with its start-up work (its own patch check
  // would otherwise run through the idle one).
  await waitForQuietHost("agents/report");
  const result = await host.driver.executeAsyncScript(`
    const [slowSeconds, done] = [arguments[0], arguments[arguments.length - 1]];
    const bridge = window.__ORVANE__;
    let text = "", waiter = null;
    bridge.listen("term-data", (t) => { text += t; if (waiter) waiter(); });
    const arrive = (needle) => new Promise((ok) => {
      const check = () => { if (text.includes(needle)) { waiter = null; ok(); } };
      waiter = check; check();
    });
    const roundTrips = async (count, keepGoing) => {
      const times = [];
      for (let i = 0; i < count && keepGoing(); i++) {
        const key = String.fromCharCode(97 + (i % 26));
        text = "";
        const t0 = performance.now();
        await bridge.invoke("term_input", { data: key });
        await arrive(key);
        times.push(performance.now() - t0);
      }
      return times;
    };
    const stats = (times) => {
      const sorted = [...times].sort((a, b) => a - b);
      const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))];
      return { count: sorted.length, p50: at(0.5), p99: at(0.99), max: sorted[sorted.length - 1] };
    };
    (async () => {
      await bridge.invoke("term_open", { cols: 80, rows: 24, tool: null });
      await arrive("READY");
      await roundTrips(20, () => true);  // warm-up
      // As long as the slow command will run: a tail taken over a shorter
      // span would see fewer of the machine's own hiccups than the busy one.
      const idleUntil = performance.now() + slowSeconds * 1000;
      const idle = await roundTrips(Infinity, () => performance.now() < idleUntil);
      let running = true;
      const t0 = performance.now();
      const slow = bridge.invoke("os_patch_status").finally(() => { running = false; });
      // Keys until the slow command answers; each waits for its echo.
      const busy = [];
      while (running) busy.push(...(await roundTrips(1, () => running)));
      const patch = await slow;
      done({ idle: stats(idle), busy: stats(busy), slowMs: performance.now() - t0, count: patch.count });
    })().catch((e) => done({ error: String(e) }));`, SLOW_SECONDS);
  if (result.error) throw new Error(result.error);
  const { idle, busy } = result;
  const p50 = busy.p50 / idle.p50;
  const p99 = busy.p99 / idle.p99;
  const fmt = (s) => `p50 ${s.p50.toFixed(2)} ms, p99 ${s.p99.toFixed(2)} ms, max ${s.max.toFixed(2)} ms (${s.count} keys)`;
  console.log(`-- window: keystroke round trip while a ${SLOW_SECONDS} s os_patch_status runs`);
  console.log(`idle : ${fmt(idle)}`);
  console.log(`busy : ${fmt(busy)}; os_patch_status answered after ${(result.slowMs / 1000).toFixed(2)} s`);
  const ok = p50 <= GOAL && p99 <= GOAL;
  console.log(`ratio busy/idle: p50 ${p50.toFixed(2)}, p99 ${p99.toFixed(2)} (goal <= ${GOAL}) ${ok ? "OK" : "ABOVE GOAL"}`);
} catch (error) {
  console.error(`busy round trip failed: ${error.message}`);
  process.exitCode = 1;
} finally {
  await host?.stop();
  rmSync(slowDir, { recursive: true, force: true });
}
