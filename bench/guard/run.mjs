// Guard review time: all content rules plus the "prompt" detectors, as the
// composer and file intake run them. Prints the time per 2 KB prompt, the
// median over realistic 200 000-character files, the slowest crafted
// 200 000-character input, and their ratio (goal: at most 2). Then the same
// with the "extended" detection pack in force: its 2 KB prompt against the one
// without it (goal: at most 1.5), and its slowest crafted input against its
// realistic median (goal: at most 2) and against the one without it.
import { readFileSync } from "node:fs";
import { DETECTORS } from "../../page/data/detectors.js";
import { CONTENT_RULES } from "../../page/data/content-rules.js";
import { DETECTION_PACKS } from "../../page/data/detection-packs.js";
import { DetectionEngine } from "../../page/src/engine.js";
import { crafted, craftedForPack, fill, realistic } from "./corpus.mjs";

const SIZE = 200000;
const catalogue = JSON.parse(readFileSync(new URL("../../page/data/threats.json", import.meta.url), "utf8"));
const engine = new DetectionEngine(catalogue, DETECTORS, CONTENT_RULES, DETECTION_PACKS);
const withPack = engine.withPacks(["extended"]);

function review(text, e = engine) {
  return [e.scanContent(text), e.scan(text, "prompt")];
}

function median(values) {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
}

// Median wall time of one review, in milliseconds.
function timeOf(text, runs, e = engine) {
  review(text, e);
  const times = [];
  for (let i = 0; i < runs; i++) {
    const t0 = process.hrtime.bigint();
    review(text, e);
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

// The same with the extended pack in force.
const perPromptPack = timeOf(promptText, 200, withPack);
const secretPrompt = fill(prompt + "Connect with DATABASE_URL=postgres://app:Xk9mQ2vLp4@db/app and token ghp_" + "a1B2c3D4e5".repeat(3) + "f6G7h8 please. ", 2048);
const perSecretPrompt = timeOf(secretPrompt, 200);
const perSecretPromptPack = timeOf(secretPrompt, 200, withPack);
const realPack = realistic(SIZE).map((r) => ({ ...r, ms: timeOf(r.text, 15, withPack) }));
const craftPack = [...crafted(SIZE), ...craftedForPack(SIZE)].map((c) => ({ ...c, ms: timeOf(c.text, 7, withPack) }));
craftPack.sort((a, b) => b.ms - a.ms);
console.log("with the extended detection pack");
console.log(`  2 KB prompt: ${(perPromptPack * 1000).toFixed(1)} µs per review, ${(perPromptPack / perPrompt).toFixed(2)}× without the pack (goal <= 1.5)`);
console.log(
  `  2 KB prompt holding secrets: ${(perSecretPromptPack * 1000).toFixed(1)} µs per review, ${(perSecretPromptPack / perSecretPrompt).toFixed(2)}× without the pack`,
);
const realPackMedian = median(realPack.map((r) => r.ms));
console.log(`  realistic median (${SIZE} chars): ${realPackMedian.toFixed(2)} ms`);
for (const c of craftPack.slice(0, 5)) console.log(`  crafted ${c.name}: ${c.ms.toFixed(2)} ms`);
console.log(`  slowest crafted / median realistic, both with the pack: ${(craftPack[0].ms / realPackMedian).toFixed(2)} (goal <= 2) [${craftPack[0].name}]`);
console.log(`  slowest crafted with the pack / median realistic without: ${(craftPack[0].ms / realMedian).toFixed(2)}`);
