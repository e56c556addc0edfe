// Guard review time: all content rules plus the "prompt" detectors, as the
// composer and file intake run them. Prints the time per 2 KB prompt, the
// median over realistic 200 000-character files, the slowest crafted
// 200 000-character input, and their ratio (goal: at most 2).
import { readFileSync } from "node:fs";
import { DETECTORS } from "../../page/data/detectors.js";
import { CONTENT_RULES } from "../../page/data/content-rules.js";
import { DetectionEngine } from "../../page/src/engine.js";
import { crafted, fill, realistic } from "./corpus.mjs";

const SIZE = 200000;
const catalogue = JSON.parse(readFileSync(new URL("../../page/data/threats.json", import.meta.url), "utf8"));
const engine = new DetectionEngine(catalogue, DETECTORS, CONTENT_RULES);

function review(text) {
  return [engine.scanContent(text), engine.scan(text, "prompt")];
}

function median(values) {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
}

// Median wall time of one review, in milliseconds.
function timeOf(text, runs) {
  review(text);
  const times = [];
  for (let i = 0; i < runs; i++) {
    const t0 = process.hrtime.bigint();
    review(text);
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  return median(times);
}

const prompt =
  "Please review the attached quarterly figures and draft a short summary for the team meeting. " +
  "Keep the tone neutral, list the three largest changes against last quarter, and suggest next steps. ";
const promptText = fill(prompt, 2048);

const real = realistic(SIZE).map((r) => ({ ...r, ms: timeOf(r.text, 15) }));
const craft = crafted(SIZE).map((c) => ({ ...c, ms: timeOf(c.text, 7) }));
const perPrompt = timeOf(promptText, 200);

const realMedian = median(real.map((r) => r.ms));
craft.sort((a, b) => b.ms - a.ms);
const worst = craft[0];

console.log("guard review benchmark (content rules + prompt detectors)");
console.log(`  2 KB prompt: ${(perPrompt * 1000).toFixed(1)} µs per review`);
for (const r of real) console.log(`  realistic ${r.name}: ${r.ms.toFixed(2)} ms`);
console.log(`  realistic median (${SIZE} chars): ${realMedian.toFixed(2)} ms`);
for (const c of craft.slice(0, 5)) console.log(`  crafted ${c.name}: ${c.ms.toFixed(2)} ms`);
const ratio = worst.ms / realMedian;
console.log(`  slowest crafted / median realistic: ${ratio.toFixed(2)} (goal <= 2) [${worst.name}]`);
