// The page's protocol with the management server, and the thin layer through
// which the page calls host commands. The server is never in the user's way:
// every request catches its own failure and yields a neutral result, and
// reports are sent without waiting for an answer. Only enrollment and saving
// agent credentials pass failures to their caller.
//
// `createApi` takes what it reaches outside the page's code (storage, fetch,
// the host bridge, the clock, the browser's own facts); each defaults to the
// page's own, and tests pass fakes.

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
// The largest policy or provision document the page takes from the server: the
// server itself accepts no document above 1 MiB.
const MAX_DOCUMENT_BYTES = 1024 * 1024;

// What the about dialog shows in an ordinary browser (preview mode).
const PREVIEW_ABOUT = Object.freeze({
  version: "",
  identifier: IDENTIFIER,
  platform: "web",
  arch: "",
  authority: "—",
  signed: false,
});

// ---- the page's own environment ----

/** The page's real clock: what the factories take as `clock` (tests pass a fake one). */
export const realClock = Object.freeze({
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (id) => clearInterval(id),
});

/** The page's `localStorage` (or `sessionStorage`), or null where it is denied. */
export function pageStorage(name = "localStorage") {
  try {
    return globalThis[name] ?? null;
  } catch {
    return null; // storage denied to this page
  }
}

/** The host bridge in the native window, else null (preview mode). */
function pageBridge() {
  const b = globalThis.window?.__ORVANE__;
  return typeof b?.invoke === "function" && typeof b?.listen === "function" ? b : null;
}

// Failures of storage read as absent and are otherwise ignored.
function quietStorage(storage) {
  return {
    get(key) {
      try {
        return storage?.getItem(key) ?? null;
      } catch {
        return null;
      }
    },
    set(key, value) {
      try {
        storage?.setItem(key, value);
      } catch {
        // storage full or disabled: the value lives until the page reloads
      }
    },
    remove(key) {
      try {
        storage?.removeItem(key);
      } catch {
        // as above
      }
    },
  };
}

// A host command's failure is its error text; callers that show it want an Error.
function asError(e) {
  return e instanceof Error ? e : new Error(String(e));
}

function stripSlashes(url) {
  return url.replace(/\/+$/, "");
}

/**
 * djb2 over the UTF-16 code units of `text`, read as a signed 32-bit value;
 * its absolute value in hexadecimal behind "c-". "abc" gives "c-b885c8b".
 */
export function computeClientId(text) {
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) + text.charCodeAt(i)) >>> 0;
  return "c-" + Math.abs(h | 0).toString(16);
}

// A code unit takes at most three bytes of UTF-8: only a long text is encoded to count them.
function fitsKeepalive(text) {
  return text.length * 3 <= KEEPALIVE_MAX_BYTES || new TextEncoder().encode(text).length <= KEEPALIVE_MAX_BYTES;
}

/**
 * The JSON document in a response's body, decoded as UTF-8 (a leading byte-order
 * mark dropped, malformed bytes as U+FFFD, as Response.json() does). A body over
 * `maxBytes` fails without being read in full.
 */
async function jsonWithin(res, maxBytes) {
  const tooLarge = () => new Error(`the server's answer is larger than ${maxBytes / 1024} KiB`);
  if (Number(res.headers.get("content-length")) > maxBytes) throw tooLarge();
  const decoder = new TextDecoder();
  let text = "";
  if (res.body) {
    const reader = res.body.getReader();
    let bytes = 0;
    for (let piece = await reader.read(); !piece.done; piece = await reader.read()) {
      bytes += piece.value.byteLength;
      if (bytes > maxBytes) {
        reader.cancel().catch(() => {});
        throw tooLarge();
      }
      text += decoder.decode(piece.value, { stream: true });
    }
  }
  return JSON.parse(text + decoder.decode());
}

/**
 * The server client and host-command wrappers of one page load. The base URL,
 * the client id and the starting identity are read from storage here, once.
 *
 *   storage       local storage (getItem/setItem/removeItem), or null
 *   tabStorage    the tab's session storage, for the relay's secret
 *   fetch         the Fetch API's fetch
 *   bridge        the host bridge ({ invoke, listen }), null in preview mode
 *   navigator     { userAgent, platform }; screen { width }
 *   location      the page's address ({ search }), read when the relay's address is made
 *   openWindow    opens an address in a new browsing context without opener
 *   clock         { now, setTimeout, clearTimeout }
 */
