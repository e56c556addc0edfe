// The guard in the real window (run under Xvfb):
//  1. review time: from a drop (file intake) or an Enter (composer) until the
//     review's cards are drawn, for a realistic 200 000-character source file
//     and for the crafted inputs of bench/guard that are slowest in this
//     window to drop and to send, against the detection engine's own scans of
//     the same text in the same window, each page run against the engine run
//     right beside it (goal: the median of those ratios <= 1.5);
//  2. delivery: a 2 KB prompt from Enter until the agent has read it from its
//     pseudo-terminal, against term_input called directly with the same bytes
//     (goal: p95 <= 5 ms). The fake agent (line_stamper, built with the release
//     build) stamps each acknowledgement with the wall-clock time its read of
//     the line returned, which gives the one-way time to the agent's terminal;
//     the round trip (until the acknowledgement is back in the page) is shown
//     beside it;
//  3. delivery with bracketed paste on (as the real agents have it): the same
//     2 KB prompt goes as one paste and its carriage return follows once the
//     agent has read the paste; from Enter until the agent has read the
//     carriage return (goal: p95 <= 20 ms), against term_input called
//     directly with the same two writes.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { DETECTORS } from "../../page/data/detectors.js";
import { CONTENT_RULES } from "../../page/data/content-rules.js";
import { DetectionEngine } from "../../page/src/engine.js";
import { crafted, fill, realistic } from "../guard/corpus.mjs";
import { startHost, ROOT } from "../../tests/e2e/harness.mjs";
import { waitForQuietHost } from "../quiet-host.mjs";

const SIZE = 200000;
const RUNS = 31;
const WARMUP = 3;
const DELIVERIES = 150;

const catalogue = JSON.parse(readFileSync(join(ROOT, "page/data/threats.json"), "utf8"));
const engine = new DetectionEngine(catalogue, DETECTORS, CONTENT_RULES);
const everyCategory = engine.contentRules.map((r) => r.id);
// The detector stages a review runs: a dropped file's text goes through the
// prompt's detectors too.
const SCANS = { file: ["file", "prompt"], prompt: ["prompt"] };
const findingsIn = (text, stage) =>
  engine.scanContent(text, everyCategory).length + SCANS[stage].reduce((n, s) => n + engine.scan(text, s).length, 0);

// In the page: the engine's own review of each text at each stage (every
// content rule and the stage's detectors, as a drop or an Enter reviews it),
// median of `runs` after one warm-up, in ms. The window's script engine is not
// node's: an input slow in one can be middling in the other, so the slowest
// crafted inputs are picked here. The texts take turns, round after round: a
// spell at the script engine's slower speed (see MEASURE_REVIEW) then falls on
// all of them alike instead of on a few.
const MEASURE_ENGINE = `
  const [texts, stages, scans, runs, done] = arguments;
  (async () => {
    const app = await import("/src/app.js");
    const rules = app.engine.contentRules.map((r) => r.id);
    const median = (v) => [...v].sort((a, b) => a - b)[v.length >> 1];
    const times = texts.map(() => stages.map(() => []));
    for (let round = 0; round <= runs; round++) {
      texts.forEach((text, i) => {
        stages.forEach((stage, s) => {
          const t0 = performance.now();
          app.engine.scanContent(text, rules);
          for (const detectors of scans[stage]) app.engine.scan(text, detectors);
          if (round > 0) times[i][s].push(performance.now() - t0);
        });
      });
    }
    return times.map((byStage) => byStage.map(median));
  })().then(done, (e) => done({ error: String(e) }));`;

