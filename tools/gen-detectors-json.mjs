// Writes data/detectors.json, the detector set as plain data (each pattern as
// its source and flags), from page/data/detectors.js so the two never differ.
// Usage: node tools/gen-detectors-json.mjs <output-path>
import { writeFileSync } from "node:fs";
import { pathToFileURL } from "node:url";
import { DETECTORS } from "../page/data/detectors.js";

export function detectorsAsData(detectors) {
  return detectors.map((d) => ({
    ...d,
    patterns: d.patterns.map((p) => ({ source: p.source, flags: p.flags })),
  }));
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const out = process.argv[2];
  if (!out) {
    console.error("usage: node tools/gen-detectors-json.mjs <output-path>");
    process.exit(2);
  }
  writeFileSync(out, JSON.stringify(detectorsAsData(DETECTORS), null, 2) + "\n");
}
