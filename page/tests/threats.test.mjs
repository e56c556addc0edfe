import { test } from "node:test";
import assert from "node:assert/strict";
import { catalogue, makeEngine } from "./helpers.mjs";

const BANDS = [
  [20, "Critical"],
  [12, "High"],
  [6, "Medium"],
  [0, "Low"],
];
const band = (score) => BANDS.find(([min]) => score >= min)[1];

test("catalogue has its four parts in order", () => {
  assert.deepEqual(Object.keys(catalogue), ["meta", "sources", "categories", "threats"]);
  assert.deepEqual(Object.keys(catalogue.sources), [
    "NIST",
    "OWASP",
    "NCSC",
    "OWASP_Agentic",
    "Microsoft_Copilot",
    "FBI",
    "Microsoft_Security",
    "IC3",
  ]);
  for (const url of Object.values(catalogue.sources)) assert.match(url, /^https:\/\/[^\s]+$/);
  assert.equal(catalogue.categories.length, 14);
  assert.equal(catalogue.meta.version, "0.4.0");
});

test("threat rows: ids 1-44 in order, score = severity x likelihood, stored bands", () => {
  const rows = catalogue.threats;
  assert.deepEqual(
    rows.map((t) => t.id),
    Array.from({ length: 44 }, (_, i) => i + 1),
  );
  for (const t of rows) {
    assert.deepEqual(Object.keys(t), [
      "id",
      "category",
      "threat",
      "example",
      "response",
      "severity",
      "likelihood",
      "riskScore",
      "riskLevel",
      "sources",
    ]);
    assert.equal(t.riskScore, t.severity * t.likelihood, `row ${t.id}`);
    const expected = t.id === 43 || t.id === 44 ? "High" : band(t.riskScore);
    assert.equal(t.riskLevel, expected, `row ${t.id}`);
    assert.ok(t.example.length > 20 && t.response.length > 20, `row ${t.id} texts`);
  }
  assert.equal(rows.filter((t) => t.riskLevel === "Low").length, 0);
});

test("threat() and sourceLinks()", () => {
  const engine = makeEngine();
  const row18 = engine.threat(18);
  assert.equal(row18.threat, "Sensitive data retained in an AI conversation");
  assert.equal(row18.riskLevel, "High");
  assert.equal(row18.riskScore, 16);
  assert.equal(engine.threat(0), undefined);
  assert.equal(engine.threat(45), undefined);

  assert.deepEqual(
    engine.sourceLinks(engine.threat(3)),
    ["NIST", "NCSC", "OWASP"].map((key) => ({ key, url: catalogue.sources[key] })),
  );
  assert.deepEqual(engine.sourceLinks(engine.threat(41)), [{ key: "Advisory" }]);
  assert.deepEqual(engine.sourceLinks(engine.threat(44)), [{ key: "HIPAA" }, { key: "Regulated data" }]);
  assert.deepEqual(engine.sourceLinks({ id: 99 }), []);
});
