// The page's entry: the whole interface around the guard, one section per page
// area, and boot. Each area is built by a factory that takes what it depends on
// (host bridge, storage, clock, document, the other areas it talks to), so tests
// create an area with fakes and call it directly; the bottom of each section
// creates the page's own instance from the real ones.
//
// Tests import this module as "app.js?noboot" to use the factories without
// booting the page.
import { createApi, pageStorage, realClock } from "./api.js";
import { Audit, esc, renderLog } from "./audit.js";
import { DetectionEngine, REDACTED, redactText } from "./engine.js";
import { DETECTORS } from "../data/detectors.js";
import { CONTENT_RULES } from "../data/content-rules.js";
import { DETECTION_PACKS } from "../data/detection-packs.js";

// Version and build time, written by the build; a page served without it (a
// bare development server) shows none.
export const BUILD = await import("./buildinfo.js").then(
  (m) => m.BUILD ?? {},
  () => ({}),
);

export { esc, realClock };

// The server client and host commands of this page load.
export const api = createApi();

// The host bridge when the page runs in the native window, else null (preview mode).
export const hostBridge = api.hostBridge;

// =====================================================================
// Helpers and shared state
// =====================================================================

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
  const toolListeners = [];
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
      for (const listener of toolListeners) listener(id);
    },
    /** Calls `listener(id)` whenever the current agent changes. */
    onToolChange(listener) {
      toolListeners.push(listener);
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

// An element with classes and, optionally, its text (always set as text).
function makeElement(doc, tag, className, text) {
  const element = doc.createElement(tag);
  if (className) element.className = className;
  if (text !== undefined) element.textContent = String(text ?? "");
  return element;
}

function makeButton(doc, label, className, onClick) {
  const element = makeElement(doc, "button", className, label);
  element.type = "button";
  element.addEventListener("click", onClick);
  return element;
}

export const state = createSharedState();
export const audit = new Audit();
export let engine = null;
// The engine with the detection packs that the last good policy switches on.
const guardEngine = () => engine?.withPacks(state.policy?.detectionPacks);

// =====================================================================
// Terminal view and input routing
// =====================================================================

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
  // The Unicode 11 widths (an add-on behind the widget's proposed API): emoji
  // and other wide characters take the two cells the agents count for them.
  allowProposedApi: true,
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
// Parsed `term-data` events acknowledged to the host in one `term_ack`: this
// many, or fewer that hold this much text (the host counts what is in flight
// by its size, and a flood comes in large events). A quarter of what the host
// lets out at most, so that it reads on before the page runs dry.
const ACK_BATCH = 8;
export const ACK_CHARS = 512 * 1024;

// Where each agent comes from, for the notice when one is not installed.
export const TOOL_PACKAGES = Object.freeze({
  claude: "@anthropic-ai/claude-code",
  codex: "@openai/codex",
  copilot: "@github/copilot",
});

// The notices the page writes into the terminal, byte for byte.
export const TERMINAL_NOTICE = Object.freeze({
  exited: (label) => `\r\n\x1b[2m[Orvane] ${label} exited.\x1b[0m\r\n`,
  restartHint: "\x1b[2m[Orvane] press Enter to start it again.\x1b[0m\r\n",
  openFailed: (text) => `\r\n[Orvane] ${text}\r\n`,
  installHint: (tool) =>
    Object.hasOwn(TOOL_PACKAGES, tool)
      ? `\x1b[2m[Orvane] install it with: npm install -g ${TOOL_PACKAGES[tool]}\x1b[0m\r\n`
      : "",
  disconnected: "\r\n\x1b[2m[Orvane] terminal disconnected.\x1b[0m\r\n",
  noRelayKey:
    "\x1b[2m[Orvane] this address has no relay key: open the preview page's address that " +
    "`make preview` printed (it ends in ?relay=...).\x1b[0m\r\n",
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

/** The relay's message for text written once the agent has read all before it. */
export const afterReadMessage = (data) => `\u0000after-read:${data}`;

const PASTE_START = "\x1b[200~";
const PASTE_END = "\x1b[201~";
const PASTE_MARKERS = /\x1b\[20[01]~/g;
// Focus reports, for agents that asked for them.
const FOCUS_IN = "\x1b[I";
const FOCUS_OUT = "\x1b[O";

/**
 * What goes to the agent for one reviewed prompt: [text, then]. With bracketed
 * paste on, the text is one paste (markers inside it removed, so it cannot end
 * the paste early) and Enter follows on its own once the agent has read it:
 * agents that see text and Enter in one burst take the Enter as part of a
 * paste, a new line in their input box. Otherwise text and Enter go together.
 */
export function promptWrites(text, bracketedPaste) {
  if (!bracketedPaste) return [`${text}\r`, ""];
  return [`${PASTE_START}${String(text).replace(PASTE_MARKERS, "")}${PASTE_END}`, "\r"];
}

// Replies the widget itself sends to the agent's queries that are not control
// input already: colours and palette (OSC 4/10/11/12 with an rgb: value),
// device and terminal reports (DCS). Kept to the exact grammar of those
// replies, for widgets that cannot say which input the person made.
const TERMINAL_REPLY = /^(?:\x1b\](?:4;\d+|1[0-2]);rgb:[0-9a-f]{1,4}\/[0-9a-f]{1,4}\/[0-9a-f]{1,4}(?:\x1b\\|\x07)|\x1bP[0-9;>|$+]*[ -~]*\x1b\\)+$/i;

/** True when `d` has the shape of a reply the terminal generates (never typed). */
export function isTerminalReply(d) {
  return typeof d === "string" && TERMINAL_REPLY.test(d);
}

// The keys that paste (the widget would send Ctrl-V or an escape sequence; the
// agents then read the desktop clipboard themselves) and the keys that copy.
const isPasteKey = (e) =>
  (e.ctrlKey && !e.altKey && !e.metaKey && (e.key === "v" || e.key === "V")) ||
  (e.shiftKey && !e.ctrlKey && !e.altKey && e.key === "Insert");
const isCopyKey = (e) =>
  (e.ctrlKey && e.shiftKey && !e.altKey && (e.key === "c" || e.key === "C")) ||
  (e.ctrlKey && !e.shiftKey && !e.altKey && e.key === "Insert");

/** Addresses the terminal opens: web pages only. */
export function isOpenableLink(uri) {
  try {
    const { protocol } = new URL(uri);
    return protocol === "https:" || protocol === "http:";
  } catch {
    return false;
  }
}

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
  Unicode11Addon = globalThis.Unicode11Addon?.Unicode11Addon,
  WebLinksAddon = globalThis.WebLinksAddon?.WebLinksAddon,
  openUrl = () => {},
  clipboard = globalThis.navigator?.clipboard,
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
  // The current agent ended (or its start failed): Enter starts it again.
  let agentEnded = false;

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

  // Flow control: the host stops reading the agent while too much of its output
  // is unacknowledged, so the page acknowledges each `term-data` event once the
  // widget has parsed it (in batches), and at once when nothing is left unparsed.
  let unparsedEvents = 0;
  let parsedUnacknowledged = 0;
  let parsedUnacknowledgedChars = 0;
  function eventParsed(length) {
    unparsedEvents--;
    parsedUnacknowledged++;
    parsedUnacknowledgedChars += length;
    if (parsedUnacknowledged >= ACK_BATCH || parsedUnacknowledgedChars >= ACK_CHARS || unparsedEvents <= 0) {
      invokeQuietly("term_ack", { events: parsedUnacknowledged });
      parsedUnacknowledged = 0;
      parsedUnacknowledgedChars = 0;
    }
  }
  function writeHostOutput(data) {
    if (!term) return;
    unparsedEvents++;
    const parsed = () => eventParsed(data.length);
    try {
      term.write(data, parsed);
    } catch {
      parsed(); // refused by the widget: acknowledged all the same, never held forever
    }
  }

  /** Writes to the agent; `then` (when given) follows once the agent has read `d`. */
  function sendRaw(d, then = "") {
    if (nativeTerm) {
      invokeQuietly("term_input", then ? { data: d, then } : { data: d });
    } else if (sock && sock.readyState === WebSocket.OPEN) {
      sock.send(d);
      if (then) sock.send(afterReadMessage(then));
    }
    // otherwise there is no session yet: the input is dropped
  }

  function toAgent(text) {
    const [data, then] = promptWrites(text, term?.modes?.bracketedPasteMode === true);
    sendRaw(data, then);
  }

  /** The terminal's own replies to the agent's queries: straight to the agent, never reviewed. */
  function replyToAgent(d) {
    sendRaw(d);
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
    if (agentEnded && d === "\r") {
      reconnectTerminal(); // Enter after the agent ended starts it again
      return;
    }
    if (isControlInput(d)) sendRaw(d);
    else nudgeComposer(d);
  }

  /** A paste into the terminal, by any means: into the composer, once, as plain text. */
  function pasteIntoComposer(text) {
    if (text) nudgeComposer(text);
  }

  // Keys the widget must not turn into input: paste keys (pasted here, into
  // the composer) and copy keys (copied here).
  function keyFilter(event) {
    const paste = isPasteKey(event);
    if (!paste && !isCopyKey(event)) return true;
    // The key's press acts once; its other events are only kept from the widget.
    if (event.type === "keydown") {
      event.preventDefault();
      if (paste) pasteFromClipboard();
      else copySelection();
    }
    return false;
  }

  // The web view's own paste fires the paste event (caught below); where the
  // page may not start one, the clipboard is read directly.
  function pasteFromClipboard() {
    let started = false;
    try {
      started = doc.execCommand?.("paste") === true;
    } catch {
      // not allowed here
    }
    if (started) return;
    Promise.resolve(clipboard?.readText?.())
      .then((text) => pasteIntoComposer(typeof text === "string" ? text : ""))
      .catch(() => {});
  }

  function copySelection() {
    const text = term?.getSelection?.() ?? "";
    if (!text) return;
    try {
      Promise.resolve(clipboard?.writeText?.(text)).catch(() => doc.execCommand?.("copy"));
    } catch {
      doc.execCommand?.("copy"); // the widget puts its selection on the copy event
    }
  }

  function openLink(event, uri) {
    event?.preventDefault?.();
    if (isOpenableLink(uri)) openUrl(uri);
  }

  function setAgentStatus(text) {
    const item = byId("sb-agent");
    if (item) item.textContent = text;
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
    const url = relayUrl();
    // The relay answers only the page that holds its key; without one the
    // page says where the working address is instead of failing in silence.
    if (url && !/[?&]relay=/.test(url)) {
      write(TERMINAL_NOTICE.noRelayKey);
      return;
    }
    let ws;
    try {
      ws = new WebSocket(url);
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
      if (sock !== ws) return;
      agentEnded = true;
      write(TERMINAL_NOTICE.disconnected);
    };
  }

  // Opens the current agent on the host; says in the terminal and the status
  // bar what became of it.
  async function openHostSession() {
    const tool = state.tool;
    agentEnded = false;
    setAgentStatus(`${toolLabel(tool)} · starting…`);
    try {
      await bridge.invoke("term_open", { cols: term.cols, rows: term.rows, tool });
    } catch (error) {
      if (tool !== state.tool) return; // another agent was picked meanwhile
      agentEnded = true;
      setAgentStatus(`${toolLabel(tool)} · not running`);
      const text = error instanceof Error ? error.message : String(error);
      write(TERMINAL_NOTICE.openFailed(text));
      if (/ CLI not found$/.test(text)) write(TERMINAL_NOTICE.installHint(tool));
      return;
    }
    if (tool === state.tool) setAgentStatus(`${toolLabel(tool)} · guarded`);
  }

  function agentExited() {
    agentEnded = true;
    setAgentStatus(`${toolLabel(state.tool)} · exited`);
    write(TERMINAL_NOTICE.exited(toolLabel(state.tool)));
    write(TERMINAL_NOTICE.restartHint);
  }

  function reconnectTerminal() {
    if (!term) return;
    unparsedEvents = 0; // a reset widget may drop what it had not parsed yet
    if (nativeTerm || isHost()) {
      term.reset();
      if (nativeTerm) openHostSession();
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
    agentEnded = false;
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
        bridge.listen("term-data", (data) => writeHostOutput(data)),
        bridge.listen("term-exit", () => agentExited()),
      ]).catch(() => {});
      await openHostSession();
    } else {
      connectTerminal();
    }
  }

  // Tells input a person made (keys, pastes, mouse) from the replies the widget
  // sends to the agent's own queries, which go to the agent unreviewed. The
  // widget marks the person's input just before delivering it; where it
  // cannot, the shape of the input decides.
  function routeWidgetInput() {
    let madeByPerson = false;
    const marksPersonInput = typeof term._core?.coreService?.onUserInput === "function";
    if (marksPersonInput) term._core.coreService.onUserInput(() => (madeByPerson = true));
    term.onData((d) => {
      const person = marksPersonInput ? madeByPerson : !isTerminalReply(d);
      madeByPerson = false;
      if (person) handleTermInput(d);
      else if (d === FOCUS_IN || d === FOCUS_OUT) reportFocus();
      else replyToAgent(d);
    });
    // The widget reports losing focus whenever the person moves to the
    // composer, and some agents stop taking input while unfocused. The
    // composer is part of the agent's terminal here: the agent is told about
    // the window's focus instead.
    const view = doc.defaultView;
    view?.addEventListener?.("focus", () => {
      windowFocused = true;
      reportFocus();
    });
    view?.addEventListener?.("blur", () => {
      windowFocused = false;
      reportFocus();
    });
  }

  // The window counts as focused until it reports losing focus: a window that
  // never hears from its display (no window manager) is still the one typed in.
  let windowFocused = true;
  function reportFocus() {
    if (term?.modes?.sendFocusMode === true) replyToAgent(windowFocused ? FOCUS_IN : FOCUS_OUT);
  }

  function loadAddons() {
    fit = new FitAddon();
    term.loadAddon(fit);
    if (Unicode11Addon) {
      term.loadAddon(new Unicode11Addon());
      term.unicode.activeVersion = "11";
    }
    if (WebLinksAddon) term.loadAddon(new WebLinksAddon(openLink));
  }

  /** Creates the widget and starts the session; resolves once the session has been asked for. */
  async function initTerminal() {
    const element = byId("term");
    term = new Terminal({
      ...TERMINAL_OPTIONS,
      theme: { ...TERMINAL_OPTIONS.theme },
      // Hyperlinks the agent prints (OSC 8) open in the system browser.
      linkHandler: { activate: openLink, allowNonHttpProtocols: false },
    });
    loadAddons();
    term.open(element);
    term.attachCustomKeyEventHandler?.(keyFilter);
    // A paste, by key, menu or middle click, never reaches the widget: it is
    // text for the composer. Caught on the way down, before the widget's own.
    element?.addEventListener(
      "paste",
      (event) => {
        event.preventDefault();
        event.stopImmediatePropagation();
        pasteIntoComposer(event.clipboardData?.getData("text/plain") ?? "");
      },
      true,
    );
    routeWidgetInput();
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
    replyToAgent,
    pasteIntoComposer,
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
  openUrl: (url) => api.openUrl(url),
});

