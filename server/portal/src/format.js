// Formatting of server values for tables and headings. Pure functions: the
// clock's "now" is passed in.

/** A threat's risk levels, most severe first. */
export const LEVELS = ["Critical", "High", "Medium", "Low"];
/** The levels an alert can carry: a content finding that was blocked reports "Blocked". */
export const ALERT_LEVELS = ["Blocked", ...LEVELS];
export const ACTIONS = ["disabled", "alert", "notify", "block"];

/**
 * How a level reads on screen. "Blocked" is the level of a content finding in
 * block mode, not a count of blocked prompts: it says so wherever it is shown.
 */
export function levelLabel(level) {
  return level === "Blocked" ? "Blocked content" : String(level ?? "");
}

/** What the "Blocked content" level is, for the places that show it. */
export const BLOCKED_LEVEL_NOTE =
  "“Blocked content” is the risk level of a content-category finding the guard blocks. Prompts the policy stopped are counted under “Prompts blocked”; alerts the policy blocked have the action “block”.";

/** What an alert's content hash protects, and what it does not. */
export const HASH_NOTE =
  "Prompt text never leaves the device. An alert carries a 32-bit hash of the matched span (at most 48 characters), not the span itself. The hash does not hide short or guessable matches: a number, a name or a known key format can be recovered by hashing every candidate, in seconds. Treat alert hashes as sensitive as the matches they stand for; they are useful for spotting the same match again, not for secrecy.";

const pad = (n) => String(n).padStart(2, "0");

/** "2026-12-16 17:18 UTC" for an ISO time; "—" for none or garbage. */
export function formatDateTime(iso) {
  if (typeof iso !== "string" || !iso) return "—";
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return "—";
  return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())} ${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())} UTC`;
}

/** "just now", "5 min ago", "3 h ago", "12 d ago"; "never" for none. */
export function formatAge(iso, now) {
  if (typeof iso !== "string" || !iso) return "never";
  const then = new Date(iso).getTime();
  if (Number.isNaN(then)) return "never";
  const seconds = Math.max(0, Math.round((now - then) / 1000));
  if (seconds < 60) return "just now";
  if (seconds < 3600) return `${Math.floor(seconds / 60)} min ago`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)} h ago`;
  return `${Math.floor(seconds / 86400)} d ago`;
}

/** The patch cell of a device row: { text, kind } with kind ok | warn | unknown. */
export function patchLabel(patch) {
  if (patch?.upToDate === true) return { text: "Up to date", kind: "ok" };
  if (patch?.upToDate === false) {
    const n = Number(patch.pending);
    if (Number.isFinite(n) && n > 0) return { text: `${n} pending`, kind: "warn" };
    return { text: "Updates pending", kind: "warn" };
  }
  return { text: "Unknown", kind: "unknown" };
}

/** A known risk level, or "" (never a class name taken from the server as is). */
export function levelName(level) {
  return ALERT_LEVELS.includes(level) ? level : "";
}

/** A known action, or "" for anything else. */
export function actionName(action) {
  return ACTIONS.includes(action) ? action : "";
}

/** The first 12 characters of a content hash, for a table cell. */
export function shortHash(hash) {
  if (typeof hash !== "string") return "";
  return hash.length > 12 ? `${hash.slice(0, 12)}…` : hash;
}

/** The sign-in error for a failed answer: the server's words, or the lock with its time. */
export function signInError(status, body) {
  if (status === 429) {
    const seconds = Number(body?.retryAfterSeconds);
    if (Number.isFinite(seconds) && seconds > 0)
      return `too many failed attempts; try again in ${seconds < 60 ? `${Math.ceil(seconds)} s` : `${Math.ceil(seconds / 60)} min`}`;
    return typeof body?.error === "string" && body.error ? body.error : "too many attempts from this address; wait a minute and try again";
  }
  if (status === 401) return "invalid name or password";
  return typeof body?.error === "string" && body.error ? body.error : `sign-in failed (${status})`;
}
