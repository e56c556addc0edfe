// Writes the portal's catalogue (the threats and content categories the page
// ships, its detection packs, and the actions and agent tools a policy may
// name) as one JSON file, from page/data/threats.json, content-rules.js and
// detection-packs.js, so the portal and the page never differ.
// Usage: node tools/gen-portal-catalogue.mjs <output-path>
import { readFileSync, writeFileSync } from "node:fs";
import { pathToFileURL } from "node:url";
import { CONTENT_RULES } from "../page/data/content-rules.js";
import { DETECTION_PACKS } from "../page/data/detection-packs.js";

export const ACTIONS = ["disabled", "alert", "notify", "block"];
export const TOOLS = ["claude", "codex", "copilot"];

export function portalCatalogue(threatsDoc, contentRules, packs = {}) {
  return {
    // The rows as shipped, with `name` for the threat's title.
    threats: threatsDoc.threats.map((t) => ({ ...t, name: t.threat })),
    categories: threatsDoc.categories,
    // Patterns stay in the page: the portal needs what a rule is, not how it matches.
    contentCategories: contentRules.map(({ patterns, ...rule }) => rule),
    // A pack's name and what it does; its detectors stay in the page.
    detectionPacks: Object.entries(packs).map(([id, pack]) => ({ id, label: pack.label, description: pack.description })),
    actions: ACTIONS,
    tools: TOOLS,
  };
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const out = process.argv[2];
  if (!out) {
    console.error("usage: node tools/gen-portal-catalogue.mjs <output-path>");
    process.exit(2);
  }
  const threats = JSON.parse(readFileSync(new URL("../page/data/threats.json", import.meta.url), "utf8"));
  writeFileSync(out, JSON.stringify(portalCatalogue(threats, CONTENT_RULES, DETECTION_PACKS)) + "\n");
}