/** Sends reviewed text and one carriage return to the agent (the composer's way in). */
export const toAgent = (text) => terminalView.toAgent(text);

// ---- end of terminal view ----

// =====================================================================
// Policy polling and status bar
// =====================================================================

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

// =====================================================================
// Guarded composer
// =====================================================================

// createComposer({ api, engine, audit, state, doc, toAgent, focusTerminal, redrawLog, clock, nextFrame })
// returns { sendMessage, deliver, report, ... }. The page's instance is `composer`.
// `engine` may be the engine or a function that returns it (the page's engine is
// built by boot, after this module has loaded).

// Policy actions: "disabled", "alert", "notify", "block"; any other value is
// handled like "notify" and recorded under its own text.
export { REDACTED, redactText };
export const PREVIEW_CHARS = 240;
export const PROMPT_BLOCKED_TEXT = "✗ Blocked by policy — not sent to the agent.";
// The composer is emptied after a delivery by the next frame, or after this long
// when the window draws none.
const FINISH_DELIVERY_MS = 100;
const REDACTION_NOTE =
  "The flagged content can be removed. “Send redacted” replaces it with [REDACTED] and passes policy:";

// A member of a policy map as text; "" when the map or member is missing or empty.
function policyMember(map, key) {
  if (!map || typeof map !== "object" || !Object.hasOwn(map, key)) return "";
  const value = map[key];
  return value == null ? "" : String(value);
}

