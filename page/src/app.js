// The page's entry: the whole interface around the guard, one section per page
// area, and boot. Each area is built by a factory that takes what it depends on
// (host bridge, storage, clock, document, the other areas it talks to), so tests
// create an area with fakes and call it directly; the bottom of each section
// creates the page's own instance from the real ones.
//
// Tests import this module as "app.js?noboot" to use the factories without
// booting the page.
import * as api from "./api.js";
import { Audit, esc, renderLog } from "./audit.js";
import { DetectionEngine } from "./engine.js";
import { DETECTORS } from "../data/detectors.js";
import { CONTENT_RULES } from "../data/content-rules.js";

export { esc };
// The host bridge when the page runs in the native window, else null (preview mode).
export const hostBridge = api.hostBridge;

// ============================================================================
// Helpers and shared state
// ============================================================================

export const $ = (id) => document.getElementById(id);

const svg = (body) =>
  `<svg class="ic" width="13" height="13" viewBox="0 0 24 24" fill="none" stroke="currentColor" ` +
  `stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${body}</svg>`;

export const ICON = Object.freeze({
  check: svg('<polyline points="20 6 9 17 4 12"/>'),
  warning: svg(
    '<path d="M10.29 3.86 1.82 18a2 2 0 0 0 1.71 3h16.94a2 2 0 0 0 1.71-3L13.71 3.86a2 2 0 0 0-3.42 0z"/>' +
      '<line x1="12" y1="9" x2="12" y2="13"/><line x1="12" y1="17" x2="12.01" y2="17"/>',
  ),
  info: svg('<circle cx="12" cy="12" r="10"/><line x1="12" y1="16" x2="12" y2="12"/><line x1="12" y1="8" x2="12.01" y2="8"/>'),
});

/** The page's real clock: what the factories take as `clock` (tests pass a fake one). */
export const realClock = Object.freeze({
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (id) => clearInterval(id),
});

function pageStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null; // storage denied to this page
  }
}

/**
 * State shared by the page areas: the current agent, the last good policy and
 * the pending update. Each is written by the one area that owns it (terminal
 * view, policy polling, update check) and read by the others through getters.
 */
export function createSharedState(storage = pageStorage()) {
  let tool = "claude";
  try {
    tool = storage?.getItem("kestrow.tool") || "claude";
  } catch {
    // storage denied: the default agent
  }
  let policy = null;
  let pendingUpdate = null;
  return {
    get tool() {
      return tool;
    },
    setTool(id) {
      tool = id;
      try {
        storage?.setItem("kestrow.tool", id);
      } catch {
        // storage full or denied: the choice lives until the page reloads
      }
    },
    /** The last good policy, or null before the first successful fetch. */
    get policy() {
      return policy;
    },
    setPolicy(p) {
      policy = p;
    },
    get pendingUpdate() {
      return pendingUpdate;
    },
    setPendingUpdate(u) {
      pendingUpdate = u;
    },
  };
}

export const state = createSharedState();
export const audit = new Audit();
export let engine = null;

// ============================================================================
// Terminal view and input routing
// ============================================================================

// createTerminalView({ bridge, storage, clock, doc, state, Terminal, FitAddon, WebSocket, ... })
// returns { initTerminal, toAgent, reconnectTerminal, renderToolPicker, switchTool,
// isControlInput, handleTermInput, sendRaw, pushSize, connectTerminal, focus }.
// The page's instance is `terminalView`; `toAgent` is also exported on its own.

// ---- end of terminal view ----

// ============================================================================
// Policy polling and status bar
// ============================================================================

// createPolicyPoller({ api, bridge, clock, doc, state, renderToolPicker })
// returns { startPolling, refreshPolicy, updateStatusbar }; it is the only writer
// of `state.policy`. The page's instance is `policyPoller`.

// ---- end of policy polling ----

// ============================================================================
// Guarded composer
// ============================================================================

// createComposer({ api, engine, audit, state, doc, toAgent, focusTerminal, ... })
// returns { sendMessage, deliver, report, ... }. The page's instance is `composer`.

// ---- end of composer ----

// ============================================================================
// File intake
// ============================================================================

// createFileIntake({ api, engine, audit, state, doc, ... }) returns { handleFile, isTextual, ... }.
// The page's instance is `fileIntake`.

// ---- end of file intake ----

// ============================================================================
// Settings and enrollment panel
// ============================================================================

// createSettingsPanel({ api, bridge, storage, clock, doc, reconnectTerminal, ... })
// returns { refreshEnrollChip, wireEnrollment, renderDeviceInfo, renderBrowsers, ... }.
// The page's instance is `settingsPanel`.

// ---- end of settings panel ----

// ============================================================================
// About dialog, update bar, idle lock and detections drawer
// ============================================================================

// createAboutDialog, createUpdateBar, createIdleLock, createDetectionsDrawer
// ({ api, clock, doc, state, ... }); the page's instances are `aboutDialog`,
// `updateBar`, `idleLock` and `detectionsDrawer`.

// ---- end of about, update, idle and drawer ----

// ============================================================================
// Boot
// ============================================================================

// Boot, in its fixed order. The catalogue comes first: the guard cannot work
// without it. Every later step handles its own failures.
export async function boot() {
  const response = await fetch("./data/threats.json");
  engine = new DetectionEngine(await response.json(), DETECTORS, CONTENT_RULES);

  api.appVersion().then((version) => {
    $("bb-version").textContent = version ? `v${version}` : "—";
  });

  renderLog(audit);
}

if (!new URL(import.meta.url).searchParams.has("noboot")) {
  boot().catch((error) => console.error("boot failed:", error));
}
