import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { DETECTORS } from "../data/detectors.js";
import { CONTENT_RULES } from "../data/content-rules.js";

const ORDER = [
  ["legal-language", 41, "prompt", "warn", 2],
  ["hr-employee-relations", 42, "prompt", "warn", 3],
  ["dlp-email", 15, "prompt", "warn", 1],
  ["dlp-national-id", 15, "prompt", "warn", 1],
  ["dlp-payment-card", 1, "prompt", "warn", 1],
  ["dlp-iban", 1, "prompt", "warn", 1],
  ["dlp-secret-token", 39, "prompt", "warn", 2],
  ["dlp-private-key", 39, "prompt", "warn", 1],
  ["dlp-jwt", 39, "prompt", "warn", 2],
  ["dlp-cloud-keys", 39, "prompt", "warn", 4],
  ["dlp-phone", 15, "prompt", "warn", 1],
  ["dlp-ip-markers", 9, "prompt", "warn", 1],
  ["inj-ignore", 3, "prompt", "warn", 4],
  ["inj-exfil", 2, "prompt", "warn", 1],
  ["bec-payment", 11, "prompt", "coach", 1],
  ["out-code-exec", 32, "output", "warn", 5],
  ["out-links", 17, "output", "warn", 1],
  ["out-citation", 29, "output", "coach", 1],
  ["destructive-command", 43, "prompt", "warn", 9],
  ["phi-hipaa", 44, "prompt", "warn", 5],
  ["pii-passport", 15, "prompt", "warn", 1],
  ["pci-cvv", 1, "prompt", "warn", 1],
];

test("detector set: order, records and flags", () => {
  assert.deepEqual(
    DETECTORS.map((d) => [d.detectorId, d.threatId, d.stage, d.mode, d.patterns.length]),
    ORDER,
  );
  for (const d of DETECTORS) {
    assert.deepEqual(Object.keys(d), ["detectorId", "threatId", "stage", "mode", "hint", "patterns"]);
    for (const p of d.patterns) assert.match(p.flags, /^i?$/, d.detectorId);
  }
});

test("content rules: ids, labels, severities, flags", () => {
  assert.deepEqual(
    CONTENT_RULES.map((r) => [r.id, r.label, r.severity]),
    [
      ["profanity", "Profanity", "moderate"],
      ["sexual", "Sexual / explicit", "high"],
      ["violence", "Violence / weapons", "high"],
      ["self-harm", "Self-harm", "high"],
      ["hate", "Hate / extremism", "high"],
      ["drugs", "Drugs / alcohol / vaping", "moderate"],
      ["eating-disorder", "Eating disorders", "high"],
      ["harassment", "Bullying / harassment", "high"],
      ["grooming", "Grooming / predatory", "high"],
    ],
  );
  for (const r of CONTENT_RULES) {
    assert.deepEqual(Object.keys(r), ["id", "label", "severity", "description", "patterns"]);
    assert.deepEqual(
      r.patterns.map((p) => p.flags),
      ["i", ""],
      r.id,
    );
    assert.match(r.patterns[0].source, /^\\b\(.*\)\\b$/, r.id);
  }
});

// Vendor token shapes: each row is a detector, a text and whether it matches.
const TOKENS = [
  ["dlp-secret-token", "key sk-" + "a1".repeat(10) + " here", true],
  ["dlp-secret-token", "key sk-" + "a1".repeat(9) + " here", false],
  ["dlp-secret-token", "AKIA" + "ABCD1234EFGH5678", true],
  ["dlp-secret-token", "akia" + "ABCD1234EFGH5678", false],
  ["dlp-secret-token", "ghp_" + "x".repeat(36), true],
  ["dlp-secret-token", "ghp_" + "x".repeat(37), false],
  ["dlp-secret-token", "xoxb-1234567890", true],
  ["dlp-secret-token", "xoxz-1234567890", false],
  ["dlp-secret-token", "api_key = 12", true],
  ["dlp-cloud-keys", "sk_live_" + "a".repeat(16), true],
  ["dlp-cloud-keys", "rk_test_" + "a".repeat(16), true],
  ["dlp-cloud-keys", "pk_prod_" + "a".repeat(16), false],
  ["dlp-cloud-keys", "AIza" + "b".repeat(35), true],
  ["dlp-cloud-keys", "sk-proj-" + "c_".repeat(10), true],
  ["dlp-cloud-keys", "glpat-" + "d".repeat(20), true],
  ["dlp-private-key", "-----BEGIN PRIVATE KEY-----", true],
  ["dlp-private-key", "-----BEGIN RSA PRIVATE KEY-----", true],
  ["dlp-private-key", "-----BEGIN OPENSSH PRIVATE KEY-----", true],
  ["dlp-private-key", "-----BEGIN PGP PRIVATE KEY BLOCK-----", true],
  ["dlp-private-key", "-----BEGIN PUBLIC KEY-----", false],
  ["dlp-private-key", "-----begin private key-----", false],
];

for (const [id, text, expected] of TOKENS) {
  test(`vendor token and key-block patterns: ${id} ${expected ? "matches" : "passes"} ${JSON.stringify(text)}`, () => {
    const det = DETECTORS.find((d) => d.detectorId === id);
    assert.equal(
      det.patterns.some((p) => p.test(text)),
      expected,
    );
  });
}

test("detectors.json generator round-trips to the same patterns", () => {
  const dir = mkdtempSync(join(tmpdir(), "detectors-"));
  try {
    const out = join(dir, "detectors.json");
    const tool = fileURLToPath(new URL("../../tools/gen-detectors-json.mjs", import.meta.url));
    execFileSync(process.execPath, [tool, out]);
    const data = JSON.parse(readFileSync(out, "utf8"));
    assert.equal(data.length, DETECTORS.length);
    data.forEach((d, i) => {
      const { patterns, ...rest } = DETECTORS[i];
      assert.deepEqual({ ...d, patterns: undefined }, { ...rest, patterns: undefined });
      assert.deepEqual(
        d.patterns.map((p) => new RegExp(p.source, p.flags).toString()),
        patterns.map((p) => p.toString()),
      );
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