/** A threat's action in `policy`: its `threatPolicy` member, "notify" when absent or empty. */
export function threatActionIn(policy, id) {
  return policyMember(policy?.threatPolicy, String(id)) || "notify";
}

/** A content category's action in `policy`: "disabled" unless its `contentPolicy` member says otherwise. */
export function contentActionIn(policy, ruleId) {
  return policyMember(policy?.contentPolicy, ruleId) || "disabled";
}

/** Ids of the content rules that `policy` enables, in rule order. */
export function enabledCategoriesIn(policy, rules) {
  if (!policy?.contentPolicy) return [];
  return rules.filter((rule) => contentActionIn(policy, rule.id) !== "disabled").map((rule) => rule.id);
}

/** The pseudo-finding that stands for a content hit in the audit log. */
export function contentFinding(hit, block) {
  return {
    mode: block ? "block" : "warn",
    threat: { id: 0, category: `Content: ${hit.label}`, riskLevel: block ? "Blocked" : "High" },
  };
}

// Only web addresses become links.
function isWebAddress(url) {
  return typeof url === "string" && /^https?:\/\//i.test(url);
}

/** Review-area elements: threat and content cards, banner, button. */
export function createReviewElements({ engine, doc = globalThis.document }) {
  const getEngine = typeof engine === "function" ? engine : () => engine;
  const make = (tag, className, text) => makeElement(doc, tag, className, text);

  function topLine(variant, levelText, name, chipText) {
    const top = make("div", "top");
    top.append(make("span", `chip lvl ${variant}`, levelText), make("span", "name", name));
    if (chipText !== undefined) top.append(make("span", "chip", chipText));
    return top;
  }

  function card(finding, blocked) {
    const threat = finding.threat ?? {};
    const coach = !blocked && finding.mode === "coach";
    const variant = blocked ? "blocked" : coach ? "coach" : String(threat.riskLevel ?? "");
    const levelText = blocked ? "BLOCKED" : coach ? "Coach" : threat.riskLevel;
    const root = make("div", `card ${variant}`);
    root.append(
      topLine(variant, levelText, threat.threat, threat.category),
      make("div", "hint", finding.hint),
      make("div", "match", `matched: ${finding.match ?? ""}`),
      make("div", "guidance", (blocked ? "Blocked by policy — cannot be sent. " : "") + (threat.response ?? "")),
    );
    const links = getEngine()
      .sourceLinks(threat)
      .filter((link) => isWebAddress(link.url));
    if (links.length) {
      const line = make("div", "links");
      for (const link of links) {
        const a = make("a", "", link.key);
        a.href = link.url;
        a.target = "_blank";
        a.rel = "noopener";
        line.append(a);
      }
      root.append(line);
    }
    return root;
  }

  function contentCard(hit, stage, block) {
    const variant = block ? "blocked" : hit.severity === "high" ? "High" : "Medium";
    const root = make("div", `card ${variant}`);
    root.append(
      topLine(variant, block ? "BLOCKED" : "Content", hit.label, `Parental control · ${stage}`),
      make("div", "match", `matched: ${hit.match ?? ""}`),
      make(
        "div",
        "guidance",
        block
          ? "Blocked by your organization's content policy — this cannot be sent."
          : "Flagged by content policy — review before continuing.",
      ),
    );
    return root;
  }

  function banner(mount, text) {
    const element = make("div", "blocked-banner", text);
    mount.append(element);
    return element;
  }

  const button = (label, className, onClick) => makeButton(doc, label, className, onClick);

  function actionBar(...buttons) {
    const bar = make("div", "actions");
    bar.append(...buttons);
    return bar;
  }

  return { card, contentCard, banner, button, actionBar, make };
}