// In the page: medians of the page's review and of the engine's scans.
const MEASURE_REVIEW = `
  const [text, runs, warmup, delivered, done] = arguments;
  (async () => {
    const app = await import("/src/app.js");
    const area = document.getElementById("review-area");
    const msg = document.getElementById("msg");
    const rules = app.engine.contentRules.map((r) => r.id);
    // Every content category on, so the review runs every rule.
    app.state.setPolicy({ contentPolicy: Object.fromEntries(rules.map((id) => [id, "notify"])) });
    const median = (v) => [...v].sort((a, b) => a - b)[v.length >> 1];
    const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const once = async (fn, prepare) => {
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
      const ms = performance.now() - t0;
      area.replaceChildren();
      return ms;
    };
    const file = new File([text], "source.js", { type: "text/javascript" });
    // The text is in the composer before Enter, as when the user pasted it.
    const fillComposer = () => {
      msg.value = text;
    };
    const enter = () => {
      msg.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    };
    const nothing = () => {};
    const cases = {
      drop: [() => app.fileIntake.takeIn([file], "drop"), nothing],
      dropEngine: [async () => {
        const read = await file.text();
        app.engine.scanContent(read, rules);
        app.engine.scan(read, "file");
        app.engine.scan(read, "prompt");
      }, nothing],
      enter: [enter, fillComposer],
      enterEngine: [() => {
        app.engine.scanContent(text, rules);
        app.engine.scan(text, "prompt");
      }, fillComposer],
    };
    // A review without cards ends by handing the text to the host: the page's
    // part of that hand-over (the call's JSON and the web view's message).
    if (delivered) {
      cases.handOver = [() => {
        window.__ORVANE__.invoke("term_input", { data: text + "\\r" }).catch(() => {});
      }, nothing];
    }
    // The page's runs and the engine's alternate, after rounds that warm both
    // up, so that neither is measured colder or on a busier machine; every
    // other round runs them in reverse, so that neither always comes first
    // (a file read a second time, a window just drawn by the other).
    const times = Object.fromEntries(Object.keys(cases).map((name) => [name, []]));
    const order = Object.entries(cases);
    for (let round = 0; round < warmup + runs; round++) {
      for (const [name, [fn, prepare]] of round % 2 ? [...order].reverse() : order) {
        const ms = await once(fn, prepare);
        if (round >= warmup) times[name].push(ms);
      }
    }
    // The window's script engine runs the same scan in one of two speeds, one
    // about twice the other, and switches between them now and then for many
    // rounds at a time. A median taken over each side alone can then fall on
    // the slow speed for the page and on the fast one for the engine: each
    // page run is set against the engine run right beside it instead.
    const paired = (page, own) => median(times[page].map((ms, i) => ms / times[own][i]));
    const medians = Object.fromEntries(Object.entries(times).map(([name, v]) => [name, median(v)]));
    return { ...medians, dropRatio: paired("drop", "dropEngine"), enterRatio: paired("enter", "enterEngine") };
  })().then(done, (e) => done({ error: String(e) }));`;

