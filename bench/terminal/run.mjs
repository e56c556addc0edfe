// Terminal benchmark.
//  1. Host half (no window): the agent session against a plain read loop over
//     the same pseudo-terminal, 64 MiB of mixed text (terminal_bench).
//  2. Window half: the same stream through the real window to a page listener
//     (the page's own terminal view muted), against xterm.js parsing the same
//     text in the same web view; and the
//     keystroke round trip (term_input of one byte to its echo in the page).
//  3. A flood through the page's own terminal view (flood.mjs): nothing lost,
//     memory, Ctrl-C, responsiveness, keystroke to echo on screen.
//  4. The keystroke round trip while a slow command runs, against idle
//     (busy_round_trip.mjs).
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const HERE = dirname(fileURLToPath(import.meta.url));
const ROOT = resolve(HERE, "../..");
const BUILD = process.env.ORVANE_BUILD_DIR ?? join(ROOT, "build/release");
const HOST_BENCH = process.env.TERMINAL_BENCH_BIN ?? join(BUILD, "bench/terminal/terminal_bench");
const TEXT_MIB = Number(process.env.TEXT_MIB ?? 64);

// ---- 1. host half -------------------------------------------------------------
console.log("-- host: agent session vs plain read loop");
const hostRun = spawnSync(HOST_BENCH, [process.env.ROUNDS ?? "3"], { stdio: "inherit" });
if (hostRun.status !== 0) {
  console.error(`terminal_bench failed (${hostRun.error?.message ?? hostRun.status})`);
  process.exitCode = 1;
}

// ---- 2. window half -------------------------------------------------------------
const LINE =
  "build 42: compiled src/main.rs in 0.8s \u2713 caf\u00e9 \u6f22\u5b57 \ud83d\ude80 | diff +12 -3 \u2014 na\u00efve r\u00e9sum\u00e9\n";
function makeText(bytes) {
  const line = Buffer.from(LINE);
  const out = Buffer.alloc(bytes, ".");
  for (let at = 0; at + line.length <= bytes; at += line.length) line.copy(out, at);
  return out;
}

