// The page's protocol with the management server, and the thin layer through
// which the page calls host commands. The server is never in the user's way:
// every request catches its own failure and yields a neutral result, and
// reports are sent without waiting for an answer. Only enrollment and saving
// agent credentials pass failures to their caller.

// Build settings written by the build (the default server and the application
// identifier); the source tree's stand-in leaves them empty, and empty settings
// fall back to the defaults below. A static import: the oldest engine the page
// must run on has no top-level await.
import { BUILD as BUILT } from "./buildinfo.js";

const BUILD = BUILT ?? {};
const DEFAULT_SERVER = BUILD.serverUrl || "https://manage.orvane.app";
const IDENTIFIER = BUILD.identifier || "com.orvane.host";

const POLICY_TIMEOUT_MS = 8000;
// Browsers refuse keep-alive requests whose bodies exceed 64 KiB in total; a
// larger report (a long browser inventory) goes out as an ordinary request.
const KEEPALIVE_MAX_BYTES = 60 * 1024;

// ---- local storage (failures read as absent and are otherwise ignored) ----

function lsGet(key) {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function lsSet(key, value) {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // storage full or disabled: the value lives until the page reloads
  }
}

function lsRemove(key) {
  try {
    globalThis.localStorage?.removeItem(key);
  } catch {
    // as above
  }
}

// ---- host bridge ----

function bridge() {
  const b = globalThis.window?.__ORVANE__;
  return typeof b?.invoke === "function" && typeof b?.listen === "function" ? b : null;
}

/** The host bridge in the native window, else null (preview mode). */
export const hostBridge = bridge;

/** True in the native window, false in an ordinary browser (preview mode). */
export function isHost() {
  return bridge() !== null;
}

// A host command's failure is its error text; callers that show it want an Error.
function asError(e) {
  return e instanceof Error ? e : new Error(String(e));
}

function invoke(command, args) {
  return bridge().invoke(command, args);
}

// ---- state fixed when the module loads ----

function stripSlashes(url) {
  return url.replace(/\/+$/, "");
}

const BASE = stripSlashes(lsGet("kestrow.server") || DEFAULT_SERVER);

/**
 * djb2 over the UTF-16 code units of `text`, read as a signed 32-bit value;
 * its absolute value in hexadecimal behind "c-". "abc" gives "c-b885c8b".
 */
export function computeClientId(text) {
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) + text.charCodeAt(i)) >>> 0;
  return "c-" + Math.abs(h | 0).toString(16);
}

function loadClientId() {
  const stored = lsGet("kestrow.clientId");
  if (stored) return stored;
  const ua = globalThis.navigator?.userAgent ?? "";
  const width = globalThis.screen?.width ?? "";
  const id = computeClientId(ua + String(width));
  lsSet("kestrow.clientId", id);
  return id;
}

export const CLIENT_ID = loadClientId();

let identity = {
  user: "(browser)",
  device: globalThis.navigator?.platform || "web",
  platform: "web",
  tenant: lsGet("kestrow.tenant") ?? "unprovisioned",
  installToken: lsGet("kestrow.installToken") ?? "",
};

const PREVIEW_ABOUT = Object.freeze({
  version: "",
  identifier: IDENTIFIER,
  platform: "web",
  arch: "",
  authority: "—",
  signed: false,
});

/** The identity record every request carries (a copy). */
export function getIdentity() {
  return { ...identity };
}

/** The value sent as X-Install-Token: the identity's, else the stored one, else "". */
export function installToken() {
  return identity.installToken || lsGet("kestrow.installToken") || "";
}

export function serverBase() {
  return BASE;
}

export function currentTenant() {
  return identity.tenant;
}

// ---- requests to the management server ----

// A code unit takes at most three bytes of UTF-8: only a long text is encoded to count them.
function fitsKeepalive(text) {
  return text.length * 3 <= KEEPALIVE_MAX_BYTES || new TextEncoder().encode(text).length <= KEEPALIVE_MAX_BYTES;
}

function post(path, body) {
  try {
    const text = JSON.stringify(body);
    const keepalive = fitsKeepalive(text);
    fetch(BASE + path, {
      method: "POST",
      keepalive,
      headers: {
        "Content-Type": "application/json",
        "X-Client-Id": CLIENT_ID,
        "X-Install-Token": installToken(),
      },
      body: text,
    }).catch(() => {});
  } catch {
    // fire and forget: a report that cannot be sent is dropped
  }
}