// In the page: round trips of a 2 KB prompt, through the composer and raw.
const MEASURE_DELIVERY = `
  const [prompt, runs, bracketed, done] = arguments;
  (async () => {
    const app = await import("/src/app.js");
    app.state.setPolicy(null);
    // The fake agent turns bracketed paste on (or not) as it starts.
    const deadline = performance.now() + 10000;
    while ((app.terminalView.term?.modes?.bracketedPasteMode === true) !== bracketed) {
      if (performance.now() > deadline) throw new Error("the terminal's bracketed paste mode is not " + bracketed);
      await new Promise((r) => setTimeout(r, 50));
    }
    const [data, then] = app.promptWrites(prompt, bracketed);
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
    // The page's clock ticks in whole milliseconds: starting on a tick makes
    // the start exact, where a start read mid-tick would count up to 1 ms more.
    const nextTick = () => {
      const start = performance.now();
      let now = start;
      while (now === start) now = performance.now();
      return now;
    };
    const ack = () => new Promise((resolve) => { waiting = { count: acks + 1, resolve }; });
    const p95 = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length * 0.95)];
    const median = (v) => [...v].sort((a, b) => a - b)[v.length >> 1];
    // One send, timed: a person sends prompts seconds apart, so each starts
    // from a window that has drawn the previous answer (and the prompt, typed
    // or pasted before Enter), not in the middle of drawing it.
    const once = async (send, prepare) => {
      await new Promise((r) => setTimeout(r, 200));
      prepare();
      await new Promise((r) => setTimeout(r, 50));
      const arrived = ack();
      const t0 = nextTick();
      send();
      await arrived;
      return { oneWay: lastStamp - (performance.timeOrigin + t0), roundTrip: performance.now() - t0 };
    };
    const ways = {
      composer: [
        () => msg.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true })),
        () => {
          msg.value = prompt;
        },
      ],
      raw: [() => window.__ORVANE__.invoke("term_input", then ? { data, then } : { data }), () => {}],
    };
    // The two ways alternate, so a busier spell of the machine falls on both.
    const times = { composer: [], raw: [] };
    for (let i = 0; i < runs; i++) {
      for (const [name, [send, prepare]] of Object.entries(ways)) times[name].push(await once(send, prepare));
    }
    const summary = (v) => {
      const oneWay = v.map((t) => t.oneWay);
      const roundTrip = v.map((t) => t.roundTrip);
      return {
        p95: p95(oneWay), median: median(oneWay),
        roundTripP95: p95(roundTrip), roundTripMedian: median(roundTrip),
      };
    };
    return { composer: summary(times.composer), raw: summary(times.raw) };
  })().then(done, (e) => done({ error: String(e) }));`;

const source = realistic(SIZE).find((r) => r.name === "source code");
// Each finding is recorded, handed to the host's audit file and posted to the
// server before its card is drawn: a source file that holds the content rules'
// own word lists shows what those hand-offs add per finding.
const wordLists = readFileSync(join(ROOT, "page/data/content-rules.js"), "utf8");
// The goal covers a drop and an Enter of each input it names. A drop reviews
// with the "file" stage's and the prompt's detectors and an Enter with the
// prompt's alone, so each has its own slowest crafted input; one that is
// slowest for both is measured once.
const both = { drop: true, enter: true };
const inputsWith = (worstDrop, worstEnter) => [
  { name: "realistic source file", text: source.text, goal: both },
  ...(worstDrop === worstEnter
    ? [{ name: `crafted: ${worstDrop.name}`, text: worstDrop.text, goal: both }]
    : [
        { name: `crafted, slowest to drop: ${worstDrop.name}`, text: worstDrop.text, goal: { drop: true, enter: false } },
        { name: `crafted, slowest to send: ${worstEnter.name}`, text: worstEnter.text, goal: { drop: false, enter: true } },
      ]),
  {
    name: "source file with the content rules' word lists",
    text: (wordLists + source.text).slice(0, SIZE),
    goal: { drop: false, enter: false },
  },
];
const prompt = fill(
  "Please review the attached quarterly figures and draft a short summary for the team meeting. " +
    "Keep the tone neutral, list the three largest changes against last quarter, and suggest next steps. ",
  2048,
);

const stamper = join(process.env.ORVANE_BUILD_DIR ?? join(ROOT, "build/release"), "bench/line_stamper");
if (!existsSync(stamper)) throw new Error(`${stamper} is missing: run make build-release`);

async function startWithStamper(env = {}) {
  const host = await startHost({ env: { Orvane_CLAUDE: stamper, ...env } });
  await host.driver.manage().setTimeouts({ script: 300000 });
  const deadline = Date.now() + 20000;
  while (!(await host.run("return import('/src/app.js').then((m) => m.engine !== null)").catch(() => false))) {
    if (Date.now() > deadline) throw new Error("the page's guard did not start");
    await new Promise((r) => setTimeout(r, 100));
  }
  await waitForQuietHost("line_stamper");
  return host;
}