const { startHost } = await import(join(ROOT, "tests/e2e/harness.mjs"));
const scratch = mkdtempSync(join(tmpdir(), "orvane-bench-term-"));
const textFile = join(scratch, "text.txt");
writeFileSync(textFile, makeText(TEXT_MIB << 20));
let host;
try {
  host = await startHost({
    env: {
      Orvane_CLAUDE: join(HERE, "blaster"),
      // An echoing agent for the round trip (not enrolled, so never checked).
      Orvane_CODEX: join(ROOT, "tests/fixtures/agents/report"),
      BENCH_TEXT_FILE: textFile,
      BENCH_BLAST_ON_ENTER: "1",
    },
  });
  await host.driver.manage().setTimeouts({ script: 600000 });
  // The page's own terminal view stops showing output: it would parse the
  // stream in the same thread as the listener measured here (the flood below
  // measures the view).
  await host.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    import("/src/app.js").then(({ terminalView }) => {
      const until = Date.now() + 20000;
      const mute = () => {
        if (terminalView.term) {
          terminalView.term.write = () => {};
          done(true);
        } else if (Date.now() > until) done(false);
        else setTimeout(mute, 50);
      };
      mute();
    });`);

  // The stream through the bridge to a page listener, keeping the chunks.
  const stream = await host.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const bridge = window.__ORVANE__;
    const chunks = [];
    window.__benchChunks = chunks;
    let chars = 0, events = 0, start = 0, open = false;
    Promise.all([
      bridge.listen("term-data", (text) => { if (open) { chunks.push(text); chars += text.length; events++; } }),
      bridge.listen("term-exit", () => {
        if (!open) return;
        open = false;
        done({ ms: performance.now() - start, chars, events });
      }),
    ]).then(() => bridge.invoke("term_open", { cols: 120, rows: 40, tool: null }))
      .then(() => new Promise((r) => setTimeout(r, 500))) // the agent waits for its line
      .then(() => {
        open = true;
        start = performance.now();
        return bridge.invoke("term_input", { data: "\\r" });
      }).catch((error) => done({ error: String(error) }));`);
  if (stream.error) throw new Error(stream.error);

  // xterm.js parsing the same strings in the same web view.
  const parse = await host.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const chunks = window.__benchChunks;
    const box = document.createElement("div");
    box.style.cssText = "position:absolute;left:0;top:0;width:900px;height:600px;";
    document.body.appendChild(box);
    const term = new Terminal({ cols: 120, rows: 40, scrollback: 1000 });
    term.open(box);
    const finish = () => {
      const ms = performance.now() - start;
      term.dispose();
      box.remove();
      window.__benchChunks = null;
      done({ ms });
    };
    // xterm.js drops data beyond its write buffer: keep about 1 MiB in flight.
    let next = 0;
    const pump = () => {
      while (next < chunks.length) {
        const chunk = chunks[next++];
        if (next === chunks.length) return term.write(chunk, finish);
        if (next % 256 === 0) return term.write(chunk, pump);
        term.write(chunk);
      }
    };
    const start = performance.now();
    pump();`);

  // Keystroke round trip with an echoing agent (the terminal's own echo).
  const echo = await host.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const bridge = window.__ORVANE__;
    let text = "", waiter = null;
    bridge.listen("term-data", (t) => { text += t; if (waiter) waiter(); });
    const arrive = (needle) => new Promise((ok) => {
      const check = () => { if (text.includes(needle)) { waiter = null; ok(); } };
      waiter = check; check();
    });
    (async () => {
      await bridge.invoke("term_open", { cols: 80, rows: 24, tool: "codex" }).catch(() => {});
      await arrive("READY");
      const times = [];
      const first = performance.now();
      for (let i = 0; i < 60; i++) {
        const key = String.fromCharCode(97 + (i % 26));
        text = "";
        const t0 = performance.now();
        await bridge.invoke("term_input", { data: key });
        await arrive(key);
        times.push(performance.now() - t0);
      }
      const mean = (performance.now() - first) / times.length;
      times.sort((a, b) => a - b);
      done({ mean, median: times[times.length >> 1], p90: times[Math.floor(times.length * 0.9)] });
    })().catch((e) => done({ error: String(e) }));`);

  const streamRate = stream.chars / stream.ms;
  const parseRate = stream.chars / parse.ms;
  const ratio = streamRate / parseRate;
  console.log("-- window: bridge to a page listener vs xterm.js parsing the same text");
  console.log(`stream to page : ${(stream.ms / 1000).toFixed(2)} s for ${stream.chars} UTF-16 units in ${stream.events} term-data events`);
  console.log(`xterm.js parse : ${(parse.ms / 1000).toFixed(2)} s for the same text`);
  console.log(`ratio bridge/xterm.js: ${ratio.toFixed(2)} (goal >= 2.00) ${ratio >= 2 ? "OK" : "BELOW GOAL"}`);
  if (echo.error) throw new Error(echo.error);
  // The web view's clock is coarse (about 1 ms); the mean over all keys is finer.
  console.log(
    `keystroke round trip: mean ${echo.mean.toFixed(2)} ms, median ${echo.median.toFixed(2)} ms, p90 ${echo.p90.toFixed(2)} ms`,
  );
} catch (error) {
  console.error(`window half failed: ${error.message}`);
  process.exitCode = 1;
} finally {
  await host?.stop();
  rmSync(scratch, { recursive: true, force: true });
}

// ---- 3. flood through the page's own terminal view ----------------------------
console.log("-- window: flood through the terminal view (flood.mjs)");
const floodRun = spawnSync("node", [join(HERE, "flood.mjs")], { stdio: "inherit" });
if (floodRun.status !== 0) process.exitCode = 1;

// ---- 4. keystrokes while a slow command runs -------------------------------------
const busyRun = spawnSync(process.execPath, [join(HERE, "busy_round_trip.mjs")], { stdio: "inherit" });
if (busyRun.status !== 0) process.exitCode = 1;
