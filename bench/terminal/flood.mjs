// Flood through the real terminal view: a fake agent (./flooder) floods the
// page's own terminal widget in the real window.
//  1. 200 MiB as fast as it can: bytes the widget parsed vs bytes written,
//     peak memory of the web process, and a click on the gear during the flood
//     (click to the next frame; a second click folds the panel again).
//  1b. Throughput against xterm.js parsing the same kind of text written
//     straight to the page's own widget, in alternating rounds: baseline,
//     flood, baseline, ...
//     xterm.js's own parsing speed in this web view changes by up to four times
//     from one second to the next (the same text, with nothing drawn, and a
//     plain loop as fast as ever): each flood between two baselines keeps the
//     drift out of the ratio, and many short rounds average the rest.
//  2. `yes`-like lines until Ctrl-C, sent through the routing gate: time from
//     Ctrl-C until the agent's "STOPPED" is parsed on screen.
//  3. Keystroke to echo in the real view (p50/p95) and term_open to the first
//     output on screen.
// Run: xvfb-run -a node bench/terminal/flood.mjs   (FLOOD_MIB to change the size)
import { readFileSync, readdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const HERE = dirname(fileURLToPath(import.meta.url));
const ROOT = resolve(HERE, "../..");
const FLOOD_MIB = Number(process.env.FLOOD_MIB ?? 200);
const ROUND_MIB = Number(process.env.FLOOD_ROUND_MIB ?? 24);
const { startHost, By } = await import(join(ROOT, "tests/e2e/harness.mjs"));
const { waitForQuietHost } = await import(join(ROOT, "bench/quiet-host.mjs"));

// The processes that carry the flood, by the host's HOME: the web process
// (its memory is measured too), the host and the fake agent.
function processesOf(home) {
  const found = {};
  for (const pid of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      if (!readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").includes(`HOME=${home}`)) continue;
      const comm = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      const cmdline = readFileSync(`/proc/${pid}/cmdline`, "latin1");
      if (comm.startsWith("WebKitWebProces")) found.web = pid;
      else if (comm === "orvane") found.host = pid;
      else if (cmdline.includes("flooder")) found.agent = pid;
    } catch {
      // gone meanwhile
    }
  }
  return found;
}
// CPU time (user + system, ms) of each. Counted per phase, it says where the
// time goes even on a machine that is busy with something else.
const TICK_MS = 10; // USER_HZ is 100 on Linux
function cpuMs(processes) {
  const out = {};
  for (const [name, pid] of Object.entries(processes)) {
    try {
      const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
      out[name] = (Number(fields[11]) + Number(fields[12])) * TICK_MS;
    } catch {
      out[name] = NaN;
    }
  }
  return out;
}
// CPU ms by process spent since `before` (a cpuMs reading).
const cpuSince = (before, processes) =>
  Object.fromEntries(Object.entries(cpuMs(processes)).map(([name, ms]) => [name, ms - before[name]]));
const cpuPerMiB = (cpu, mib) =>
  Object.entries(cpu)
    .map(([name, ms]) => `${name} ${(ms / mib).toFixed(0)}`)
    .join(", ");

function memoryKiB(pid, field) {
  const m = new RegExp(`^${field}:\\s+(\\d+) kB`, "m").exec(readFileSync(`/proc/${pid}/status`, "utf8"));
  return m ? Number(m[1]) : NaN;
}

// Instruments the page's widget: counts what it has parsed (write callbacks),
// what it refused, when a marker text was parsed, and how long it had nothing
// left to parse while a flood was on (it waited for the host).
const INSTRUMENT = `
  const done = arguments[arguments.length - 1];
  import("/src/app.js").then(({ terminalView }) => {
    const term = terminalView.term;
    window.__flood = { parsed: 0, written: 0, refused: 0, marks: {}, watch: [], waitedMs: 0 };
    if (!term.__instrumented) {
      term.__instrumented = true;
      const write = term.write.bind(term);
      term.__uninstrumentedWrite = write;
      term.write = (data, callback) => {
        const p = window.__flood;
        if (p.idleSince !== undefined) p.waitedMs += performance.now() - p.idleSince;
        p.idleSince = undefined;
        p.written += data.length;
        try {
          write(data, () => {
            p.parsed += data.length;
            if (p.target && p.reached === undefined) {
              if (p.parsed >= p.target) p.reached = performance.now();
              else if (p.parsed === p.written) p.idleSince = performance.now();
            }
            for (const m of p.watch) if (!(m in p.marks) && typeof data === "string" && data.includes(m)) p.marks[m] = performance.now();
            callback?.();
          });
        } catch (error) {
          p.refused += data.length;
          throw error;
        }
      };
    }
    done(true);
  });`;

// The baseline: xterm.js parsing the same kind of text in the page's own
// widget (its options, size, Unicode widths, containment and full scrollback),
// written straight to it with about as much in flight as the host lets out
// (2 MiB): what is measured against it is what the bridge and the page add.
const BASELINE = `const done = arguments[arguments.length - 1];
    const mib = arguments[0];
    import("/src/app.js").then(({ terminalView: { term } }) => {
    const { cols, rows } = term;
    const write = term.__uninstrumentedWrite ?? term.write.bind(term);
    const line = "y the quick brown fox jumps over the lazy dog 0123456789\\r\\n";
    // Written in pieces as large as the host's events, so that only the way
    // there differs.
    const chunk = line.repeat(Math.floor(65536 / line.length));
    const count = Math.floor((mib << 20) / chunk.length);
    const inFlight = Math.floor((2 << 20) / chunk.length);
    let next = 0;
    const start = performance.now();
    const finish = () => done({ ms: performance.now() - start, bytes: count * chunk.length, cols, rows });
    const pump = () => {
      while (next < count) {
        next++;
        if (next === count) return write(chunk, finish);
        if (next % inFlight === 0) return write(chunk, pump);
        write(chunk);
      }
    };
    pump();
    });`;

// The flooder's text as the widget gets it: its lines end in \r\n, which the
// terminal's output processing (ONLCR, which the agent's raw mode leaves on)
// sends as \r\r\n; it writes 65 482-byte pieces of whole lines, the last one cut.
function bytesOnScreen(total) {
  const LINE = 58; // "y the quick brown fox jumps over the lazy dog 0123456789\r\n"
  const PIECE = Math.floor(65536 / LINE) * LINE;
  const newlines = Math.floor(total / PIECE) * (PIECE / LINE) + Math.floor((total % PIECE) / LINE);
  const end = "\r\nFLOOD-END\r\n";
  return total + newlines + end.length + 2;
}

const flood = (script, ...args) => host.driver.executeAsyncScript(script, ...args);
let host;
try {
  host = await startHost({ env: { Orvane_CLAUDE: join(HERE, "flooder"), FLOOD_BYTES: String(FLOOD_MIB << 20), FLOOD_ROUND_BYTES: String(ROUND_MIB << 20) } });
  await host.driver.manage().setTimeouts({ script: 600000 });
  await host.driver.wait(
    () => host.run("return !!document.querySelector('#term .xterm-rows') && document.querySelector('#term').textContent.includes('FLOODER READY')"),
    30000,
  );
  // The settings panel (open on a device not enrolled) folded, as an enrolled
  // device has it: the terminal has its full size, and it keeps that size.
  await host.run("document.getElementById('enroll').hidden = true");
  await new Promise((r) => setTimeout(r, 500)); // the terminal refits
  await waitForQuietHost("flooder");
  const processes = processesOf(host.home);
  const pid = processes.web ?? null;
  const rssBefore = pid ? memoryKiB(pid, "VmRSS") : NaN;
  await flood(INSTRUMENT);
  // The gear click with nothing else going on: the automation's own share of
  // the click during the flood below.
  const clickToFrame = async () => {
    const gear = await host.driver.findElement(By.id("enroll-toggle"));
    const clickStart = Date.now();
    await gear.click();
    await flood("const done = arguments[0]; requestAnimationFrame(() => done(true));");
    return Date.now() - clickStart;
  };
  const idleClicks = [];
  for (let i = 0; i < 6; i++) idleClicks.push(await clickToFrame()); // opens and folds the panel, three times
  idleClicks.sort((a, b) => a - b);
  const idleClickMs = (idleClicks[2] + idleClicks[3]) / 2;
  await new Promise((r) => setTimeout(r, 500)); // the terminal refits to the folded panel

  const cpuAtFlood = cpuMs(processes);
  // ---- 1. 200 MiB ----
  const expected = bytesOnScreen(FLOOD_MIB << 20);
  const rssAtFlood = pid ? memoryKiB(pid, "VmRSS") : NaN;
  const start = Date.now();
  await flood(`const done = arguments[arguments.length - 1];
    window.__flood.target = arguments[0];
    window.__flood.waitedMs = 0;
    window.__flood.t0 = performance.now();
    import("/src/app.js").then(({ terminalView }) => { terminalView.handleTermInput("\\r"); done(true); });`, expected);
  // A click on the gear a second into the flood: click to the next frame.
  await new Promise((r) => setTimeout(r, 1000));
  const gear = await host.driver.findElement(By.id("enroll-toggle"));
  // In the page: from the click's event to the frame after it, which leaves
  // out the automation's own way to the window and back.
  await host.run(`const gear = document.getElementById("enroll-toggle");
    gear.addEventListener("click", (event) => {
      const t0 = performance.now();
      requestAnimationFrame(() => (window.__flood.clickToFrame ??= [performance.now() - t0, performance.now() - event.timeStamp]));
    }, { capture: true });`);
  const clickMs = await clickToFrame();
  await gear.click(); // the panel folded again: the rest of the flood at full size
  // Until everything is parsed, or nothing moves for 10 s.
  let last = -1;
  let still = Date.now();
  let state;
  let peakKiB = pid ? memoryKiB(pid, "VmRSS") : NaN;
  for (;;) {
    state = await host.run("const p = window.__flood; return { parsed: p.parsed, refused: p.refused, t0: p.t0, end: p.reached ?? null, waitedMs: p.waitedMs }");
    if (pid) peakKiB = Math.max(peakKiB, memoryKiB(pid, "VmRSS"));
    if (state.end !== null) break; // the last byte parsed
    if (state.parsed !== last) {
      last = state.parsed;
      still = Date.now();
    } else if (Date.now() - still > 10000) break;
    await new Promise((r) => setTimeout(r, 200));
  }
  const cpuInFlood = cpuSince(cpuAtFlood, processes);
  const seconds = (Date.now() - start) / 1000;
  const floodMs = state.end !== null ? state.end - state.t0 : NaN;
  console.log(`-- flood of ${FLOOD_MIB} MiB through the terminal view`);
  console.log(`parsed ${state.parsed} of ${expected} bytes the agent sent (${Math.max(0, expected - state.parsed)} lost, ${state.refused} refused by the widget)`);
  const parsedMiB = state.parsed / 1048576;
  const floodRate = (parsedMiB * 1000) / floodMs;
  console.log(
    state.end !== null
      ? `flood to screen: ${(floodMs / 1000).toFixed(2)} s, ${floodRate.toFixed(1)} MiB/s; the widget waited for output ${state.waitedMs.toFixed(0)} ms of it (${((100 * state.waitedMs) / floodMs).toFixed(1)}%)`
      : `flood to screen: not finished after ${seconds.toFixed(0)} s`,
  );
  console.log(`CPU ms per MiB in the flood: ${cpuPerMiB(cpuInFlood, parsedMiB)}`);
  console.log(`web process memory: ${(rssBefore / 1024).toFixed(0)} MiB at start, ${(rssAtFlood / 1024).toFixed(0)} MiB when the flood begins, peak ${(peakKiB / 1024).toFixed(0)} MiB during the flood`);
  const inPage = await host.run("return window.__flood.clickToFrame ?? null");
  console.log(
    `gear click during the flood to the next frame: ${clickMs} ms (goal <= 200), with nothing going on: ${idleClickMs} ms (median of 6); in the page, the click's event to that frame: ${inPage === null ? "no frame" : `${inPage[0].toFixed(0)} ms (${inPage[1].toFixed(0)} ms from the event's time stamp)`}`,
  );

  // ---- 1b. the ratio: baseline and flood in turns, a baseline first and last ----
  const ROUNDS = Number(process.env.FLOOD_ROUNDS ?? 12);
  const BASELINE_ROUND_MIB = 12;
  // One record per slice ({ mib, ms, waitedMs, cpu: ms by process }); every
  // figure below is derived from them.
  const slices = { baseline: [], flood: [] };
  const measure = async (kind, run) => {
    const before = cpuMs(processes);
    const slice = await run();
    slice.cpu = cpuSince(before, processes);
    slices[kind].push(slice);
  };
  const FLOOD_ROUND = `const done = arguments[arguments.length - 1];
    const p = window.__flood;
    p.target = p.parsed + arguments[0];
    p.reached = undefined;
    p.waitedMs = 0;
    const t0 = performance.now();
    import("/src/app.js").then(({ terminalView }) => {
      terminalView.handleTermInput("\\x06");
      const t = setInterval(() => { if (p.reached !== undefined) { clearInterval(t); done({ ms: p.reached - t0, waitedMs: p.waitedMs }); } }, 20);
    });`;
  await flood(BASELINE, 4); // the baseline's code warmed up
  for (let round = 0; round <= ROUNDS; round++) {
    await measure("baseline", async () => {
      const { ms, bytes, cols, rows } = await flood(BASELINE, BASELINE_ROUND_MIB);
      return { mib: bytes / 1048576, ms, cols, rows };
    });
    if (round === ROUNDS) break;
    await measure("flood", async () => {
      const bytes = bytesOnScreen(ROUND_MIB << 20);
      return { mib: bytes / 1048576, ...(await flood(FLOOD_ROUND, bytes)) };
    });
  }
  const sum = (list, figure) => list.reduce((total, slice) => total + figure(slice), 0);
  const rate = (list) => sum(list, (s) => s.mib) / (sum(list, (s) => s.ms) / 1000);
  const rates = (list) => list.map((s) => rate([s]));
  const [baselineRates, floodRates] = [rates(slices.baseline), rates(slices.flood)];
  const roundRatio = rate(slices.flood) / rate(slices.baseline);
  const waited = sum(slices.flood, (s) => s.waitedMs) / sum(slices.flood, (s) => s.ms);
  const { cols, rows } = slices.baseline[0];
  console.log(`-- ${ROUNDS} floods of ${ROUND_MIB} MiB, each between two baselines of ${BASELINE_ROUND_MIB} MiB (xterm.js parsing the same text in the page's own widget, ${cols}×${rows})`);
  console.log(`baseline ${rate(slices.baseline).toFixed(1)} MiB/s (${baselineRates.map((r) => r.toFixed(1)).join(", ")}); flood ${rate(slices.flood).toFixed(1)} MiB/s (${floodRates.map((r) => r.toFixed(1)).join(", ")}), the widget waiting for output ${(100 * waited).toFixed(1)}% of it`);
  console.log(`ratio of the flood to the baseline: ${roundRatio.toFixed(2)} (goal >= 0.90) ${roundRatio >= 0.9 ? "OK" : "BELOW GOAL"}; by round: ${floodRates.map((r, i) => (r / ((baselineRates[i] + baselineRates[i + 1]) / 2)).toFixed(2)).join(", ")}`);
  const perMiB = (list) =>
    cpuPerMiB(Object.fromEntries(Object.keys(list[0].cpu).map((name) => [name, sum(list, (s) => s.cpu[name])])), sum(list, (s) => s.mib));
  console.log(`CPU ms per MiB: baseline ${perMiB(slices.baseline)}; flood ${perMiB(slices.flood)}`);

  // ---- 2. lines until Ctrl-C ----
  const stop = await flood(`const done = arguments[arguments.length - 1];
    import("/src/app.js").then(async ({ terminalView }) => {
      terminalView.reconnectTerminal();
      const p = window.__flood;
      p.watch.push("STOPPED", "FLOODER READY");
      const wait = (mark) => new Promise((ok) => { const t = setInterval(() => { if (mark in p.marks) { clearInterval(t); ok(); } }, 20); });
      await wait("FLOODER READY");
      terminalView.handleTermInput("\\t");
      await new Promise((r) => setTimeout(r, 3000));
      const t0 = performance.now();
      terminalView.handleTermInput("\\x03");
      await Promise.race([wait("STOPPED"), new Promise((r) => setTimeout(r, 120000))]);
      done({ ms: "STOPPED" in p.marks ? p.marks.STOPPED - t0 : null });
    });`);
  console.log(`Ctrl-C to the flood stopping on screen: ${stop.ms === null ? "not within 120 s" : `${stop.ms.toFixed(0)} ms`} (goal <= 500)`);

  // ---- 3. term_open to first output, keystroke to echo ----
  const rt = await flood(`const done = arguments[arguments.length - 1];
    import("/src/app.js").then(async ({ terminalView }) => {
      const p = window.__flood;
      const until = (mark) => new Promise((ok) => { const t = setInterval(() => { if (mark in p.marks) { clearInterval(t); ok(); } }, 0); });
      delete p.marks["FLOODER READY"];
      const t0 = performance.now();
      terminalView.reconnectTerminal();
      await until("FLOODER READY");
      const openMs = p.marks["FLOODER READY"] - t0;
      // Keystroke to echo: an arrow key through the routing gate to its echo parsed on screen.
      const times = [];
      for (let i = 1; i <= 60; i++) {
        const mark = "ECHO#" + i + "\\r";
        p.watch.push(mark);
        const k0 = performance.now();
        terminalView.handleTermInput("\\x1b[A");
        await until(mark);
        times.push(p.marks[mark] - k0);
      }
      times.sort((a, b) => a - b);
      done({ openMs, p50: times[29], p95: times[56] });
    });`);
  console.log(`term_open to the agent's first output on screen: ${rt.openMs.toFixed(0)} ms`);
  console.log(`keystroke to echo on screen: p50 ${rt.p50.toFixed(1)} ms, p95 ${rt.p95.toFixed(1)} ms`);
} catch (error) {
  console.error(`flood benchmark failed: ${error.stack ?? error}`);
  process.exitCode = 1;
} finally {
  await host?.stop();
}
