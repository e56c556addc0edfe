// The guard in the real window (run under Xvfb):
//  1. review time: from a drop (file intake) or an Enter (composer) until the
//     review's cards are drawn, for a realistic 200 000-character source file
//     and for the slowest crafted input of bench/guard, against the detection
//     engine's own scans of the same text in the same window (goal: <= 1.5);
//  2. delivery: a 2 KB prompt from Enter until the agent has read it from its
//     pseudo-terminal, against term_input called directly with the same bytes
//     (goal: p95 <= 5 ms). The fake agent stamps each acknowledgement with the
//     wall-clock time it read the line, which gives the one-way time; the round
//     trip (until the acknowledgement is back in the page) is shown beside it.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { DETECTORS } from "../../page/data/detectors.js";
import { CONTENT_RULES } from "../../page/data/content-rules.js";
import { DetectionEngine } from "../../page/src/engine.js";
import { crafted, fill, realistic } from "../guard/corpus.mjs";
import { startHost, ROOT } from "../../tests/e2e/harness.mjs";

const SIZE = 200000;
const RUNS = 7;
const DELIVERIES = 100;

// The slowest crafted input, as the engine alone sees it.
function slowestCrafted() {
  const catalogue = JSON.parse(readFileSync(join(ROOT, "page/data/threats.json"), "utf8"));
  const engine = new DetectionEngine(catalogue, DETECTORS, CONTENT_RULES);
  let worst = null;
  for (const c of crafted(SIZE)) {
    const t0 = process.hrtime.bigint();
    engine.scanContent(c.text);
    engine.scan(c.text, "prompt");
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    if (!worst || ms > worst.ms) worst = { ...c, ms };
  }
  return worst;
}

// In the page: medians of the page's review and of the engine's scans.
const MEASURE_REVIEW = `
  const [text, runs, done] = arguments;
  (async () => {
    const app = await import("/src/app.js");
    const area = document.getElementById("review-area");
    const msg = document.getElementById("msg");
    const rules = app.engine.contentRules.map((r) => r.id);
    // Every content category on, so the review runs every rule.
    app.state.setPolicy({ contentPolicy: Object.fromEntries(rules.map((id) => [id, "notify"])) });
    const median = (v) => v.sort((a, b) => a - b)[v.length >> 1];
    const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const time = async (fn, prepare = () => {}) => {
      const t = [];
      for (let i = 0; i < runs + 1; i++) {
        // A person drops or sends on a window that has drawn what came before
        // (the last run's cards removed, the composer filled): the clock starts
        // after those frames.
        await frames();
        prepare();
        await frames();
        document.body.getBoundingClientRect();
        const t0 = performance.now();
        await fn();
        area.getBoundingClientRect(); // the cards laid out
        t.push(performance.now() - t0);
        area.replaceChildren();
      }
      return median(t.slice(1));
    };
    const file = new File([text], "source.js", { type: "text/javascript" });
    // The text is in the composer before Enter, as when the user pasted it.
    const fillComposer = () => {
      msg.value = text;
    };
    const enter = () => {
      msg.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    };
    return {
      drop: await time(() => app.fileIntake.takeIn([file], "drop")),
      dropEngine: await time(async () => {
        const read = await file.text();
        app.engine.scanContent(read, rules);
        app.engine.scan(read, "file");
      }),
      enter: await time(enter, fillComposer),
      enterEngine: await time(() => {
        app.engine.scanContent(text, rules);
        app.engine.scan(text, "prompt");
      }),
    };
  })().then(done, (e) => done({ error: String(e) }));`;

// In the page: round trips of a 2 KB prompt, through the composer and raw.
const MEASURE_DELIVERY = `
  const [prompt, runs, done] = arguments;
  (async () => {
    const app = await import("/src/app.js");
    app.state.setPolicy(null);
    const msg = document.getElementById("msg");
    let acks = 0;
    let lastStamp = 0;
    let waiting = null;
    let pending = "";
    await window.__ORVANE__.listen("term-data", (data) => {
      pending += String(data);
      let end;
      while ((end = pending.indexOf("\\n")) >= 0) {
        const ackLine = /ACK \\d+ @([\\d.]+)/.exec(pending.slice(0, end));
        if (ackLine) {
          acks++;
          lastStamp = Number(ackLine[1]);
        }
        pending = pending.slice(end + 1);
      }
      if (waiting && acks >= waiting.count) { waiting.resolve(); waiting = null; }
    });
    const ack = () => new Promise((resolve) => { waiting = { count: acks + 1, resolve }; });
    const p95 = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length * 0.95)];
    const median = (v) => [...v].sort((a, b) => a - b)[v.length >> 1];
    const run = async (send, prepare = () => {}) => {
      const oneWay = [];
      const roundTrip = [];
      for (let i = 0; i < runs; i++) {
        // A person sends prompts seconds apart: each send starts from a window
        // that has drawn the previous answer (and the prompt, typed or pasted
        // before Enter), not in the middle of drawing it.
        await new Promise((r) => setTimeout(r, 200));
        prepare();
        await new Promise((r) => setTimeout(r, 50));
        const arrived = ack();
        const t0 = performance.now();
        send();
        await arrived;
        roundTrip.push(performance.now() - t0);
        oneWay.push(lastStamp - (performance.timeOrigin + t0));
      }
      return {
        p95: p95(oneWay), median: median(oneWay),
        roundTripP95: p95(roundTrip), roundTripMedian: median(roundTrip),
      };
    };
    const composer = await run(
      () => msg.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true })),
      () => {
        msg.value = prompt;
      },
    );
    const raw = await run(() => window.__ORVANE__.invoke("term_input", { data: prompt + "\\r" }));
    return { composer, raw };
  })().then(done, (e) => done({ error: String(e) }));`;

