import { test } from "node:test";
import assert from "node:assert/strict";
import { parseHTML } from "linkedom";
import { AUDIT_KEY, Audit, contentHash, esc, isListed, renderLog } from "../src/audit.js";
import { catalogue } from "./helpers.mjs";
import { MemoryStorage } from "../../tests/fixtures/page-fakes.mjs";


class RefusingStorage extends MemoryStorage {
  setItem() {
    throw new Error("QuotaExceededError");
  }
  removeItem() {
    throw new Error("SecurityError");
  }
}

const at = (iso) => () => new Date(iso);
const row15 = catalogue.threats[14];
const finding = { detectorId: "dlp-phone", mode: "warn", hint: "h", match: "555-123-4567", threat: row15 };
const contentFinding = { mode: "block", threat: { id: 0, category: "Content: Self-harm", riskLevel: "Blocked" } };

// Reference djb2 in exact integer arithmetic, reduced modulo 2^32.
function djb2(text) {
  let h = 5381n;
  for (let i = 0; i < text.length; i++) h = (h * 33n + BigInt(text.charCodeAt(i))) % 2n ** 32n;
  return "h" + h.toString(16);
}

test("djb2 content hash: known values", () => {
  assert.equal(contentHash("abc"), "hb885c8b");
  assert.equal(contentHash(""), "h1505");
});

const LONG_OR_ODD_TEXTS = [
  ["a long text (32-bit wrap-around)", "a".repeat(100)],
  ["surrogate pairs, hashed by code unit", "😀 long text ".repeat(50)],
  ["the highest code unit and NUL", "\uffff\u0000z"],
];
for (const [name, text] of LONG_OR_ODD_TEXTS) {
  test(`djb2 content hash of ${name}`, () => {
    assert.equal(contentHash(text), djb2(text));
  });
}

test("record builds the entry and its alert record", () => {
  const audit = new Audit(new MemoryStorage(), at("2025-01-31T14:05:09.123Z"));
  const entry = audit.record({ action: "notify", stage: "prompt", tool: "claude", finding, content: "abc" });
  assert.deepEqual(entry, {
    ts: "2025-01-31T14:05:09.123Z",
    action: "notify",
    stage: "prompt",
    tool: "claude",
    threatId: 15,
    category: "Information & Privacy",
    riskLevel: "High",
    mode: "warn",
    alert: {
      threatId: 15,
      category: "Information & Privacy",
      riskLevel: "High",
      stage: "prompt",
      tool: "claude",
      ts: "2025-01-31T14:05:09.123Z",
      contentHash: "hb885c8b",
    },
  });
  assert.deepEqual(Object.keys(entry.alert), ["threatId", "category", "riskLevel", "stage", "tool", "ts", "contentHash"]);
  assert.equal(audit.record({ action: "notify", stage: "prompt", tool: "codex", finding }).alert.contentHash, null);
  assert.equal(audit.record({ action: "notify", stage: "prompt", tool: "codex", finding, content: "" }).alert.contentHash, null);
  const override = audit.record({ action: "override", stage: "shared", tool: "codex" });
  assert.deepEqual(Object.keys(override), ["ts", "action", "stage", "tool"]);
});

test("persist: newest first, capped at 100, false leaves the log alone", () => {
  const storage = new MemoryStorage();
  const audit = new Audit(storage);
  for (let i = 0; i < 101; i++) audit.record({ action: `a${i}`, stage: "prompt", tool: "claude" });
  const list = audit.all();
  assert.equal(list.length, 100);
  assert.equal(list[0].action, "a100");
  assert.equal(list[99].action, "a1");
  const before = storage.getItem(AUDIT_KEY);
  const entry = audit.record({ action: "alert", stage: "prompt", tool: "claude", finding, content: "x" }, false);
  assert.equal(entry.alert.threatId, 15);
  assert.equal(storage.getItem(AUDIT_KEY), before);
  audit.clear();
  assert.deepEqual(audit.all(), []);
});