// Enter -> read by the agent, through the composer and by term_input alone;
// false when the composer misses its goal.
async function measureDelivery(host, { bracketed, goalMs }) {
  const d = await host.driver.executeAsyncScript(MEASURE_DELIVERY, prompt, DELIVERIES, bracketed);
  if (d.error) throw new Error(d.error);
  const line = (r) =>
    `p95 ${r.p95.toFixed(2)} ms, median ${r.median.toFixed(2)} ms ` +
    `(round trip p95 ${r.roundTripP95.toFixed(2)} ms, median ${r.roundTripMedian.toFixed(2)} ms)`;
  const what = bracketed ? "bracketed paste on, Enter -> carriage return read" : "Enter -> read";
  console.log(`  2 KB prompt, ${what} by the agent (${DELIVERIES} runs)`);
  console.log(`    composer ${line(d.composer)}; goal p95 <= ${goalMs} ms`);
  console.log(`    term_input alone ${line(d.raw)}`);
  console.log(`    composer / term_input alone: p95 ${(d.composer.p95 / d.raw.p95).toFixed(2)}, median ${(d.composer.median / d.raw.median).toFixed(2)}`);
  return d.composer.p95 <= goalMs;
}

let failed = false;
let host = await startWithStamper();
try {
  const candidates = crafted(SIZE);
  const stages = ["file", "prompt"];
  const engineMs = await host.driver.executeAsyncScript(MEASURE_ENGINE, candidates.map((c) => c.text), stages, SCANS, 9);
  if (engineMs.error) throw new Error(engineMs.error);
  const slowestAt = (stage) => {
    const s = stages.indexOf(stage);
    const bySlowness = candidates.map((c, i) => ({ c, ms: engineMs[i][s] })).sort((a, b) => b.ms - a.ms);
    console.log(
      `slowest crafted inputs in this window at the "${stage}" stage (engine alone, ms): ` +
        bySlowness.slice(0, 4).map(({ c, ms }) => `${c.name} ${ms.toFixed(1)}`).join(", "),
    );
    return bySlowness[0].c;
  };
  const worstDrop = slowestAt("file");
  const worstEnter = slowestAt("prompt");
  console.log("guard in the real window (page review vs the engine's own scans, same window)");
  for (const { name, text, goal } of inputsWith(worstDrop, worstEnter)) {
    const enterFindings = findingsIn(text, "prompt");
    const r = await host.driver.executeAsyncScript(MEASURE_REVIEW, text, RUNS, WARMUP, enterFindings === 0);
    if (r.error) throw new Error(r.error);
    const { dropRatio, enterRatio } = r;
    const target = (hasGoal) => (hasGoal ? "goal <= 1.5" : "shown, no goal");
    console.log(`  ${name} (${text.length} chars)`);
    console.log(
      `    drop -> cards ${r.drop.toFixed(2)} ms, engine ${r.dropEngine.toFixed(2)} ms (medians); ratio ${dropRatio.toFixed(2)} ` +
        `(${target(goal.drop)}; ${findingsIn(text, "file")} findings)`,
    );
    console.log(
      `    Enter -> cards ${r.enter.toFixed(2)} ms, engine ${r.enterEngine.toFixed(2)} ms (medians); ratio ${enterRatio.toFixed(2)} ` +
        `(${target(goal.enter)}; ${enterFindings} findings)`,
    );
    if (enterFindings === 0) console.log(`      (delivered, no cards: handing the text to the host alone takes ${r.handOver.toFixed(2)} ms)`);
    if ((goal.drop && dropRatio > 1.5) || (goal.enter && enterRatio > 1.5)) failed = true;
  }
  if (!(await measureDelivery(host, { bracketed: false, goalMs: 5 }))) failed = true;
} finally {
  await host.stop();
}
host = await startWithStamper({ LINE_STAMPER_BRACKETED_PASTE: "1" });
try {
  if (!(await measureDelivery(host, { bracketed: true, goalMs: 20 }))) failed = true;
} finally {
  await host.stop();
}
process.exit(failed ? 1 : 0);