export function createComposer({
  api,
  engine,
  audit,
  state,
  doc = globalThis.document,
  toAgent,
  focusTerminal = () => {},
  redrawLog = () => renderLog(audit, doc),
  clock = realClock,
  nextFrame = (fn) => globalThis.requestAnimationFrame?.(fn),
}) {
  const getEngine = typeof engine === "function" ? engine : () => engine;
  const elements = createReviewElements({ engine: getEngine, doc });
  const { card, contentCard, banner, button, actionBar, make } = elements;
  const byId = (id) => doc.getElementById(id);
  const reviewArea = () => byId("review-area");
  let lastFound = 0;
  // Bumped by every change of owner of the review area: a file review drawn
  // later only shows if nothing has taken the area since it claimed it.
  let reviewClaim = 0;

  const threatAction = (id) => threatActionIn(state.policy, id);
  const contentAction = (ruleId) => contentActionIn(state.policy, ruleId);
  const enabledCategories = () => enabledCategoriesIn(state.policy, getEngine().contentRules);

  function clearReview() {
    reviewClaim++;
    reviewArea()?.replaceChildren();
  }

  /** Claims the review area for a review drawn later; any clear or newer claim voids it. */
  function claimReview() {
    return ++reviewClaim;
  }

  /** Replaces the review area with `nodes` if `claim` still holds; false otherwise. */
  function showReview(claim, nodes) {
    if (claim !== reviewClaim) return false;
    reviewArea()?.replaceChildren(...nodes);
    return true;
  }

  // Reports never hold up or change a decision: each hand-off ignores its failure.
  function report(entry) {
    reportOnDevice(entry);
    reportToServer(entry);
  }

  function reportOnDevice(entry) {
    try {
      if (entry && api.isHost()) api.nativeLog(entry);
    } catch {
      // the on-device copy is lost; the decision stands
    }
  }

  function reportToServer(entry) {
    try {
      if (entry?.alert) api.postAlert(entry.alert);
    } catch {
      // the server misses the alert; the decision stands
    }
  }

  // An entry of the current tool; `persist` false leaves it out of the local log.
  function record(action, stage, finding, content, persist) {
    const input = { action, stage, tool: state.tool };
    if (finding) Object.assign(input, { finding, content });
    return audit.record(input, persist);
  }

  function recordAndReport(action, stage, finding, content, persist) {
    const entry = record(action, stage, finding, content, persist);
    report(entry);
    return entry;
  }

  function reviewContent(text, reviewStage, mount) {
    return audit.batch(() => contentReview(text, reviewStage, mount));
  }

  function renderFindings(text, stage, mount) {
    return audit.batch(() => threatReview(text, stage, mount));
  }

  function contentReview(text, reviewStage, mount) {
    const enabled = enabledCategories();
    if (enabled.length === 0) return false;
    let blocked = false;
    for (const hit of getEngine().scanContent(text, enabled)) {
      const action = contentAction(hit.ruleId);
      const block = action === "block";
      lastFound++;
      recordAndReport(block ? "blocked" : action, reviewStage, contentFinding(hit, block), hit.match, action !== "alert");
      if (action !== "alert") mount.append(contentCard(hit, reviewStage, block));
      blocked ||= block;
    }
    return blocked;
  }

  // The findings of a review at `stage`, one per threat. A file's text goes
  // through the prompt's detectors too (it is on its way to becoming a
  // prompt), and its own stage's first.
  function findingsAt(text, stage) {
    const engine = getEngine();
    if (stage !== "file") return engine.scan(text, stage);
    const seen = new Set();
    return [...engine.scan(text, "file"), ...engine.scan(text, "prompt")].filter((finding) => {
      if (seen.has(finding.threat.id)) return false;
      seen.add(finding.threat.id);
      return true;
    });
  }

  function threatReview(text, stage, mount) {
    let blocked = false;
    for (const finding of findingsAt(text, stage)) {
      const action = threatAction(finding.threat.id);
      if (action === "disabled") continue;
      const block = action === "block";
      lastFound++;
      recordAndReport(block ? "blocked" : action, stage, finding, finding.match, action !== "alert");
      if (action !== "alert") mount.append(card(finding, block));
      blocked ||= block;
    }
    return blocked;
  }

  function blocksIn(text) {
    const matches = [];
    const enabled = enabledCategories();
    if (enabled.length) {
      for (const hit of getEngine().scanContent(text, enabled)) {
        if (contentAction(hit.ruleId) === "block") matches.push(hit.match);
      }
    }
    const engine = getEngine();
    for (const finding of engine.scan(text, "prompt")) {
      if (threatAction(finding.threat.id) === "block") matches.push(...engine.redactionSpans(text, finding));
    }
    return matches;
  }

  // Delivery with the count of the review that released the text. The review
  // ends at once (its buttons no longer act), but the composer is emptied and
  // the terminal focused in the next frame: changing the page now would start a
  // drawing pass that competes with the host for the prompt's write. The
  // "sent" event is posted then too, after the prompt, not before it: both are
  // fire-and-forget, and the request would otherwise hold the prompt up.
  let afterDelivery = null;
  function deliverCounted(text, count, { redraw = false } = {}) {
    toAgent(text);
    reviewClaim++;
    const msg = byId("msg");
    afterDelivery = { typed: msg?.value ?? "", redraw, claim: reviewClaim, count };
    nextFrame(finishDelivery);
    // A window that is not drawing runs no frames.
    clock.setTimeout(finishDelivery, FINISH_DELIVERY_MS);
  }

  function finishDelivery() {
    if (!afterDelivery) return;
    const { typed, redraw, claim, count } = afterDelivery;
    afterDelivery = null;
    api.reportPrompt("sent", count);
    const msg = byId("msg");
    // Only what was typed after the send stays; a box whose text no longer
    // begins with the sent prompt holds a new one, which stays whole.
    if (msg && msg.value.startsWith(typed)) msg.value = msg.value.slice(typed.length);
    // A file review drawn since owns the area now.
    if (claim === reviewClaim) clearReview();
    if (redraw) redrawLog();
    focusTerminal();
  }

  function deliver(text) {
    deliverCounted(text, lastFound);
  }

  // A stored decision without a finding (override, redacted), then delivery.
  function decideAndDeliver(action, text, count) {
    recordAndReport(action, "shared", null, undefined, true);
    deliverCounted(text, count, { redraw: true });
  }

  // A review button acts only while its review holds the review area.
  function reviewAction(onClick) {
    const claim = reviewClaim;
    return () => {
      if (claim === reviewClaim) onClick();
    };
  }

  function offerRedaction(text, mount, count) {
    const blocks = blocksIn(text);
    if (blocks.length === 0 || blocks.some((match) => !match)) return false;
    const redacted = redactText(text, blocks);
    // Offered only when nothing blocked is left: no finding, no matched value.
    if (redacted === text || blocksIn(redacted).length > 0 || blocks.some((b) => b && redacted.includes(b))) return false;
    const preview = redacted.length > PREVIEW_CHARS ? `${redacted.slice(0, PREVIEW_CHARS)}…` : redacted;
    mount.append(
      make("p", "dz-hint redact-note", REDACTION_NOTE),
      make("div", "redact-preview", preview),
      actionBar(
        button("Send redacted", "danger", reviewAction(() => decideAndDeliver("redacted", redacted, count))),
        button("Cancel", "ghost", reviewAction(clearReview)),
      ),
    );
    return true;
  }

  function sendMessage() {
    finishDelivery(); // a send right after a send starts from the emptied composer
    const msg = byId("msg");
    const area = reviewArea();
    const text = msg?.value ?? "";
    if (text.trim() === "") return;
    clearReview();
    lastFound = 0;
    // One write of the local log for the whole review.
    const [contentBlocked, threatBlocked] = audit.batch(() => [
      reviewContent(text, "shared", area),
      renderFindings(text, "prompt", area),
    ]);
    // The buttons below act on this review: its text and its count.
    const count = lastFound;
    if (!contentBlocked && !threatBlocked && !area.querySelector(".card")) {
      // Hits at "alert" only, or none: the log is redrawn after the delivery.
      deliverCounted(text, count, { redraw: count > 0 });
      return;
    }
    redrawLog();
    if (contentBlocked || threatBlocked) {
      api.reportPrompt("blocked", count);
      banner(area, PROMPT_BLOCKED_TEXT);
      offerRedaction(text, area, count);
      return;
    }
    area.append(
      actionBar(
        button("Send anyway", "danger", reviewAction(() => decideAndDeliver("override", text, count))),
        button("Cancel", "ghost", reviewAction(clearReview)),
      ),
    );
  }

  /** Send button, and Enter in `msg` (Shift+Enter keeps its line break). */
  function wireComposer() {
    byId("send")?.addEventListener("click", () => sendMessage());
    byId("msg")?.addEventListener("keydown", (event) => {
      // Enter that confirms an input method's composition is not a send.
      if (event.key !== "Enter" || event.shiftKey || event.isComposing) return;
      event.preventDefault();
      sendMessage();
    });
  }

  return {
    ...elements,
    sendMessage,
    threatAction,
    contentAction,
    enabledCategories,
    reviewContent,
    renderFindings,
    blocksIn,
    redactText,
    deliver,
    report,
    reportOnDevice,
    reportToServer,
    record,
    recordAndReport,
    clearReview,
    claimReview,
    showReview,
    wireComposer,
    get lastFound() {
      return lastFound;
    },
  };
}