test("the log follows its storage: writers sharing it, a cleared or replaced value", () => {
  const storage = new MemoryStorage();
  const first = new Audit(storage);
  const second = new Audit(storage);
  first.record({ action: "a", stage: "prompt", tool: "claude" });
  second.record({ action: "b", stage: "prompt", tool: "claude" });
  first.record({ action: "c", stage: "prompt", tool: "claude" });
  assert.deepEqual(second.all().map((e) => e.action), ["c", "b", "a"]);
  assert.deepEqual(JSON.parse(storage.getItem(AUDIT_KEY)).map((e) => e.action), ["c", "b", "a"]);
  storage.setItem(AUDIT_KEY, JSON.stringify([{ action: "z" }]));
  assert.deepEqual(first.all().map((e) => e.action), ["z"]);
  second.clear();
  assert.deepEqual(first.all(), []);
  const entry = first.record({ action: "d", stage: "prompt", tool: "claude" });
  entry.action = "changed by the caller";
  assert.equal(first.all()[0].action, "d");
});

test("batch: one storage write for the entries it records, listed meanwhile", () => {
  class CountingStorage extends MemoryStorage {
    writes = 0;
    setItem(k, v) {
      this.writes++;
      super.setItem(k, v);
    }
  }
  const storage = new CountingStorage();
  const audit = new Audit(storage);
  const seen = audit.batch(() => {
    audit.record({ action: "a", stage: "prompt", tool: "claude" });
    audit.batch(() => audit.record({ action: "b", stage: "prompt", tool: "claude" }));
    audit.record({ action: "c", stage: "prompt", tool: "claude" });
    assert.equal(storage.writes, 0);
    return audit.all().map((e) => e.action);
  });
  assert.deepEqual(seen, ["c", "b", "a"]);
  assert.equal(storage.writes, 1);
  assert.deepEqual(JSON.parse(storage.getItem(AUDIT_KEY)).map((e) => e.action), ["c", "b", "a"]);
  assert.throws(() => audit.batch(() => {
    audit.record({ action: "d", stage: "prompt", tool: "claude" });
    throw new Error("a review failed");
  }));
  assert.equal(storage.writes, 2, "what was recorded before a failure is still written");

  const refusing = new Audit(new RefusingStorage());
  refusing.batch(() => refusing.record({ action: "blocked", stage: "prompt", tool: "claude" }));
  assert.deepEqual(refusing.all(), []);
});

const DAMAGED_LOGS = [
  ["not JSON", "{not json"],
  ["an object", '{"a":1}'],
  ["a string", '"text"'],
  ["null", "null"],
];
for (const [name, raw] of DAMAGED_LOGS) {
  test(`a stored log that is ${name} reads as empty and takes new entries`, () => {
    const storage = new MemoryStorage();
    storage.setItem(AUDIT_KEY, raw);
    const audit = new Audit(storage);
    assert.deepEqual(audit.all(), []);
    audit.record({ action: "blocked", stage: "prompt", tool: "claude" });
    assert.equal(audit.all().length, 1);
  });
}

test("refused or missing storage never throws", () => {
  const refusing = new Audit(new RefusingStorage());
  const entry = refusing.record({ action: "blocked", stage: "prompt", tool: "claude", finding, content: "x" });
  assert.equal(entry.action, "blocked");
  assert.deepEqual(refusing.all(), []);
  refusing.clear();
  const none = new Audit(null);
  none.record({ action: "blocked", stage: "prompt", tool: "claude" });
  assert.deepEqual(none.all(), []);
});

const DRAWER = `<!doctype html><html><body>
  <button id="det-btn" class="sb-btn" type="button">Detections <span id="det-count" class="badge">0</span></button>
  <table class="dtable">
    <thead><tr><th>Time</th><th>Action</th><th>Detection</th><th>Risk</th><th>Stage</th></tr></thead>
    <tbody id="log"></tbody>
  </table></body></html>`;

const cells = (tr) => [...tr.querySelectorAll("td")].map((td) => td.textContent);

