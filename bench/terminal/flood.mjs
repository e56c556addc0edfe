// Flood through the real terminal view: a fake agent (./flooder) floods the
// page's own terminal widget in the real window.
//  1. 200 MiB as fast as it can: bytes the widget parsed vs bytes written,
//     throughput against xterm.js parsing the same kind of text in a widget of
//     the same size, peak memory of the web process, and a click on the gear
//     during the flood (click to the next frame; a second click folds the
//     panel again).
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
const cpuPerMiB = (before, after, mib) =>
  Object.keys(after)
    .map((name) => `${name} ${((after[name] - before[name]) / mib).toFixed(0)}`)
    .join(", ");

function memoryKiB(pid, field) {
  const m = new RegExp(`^${field}:\\s+(\\d+) kB`, "m").exec(readFileSync(`/proc/${pid}/status`, "utf8"));
  return m ? Number(m[1]) : NaN;
}

// Instruments the page's widget: counts what it has parsed (write callbacks),
// what it refused, and when a marker text was parsed.
const INSTRUMENT = `
  const done = arguments[arguments.length - 1];
  import("/src/app.js").then(({ terminalView }) => {
    const term = terminalView.term;
    const probe = (window.__flood = { parsed: 0, refused: 0, marks: {}, watch: [] });
    if (!term.__instrumented) {
      term.__instrumented = true;
      const write = term.write.bind(term);
      term.write = (data, callback) => {
        const p = window.__flood;
        try {
          write(data, () => {
            p.parsed += data.length;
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
  host = await startHost({ env: { Orvane_CLAUDE: join(HERE, "flooder"), FLOOD_BYTES: String(FLOOD_MIB << 20) } });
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
  const cpuAtBaseline = cpuMs(processes);
  await flood(INSTRUMENT);

  // ---- 0. baseline: xterm.js parsing the same kind of text in the same web
  // view, in a widget made as the page makes its own (options, size, Unicode
  // widths): what is measured against it is what the bridge and the page add ----
  const baseline = await flood(`const done = arguments[arguments.length - 1];
    const mib = arguments[0];
    import("/src/app.js").then(({ TERMINAL_OPTIONS, terminalView: { term: own } }) => {
    const { cols, rows } = own;
    const line = "y the quick brown fox jumps over the lazy dog 0123456789\\r\\n";
    const chunk = line.repeat(Math.floor(8192 / line.length));
    const count = Math.floor((mib << 20) / chunk.length);
    const box = document.createElement("div");
    box.style.cssText = "position:absolute;left:0;top:0;width:900px;height:600px;";
    document.body.appendChild(box);
    const term = new Terminal({ ...TERMINAL_OPTIONS, cols, rows });
    const Unicode11 = globalThis.Unicode11Addon?.Unicode11Addon;
    if (Unicode11) {
      term.loadAddon(new Unicode11());
      term.unicode.activeVersion = "11";
    }
    term.open(box);
    let next = 0;
    const start = performance.now();
    const finish = () => { const ms = performance.now() - start; term.dispose(); box.remove(); done({ ms, bytes: count * chunk.length, cols, rows }); };
    // About 2 MiB in flight: xterm.js drops data beyond its write buffer.
    const pump = () => {
      while (next < count) {
        next++;
        if (next === count) return term.write(chunk, finish);
        if (next % 256 === 0) return term.write(chunk, pump);
        term.write(chunk);
      }
    };
    pump();
    });`, Number(process.env.BASELINE_MIB ?? 64));
  const cpuAtFlood = cpuMs(processes);
  const baselineRate = baseline.bytes / 1048576 / (baseline.ms / 1000);
  console.log(`-- baseline: xterm.js parses ${(baseline.bytes / 1048576).toFixed(0)} MiB in the same web view (${baseline.cols}×${baseline.rows}) at ${baselineRate.toFixed(1)} MiB/s`);

  // ---- 1. 200 MiB ----
  const expected = bytesOnScreen(FLOOD_MIB << 20);
  const rssAtFlood = pid ? memoryKiB(pid, "VmRSS") : NaN;
  const start = Date.now();
  await flood(`const done = arguments[arguments.length - 1];
    window.__flood.t0 = performance.now();
    import("/src/app.js").then(({ terminalView }) => { terminalView.handleTermInput("\\r"); done(true); });`);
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
  const clickStart = Date.now();
  await gear.click();
  await flood("const done = arguments[0]; requestAnimationFrame(() => done(true));");
  const clickMs = Date.now() - clickStart;
  await gear.click(); // the panel folded again: the rest of the flood at full size
  // Until everything is parsed, or nothing moves for 10 s.
  let last = -1;
  let still = Date.now();
  let state;
  let peakKiB = pid ? memoryKiB(pid, "VmRSS") : NaN;
  for (;;) {
    state = await host.run("return { parsed: window.__flood.parsed, refused: window.__flood.refused, now: performance.now(), t0: window.__flood.t0 }");
    if (pid) peakKiB = Math.max(peakKiB, memoryKiB(pid, "VmRSS"));
    if (state.parsed >= expected) {
      state.end = state.now; // within one poll (200 ms) of the last byte on screen
      break;
    }
    if (state.parsed !== last) {
      last = state.parsed;
      still = Date.now();
    } else if (Date.now() - still > 10000) break;
    await new Promise((r) => setTimeout(r, 200));
  }
  const cpuAfterFlood = cpuMs(processes);
  const seconds = (Date.now() - start) / 1000;
  const floodMs = state.end ? state.end - state.t0 : NaN;
  console.log(`-- flood of ${FLOOD_MIB} MiB through the terminal view`);
  console.log(`parsed ${state.parsed} of ${expected} bytes the agent sent (${Math.max(0, expected - state.parsed)} lost, ${state.refused} refused by the widget)`);
  const parsedMiB = state.parsed / 1048576;
  const floodRate = (parsedMiB * 1000) / floodMs;
  console.log(
    state.end
      ? `flood to screen: ${(floodMs / 1000).toFixed(2)} s, ${floodRate.toFixed(1)} MiB/s; ratio to the baseline ${(floodRate / baselineRate).toFixed(2)} (goal >= 0.90)`
      : `flood to screen: not finished after ${seconds.toFixed(0)} s`,
  );
  console.log(
    `CPU ms per MiB: baseline ${cpuPerMiB(cpuAtBaseline, cpuAtFlood, baseline.bytes / 1048576)}; flood ${cpuPerMiB(cpuAtFlood, cpuAfterFlood, parsedMiB)}`,
  );
  console.log(`web process memory: ${(rssBefore / 1024).toFixed(0)} MiB at start, ${(rssAtFlood / 1024).toFixed(0)} MiB when the flood begins, peak ${(peakKiB / 1024).toFixed(0)} MiB during the flood`);
  const inPage = await host.run("return window.__flood.clickToFrame ?? null");
  console.log(
    `gear click during the flood to the next frame: ${clickMs} ms (goal <= 200); in the page, the click's event to that frame: ${inPage === null ? "no frame" : `${inPage[0].toFixed(0)} ms (${inPage[1].toFixed(0)} ms from the event's time stamp)`}`,
  );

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
