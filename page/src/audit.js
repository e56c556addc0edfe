// Local audit log: the guard's decisions, newest first, kept in the page's
// local storage, and the detections table drawn from it.

import { pageStorage } from "./api.js";

export const AUDIT_KEY = "kestrow.audit";
export const MAX = 100;

const ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

// HTML-escapes a value for markup.
export function esc(text) {
  return String(text == null ? "" : text).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

// djb2 over UTF-16 code units, as an unsigned 32-bit number: "h" + hex.
export function contentHash(text) {
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) + text.charCodeAt(i)) >>> 0;
  return "h" + h.toString(16);
}

export class Audit {
  constructor(storage = pageStorage(), now = () => new Date()) {
    this.storage = storage;
    this.now = now;
    // The stored text as last read or written, with its entries and each
    // entry's JSON: a review records several entries in a row, and parsing and
    // serialising the whole log for each would cost more than the review.
    this._cache = { raw: null, entries: [], pieces: [] };
    // Inside batch(): entries recorded but not yet written to storage.
    this._depth = 0;
    this._dirty = false;
  }

  /**
   * Runs `fn` and writes the entries it stores once, when it returns: a review
   * records one entry per hit, and the web view's storage write costs more than
   * the review itself. Inside, all() already lists them. Returns fn's value.
   */
  batch(fn) {
    this._depth++;
    try {
      return fn();
    } finally {
      if (--this._depth === 0 && this._dirty) this._flush();
    }
  }

  record(input, persist = true) {
    const ts = this.now().toISOString();
    const entry = { ts, action: input.action, stage: input.stage, tool: input.tool };
    const finding = input.finding;
    if (finding) {
      const threat = finding.threat || {};
      entry.threatId = threat.id;
      entry.category = threat.category;
      entry.riskLevel = threat.riskLevel;
      entry.mode = finding.mode;
      entry.alert = {
        threatId: threat.id,
        category: threat.category,
        riskLevel: threat.riskLevel,
        stage: input.stage,
        tool: input.tool,
        ts,
        contentHash: typeof input.content === "string" && input.content !== "" ? contentHash(input.content) : null,
      };
    }
    if (persist !== false) this.store(entry);
    return entry;
  }

  all() {
    return [...this._read().entries];
  }

  // The log as stored now; the cache answers while the stored text is unchanged.
  _read() {
    // Entries not yet written are newer than anything storage holds.
    if (this._dirty) return this._cache;
    let raw = null;
    try {
      raw = this.storage ? this.storage.getItem(AUDIT_KEY) : null;
    } catch {
      raw = null; // unreadable storage reads as an empty log
    }
    if (raw !== null && raw === this._cache.raw) return this._cache;
    let entries = [];
    try {
      const list = raw == null ? [] : JSON.parse(raw);
      entries = Array.isArray(list) ? list : [];
    } catch {
      entries = []; // a damaged value reads as an empty log
    }
    this._cache = { raw, entries, pieces: entries.map((e) => JSON.stringify(e) ?? "null") };
    return this._cache;
  }

  clear() {
    this._dirty = false;
    this._cache = { raw: null, entries: [], pieces: [] };
    try {
      if (this.storage) this.storage.removeItem(AUDIT_KEY);
    } catch {
      // storage refused: nothing more to do
    }
  }

  /** Stores an entry recorded earlier without storing it, as the newest. */
  store(entry) {
    const current = this._read();
    const piece = JSON.stringify(entry);
    // The cache holds what storage holds, not the caller's object. Its text is
    // joined once, when it is written: a review stores several entries in a row.
    const entries = [JSON.parse(piece), ...current.entries].slice(0, MAX);
    const pieces = [piece, ...current.pieces].slice(0, MAX);
    this._cache = { raw: null, entries, pieces };
    this._dirty = true;
    if (this._depth === 0) this._flush();
  }

  _flush() {
    this._dirty = false;
    this._cache.raw = `[${this._cache.pieces.join(",")}]`;
    try {
      if (!this.storage) throw new Error("no storage");
      this.storage.setItem(AUDIT_KEY, this._cache.raw);
    } catch {
      // Storage full or unavailable: the decision is still returned, reported
      // and drawn by the caller; only the local copy is lost, and the log reads
      // what storage holds.
      this._cache = { raw: null, entries: [], pieces: [] };
    }
  }
}

const NONE = "–";

// Entries shown in the detections table: findings (content findings have
// threat id 0) and overrides; redacted sends are stored but not listed.
export function isListed(entry) {
  return !!entry && (typeof entry.threatId === "number" || entry.action === "override");
}

export function logRow(entry) {
  const hasThreat = typeof entry.threatId === "number";
  const time = String(entry.ts == null ? "" : entry.ts).slice(11, 19);
  const action = esc(entry.action);
  const detection = hasThreat ? entry.category : entry.stage;
  const risk = entry.riskLevel == null ? NONE : entry.riskLevel;
  const stage = entry.stage == null ? NONE : entry.stage;
  return (
    `<tr><td>${esc(time)}</td><td><span class="act ${action}">${action}</span></td>` +
    `<td>${esc(detection)}</td><td>${esc(risk)}</td><td>${esc(stage)}</td></tr>`
  );
}

const EMPTY_ROW = '<tr class="empty-row"><td colspan="5">No detections yet.</td></tr>';

// The entries each table body shows, newest first, row for row.
const drawn = new WeakMap();

// How many entries at the head of `listed` are new to a table showing `shown`,
// or -1 when the table must be drawn afresh (log cleared, read anew, or not a
// continuation of what the table shows).
function newAtHead(listed, shown) {
  if (!shown || shown.length === 0 || listed.length === 0) return -1;
  const fresh = listed.indexOf(shown[0]);
  if (fresh < 0) return -1;
  const kept = Math.min(shown.length, listed.length - fresh);
  for (let i = 1; i < kept; i++) if (listed[fresh + i] !== shown[i]) return -1;
  return fresh;
}

// Draws the table body `log` and the badge `det-count` from the log. A review
// adds entries at the head: only their rows are drawn, and rows past the log's
// length leave, so a redraw costs the new rows, not all hundred.
export function renderLog(audit, doc = globalThis.document) {
  const listed = audit.all().filter(isListed);
  const count = doc.getElementById("det-count");
  if (count) count.textContent = String(listed.length);
  const body = doc.getElementById("log");
  if (!body) return;
  const shown = drawn.get(body);
  const fresh = newAtHead(listed, shown);
  // A table changed by anything else is drawn afresh.
  if (fresh < 0 || body.children.length !== shown.length) {
    body.innerHTML = listed.length ? listed.map(logRow).join("") : EMPTY_ROW;
  } else {
    if (fresh > 0) body.insertAdjacentHTML("afterbegin", listed.slice(0, fresh).map(logRow).join(""));
    while (body.children.length > listed.length) body.lastElementChild.remove();
  }
  drawn.set(body, listed);
}
