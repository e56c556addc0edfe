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

// createTerminalView({ bridge, clock, doc, state, ... }) returns { initTerminal,
// toAgent, reconnectTerminal, renderToolPicker, switchTool, isControlInput,
// handleTermInput, sendRaw, pushSize, connectTerminal, focus }. The page's
// instance is `terminalView`; `toAgent` is also exported on its own.
//
// Routing is the guard's gate: keys that carry no data (arrows, Enter, Tab,
// Esc, Ctrl-C, mouse reports, the agent's "/" and "?" menus) go straight to the
// agent; anything printable is a prompt and goes into the composer, which
// releases it only through `toAgent` after review.

export const TOOL_LABELS = Object.freeze({ claude: "Claude", codex: "Codex", copilot: "Copilot CLI" });
export const ALL_TOOLS = Object.freeze(["claude", "codex", "copilot"]);
export const toolLabel = (id) => (Object.hasOwn(TOOL_LABELS, id) ? TOOL_LABELS[id] : String(id));

export const TERMINAL_OPTIONS = Object.freeze({
  convertEol: false,
  cursorBlink: true,
  scrollback: 10000,
  fontFamily: "ui-monospace, Menlo, monospace",
  fontSize: 12,
  theme: Object.freeze({ background: "#0e1116", foreground: "#e6edf3", cursor: "#4c8dff" }),
});

export const REFIT_DELAY_MS = 120;
export const NUDGE_MS = 500;
const FOCUS_DELAY_MS = 50;

// The notices the page writes into the terminal, byte for byte.
export const TERMINAL_NOTICE = Object.freeze({
  exited: (label) => `\r\n\x1b[2m[Orvane] ${label} exited.\x1b[0m\r\n`,
  openFailed: (text) => `\r\n[Orvane] ${text}\r\n`,
  disconnected: "\r\n\x1b[2m[Orvane] terminal disconnected.\x1b[0m\r\n",
  switching: (label) => `\x1b[2m[Orvane] switching to ${label}\u2026\x1b[0m\r\n`,
});