export function createApi({
  storage = pageStorage(),
  tabStorage = pageStorage("sessionStorage"),
  fetch = (...args) => globalThis.fetch(...args),
  bridge = pageBridge(),
  navigator = globalThis.navigator,
  screen = globalThis.screen,
  location = globalThis.location,
  openWindow = (url) => globalThis.window?.open?.(url, "_blank", "noopener,noreferrer"),
  clock = realClock,
} = {}) {
  const local = quietStorage(storage);
  const tab = quietStorage(tabStorage);
  const isHost = () => bridge !== null;
  const invoke = (command, args) => bridge.invoke(command, args);

  const BASE = stripSlashes(local.get("kestrow.server") || DEFAULT_SERVER);

  function loadClientId() {
    const stored = local.get("kestrow.clientId");
    if (stored) return stored;
    const id = computeClientId((navigator?.userAgent ?? "") + String(screen?.width ?? ""));
    local.set("kestrow.clientId", id);
    return id;
  }
  const CLIENT_ID = loadClientId();

  let identity = {
    user: "(browser)",
    device: navigator?.platform || "web",
    platform: "web",
    tenant: local.get("kestrow.tenant") ?? "unprovisioned",
    installToken: local.get("kestrow.installToken") ?? "",
  };

  /** The value sent as X-Install-Token: the identity's, else the stored one, else "". */
  function installToken() {
    return identity.installToken || local.get("kestrow.installToken") || "";
  }

  // ---- requests to the management server ----

  function post(path, body) {
    try {
      const text = JSON.stringify(body);
      fetch(BASE + path, {
        method: "POST",
        keepalive: fitsKeepalive(text),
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

  /** The policy document, or null on any failure (network, 8 s, non-2xx, over 1 MiB, not JSON, JSON null). */
  async function getPolicy() {
    const q = (v) => encodeURIComponent(v ?? "");
    const url =
      `${BASE}/api/policy?tenant=${q(identity.tenant)}` +
      `&user=${q(identity.user)}&device=${q(identity.device)}`;
    // An AbortController and a timer: the oldest engine the page must run on has
    // no AbortSignal.timeout. The time-out covers reading the body too.
    const controller = new AbortController();
    const timer = clock.setTimeout(() => controller.abort(), POLICY_TIMEOUT_MS);
    try {
      const res = await fetch(url, {
        headers: { "X-Install-Token": installToken() },
        signal: controller.signal,
      });
      if (!res.ok) return null;
      return (await jsonWithin(res, MAX_DOCUMENT_BYTES)) ?? null;
    } catch {
      return null;
    } finally {
      clock.clearTimeout(timer);
    }
  }

  /**
   * Enrolls the device with an install token: fetches the provision document,
   * saves it to the host configuration (host mode), then local storage and the
   * identity. Fails with "invalid or unknown token" for a refused token, with the
   * failure's own message otherwise; a failure stores nothing.
   */
  async function enroll(token) {
    const res = await fetch(`${BASE}/d/${encodeURIComponent(token)}`);
    if (!res.ok) throw new Error("invalid or unknown token");
    const doc = await jsonWithin(res, MAX_DOCUMENT_BYTES);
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
    local.set("kestrow.tenant", doc.tenant);
    if (typeof doc.serverUrl === "string" && doc.serverUrl) local.set("kestrow.server", doc.serverUrl);
    local.set("kestrow.installToken", token);
    identity.tenant = doc.tenant;
    identity.installToken = token;
    return doc;
  }

  /** Identity beacon: the identity record alone. */
  function reportIdentity() {
    post("/api/device-report", { ...identity });
  }

  /** Full device report (host mode): returns the posture record, or null when the AI-tool scan fails. */
  async function reportDevice() {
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
  async function reportPatches(posture) {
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
  function postAlert(alert) {
    if (!alert || (typeof alert === "object" && Object.keys(alert).length === 0)) return;
    post("/api/alerts", { ...alert, ...identity });
  }

  /** Posts a prompt counter: "sent" or "blocked", and the number of findings. Never the prompt. */
  function reportPrompt(outcome, findings) {
    post("/api/prompt-event", { outcome, findings, ts: new Date(clock.now()).toISOString(), ...identity });
  }

  /**
   * The terminal relay's address: ws/wss, the base URL's host and port,
   * /ws?token=<agent token>, and &relay=<secret> when the page has the relay's secret.
   */
  function relayUrl() {
    let url;
    try {
      url = new URL(BASE);
    } catch {
      return "";
    }
    const scheme = url.protocol === "https:" ? "wss" : "ws";
    const token = encodeURIComponent(local.get("kestrow.agentToken") ?? "");
    // The server prints the preview page's address with its relay secret
    // (?relay=...); the tab keeps it for later loads without the query.
    let secret = "";
    try {
      secret = new URLSearchParams(location?.search ?? "").get("relay") ?? "";
    } catch {
      // an address that does not parse carries no secret
    }
    if (secret) tab.set("kestrow.relaySecret", secret);
    else secret = tab.get("kestrow.relaySecret") ?? "";
    return `${scheme}://${url.host}/ws?token=${token}${secret ? `&relay=${encodeURIComponent(secret)}` : ""}`;
  }

  // ---- host-command wrappers ----

  // A host command's answer, read by `answer`; in preview mode, or when the
  // call fails, `fallback()` instead.
  async function askHost(command, fallback, answer = (value) => value) {
    if (!isHost()) return fallback();
    let value;
    try {
      value = await invoke(command);
    } catch {
      return fallback();
    }
    return answer(value);
  }

  /** Replaces the identity with the host's record (host mode); a failure keeps the current one. */
  async function loadIdentity() {
    const record = await askHost("identity", () => null);
    if (record && typeof record === "object") identity = { ...record };
    return { ...identity };
  }

  const appVersion = () => askHost("app_version", () => "", (v) => (typeof v === "string" ? v : ""));
  const restartApp = () => askHost("restart_app", () => false, () => true);
  const aboutInfo = () => askHost("about_info", () => ({ ...PREVIEW_ABOUT }));
  const checkAndInstallUpdate = () => askHost("check_and_install_update", () => false, (v) => v === true);

  /**
   * Stores the agent's sign-in method and token locally, then hands them to the
   * host. Resolves true in host mode (a host failure rejects), false in preview.
   */
  async function setAgentAuth(method, token) {
    local.set("kestrow.authMethod", method);
    if (token) local.set("kestrow.agentToken", token);
    else local.remove("kestrow.agentToken");
    if (!isHost()) return false;
    try {
      await invoke("set_agent_auth", { method, token: token || "" });
    } catch (e) {
      throw asError(e);
    }
    return true;
  }

  /**
   * Stores codex's or copilot's credential in the host's configuration file
   * (only there: never in the page's storage). The relay of preview mode runs
   * one fixed agent and takes no such credential.
   */
  async function setAgentToken(tool, token) {
    if (!isHost()) throw new Error("signing this agent in needs the Orvane app");
    try {
      await invoke("set_agent_token", { tool, token: token || "" });
    } catch (e) {
      throw asError(e);
    }
  }

  /** Opens an address in the system browser (host), else a new browsing context without opener. */
  async function openUrl(url) {
    if (isHost()) {
      try {
        await invoke("open_url", { url });
        return;
      } catch {
        // fall back to the browser's own window
      }
    }
    try {
      openWindow(url);
    } catch {
      // nothing else to try
    }
  }

  /** Hands an audit entry to the on-device audit sink (host mode); not awaited. */
  function nativeLog(entry) {
    if (!isHost()) return;
    try {
      invoke("native_log", { entry }).catch(() => {});
    } catch {
      // a bridge that throws synchronously loses the entry, as a failed call would
    }
  }

  return Object.freeze({
    CLIENT_ID,
    /** The host bridge in the native window, else null (preview mode). */
    hostBridge: () => bridge,
    /** True in the native window, false in an ordinary browser (preview mode). */
    isHost,
    /** The identity record every request carries (a copy). */
    getIdentity: () => ({ ...identity }),
    installToken,
    serverBase: () => BASE,
    currentTenant: () => identity.tenant,
    getPolicy,
    enroll,
    reportIdentity,
    reportDevice,
    reportPatches,
    postAlert,
    reportPrompt,
    relayUrl,
    loadIdentity,
    appVersion,
    restartApp,
    aboutInfo,
    checkAndInstallUpdate,
    getAuthMethod: () => local.get("kestrow.authMethod") ?? "oauth",
    setAuthMethod: (method) => local.set("kestrow.authMethod", method),
    setAgentAuth,
    setAgentToken,
    openUrl,
    nativeLog,
  });
}