test("detections table: listing rule, cells, badge and escaping", () => {
  const { document } = parseHTML(DRAWER);
  const audit = new Audit(new MemoryStorage(), at("2025-01-31T23:59:59.999Z"));
  renderLog(audit, document);
  assert.equal(document.getElementById("det-count").textContent, "0");
  const empty = document.querySelectorAll("#log tr");
  assert.equal(empty.length, 1);
  assert.equal(empty[0].className, "empty-row");
  assert.equal(empty[0].querySelector("td").getAttribute("colspan"), "5");
  assert.equal(empty[0].textContent, "No detections yet.");

  audit.record({ action: "notify", stage: "prompt", tool: "claude", finding, content: "m" });
  audit.record({ action: "blocked", stage: "shared", tool: "claude", finding: contentFinding, content: "m" });
  audit.record({ action: "override", stage: "shared", tool: "claude" });
  audit.record({ action: "redacted", stage: "shared", tool: "claude" });
  const hostile = { mode: "warn", threat: { id: 7, category: `<img src=x onerror="alert('x')">&`, riskLevel: "<b>" } };
  audit.record({ action: "<i>x</i>", stage: "prompt", tool: "claude", finding: hostile });
  renderLog(audit, document);

  assert.equal(document.getElementById("det-count").textContent, "4");
  const rows = [...document.querySelectorAll("#log tr")];
  assert.deepEqual(rows.map(cells), [
    ["23:59:59", "<i>x</i>", `<img src=x onerror="alert('x')">&`, "<b>", "prompt"],
    ["23:59:59", "override", "shared", "–", "shared"],
    ["23:59:59", "blocked", "Content: Self-harm", "Blocked", "shared"],
    ["23:59:59", "notify", "Information & Privacy", "High", "prompt"],
  ]);
  assert.equal(document.querySelectorAll("#log img, #log i, #log b").length, 0);
  const act = rows[2].querySelector("span");
  assert.deepEqual([...act.classList], ["act", "blocked"]);
  assert.equal(isListed({ action: "redacted", stage: "shared" }), false);
});

// The table as a redraw after each step leaves it must equal the table drawn
// from nothing, whatever happened to the log in between.
const logSteps = {
  "new entries at the head": (audit) => {
    for (let i = 0; i < 3; i++) audit.record({ action: "notify", stage: "prompt", tool: "codex", finding, content: `n${i}` });
  },
  "the oldest entries fall off past the cap": (audit) => {
    for (let i = 0; i < 120; i++) audit.record({ action: "alert", stage: "upload", tool: "codex", finding, content: `u${i}` });
  },
  "a stored entry that is not listed": (audit) => audit.record({ action: "redacted", stage: "shared", tool: "codex" }),
  "the log cleared": (audit) => audit.clear(),
  "another window wrote the log": (audit, storage) => {
    const other = new Audit(storage, at("2025-02-01T08:00:00.000Z"));
    other.record({ action: "blocked", stage: "prompt", tool: "claude", finding, content: "x" });
  },
  "a row removed by something else": (audit, storage, document) => document.querySelector("#log tr").remove(),
};

for (const [name, step] of Object.entries(logSteps)) {
  test(`detections table after a redraw: ${name}`, () => {
    const storage = new MemoryStorage();
    const audit = new Audit(storage, at("2025-01-31T10:00:00.000Z"));
    const { document } = parseHTML(DRAWER);
    for (let i = 0; i < 5; i++) audit.record({ action: "notify", stage: "prompt", tool: "claude", finding, content: `a${i}` });
    renderLog(audit, document);
    step(audit, storage, document);
    renderLog(audit, document);
    const fromNothing = parseHTML(DRAWER).document;
    renderLog(new Audit(storage), fromNothing);
    assert.deepEqual([...document.querySelectorAll("#log tr")].map(cells), [...fromNothing.querySelectorAll("#log tr")].map(cells));
    assert.equal(document.getElementById("det-count").textContent, fromNothing.getElementById("det-count").textContent);
  });
}

test("a redraw after a review draws only the review's rows", () => {
  const audit = new Audit(new MemoryStorage(), at("2025-01-31T10:00:00.000Z"));
  const { document } = parseHTML(DRAWER);
  for (let i = 0; i < 100; i++) audit.record({ action: "notify", stage: "prompt", tool: "claude", finding, content: `a${i}` });
  renderLog(audit, document);
  const kept = [...document.querySelectorAll("#log tr")].slice(0, 98);
  audit.batch(() => {
    audit.record({ action: "blocked", stage: "file", tool: "claude", finding, content: "b" });
    audit.record({ action: "alert", stage: "upload", tool: "claude", finding, content: "c" });
  });
  renderLog(audit, document);
  const rows = [...document.querySelectorAll("#log tr")];
  assert.equal(rows.length, 100);
  assert.deepEqual(rows.slice(0, 2).map((tr) => cells(tr)[1]), ["alert", "blocked"]);
  assert.ok(rows.slice(2).every((tr, i) => tr === kept[i]), "the older rows stay as they were drawn");
});

test("esc replaces the five markup characters", () => {
  assert.equal(esc(`<a href="x">'&'</a>`), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  assert.equal(esc(null), "");
  assert.equal(esc(3), "3");
});