// A run of CSI sequences, SS3 sequences and single C0/DEL characters.
const CONTROL_RUN = /^(?:\x1b\[[0-9;:<>?]*[ -/]*[@-~]|\x1bO[@-~]|[\x00-\x1f\x7f])+$/;
// In a longer input these mean typed or pasted text, which must be reviewed.
const TEXT_MARKERS = /[\r\n\t]|\x1b\[20[01]~/;

/** The routing test: true when `d` carries no data and may go straight to the agent. */
export function isControlInput(d) {
  if (typeof d !== "string" || d.length === 0) return false;
  if (d.length === 1) {
    const c = d.charCodeAt(0);
    return c < 0x20 || c === 0x7f || d === "/" || d === "?";
  }
  if (TEXT_MARKERS.test(d)) return false;
  return CONTROL_RUN.test(d);
}

/** The relay's resize message: NUL, "resize:", columns, ":", rows. */
export const resizeMessage = (cols, rows) => `\u0000resize:${cols}:${rows}`;

// Waits for the document's fonts (at once where there is no such signal), then two frames.
function fontsThenTwoFrames(doc, requestFrame) {
  const fonts = doc?.fonts?.ready;
  const ready = fonts && typeof fonts.then === "function" ? fonts.catch(() => {}) : Promise.resolve();
  return ready.then(() => new Promise((done) => requestFrame(() => requestFrame(() => done()))));
}

export function createTerminalView({
  bridge = null,
  clock,
  doc,
  state,
  Terminal = globalThis.Terminal,
  FitAddon = globalThis.FitAddon?.FitAddon,
  WebSocket = globalThis.WebSocket,
  ResizeObserver = globalThis.ResizeObserver,
  requestFrame = (fn) => globalThis.requestAnimationFrame(fn),
  relayUrl = () => "",
}) {
  const byId = (id) => doc.getElementById(id);
  let term = null;
  let fit = null;
  let nativeTerm = false;
  let sock = null;
  let lastCols = 0;
  let lastRows = 0;
  let refitTimer = null;
  let nudgeTimer = null;
  let pickerWired = false;

  const isHost = () => bridge !== null;

  function invokeQuietly(command, args) {
    try {
      return Promise.resolve(bridge.invoke(command, args)).catch(() => {});
    } catch {
      return Promise.resolve(); // a bridge that throws at once fails like a rejected call
    }
  }

  function write(data) {
    term?.write(data);
  }

  function sendRaw(d) {
    if (nativeTerm) {
      invokeQuietly("term_input", { data: d });
    } else if (sock && sock.readyState === WebSocket.OPEN) {
      sock.send(d);
    }
    // otherwise there is no session yet: the input is dropped
  }

  function toAgent(text) {
    sendRaw(`${text}\r`);
  }

  function nudgeComposer(d) {
    const msg = byId("msg");
    if (!msg) return;
    msg.value += d;
    msg.focus();
    const end = msg.value.length;
    msg.setSelectionRange?.(end, end);
    msg.classList.add("nudge");
    if (nudgeTimer !== null) clock.clearTimeout(nudgeTimer);
    nudgeTimer = clock.setTimeout(() => {
      nudgeTimer = null;
      msg.classList.remove("nudge");
    }, NUDGE_MS);
  }

  function handleTermInput(d) {
    if (isControlInput(d)) sendRaw(d);
    else nudgeComposer(d);
  }

  function pushSize() {
    if (!term) return;
    const { cols, rows } = term;
    if (nativeTerm) {
      invokeQuietly("term_resize", { cols, rows });
    } else if (sock && sock.readyState === WebSocket.OPEN && (cols !== lastCols || rows !== lastRows)) {
      lastCols = cols;
      lastRows = rows;
      sock.send(resizeMessage(cols, rows));
    }
  }

  function connectTerminal() {
    let ws;
    try {
      ws = new WebSocket(relayUrl());
    } catch {
      write(TERMINAL_NOTICE.disconnected); // no address or a refused one: as good as closed
      return;
    }
    sock = ws;
    ws.binaryType = "arraybuffer";
    ws.onopen = () => {
      if (sock !== ws) return;
      lastCols = 0;
      lastRows = 0;
      pushSize();
    };
    ws.onmessage = (event) => {
      if (sock !== ws) return;
      write(typeof event.data === "string" ? event.data : new Uint8Array(event.data));
    };
    ws.onclose = () => {
      if (sock === ws) write(TERMINAL_NOTICE.disconnected);
    };
  }

  function openHostSession() {
    return bridge.invoke("term_open", { cols: term.cols, rows: term.rows, tool: state.tool });
  }

  function reconnectTerminal() {
    if (!term) return;
    if (nativeTerm || isHost()) {
      term.reset();
      if (nativeTerm) openHostSession().catch(() => {});
      return;
    }
    const old = sock;
    sock = null;
    try {
      old?.close();
    } catch {
      // an already broken socket
    }
    term.reset();
    connectTerminal();
  }

  function switchTool(id) {
    if (id === state.tool) return;
    state.setTool(id);
    reconnectTerminal();
    write(TERMINAL_NOTICE.switching(toolLabel(id)));
  }

  function allowedTools() {
    const list = state.policy?.allowedTools;
    // Only texts can name an agent; a list with none offers all three.
    const ids = Array.isArray(list) ? list.filter((id) => typeof id === "string") : [];
    return ids.length > 0 ? ids : ALL_TOOLS;
  }

  function renderToolPicker() {
    const bar = byId("term-bar");
    const picker = byId("tool-picker");
    if (!bar || !picker) return;
    if (!isHost()) {
      bar.hidden = true;
      return;
    }
    const allowed = allowedTools();
    let forced = false;
    if (!allowed.includes(state.tool)) {
      state.setTool(allowed[0]);
      forced = true;
    }
    bar.hidden = allowed.length <= 1;
    const options = allowed.map((id) => {
      const option = doc.createElement("option");
      option.value = String(id);
      option.textContent = toolLabel(id);
      option.selected = id === state.tool;
      return option;
    });
    picker.replaceChildren(...options);
    if (!pickerWired) {
      pickerWired = true;
      picker.addEventListener("change", () => switchTool(picker.value));
    }
    if (forced && nativeTerm) reconnectTerminal();
  }

  function refit() {
    try {
      fit.fit();
      pushSize();
    } catch {
      // an element without a size: the next change fits again
    }
  }

  function scheduleRefit() {
    if (refitTimer !== null) clock.clearTimeout(refitTimer);
    refitTimer = clock.setTimeout(() => {
      refitTimer = null;
      refit();
    }, REFIT_DELAY_MS);
  }

  async function startSession() {
    try {
      fit.fit();
    } catch {
      // measured again at the next size change
    }
    if (isHost()) {
      nativeTerm = true;
      await Promise.all([
        bridge.listen("term-data", (data) => write(data)),
        bridge.listen("term-exit", () => write(TERMINAL_NOTICE.exited(toolLabel(state.tool)))),
      ]).catch(() => {});
      try {
        await openHostSession();
      } catch (error) {
        write(TERMINAL_NOTICE.openFailed(error instanceof Error ? error.message : String(error)));
      }
    } else {
      connectTerminal();
    }
  }

  /** Creates the widget and starts the session; resolves once the session has been asked for. */
  async function initTerminal() {
    const element = byId("term");
    term = new Terminal({ ...TERMINAL_OPTIONS, theme: { ...TERMINAL_OPTIONS.theme } });
    fit = new FitAddon();
    term.loadAddon(fit);
    term.open(element);
    term.onData(handleTermInput);
    renderToolPicker();
    await fontsThenTwoFrames(doc, requestFrame);
    const started = startSession();
    clock.setTimeout(() => term.focus(), FOCUS_DELAY_MS);
    if (ResizeObserver && element) new ResizeObserver(() => scheduleRefit()).observe(element);
    await started;
  }

  return {
    initTerminal,
    toAgent,
    reconnectTerminal,
    renderToolPicker,
    switchTool,
    isControlInput,
    handleTermInput,
    sendRaw,
    pushSize,
    connectTerminal,
    focus: () => term?.focus(),
    /** The widget, for tests and benchmarks that read what it shows. */
    get term() {
      return term;
    },
  };
}

export const terminalView = createTerminalView({
  bridge: hostBridge(),
  clock: realClock,
  doc: globalThis.document,
  state,
  relayUrl: api.relayUrl,
});

/** Sends reviewed text and one carriage return to the agent (the composer's way in). */
export const toAgent = (text) => terminalView.toAgent(text);

// ---- end of terminal view ----

// ============================================================================
// Policy polling and status bar
// ============================================================================

// createPolicyPoller({ getPolicy, bridge, clock, doc, state, renderToolPicker })
// returns { startPolling, refreshPolicy, updateStatusbar }; it is the only writer
// of `state.policy`. The page's instance is `policyPoller`.
//
// The policy sets its own polling interval so administrators can tune the
// fleet's request volume; a failed fetch changes nothing but the status dot.

export const DEFAULT_POLL_SECONDS = 60;
export const MIN_POLL_SECONDS = 15;
// The page timer's longest delay (2^31 - 1 ms); a longer one would fire at once.
export const MAX_TIMER_MS = 2 ** 31 - 1;

/** The delay before the next poll, in milliseconds, for the last good policy (or null). */
export function pollIntervalMs(policy) {
  let seconds = policy ? Number(policy.pollSeconds) : NaN;
  if (!seconds || Number.isNaN(seconds)) seconds = DEFAULT_POLL_SECONDS;
  return Math.min(Math.max(seconds, MIN_POLL_SECONDS) * 1000, MAX_TIMER_MS);
}

const isPolicyDocument = (p) => p !== null && typeof p === "object" && !Array.isArray(p);
const textOr = (v, fallback) => (typeof v === "string" && v ? v : fallback);

export function createPolicyPoller({ getPolicy, bridge = null, clock, doc, state, renderToolPicker = () => {} }) {
  const byId = (id) => doc.getElementById(id);
  let pollTimer = null;
  let generation = 0;

  function updateStatusbar(reachable) {
    const server = byId("sb-server");
    if (server) {
      server.className = reachable ? "sb-item ok" : "sb-item off";
      const dot = doc.createElement("span");
      dot.className = "dot";
      server.replaceChildren(dot, doc.createTextNode(reachable ? " server connected" : " server offline"));
    }
    const policy = state.policy;
    const posture = byId("sb-posture");
    if (posture) posture.textContent = policy ? textOr(policy.posture, "warn + override") : "bundled policy";
    const name = byId("bb-policy");
    if (name) name.textContent = policy ? textOr(policy.policyName, "Default") : "\u2014";
  }

  async function refreshPolicy() {
    let p = null;
    try {
      p = await getPolicy();
    } catch {
      p = null; // getPolicy never fails; a fake or a future one might
    }
    const received = isPolicyDocument(p);
    if (received) state.setPolicy(p);
    updateStatusbar(received);
    try {
      renderToolPicker();
    } catch {
      // the picker's trouble must not stop polling
    }
    const allowed = state.policy?.allowedTools;
    if (bridge && Array.isArray(allowed)) {
      try {
        Promise.resolve(bridge.invoke("save_provision", { config: { allowedTools: allowed } })).catch(() => {});
      } catch {
        // a bridge that throws at once: the cache is written after the next poll
      }
    }
  }

  async function tick(mine) {
    await refreshPolicy();
    if (mine !== generation) return; // polling was restarted meanwhile
    pollTimer = clock.setTimeout(() => tick(mine), pollIntervalMs(state.policy));
  }

  function startPolling() {
    if (pollTimer !== null) clock.clearTimeout(pollTimer);
    pollTimer = null;
    return tick(++generation);
  }

  return { startPolling, refreshPolicy, updateStatusbar };
}

export const policyPoller = createPolicyPoller({
  getPolicy: api.getPolicy,
  bridge: hostBridge(),
  clock: realClock,
  doc: globalThis.document,
  state,
  renderToolPicker: () => terminalView.renderToolPicker(),
});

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

  // Until the boot issue puts every step in its final order: the policy poll
  // first (the status shows reachability quickly), then the terminal.
  policyPoller.startPolling().catch((error) => console.error("policy polling failed:", error));
  terminalView.initTerminal().catch((error) => console.error("terminal failed to start:", error));

  api.appVersion().then((version) => {
    $("bb-version").textContent = version ? `v${version}` : "—";
  });

  renderLog(audit);
}

if (!new URL(import.meta.url).searchParams.has("noboot")) {
  boot().catch((error) => console.error("boot failed:", error));
}