export const composer = createComposer({
  api,
  engine: guardEngine,
  audit,
  state,
  toAgent: (text) => terminalView.toAgent(text),
  focusTerminal: () => terminalView.focus(),
});

// ---- end of composer ----

// =====================================================================
// File intake
// =====================================================================

// createFileIntake({ composer, engine, audit, state, doc, redrawLog, clock }) returns
// { handleFile, takeIn, isTextual, wireDropAndPaste, wirePicker, ... }.
// The page's instance is `fileIntake`.

export const TEXTUAL =
  /\.(txt|md|csv|tsv|json|js|ts|jsx|tsx|py|rb|go|java|c|cpp|h|html|xml|yml|yaml|log|sql|sh|conf|ini|env)$/i;
/** A textual file's text is cut to this many UTF-16 code units. */
export const TEXT_CAP = 200000;
// A UTF-16 code unit never takes more than three bytes of UTF-8 (a malformed
// sequence gives one U+FFFD for at most three bytes), so this many bytes always
// hold the capped text; a sequence cut at the end only affects what the cap drops.
const READ_BYTES = TEXT_CAP * 3 + 6;
export const FILE_BLOCKED_TEXT = "✗ Blocked by policy — file not shared with the agent.";
const IMAGE_NOTE = "Image content is not inspected by Tier-1 rules — needs a vision/OCR tier. Upload event logged.";
const UPLOAD_THREAT_ID = 18;
// Upload cards (and their entries' local copies and alerts) wait at most this
// long for their files' texts.
const SHOW_UPLOADS_WITHIN_MS = 100;

/** Size in KB: rounded to the nearest whole number, halves up, at least 1. */
export function sizeInKb(bytes) {
  return Math.max(1, Math.round((Number(bytes) || 0) / 1024));
}

/** The name, else the MIME type, else "file". */
export function fileLabel(file) {
  return file.name || file.type || "file";
}

export function isTextual(file) {
  const type = file.type || "";
  return type.startsWith("text/") || type === "application/json" || TEXTUAL.test(file.name || "");
}

/** The hint of an upload finding. */
export function uploadHint(source, label, type, kb) {
  return `${source}: "${label}" (${type || "file"}, ${kb}KB) — scanned before you reference it.`;
}

/**
 * A file's text as UTF-8, its first TEXT_CAP code units: a leading byte-order
 * mark is dropped and malformed bytes become U+FFFD (the web's UTF-8 decode,
 * which Blob.text() applies). Only the bytes the cap can use are read, so a
 * huge file costs no more than a capped one.
 */
export async function readCappedText(file) {
  // A slice is a new blob that the web view reads the slow way: only when it saves reading.
  const part = file.size > READ_BYTES ? file.slice(0, READ_BYTES) : file;
  return (await part.text()).slice(0, TEXT_CAP);
}

export function createFileIntake({
  composer: guard,
  engine,
  audit,
  state,
  doc = globalThis.document,
  redrawLog = () => renderLog(audit, doc),
  clock = realClock,
}) {
  const getEngine = typeof engine === "function" ? engine : () => engine;
  const byId = (id) => doc.getElementById(id);
  const make = (tag, className, text) => makeElement(doc, tag, className, text);
  const noop = () => {};

  function imageNote(source) {
    const note = make("div", "card coach");
    const top = make("div", "top");
    top.append(make("span", "chip lvl coach", "Image"), make("span", "name", `Image ${source}`));
    note.append(top, make("div", "hint", IMAGE_NOTE));
    return note;
  }

  // One file's arrival: its text starts loading, its entry goes to the
  // device's audit file at once, and its upload card is built off screen. The
  // entry's local copy and its alert follow when the card is shown (see
  // takeIn): storing and posting both compete with the read for the web
  // view's storage and network process, and would hold the text up.
  function arrive(file, source) {
    const kb = sizeInKb(file.size);
    const label = fileLabel(file);
    const finding = {
      mode: "warn",
      match: label,
      hint: uploadHint(source, label, file.type, kb),
      threat: getEngine().threat(UPLOAD_THREAT_ID),
    };
    const reading = isTextual(file) ? readCappedText(file) : null;
    reading?.catch(noop); // an unreadable file is handled where it is awaited
    // Every arrival is recorded, reported and shown, whatever threat 18's action.
    const upload = guard.record("alert", "upload", finding, label, false);
    guard.reportOnDevice(upload);
    const group = make("div", "file-review");
    group.append(guard.card(finding, false));
    return { file, source, label, group, reading, upload };
  }

  // The arrivals' entries into the local log and to the server, then their
  // cards into the review area (unless a newer review holds it).
  function show(claim, arrivals) {
    audit.batch(() => {
      for (const { upload } of arrivals) {
        audit.store(upload);
        guard.reportToServer(upload);
      }
    });
    guard.showReview(claim, arrivals.map((arrival) => arrival.group));
  }

  // A file's review into its group: shown or not, its records are kept.
  async function review({ file, source, label, group, reading }) {
    try {
      if (reading) await reviewText(reading, label, group);
      else if ((file.type || "").startsWith("image/")) group.append(imageNote(source));
    } finally {
      redrawLog();
    }
  }

  async function reviewText(reading, label, group) {
    let text;
    try {
      text = await reading;
    } catch {
      return; // unreadable: the upload record and card stand alone
    }
    const [contentBlocked, threatBlocked] = audit.batch(() => [
      guard.reviewContent(text, "shared", group),
      guard.renderFindings(text, "file", group),
    ]);
    if (contentBlocked || threatBlocked) {
      guard.banner(group, FILE_BLOCKED_TEXT);
      return;
    }
    group.append(guard.actionBar(guard.button("Insert into prompt", "ghost", () => insertIntoPrompt(label, text))));
  }

  function insertIntoPrompt(label, text) {
    const msg = byId("msg");
    msg.value += `${msg.value ? "\n\n" : ""}--- ${label} ---\n${text}`;
    msg.focus();
    guard.clearReview();
  }

  /** Takes in one file; resolves when its text, if any, has been read and reviewed. */
  function handleFile(file, source) {
    return takeIn([file], source);
  }

  // Every intake still reading or reviewing, so callers can wait for them all.
  const inFlight = new Set();
  function track(promise) {
    inFlight.add(promise);
    promise.finally(() => inFlight.delete(promise));
    return promise;
  }

  /** Takes in the files of one drop, paste or pick; each keeps its own card, reviews and button. */
  function takeIn(files, source) {
    const list = [...files];
    if (list.length === 0) return Promise.resolve();
    const claim = guard.claimReview();
    const arrivals = list.map((file) => arrive(file, source));
    // The review area is emptied and redrawn once, when the texts are read:
    // drawing the upload cards first would let the window's drawing pass run
    // between the reads and their reviews, and hold the reviews up by as much.
    // A read that takes longer than a moment does not hold the cards back.
    const reads = Promise.all(arrivals.map((arrival) => arrival.reading?.then(noop, noop)));
    const moment = new Promise((resolve) => clock.setTimeout(resolve, SHOW_UPLOADS_WITHIN_MS));
    return track(
      Promise.race([reads, moment]).then(() => {
        show(claim, arrivals);
        return Promise.all(arrivals.map(review));
      }),
    );
  }

  /** Resolves when every file taken in so far has been read and reviewed. */
  function settled() {
    return Promise.allSettled([...inFlight]).then(() => undefined);
  }

  const inside = (id, target) => {
    const element = byId(id);
    return !!element && target instanceof doc.defaultView.Node && element.contains(target);
  };

  // `signal` (optional) removes the page-wide listeners again when it aborts.
  let wired = false;
  function wireDropAndPaste({ signal } = {}) {
    if (wired) return;
    wired = true;
    const options = { signal };
    const panel = byId("host-panel");
    const dragOver = (event) => {
      event.preventDefault();
      panel.classList.add("dragging");
    };
    panel.addEventListener("dragenter", dragOver);
    panel.addEventListener("dragover", dragOver);
    panel.addEventListener("dragleave", (event) => {
      event.preventDefault();
      // Moving onto a child of the panel is still over the panel.
      if (event.relatedTarget instanceof doc.defaultView.Node && panel.contains(event.relatedTarget)) return;
      panel.classList.remove("dragging");
    });
    panel.addEventListener("drop", (event) => {
      event.preventDefault();
      panel.classList.remove("dragging");
      takeIn(event.dataTransfer?.files ?? [], "drop");
    });
    // A file let go outside the panel would make the web view open it in
    // place of the page; it is ignored instead.
    for (const type of ["dragover", "drop"]) {
      doc.addEventListener(type, (event) => {
        if (!(event.target instanceof doc.defaultView.Node && panel.contains(event.target))) event.preventDefault();
      }, options);
    }
    doc.addEventListener("paste", (event) => {
      // Pastes into the composer or the terminal are text input, not files.
      if (inside("msg", event.target) || inside("term", event.target)) return;
      const files = [];
      for (const item of event.clipboardData?.items ?? []) {
        if (item.kind !== "file") continue;
        const file = item.getAsFile();
        if (file) files.push(file);
      }
      takeIn(files, "paste");
    }, options);
  }

  /** The picker: every chosen file, then reset so the same file can be chosen again. */
  function wirePicker() {
    const input = byId("file");
    input?.addEventListener("change", () => {
      const files = [...(input.files ?? [])];
      input.value = "";
      takeIn(files, "upload");
    });
  }

  return { handleFile, takeIn, settled, isTextual, wireDropAndPaste, wirePicker, insertIntoPrompt };
}

