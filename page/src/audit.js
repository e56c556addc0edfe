// Local audit log: the guard's decisions, newest first, kept in the page's
// local storage, and the detections table drawn from it.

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

function pageStorage() {
  try {
    return globalThis.localStorage || null;
  } catch {
    return null; // storage denied to this page
  }
}

export class Audit {
  constructor(storage = pageStorage(), now = () => new Date()) {
    this.storage = storage;
    this.now = now;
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
    if (persist !== false) this._store(entry);
    return entry;
  }

  all() {
    try {
      const raw = this.storage ? this.storage.getItem(AUDIT_KEY) : null;
      const list = raw == null ? [] : JSON.parse(raw);
      return Array.isArray(list) ? list : [];
    } catch {
      return []; // damaged or unreadable value reads as an empty log
    }
  }

  clear() {
    try {
      if (this.storage) this.storage.removeItem(AUDIT_KEY);
    } catch {
      // storage refused: nothing more to do
    }
  }

  _store(entry) {
    const list = this.all();
    list.unshift(entry);
    try {
      if (this.storage) this.storage.setItem(AUDIT_KEY, JSON.stringify(list.slice(0, MAX)));
    } catch {
      // Storage full or unavailable: the decision is still returned, reported
      // and drawn by the caller; only the local copy is lost.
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

// Draws the table body `log` and the badge `det-count` from the log.
export function renderLog(audit, doc = globalThis.document) {
  const listed = audit.all().filter(isListed);
  const count = doc.getElementById("det-count");
  if (count) count.textContent = String(listed.length);
  const body = doc.getElementById("log");
  if (!body) return;
  body.innerHTML = listed.length
    ? listed.map(logRow).join("")
    : '<tr class="empty-row"><td colspan="5">No detections yet.</td></tr>';
}
