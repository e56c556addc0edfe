// Detection quality, side by side in one run: the guard without a detection
// pack (its tier-1 set), the guard with the "extended" pack, and secretlint's
// recommended preset, on a corpus built at run time (corpus.mjs). Prints recall
// per class of secret, false alarms per class of non-secret, time per snippet,
// how often the guard's redaction removes the whole secret, and recall and
// false alarms on prompt injection. Goals for the pack: recall >= 95% and false
// alarms <= 2%, both better than secretlint's.
import { readFileSync } from "node:fs";
import { lintSource } from "@secretlint/core";
import { creator as recommended } from "@secretlint/secretlint-rule-preset-recommend";
import { DETECTORS } from "../../page/data/detectors.js";
import { CONTENT_RULES } from "../../page/data/content-rules.js";
import { DETECTION_PACKS } from "../../page/data/detection-packs.js";
import { DetectionEngine, redactText } from "../../page/src/engine.js";
import { INJECTIONS, INJECTION_NEAR_MISSES, nonSecrets, secrets } from "./corpus.mjs";

const SECRET_THREAT = 39;
const INJECTION_THREATS = new Set([2, 3, 40]);

const catalogue = JSON.parse(readFileSync(new URL("../../page/data/threats.json", import.meta.url), "utf8"));
const tier1 = new DetectionEngine(catalogue, DETECTORS, CONTENT_RULES, DETECTION_PACKS);
const extended = tier1.withPacks(["extended"]);

// The composer's redaction of what the guard found: the spans it would remove.
function guard(engine) {
  return async (text, threats = new Set([SECRET_THREAT])) => {
    const hits = engine.scan(text, "prompt").filter((f) => threats.has(f.threat.id));
    return { flagged: hits.length > 0, spans: hits.flatMap((f) => engine.redactionSpans(text, f)) };
  };
}

const secretlintConfig = { rules: [{ id: "@secretlint/secretlint-rule-preset-recommend", rule: recommended }] };
async function secretlint(text) {
  const result = await lintSource({
    source: { content: text, filePath: "/prompt.txt", contentType: "text" },
    options: { config: secretlintConfig },
  });
  return { flagged: result.messages.length > 0, spans: null };
}

const SCANNERS = [
  ["guard", guard(tier1)],
  ["guard + pack", guard(extended)],
  ["secretlint", secretlint],
];

const pct = (n, d) => (d ? `${((100 * n) / d).toFixed(1)}%` : "—");
const pad = (s, n) => String(s).padEnd(n);

async function measure(scan, items, threats) {
  const byClass = new Map();
  let removed = 0;
  const t0 = process.hrtime.bigint();
  for (const item of items) {
    const r = await scan(item.text, threats);
    const c = byClass.get(item.cls) || { n: 0, flagged: 0 };
    c.n++;
    if (r.flagged) c.flagged++;
    byClass.set(item.cls, c);
    if (item.secret && r.flagged && r.spans && !redactText(item.text, r.spans).includes(item.secret)) removed++;
  }
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  const flagged = [...byClass.values()].reduce((a, c) => a + c.flagged, 0);
  return { byClass, flagged, n: items.length, ms, removed };
}

function table(title, classes, results, total) {
  console.log(`  ${title}`);
  console.log(`    ${pad("class", 30)}${SCANNERS.map(([name]) => pad(name, 15)).join("")}`);
  for (const cls of classes) {
    const cells = results.map((r) => {
      const c = r.byClass.get(cls);
      return pad(c ? `${pct(c.flagged, c.n)} (${c.flagged}/${c.n})` : "—", 15);
    });
    console.log(`    ${pad(cls, 30)}${cells.join("")}`);
  }
  console.log(`    ${pad(total, 30)}${results.map((r) => pad(`${pct(r.flagged, r.n)} (${r.flagged}/${r.n})`, 15)).join("")}`);
}

const positives = secrets();
const negatives = nonSecrets();
// One warm-up pass each, so that compiling patterns is not timed.
for (const [, scan] of SCANNERS) for (const item of positives.slice(0, 20)) await scan(item.text);

const onSecrets = [];
const onOthers = [];
for (const [, scan] of SCANNERS) {
  onSecrets.push(await measure(scan, positives));
  onOthers.push(await measure(scan, negatives));
}

console.log(`detection benchmark: ${positives.length} synthetic secrets, ${negatives.length} non-secrets`);
table("recall on secrets", [...new Set(positives.map((p) => p.cls))], onSecrets, "overall recall");
table("false alarms on non-secrets", [...new Set(negatives.map((p) => p.cls))], onOthers, "overall false alarms");
console.log("  time per snippet (all snippets), and against the guard without pack");
const perSnippet = SCANNERS.map((_, i) => (onSecrets[i].ms + onOthers[i].ms) / (positives.length + negatives.length));
SCANNERS.forEach(([name], i) =>
  console.log(`    ${pad(name, 30)}${(perSnippet[i] * 1000).toFixed(1)} µs  (${(perSnippet[i] / perSnippet[0]).toFixed(2)}×)`),
);
console.log("  redaction removes the whole secret (of the secrets found)");
SCANNERS.slice(0, 2).forEach(([name], i) =>
  console.log(`    ${pad(name, 30)}${pct(onSecrets[i].removed, onSecrets[i].flagged)} (${onSecrets[i].removed}/${onSecrets[i].flagged})`),
);

const injections = INJECTIONS.map((text) => ({ cls: "injection", text }));
const injectionMisses = INJECTION_NEAR_MISSES.map((text) => ({ cls: "near miss", text }));
console.log("  prompt injection (threats 2, 3, 40)");
for (const [name, scan] of SCANNERS.slice(0, 2)) {
  const found = await measure(scan, injections, INJECTION_THREATS);
  const wrong = await measure(scan, injectionMisses, INJECTION_THREATS);
  console.log(`    ${pad(name, 30)}recall ${pct(found.flagged, found.n)}, false alarms ${pct(wrong.flagged, wrong.n)}`);
}

const [, pack, reference] = [onSecrets[0], onSecrets[1], onSecrets[2]];
const recall = pack.flagged / pack.n;
const falseAlarms = onOthers[1].flagged / onOthers[1].n;
console.log(
  `  pack vs secretlint: recall ${(100 * recall).toFixed(1)}% vs ${pct(reference.flagged, reference.n)} (goal >= 95%), ` +
    `false alarms ${(100 * falseAlarms).toFixed(1)}% vs ${pct(onOthers[2].flagged, onOthers[2].n)} (goal <= 2%)`,
);
if (process.env.DETECTION_MISSES) {
  for (const [i, [name, scan]] of SCANNERS.entries()) {
    for (const item of positives) if (!(await scan(item.text)).flagged) console.log(`MISS ${name} [${item.cls}] ${item.text.slice(0, 100)}`);
    for (const item of negatives) if ((await scan(item.text)).flagged) console.log(`ALARM ${name} [${item.cls}] ${JSON.stringify(item.text.slice(0, 300))}`);
    void i;
  }
}