const worst = slowestCrafted();
const source = realistic(SIZE).find((r) => r.name === "source code");
const prompt = fill(
  "Please review the attached quarterly figures and draft a short summary for the team meeting. " +
    "Keep the tone neutral, list the three largest changes against last quarter, and suggest next steps. ",
  2048,
);

// The boot's background work (device scans, the OS patch check) takes seconds
// of both cores here; a person types a prompt after it, so the figures are
// taken once the host has no children left but its web processes and the agent.
async function waitForQuietHost(agentName) {
  const children = () => {
    const hostPid = execFileSync("pgrep", ["-n", "-f", "host/app/orvane --automation"], { encoding: "utf8" }).trim();
    let list = "";
    try {
      list = execFileSync("ps", ["-o", "args=", "--ppid", hostPid], { encoding: "utf8" });
    } catch (error) {
      if (error.status !== 1) throw error; // 1: no children at all
    }
    return list
      .split("\n")
      .filter((line) => line && !/WebKit(Web|Network)Process/.test(line) && !line.includes(agentName));
  };
  const deadline = Date.now() + 120000;
  let busy = children();
  while (busy.length) {
    if (Date.now() > deadline) throw new Error(`the host's start-up work did not end: ${busy.join(", ")}`);
    await new Promise((r) => setTimeout(r, 250));
    busy = children();
  }
}

const host = await startHost({ env: { Orvane_CLAUDE: join(ROOT, "tests/fixtures/agents/recorder.cjs") } });
let failed = false;
try {
  await host.driver.manage().setTimeouts({ script: 300000 });
  const deadline = Date.now() + 20000;
  while (!(await host.run("return import('/src/app.js').then((m) => m.engine !== null)").catch(() => false))) {
    if (Date.now() > deadline) throw new Error("the page's guard did not start");
    await new Promise((r) => setTimeout(r, 100));
  }
  await waitForQuietHost("recorder.cjs");
  console.log("guard in the real window (page review vs the engine's own scans, same window)");
  for (const [name, text] of [["realistic source file", source.text], [`crafted: ${worst.name}`, worst.text]]) {
    const r = await host.driver.executeAsyncScript(MEASURE_REVIEW, text, RUNS);
    if (r.error) throw new Error(r.error);
    const dropRatio = r.drop / r.dropEngine;
    const enterRatio = r.enter / r.enterEngine;
    console.log(`  ${name} (${text.length} chars)`);
    console.log(`    drop -> cards ${r.drop.toFixed(2)} ms, engine ${r.dropEngine.toFixed(2)} ms: ratio ${dropRatio.toFixed(2)} (goal <= 1.5)`);
    console.log(`    Enter -> cards ${r.enter.toFixed(2)} ms, engine ${r.enterEngine.toFixed(2)} ms: ratio ${enterRatio.toFixed(2)} (goal <= 1.5)`);
    if (dropRatio > 1.5 || enterRatio > 1.5) failed = true;
  }
  const d = await host.driver.executeAsyncScript(MEASURE_DELIVERY, prompt, DELIVERIES);
  if (d.error) throw new Error(d.error);
  const line = (r) =>
    `p95 ${r.p95.toFixed(2)} ms, median ${r.median.toFixed(2)} ms ` +
    `(round trip p95 ${r.roundTripP95.toFixed(2)} ms, median ${r.roundTripMedian.toFixed(2)} ms)`;
  console.log(`  2 KB prompt, Enter -> read by the agent (${DELIVERIES} runs)`);
  console.log(`    composer ${line(d.composer)}; goal p95 <= 5 ms`);
  console.log(`    term_input alone ${line(d.raw)}`);
  console.log(`    composer / term_input alone: p95 ${(d.composer.p95 / d.raw.p95).toFixed(2)}, median ${(d.composer.median / d.raw.median).toFixed(2)}`);
  if (d.composer.p95 > 5) failed = true;
} finally {
  await host.stop();
}
process.exit(failed ? 1 : 0);
