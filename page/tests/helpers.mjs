// Shared fixtures for the guard's tests.
import { readFileSync } from "node:fs";
import { DETECTORS } from "../data/detectors.js";
import { CONTENT_RULES } from "../data/content-rules.js";
import { DetectionEngine } from "../src/engine.js";

export const catalogue = JSON.parse(readFileSync(new URL("../data/threats.json", import.meta.url), "utf8"));

export function makeEngine(detectors = DETECTORS, rules = CONTENT_RULES) {
  return new DetectionEngine(catalogue, detectors, rules);
}

// The same engine, but every pattern searched with its literal regular
// expression: the reference the bounded-time forms must agree with.
export class LiteralEngine extends DetectionEngine {
  _firstMatch(text, patterns) {
    for (const p of patterns) {
      const m = p.exec(text);
      if (m) return m[0];
    }
    return null;
  }
}

export function makeLiteralEngine() {
  return new LiteralEngine(catalogue, DETECTORS, CONTENT_RULES);
}