export const fileIntake = createFileIntake({ composer, engine: guardEngine, audit, state });

// ---- end of file intake ----

// =====================================================================
// Settings and enrollment panel
// =====================================================================

// The vendor's token forms and console, as the panel shows and opens them.
export const OAUTH_TOKEN_FORM = "sk-ant-oat01-…";
export const API_KEY_FORM = "sk-ant-api03-…";

// What each other agent signs in with: the credential the host keeps for it
// in its configuration file and hands to the agent at start.
export const AGENT_CREDENTIALS = Object.freeze({
  codex: Object.freeze({ label: "OpenAI API key", form: "sk-proj-…" }),
  copilot: Object.freeze({ label: "GitHub token", form: "github_pat_… or ghp_…" }),
});
export const CONSOLE_URL = "https://console.anthropic.com/settings/keys";
const COPIED_MS = 1500;

/** Enrolled: the identity names a tenant other than the placeholder "unprovisioned". */
export function isEnrolled(tenant) {
  return typeof tenant === "string" && tenant !== "" && tenant !== "unprovisioned";
}

// Inside the command's double quotes a shell still expands "$", "`", a backslash and
// '"' (and an interactive bash "!"): a base URL from the server must not turn
// the copied line into another command.
const shellQuoted = (text) => String(text).replace(/[$`\\"]/g, (c) => `\\${c}`).replace(/!/g, "%21");

/**
 * The command line that provisions this device from a terminal, as the
 * server's portal gives it: it makes the folder, fails loudly on an HTTP error
 * without touching an existing configuration, and keeps both the user's alone.
 */
export function enrollCommand(base) {
  return (
    `(umask 077 && mkdir -p ~/.orvane && curl -fsS "${shellQuoted(base)}/d/<TOKEN>" ` +
    "-o ~/.orvane/config.json.part && mv -f ~/.orvane/config.json.part ~/.orvane/config.json)"
  );
}

// An icon of our own (fixed markup, never outside data).
function iconEl(doc, name) {
  const holder = doc.createElement("span");
  holder.innerHTML = ICON[name];
  return holder.firstChild;
}

function setStatus(node, text, kind) {
  node.textContent = text;
  node.className = kind ? `enroll-status ${kind}` : "enroll-status";
}

// The patch line's value: unknown until a record with a known state arrives.
function patchState(doc, patches) {
  if (!patches || typeof patches !== "object" || (patches.upToDate !== true && patches.upToDate !== false)) {
    return [makeElement(doc, "span", "di-none", "checking for OS updates…")];
  }
  if (patches.upToDate) {
    const ok = makeElement(doc, "span", "di-ok");
    ok.append(iconEl(doc, "check"), " OS up to date");
    return [ok];
  }
  const count = Number(patches.count) || 0;
  const warn = makeElement(doc, "span", "di-warn");
  warn.append(iconEl(doc, "warning"), ` ${count} OS update${count === 1 ? "" : "s"} pending`);
  const titles = Array.isArray(patches.titles) ? patches.titles.map(String) : [];
  return titles.length ? [warn, ` — ${titles.join("; ")}`] : [warn];
}

/**
 * The settings panel: enrollment by install token, the agent's sign-in method
 * and token, and the device summary. `api` is the server client (api.js or a
 * fake), `reconnectTerminal` restarts the agent after new credentials.
 */
export function createSettingsPanel({ api, doc = document, clock = realClock, clipboard = globalThis.navigator?.clipboard, reconnectTerminal = () => {}, currentTool = () => "claude", refreshPolicy = async () => {} }) {
  const byId = (id) => doc.getElementById(id);

  function refreshEnrollChip() {
    const tenant = api.currentTenant();
    const enrolled = isEnrolled(tenant);
    byId("enroll-toggle").classList.toggle("warn", !enrolled);
    byId("enroll").hidden = enrolled;
    byId("bb-tenant").textContent = enrolled ? tenant : "not enrolled";
  }

  function toggle() {
    const panel = byId("enroll");
    panel.hidden = !panel.hidden;
  }

  // Writes to the clipboard where there is one; the button says "Copied" either way.
  function copy(button, text) {
    try {
      clipboard?.writeText?.(text)?.catch?.(() => {});
    } catch {
      // clipboard refused: nothing copied
    }
    button.textContent = "Copied";
    clock.setTimeout(() => {
      button.textContent = "Copy";
    }, COPIED_MS);
  }

  async function enrollDevice() {
    const input = byId("enroll-token");
    const status = byId("enroll-status");
    const token = input.value.trim();
    if (!token) {
      setStatus(status, "paste a token", "err");
      return;
    }
    setStatus(status, "enrolling…");
    let provision;
    try {
      provision = await api.enroll(token);
    } catch (error) {
      setStatus(status, error?.message || String(error), "err");
      return;
    }
    setStatus(status, `enrolled → ${provision.tenant}`, "ok");
    input.value = "";
    refreshEnrollChip();
    // The device moves to its new tenant without a restart, and its policy
    // applies at once, not at the next poll.
    await api.loadIdentity();
    await refreshPolicy().catch(() => {});
    const posture = await api.reportDevice();
    api.reportPatches(posture);
  }

  function applyAuthMethod(method) {
    const tool = currentTool();
    const other = Object.hasOwn(AGENT_CREDENTIALS, tool) ? AGENT_CREDENTIALS[tool] : null;
    byId("auth-method").hidden = other !== null;
    byId("help-oauth").hidden = other !== null || method !== "oauth";
    byId("help-apikey").hidden = other !== null || method !== "apikey";
    for (const id of Object.keys(AGENT_CREDENTIALS)) {
      const help = byId(`help-${id}`);
      if (help) help.hidden = id !== tool;
    }
    byId("auth-label").textContent = other ? `${toolLabel(tool)} sign-in — ${other.label}:` : "Agent auth:";
    byId("agent-token").placeholder = other ? other.form : method === "apikey" ? API_KEY_FORM : OAUTH_TOKEN_FORM;
  }

  /** The sign-in area follows the agent that is picked. */
  function renderAgentAuth() {
    setStatus(byId("agent-key-status"), "");
    applyAuthMethod(byId("auth-method").value);
  }

  async function saveAgentAuth() {
    const input = byId("agent-token");
    const status = byId("agent-key-status");
    const token = input.value.trim();
    const tool = currentTool();
    try {
      if (Object.hasOwn(AGENT_CREDENTIALS, tool)) await api.setAgentToken(tool, token);
      else await api.setAgentAuth(byId("auth-method").value, token);
    } catch (error) {
      setStatus(status, error?.message || String(error), "err");
      return;
    }
    setStatus(status, token ? "saved — reconnecting agent" : "cleared", "ok");
    input.value = "";
    reconnectTerminal();
  }

  function wireEnrollment() {
    byId("enroll-cmd").textContent = enrollCommand(api.serverBase());
    byId("enroll-toggle").addEventListener("click", toggle);
    byId("enroll-copy").addEventListener("click", (e) => copy(e.currentTarget, byId("enroll-cmd").textContent));
    byId("oauth-copy").addEventListener("click", (e) => copy(e.currentTarget, "claude setup-token"));
    byId("enroll-btn").addEventListener("click", enrollDevice);
    const picker = byId("auth-method");
    picker.value = api.getAuthMethod() === "apikey" ? "apikey" : "oauth";
    applyAuthMethod(picker.value);
    picker.addEventListener("change", () => {
      api.setAuthMethod(picker.value);
      applyAuthMethod(picker.value);
    });
    byId("agent-key-btn").addEventListener("click", saveAgentAuth);
    byId("open-console").addEventListener("click", () => api.openUrl(CONSOLE_URL));
    refreshEnrollChip();
  }

  function renderBrowsers(browsers) {
    const nodes = [];
    if (!Array.isArray(browsers) || browsers.length === 0) return nodes;
    nodes.push(makeElement(doc, "div", "di-line di-browsers", "Browsers & extensions:"));
    for (const entry of browsers) {
      const extensions = Array.isArray(entry?.extensions) ? entry.extensions : [];
      const head = makeElement(doc, "div", "di-line");
      head.append(makeElement(doc, "b", "", entry?.browser ?? ""), " ", makeElement(doc, "span", "di-none", `(${extensions.length})`));
      nodes.push(head);
      const chips = makeElement(doc, "div", "di-chips");
      if (extensions.length === 0) chips.append(makeElement(doc, "span", "di-none", "no extensions"));
      for (const ext of extensions) {
        const chip = makeElement(doc, "span", ext?.broad === true ? "tool-chip broad" : "tool-chip");
        if (ext?.broad === true) chip.append(iconEl(doc, "warning"), " ");
        chip.append(String(ext?.name ?? ""));
        chips.append(chip);
      }
      nodes.push(chips);
    }
    return nodes;
  }

  function renderDeviceInfo(posture) {
    const box = byId("device-info");
    if (!posture || typeof posture !== "object") {
      box.replaceChildren(makeElement(doc, "div", "di-label", "This device"), makeElement(doc, "div", "di-line", "AI-tool scan runs in the native app."));
      return;
    }
    const patches = makeElement(doc, "div", "di-line", "OS patches: ");
    patches.append(...patchState(doc, posture.patches));
    const tools = Array.isArray(posture.tools) ? posture.tools : [];
    const chips = makeElement(doc, "div", "di-chips");
    if (tools.length === 0) chips.append(makeElement(doc, "span", "di-none", "none detected"));
    for (const name of tools) chips.append(makeElement(doc, "span", "tool-chip", name));
    box.replaceChildren(
      makeElement(doc, "div", "di-label", `This device — ${posture.os ?? ""} ${posture.osVersion ?? ""}`),
      patches,
      makeElement(doc, "div", "di-line", "Other AI tools detected on this device (reported to Orvane):"),
      chips,
      ...renderBrowsers(posture.browsers),
    );
  }

  return { refreshEnrollChip, wireEnrollment, renderDeviceInfo, renderBrowsers, enrollDevice, saveAgentAuth, applyAuthMethod, renderAgentAuth, toggle };
}

export const settingsPanel = createSettingsPanel({
  api,
  reconnectTerminal: () => terminalView.reconnectTerminal(),
  currentTool: () => state.tool,
  refreshPolicy: () => policyPoller.refreshPolicy(),
});
state.onToolChange(() => settingsPanel.renderAgentAuth());

// ---- end of settings panel ----

// =====================================================================
// About dialog, update bar, idle lock and detections drawer
// =====================================================================

const IDLE_LIMIT_MS = 30 * 60 * 1000;
const IDLE_CHECK_MS = 15 * 1000;
const ACTIVITY_EVENTS = ["mousemove", "keydown", "click", "scroll", "touchstart"];

/** The build time as a medium date and short time in the user's locale, or "—". */
export function formatReleased(date, locale = undefined) {
  const when = date ? new Date(date) : null;
  if (!when || Number.isNaN(when.getTime())) return "—";
  return new Intl.DateTimeFormat(locale, { dateStyle: "medium", timeStyle: "short" }).format(when);
}

/**
 * The about dialog: which build runs, whether it is signed, and which server
 * and tenant the page uses. The about record is asked for on every opening.
 */
export function createAboutDialog({ api, doc = document, build = BUILD }) {
  const byId = (id) => doc.getElementById(id);

  function rows(about) {
    const a = about && typeof about === "object" ? about : {};
    const arch = a.arch ? String(a.arch) : "";
    const tenant = api.currentTenant();
    const signature = doc.createElement("span");
    // Linux has no code signature for a program: its releases are checked
    // with minisign before they are installed (see the updater).
    const [signatureClass, signatureText] =
      a.platform === "linux"
        ? ["sig-neutral", "Releases verified with minisign"]
        : a.signed === true
          ? ["sig-ok", "Signed & notarized"]
          : ["sig-warn", "Ad-hoc (unsigned)"];
    signature.className = signatureClass;
    signature.textContent = signatureText;
    return [
      ["Version", `v${a.version || build.version || ""}`],
      ["Released", formatReleased(build.date)],
      ["Signature", signature],
      ["Identifier", a.identifier ?? ""],
      ["Platform", `${a.platform ?? ""}${arch ? ` · ${arch}` : ""}`],
      ["Server", api.serverBase()],
      ["Tenant", tenant || "—"],
    ];
  }

  async function openAbout() {
    const list = [];
    for (const [label, value] of rows(await api.aboutInfo())) {
      const dt = doc.createElement("dt");
      dt.textContent = label;
      const dd = doc.createElement("dd");
      dd.append(value);
      list.push(dt, dd);
    }
    byId("about-rows").replaceChildren(...list);
    byId("about-dialog").hidden = false;
    byId("about-backdrop").hidden = false;
  }

  function closeAbout() {
    byId("about-dialog").hidden = true;
    byId("about-backdrop").hidden = true;
  }

  function wireAbout() {
    byId("about-btn").addEventListener("click", openAbout);
    byId("about-close").addEventListener("click", closeAbout);
    byId("about-backdrop").addEventListener("click", closeAbout);
    doc.addEventListener("keydown", (e) => {
      if (e.key === "Escape" && !byId("about-dialog").hidden) closeAbout();
    });
  }

  return { wireAbout, openAbout, closeAbout };
}

/** The bar that announces an update the host installed in the background. */
export function createUpdateBar({ api, doc = document }) {
  function showUpdate() {
    const bar = doc.getElementById("update-bar");
    const text = makeElement(doc, "span", "upd-text", "An update was installed in the background.");
    const restart = makeButton(doc, "Restart now", "", () => api.restartApp());
    restart.id = "upd-btn";
    // Hidden for this page's life; the update stays pending for the idle restart.
    const later = makeButton(doc, "Later", "", () => {
      bar.hidden = true;
    });
    later.id = "upd-x";
    bar.replaceChildren(text, restart, later);
    bar.hidden = false;
  }
  return { showUpdate };
}

/**
 * The idle timeout: after 30 minutes without input an idle host with a pending
 * update restarts to apply it; otherwise a lock screen covers the window until
 * "Resume" reloads the page.
 */
export function createIdleLock({ api, state, doc = document, clock = realClock, reload = () => globalThis.location.reload() }) {
  let lastActivity = 0;
  let overlay = null;

  function lock() {
    overlay = makeElement(doc, "div", "idle-lock");
    overlay.id = "idle-lock";
    const title = makeElement(doc, "div", "il-title", "Session timed out");
    const sub = makeElement(doc, "div", "il-sub", "Locked after 30 minutes of inactivity.");
    const resume = makeButton(doc, "Resume", "il-btn", () => reload());
    resume.id = "il-resume";
    overlay.append(title, sub, resume);
    overlay.setAttribute("role", "dialog");
    overlay.setAttribute("aria-modal", "true");
    // Nothing behind the lock takes the focus, a click or a key until Resume
    // reloads the page; the lock itself is opaque (see .idle-lock).
    for (const child of doc.body.children) child.inert = true;
    doc.body.append(overlay);
    resume.focus();
  }

  function check() {
    if (overlay || clock.now() - lastActivity <= IDLE_LIMIT_MS) return;
    if (state.pendingUpdate) {
      api.restartApp();
      return;
    }
    lock();
  }

  function wireIdleTimeout() {
    lastActivity = clock.now();
    const touch = () => {
      lastActivity = clock.now();
    };
    // Capture phase: input the terminal widget swallows still counts.
    for (const name of ACTIVITY_EVENTS) doc.addEventListener(name, touch, { passive: true, capture: true });
    clock.setInterval(check, IDLE_CHECK_MS);
  }

  return { wireIdleTimeout, check, isLocked: () => overlay !== null };
}

/** The detections drawer along the right edge; Escape leaves it open. */
export function createDetectionsDrawer({ doc = document }) {
  const byId = (id) => doc.getElementById(id);
  const show = (shown) => {
    byId("det-drawer").hidden = !shown;
    byId("det-backdrop").hidden = !shown;
  };
  function wireDetectionDrawer() {
    byId("det-btn").addEventListener("click", () => show(true));
    byId("det-close").addEventListener("click", () => show(false));
    byId("det-backdrop").addEventListener("click", () => show(false));
  }
  return { wireDetectionDrawer, openDrawer: () => show(true), closeDrawer: () => show(false) };
}

export const aboutDialog = createAboutDialog({ api });
export const updateBar = createUpdateBar({ api });
export const idleLock = createIdleLock({ api, state });
export const detectionsDrawer = createDetectionsDrawer({});

// ---- end of about, update, idle and drawer ----

// =====================================================================
// Boot
// =====================================================================

/** Shows why the page cannot start, in place of a silent blank window. */
export function showBootFailure(error, doc = document) {
  const box = doc.createElement("div");
  box.id = "boot-error";
  box.className = "boot-error";
  box.setAttribute("role", "alert");
  const title = doc.createElement("div");
  title.className = "be-title";
  title.textContent = "Orvane could not start: the threat catalogue did not load.";
  const detail = doc.createElement("div");
  detail.className = "be-detail";
  detail.textContent = `${error?.message || String(error)}. Without it no prompt can be reviewed, so the agent was not started. Reload the window to try again.`;
  box.append(title, detail);
  doc.getElementById("host-panel").prepend(box);
}

async function loadCatalogue() {
  const response = await fetch("./data/threats.json");
  if (!response.ok) throw new Error(`threats.json answered ${response.status}`);
  return new DetectionEngine(await response.json(), DETECTORS, CONTENT_RULES, DETECTION_PACKS);
}

// Boot, in its fixed order. The catalogue comes first: the guard cannot work
// without it. Every later step handles its own failures. The beacon, the
// version, polling, the update check and device reporting start work that
// finishes later, so the first policy always arrives after the terminal view
// and its agent picker exist.
export async function boot() {
  // The catalogue and the detection engine.
  try {
    engine = await loadCatalogue();
  } catch (error) {
    showBootFailure(error);
    throw error;
  }

  // The guard's inputs: guarded send, the file picker, and clearing the log.
  composer.wireComposer();
  fileIntake.wirePicker();
  $("clear-log").addEventListener("click", (event) => {
    event.stopPropagation();
    audit.clear();
    renderLog(audit);
  });

  // Drop and paste, the drawer, the idle timeout, the about dialog.
  fileIntake.wireDropAndPaste();
  detectionsDrawer.wireDetectionDrawer();
  idleLock.wireIdleTimeout();
  aboutDialog.wireAbout();

  // Who this device is, and whether it is enrolled.
  await api.loadIdentity();
  settingsPanel.refreshEnrollChip();

  // Identity beacon.
  api.reportIdentity();

  // Version in the bottom bar.
  api.appVersion().then((version) => {
    $("bb-version").textContent = version ? `v${version}` : "—";
  });

  // Status and policy polling, before the slow device scans.
  const server = $("sb-server");
  server.className = "sb-item";
  server.innerHTML = '<span class="dot"></span>connecting…';
  policyPoller.startPolling().catch((error) => console.error("policy polling failed:", error));

  // Update check (host mode only).
  if (api.isHost()) {
    api.checkAndInstallUpdate().then((installed) => {
      if (!installed) return;
      state.setPendingUpdate({ installed: true });
      updateBar.showUpdate(state.pendingUpdate);
    });
  }

  // Device reporting, then the patch follow-up.
  api.reportDevice().then(async (posture) => {
    settingsPanel.renderDeviceInfo(posture);
    const patches = await api.reportPatches(posture);
    if (posture && patches && typeof patches === "object") settingsPanel.renderDeviceInfo({ ...posture, patches });
  });

  // Enrollment, the agent terminal, the detections table.
  settingsPanel.wireEnrollment();
  terminalView.initTerminal().catch((error) => console.error("terminal failed to start:", error));
  renderLog(audit);
}

if (!new URL(import.meta.url).searchParams.has("noboot")) {
  boot().catch((error) => console.error("boot failed:", error));
}