/** The policy document, or null on any failure (network, 8 s, non-2xx, not JSON, JSON null). */
export async function getPolicy() {
  const q = (v) => encodeURIComponent(v ?? "");
  const url =
    `${BASE}/api/policy?tenant=${q(identity.tenant)}` +
    `&user=${q(identity.user)}&device=${q(identity.device)}`;
  // An AbortController and a timer: the oldest engine the page must run on has
  // no AbortSignal.timeout. The time-out covers reading the body too.
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), POLICY_TIMEOUT_MS);
  try {
    const res = await fetch(url, {
      headers: { "X-Install-Token": installToken() },
      signal: controller.signal,
    });
    if (!res.ok) return null;
    return (await res.json()) ?? null;
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

/**
 * Enrolls the device with an install token: fetches the provision document,
 * saves it to the host configuration (host mode), then local storage and the
 * identity. Fails with "invalid or unknown token" for a refused token, with the
 * failure's own message otherwise; a failure stores nothing.
 */
export async function enroll(token) {
  const res = await fetch(`${BASE}/d/${encodeURIComponent(token)}`);
  if (!res.ok) throw new Error("invalid or unknown token");
  const doc = await res.json();
  if (doc === null || typeof doc !== "object" || Array.isArray(doc) || typeof doc.tenant !== "string" || !doc.tenant) {
    throw new Error("the server sent no tenant for this token");
  }
  if (isHost()) {
    try {
      await invoke("save_provision", { config: { ...doc, installToken: token } });
    } catch (e) {
      throw asError(e);
    }
  }
  lsSet("kestrow.tenant", doc.tenant);
  if (typeof doc.serverUrl === "string" && doc.serverUrl) lsSet("kestrow.server", doc.serverUrl);
  lsSet("kestrow.installToken", token);
  identity.tenant = doc.tenant;
  identity.installToken = token;
  return doc;
}

/** Identity beacon: the identity record alone. */
export function reportIdentity() {
  post("/api/device-report", { ...identity });
}

/** Full device report (host mode): returns the posture record, or null when the AI-tool scan fails. */
export async function reportDevice() {
  if (!isHost()) return null;
  let tools;
  try {
    tools = await invoke("device_ai_tools");
  } catch {
    return null;
  }
  let browsers;
  try {
    browsers = await invoke("device_browsers");
  } catch {
    browsers = [];
  }
  const posture = { ...tools, browsers };
  post("/api/device-report", { ...identity, ...posture });
  return posture;
}

/** Patch follow-up (host mode): returns the patch-status record, or null when the check fails. */
export async function reportPatches(posture) {
  if (!isHost()) return null;
  let patches;
  try {
    patches = await invoke("os_patch_status");
  } catch {
    return null;
  }
  post("/api/device-report", { ...identity, ...(posture ?? {}), patches });
  return patches;
}

/** Posts an alert record with the identity; nothing without an alert. */
export function postAlert(alert) {
  if (!alert || (typeof alert === "object" && Object.keys(alert).length === 0)) return;
  post("/api/alerts", { ...alert, ...identity });
}

/** Posts a prompt counter: "sent" or "blocked", and the number of findings. Never the prompt. */
export function reportPrompt(outcome, findings) {
  post("/api/prompt-event", { outcome, findings, ts: new Date().toISOString(), ...identity });
}

/**
 * The terminal relay's address: ws/wss, the base URL's host and port,
 * /ws?token=<agent token>, and &relay=<secret> when the page has the relay's secret.
 */
export function relayUrl() {
  let url;
  try {
    url = new URL(BASE);
  } catch {
    return "";
  }
  const scheme = url.protocol === "https:" ? "wss" : "ws";
  const token = encodeURIComponent(lsGet("kestrow.agentToken") ?? "");
  // The server prints the preview page's address with its relay secret
  // (?relay=...); the tab keeps it for later loads without the query.
  let secret = "";
  try {
    secret = new URLSearchParams(globalThis.location?.search ?? "").get("relay") ?? "";
    if (secret) globalThis.sessionStorage?.setItem("kestrow.relaySecret", secret);
    else secret = globalThis.sessionStorage?.getItem("kestrow.relaySecret") ?? "";
  } catch {
    // no address or storage: no secret, and the relay refuses the session
  }
  return `${scheme}://${url.host}/ws?token=${token}${secret ? `&relay=${encodeURIComponent(secret)}` : ""}`;
}

// ---- host-command wrappers ----

/** Replaces the identity with the host's record (host mode); a failure keeps the current one. */
export async function loadIdentity() {
  if (isHost()) {
    try {
      const record = await invoke("identity");
      if (record && typeof record === "object") identity = { ...record };
    } catch {
      // the current identity stays in force
    }
  }
  return { ...identity };
}

export async function appVersion() {
  if (!isHost()) return "";
  try {
    const v = await invoke("app_version");
    return typeof v === "string" ? v : "";
  } catch {
    return "";
  }
}

export async function restartApp() {
  if (!isHost()) return false;
  try {
    await invoke("restart_app");
    return true;
  } catch {
    return false;
  }
}

export async function aboutInfo() {
  if (!isHost()) return { ...PREVIEW_ABOUT };
  try {
    return await invoke("about_info");
  } catch {
    return { ...PREVIEW_ABOUT };
  }
}

export async function checkAndInstallUpdate() {
  if (!isHost()) return false;
  try {
    return (await invoke("check_and_install_update")) === true;
  } catch {
    return false;
  }
}

export function getAuthMethod() {
  return lsGet("kestrow.authMethod") ?? "oauth";
}

export function setAuthMethod(method) {
  lsSet("kestrow.authMethod", method);
}

/**
 * Stores the agent's sign-in method and token locally, then hands them to the
 * host. Resolves true in host mode (a host failure rejects), false in preview.
 */
export async function setAgentAuth(method, token) {
  lsSet("kestrow.authMethod", method);
  if (token) lsSet("kestrow.agentToken", token);
  else lsRemove("kestrow.agentToken");
  if (!isHost()) return false;
  try {
    await invoke("set_agent_auth", { method, token: token || "" });
  } catch (e) {
    throw asError(e);
  }
  return true;
}

/** Opens an address in the system browser (host), else a new browsing context without opener. */
export async function openUrl(url) {
  if (isHost()) {
    try {
      await invoke("open_url", { url });
      return;
    } catch {
      // fall back to the browser's own window
    }
  }
  try {
    globalThis.window?.open?.(url, "_blank", "noopener,noreferrer");
  } catch {
    // nothing else to try
  }
}

/** Hands an audit entry to the on-device audit sink (host mode); not awaited. */
export function nativeLog(entry) {
  if (!isHost()) return;
  try {
    invoke("native_log", { entry }).catch(() => {});
  } catch {
    // a bridge that throws synchronously loses the entry, as a failed call would
  }
}
