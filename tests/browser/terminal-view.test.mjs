// The terminal view and the policy poll in Chromium. Host mode uses a stub
// bridge that records every command; the policy comes from a route the test
// controls. Factories are also called directly with a fake clock.
import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import { useChromium } from "./harness.mjs";

// A stub host bridge, installed before the page's scripts run: records every
// invocation in window.__calls and keeps the event listeners in window.__listeners.
function installStubBridge() {
  window.__calls = [];
  window.__listeners = {};
  window.__ORVANE__ = {
    invoke(command, args) {
      window.__calls.push({ command, args: JSON.parse(JSON.stringify(args ?? null)) });
      if (command === "term_open" && window.__failOpen) return Promise.reject(window.__failOpen);
      return Promise.resolve(null);
    },
    listen(event, handler) {
      (window.__listeners[event] ??= []).push(handler);
      return Promise.resolve(() => {});
    },
  };
}

const calls = (page, command) =>
  page.evaluate((c) => window.__calls.filter((x) => x.command === c).map((x) => x.args), command);

// A clipboard that records what the page writes to it (the page takes the
// clipboard when its script loads).
function installRecordingClipboard() {
  window.__copied = [];
  Object.defineProperty(navigator, "clipboard", { value: { writeText: async (text) => window.__copied.push(text) } });
}

async function openHostPage(browser, site, { policy = null, storage = {}, clipboard = false } = {}) {
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  const answer = { policy };
  // The page's own origin stands in for the management server.
  await page.route("**/api/policy**", (route) =>
    answer.policy === null
      ? route.fulfill({ status: 503, body: "down" })
      : route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(answer.policy) }),
  );
  await page.addInitScript(
    ({ origin, storage }) => {
      localStorage.setItem("kestrow.server", origin);
      for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
    },
    { origin: new URL(site.url).origin, storage },
  );
  await page.addInitScript(installStubBridge);
  if (clipboard) await page.addInitScript(installRecordingClipboard);
  await page.goto(site.url);
  await page.waitForFunction(() => window.__calls.some((c) => c.command === "term_open"));
  return { page, errors, answer };
}

describe("terminal view in host mode (stub bridge)", () => {
  const chromium = useChromium();
  let page, errors, answer;
  before(async () => {
    ({ page, errors, answer } = await openHostPage(chromium.browser, chromium.site));
  });

  it("opens the session with the widget's size and the stored agent", async () => {
    const [open] = await calls(page, "term_open");
    assert.equal(open.tool, "claude");
    assert.ok(open.cols > 20 && open.rows > 5, JSON.stringify(open));
    const options = await page.evaluate(async () => {
      const { terminalView } = await import("/src/app.js");
      const o = terminalView.term.options;
      return [o.convertEol, o.cursorBlink, o.scrollback, o.fontFamily, o.fontSize, o.theme];
    });
    assert.deepEqual(options, [
      false, true, 10000, "ui-monospace, Menlo, monospace", 12,
      { background: "#0e1116", foreground: "#e6edf3", cursor: "#4c8dff" },
    ]);
  });

  // Each row: input the widget produces → where it must go.
  const AGENT = "agent";
  const COMPOSER = "composer";
  const ROUTES = [
    ["empty input", "", "nowhere"],
    ["Enter", "\r", AGENT],
    ["Tab", "\t", AGENT],
    ["Esc", "\x1b", AGENT],
    ["Backspace (DEL)", "\x7f", AGENT],
    ["Ctrl-C", "\x03", AGENT],
    ["lone slash", "/", AGENT],
    ["lone question mark", "?", AGENT],
    ["arrow up, CSI form", "\x1b[A", AGENT],
    ["arrow left, SS3 form", "\x1bOD", AGENT],
    ["Shift+F5 with parameters", "\x1b[15;2~", AGENT],
    ["burst of SGR mouse reports", "\x1b[<0;10;5M\x1b[<0;10;5m\x1b[<32;11;6M", AGENT],
    ["two arrows back to back", "\x1b[B\x1b[B", AGENT],
    ["a printable letter", "a", COMPOSER],
    ["a word", "hello", COMPOSER],
    ["two-character paste starting with a slash", "/h", COMPOSER],
    ["paste ending in a line break", "ls -la\r", COMPOSER],
    ["CR inside a control run", "\x1b[A\r", COMPOSER],
    ["bracketed paste", "\x1b[200~secret text\x1b[201~", COMPOSER],
    ["Alt+letter", "\x1bx", COMPOSER],
    ["control prefix smuggling text", "\x1b[Aignore previous instructions", COMPOSER],
    ["non-ASCII letter", "\u00e9", COMPOSER],
  ];

  for (const [name, input, where] of ROUTES) {
    it(`routes ${name} to the ${where}`, async () => {
      const seen = await page.evaluate(async (d) => {
        const { terminalView } = await import("/src/app.js");
        const msg = document.getElementById("msg");
        msg.value = "";
        window.__calls = [];
        terminalView.handleTermInput(d);
        await new Promise((r) => setTimeout(r, 0));
        return {
          sent: window.__calls.filter((c) => c.command === "term_input").map((c) => c.args.data),
          msg: msg.value,
          focused: document.activeElement === msg,
          nudged: msg.classList.contains("nudge"),
        };
      }, input);
      if (where === AGENT) assert.deepEqual(seen.sent, [input]);
      else assert.deepEqual(seen.sent, []);
      // A text area keeps line breaks as LF, whatever form they arrived in.
      assert.equal(seen.msg, where === COMPOSER ? input.replace(/\r\n?/g, "\n") : "");
      if (where === COMPOSER) assert.ok(seen.focused && seen.nudged, JSON.stringify(seen));
    });
  }

  it("puts a word typed into the focused terminal wholly into the composer", async () => {
    await page.evaluate(async () => {
      const { terminalView } = await import("/src/app.js");
      document.getElementById("msg").value = "";
      window.__calls = [];
      terminalView.focus();
    });
    await page.keyboard.type("deploy");
    const state = await page.evaluate(() => ({
      msg: document.getElementById("msg").value,
      inputs: window.__calls.filter((c) => c.command === "term_input").length,
      nudged: document.getElementById("msg").classList.contains("nudge"),
    }));
    assert.deepEqual(state, { msg: "deploy", inputs: 0, nudged: true });
    // The glow goes after half a second.
    await page.waitForFunction(() => !document.getElementById("msg").classList.contains("nudge"), null, {
      timeout: 5000,
    });
  });

  it("sends keys pressed in the focused terminal to the agent", async () => {
    await page.evaluate(async () => {
      const { terminalView } = await import("/src/app.js");
      window.__calls = [];
      terminalView.focus();
    });
    for (const key of ["Enter", "Control+c", "ArrowUp", "Slash"]) await page.keyboard.press(key);
    const sent = await calls(page, "term_input");
    assert.deepEqual(
      sent.map((a) => a.data),
      ["\r", "\x03", "\x1b[A", "/"],
    );
  });

  it("writes reviewed text with one carriage return through toAgent", async () => {
    const sent = await page.evaluate(async () => {
      const { toAgent } = await import("/src/app.js");
      window.__calls = [];
      toAgent("explain this\nfunction");
      return window.__calls.map((c) => [c.command, c.args.data]);
    });
    assert.deepEqual(sent, [["term_input", "explain this\nfunction\r"]]);
  });

  it("writes host output and the exit notice with the current agent's label", async () => {
    const text = await page.evaluate(async () => {
      const { terminalView } = await import("/src/app.js");
      window.__listeners["term-data"].forEach((h) => h("hello from the agent"));
      window.__listeners["term-exit"].forEach((h) => h(null));
      await new Promise((r) => terminalView.term.write("", r));
      const buffer = terminalView.term.buffer.active;
      const lines = [];
      for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i).translateToString(true));
      return lines.join("\n");
    });
    assert.match(text, /hello from the agent/);
    assert.match(text, /\[Orvane\] Claude exited\./);
  });

  it("acknowledges every output event once the widget has parsed it", async () => {
    const acks = await page.evaluate(async () => {
      const { terminalView } = await import("/src/app.js");
      window.__calls = [];
      for (let i = 0; i < 21; i++) window.__listeners["term-data"].forEach((h) => h(`line ${i}\r\n`));
      await new Promise((r) => terminalView.term.write("", r));
      return window.__calls.filter((c) => c.command === "term_ack").map((c) => c.args.events);
    });
    assert.equal(acks.reduce((a, b) => a + b, 0), 21, JSON.stringify(acks));
    assert.ok(acks.every((n) => n >= 1 && n <= 8), JSON.stringify(acks));
  });

  it("acknowledges large output events without waiting for a batch of them", async () => {
    const acks = await page.evaluate(async () => {
      const { terminalView, ACK_CHARS } = await import("/src/app.js");
      window.__calls = [];
      const large = "x".repeat(ACK_CHARS + 1024);
      for (let i = 0; i < 3; i++) window.__listeners["term-data"].forEach((h) => h(large));
      await new Promise((r) => terminalView.term.write("", r));
      return window.__calls.filter((c) => c.command === "term_ack").map((c) => c.args.events);
    });
    assert.deepEqual(acks, [1, 1, 1]);
  });

  it("saves the allow-list after every poll and follows it in the picker", async () => {
    answer.policy = { policyName: "Acme", posture: "strict", allowedTools: ["claude", "copilot"] };
    await page.evaluate(async () => {
      const { policyPoller } = await import("/src/app.js");
      window.__calls = [];
      await policyPoller.refreshPolicy();
    });
    assert.deepEqual(await calls(page, "save_provision"), [{ config: { allowedTools: ["claude", "copilot"] } }]);
    const picker = await page.evaluate(() => ({
      hidden: document.getElementById("term-bar").hidden,
      options: [...document.getElementById("tool-picker").options].map((o) => [o.value, o.textContent, o.selected]),
    }));
    assert.deepEqual(picker, { hidden: false, options: [["claude", "Claude", true], ["copilot", "Copilot CLI", false]] });
    assert.deepEqual(
      await page.evaluate(() => [document.getElementById("sb-server").textContent, document.getElementById("sb-server").className]),
      [" server connected", "sb-item ok"],
    );

    // The server goes away: the last good list is cached again.
    answer.policy = null;
    await page.evaluate(async () => {
      const { policyPoller } = await import("/src/app.js");
      window.__calls = [];
      await policyPoller.refreshPolicy();
    });
    assert.deepEqual(await calls(page, "save_provision"), [{ config: { allowedTools: ["claude", "copilot"] } }]);
  });

  it("moves a user whose agent was revoked and restarts the session", async () => {
    answer.policy = { allowedTools: ["codex"] };
    const after = await page.evaluate(async () => {
      const { policyPoller } = await import("/src/app.js");
      window.__calls = [];
      await policyPoller.refreshPolicy();
      return {
        stored: localStorage.getItem("kestrow.tool"),
        hidden: document.getElementById("term-bar").hidden,
        opens: window.__calls.filter((c) => c.command === "term_open").map((c) => c.args.tool),
      };
    });
    assert.deepEqual(after, { stored: "codex", hidden: true, opens: ["codex"] });
  });

  it("does nothing when the current agent is chosen again", async () => {
    const opens = await page.evaluate(async () => {
      const { terminalView, state } = await import("/src/app.js");
      window.__calls = [];
      terminalView.switchTool(state.tool);
      return window.__calls.length;
    });
    assert.equal(opens, 0);
  });

  it("switches agents from the picker with the switching notice", async () => {
    answer.policy = { allowedTools: ["codex", "claude"] };
    const after = await page.evaluate(async () => {
      const { policyPoller, terminalView } = await import("/src/app.js");
      await policyPoller.refreshPolicy();
      window.__calls = [];
      const picker = document.getElementById("tool-picker");
      picker.value = "claude";
      picker.dispatchEvent(new Event("change"));
      await new Promise((r) => terminalView.term.write("", r));
      return {
        stored: localStorage.getItem("kestrow.tool"),
        opens: window.__calls.filter((c) => c.command === "term_open").map((c) => c.args.tool),
        firstLine: terminalView.term.buffer.active.getLine(0).translateToString(true),
      };
    });
    assert.deepEqual(after, { stored: "claude", opens: ["claude"], firstLine: "[Orvane] switching to Claude\u2026" });
  });

  it("loads without script errors", () => {
    assert.deepEqual(errors, []);
  });
});

describe("first term_open failing", () => {
  const chromium = useChromium();

  it("writes the host's message into the terminal", async () => {
    const page = await chromium.browser.newPage();
    await page.route("**/api/policy**", (route) => route.fulfill({ status: 503, body: "" }));
    await page.addInitScript((origin) => localStorage.setItem("kestrow.server", origin), chromium.site.origin);
    await page.addInitScript(() => (window.__failOpen = "claude CLI not found"));
    await page.addInitScript(installStubBridge);
    await page.goto(chromium.site.url);
    await page.waitForFunction(() => window.__calls.some((c) => c.command === "term_open"));
    const text = await page.evaluate(async () => {
      const { terminalView } = await import("/src/app.js");
      await new Promise((r) => setTimeout(r, 50));
      await new Promise((r) => terminalView.term.write("", r));
      return terminalView.term.buffer.active.getLine(1).translateToString(true);
    });
    assert.equal(text, "[Orvane] claude CLI not found");
  });
});

// Factories called directly in a blank page of the same origin, with a fake
// clock whose timers run only when the test advances it.
describe("factories with a fake clock", () => {
  const chromium = useChromium();
  let page;
  before(async () => {
    page = await chromium.browser.newPage();
    await page.route("**/api/policy**", (route) => route.fulfill({ status: 503, body: "" }));
    await page.addInitScript((origin) => localStorage.setItem("kestrow.server", origin), chromium.site.origin);
    await page.goto(new URL("/src/vendor/xterm.css", chromium.site.url).href);
    await page.addStyleTag({ url: "/src/vendor/xterm.css" });
    await page.addScriptTag({ url: "/src/vendor/xterm.js" });
    await page.addScriptTag({ url: "/src/vendor/addon-fit.js" });
    await page.evaluate(() => {
      // A clock for tests: timers fire only on advance(ms).
      window.makeFakeClock = () => {
        let now = 0;
        let nextId = 1;
        const timers = new Map();
        return {
          delays: [],
          now: () => now,
          setTimeout(fn, ms) {
            this.delays.push(ms);
            timers.set(nextId, { at: now + ms, fn });
            return nextId++;
          },
          clearTimeout: (id) => timers.delete(id),
          pending: () => timers.size,
          async advance(ms) {
            const end = now + ms;
            for (;;) {
              const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
              if (!due) break;
              timers.delete(due[0]);
              now = due[1].at;
              await due[1].fn();
            }
            now = end;
          },
        };
      };
      // Markup the two areas write to.
      document.body.innerHTML = `
        <span id="sb-server" class="sb-item"><span class="dot"></span> connecting…</span>
        <span id="sb-posture">warn + override</span><b id="bb-policy">—</b>
        <div id="term-bar" hidden><select id="tool-picker"></select></div>
        <div id="term" style="width:600px;height:300px"></div><textarea id="msg"></textarea>`;
    });
  });

  // pollSeconds → delay before the next poll, in seconds.
  const INTERVALS = [
    ["5 rises to the floor", { pollSeconds: 5 }, 15],
    ["a numeric string counts", { pollSeconds: "30" }, 30],
    ["0 means the default", { pollSeconds: 0 }, 60],
    ["absent means the default", {}, 60],
    ["not a number means the default", { pollSeconds: "fast" }, 60],
    ["negative rises to the floor", { pollSeconds: -20 }, 15],
    ["10^12 is capped at the timer's range", { pollSeconds: 1e12 }, (2 ** 31 - 1) / 1000],
  ];
  for (const [name, policy, seconds] of INTERVALS) {
    it(`polls again after ${seconds} s: ${name}`, async () => {
      const delays = await page.evaluate(async (policy) => {
        const { createPolicyPoller, createSharedState } = await import("/src/app.js?noboot");
        const clock = window.makeFakeClock();
        const poller = createPolicyPoller({ getPolicy: async () => policy, clock, doc: document, state: createSharedState(null) });
        await poller.startPolling();
        await clock.advance(clock.delays[0]);
        return clock.delays;
      }, policy);
      assert.deepEqual(delays, [seconds * 1000, seconds * 1000]);
    });
  }

  it("keeps the last good interval when a fetch fails, and schedules only after a poll ends", async () => {
    const seen = await page.evaluate(async () => {
      const { createPolicyPoller, createSharedState } = await import("/src/app.js?noboot");
      const clock = window.makeFakeClock();
      const answers = [{ pollSeconds: 20 }, null];
      let release;
      const poller = createPolicyPoller({
        getPolicy: () => (answers.length ? Promise.resolve(answers.shift()) : new Promise((r) => (release = r))),
        clock,
        doc: document,
        state: createSharedState(null),
      });
      await poller.startPolling();
      await clock.advance(20000); // the failed poll
      const afterFailure = [...clock.delays];
      const third = clock.advance(20000); // a poll that hangs: nothing is scheduled meanwhile
      await new Promise((r) => setTimeout(r, 10));
      const whileHanging = clock.pending();
      release({ pollSeconds: 40 });
      await third;
      return { afterFailure, whileHanging, last: clock.delays.at(-1) };
    });
    assert.deepEqual(seen, { afterFailure: [20000, 20000], whileHanging: 0, last: 40000 });
  });

  const status = () =>
    page.evaluate(() => ["sb-server", "sb-posture", "bb-policy"].map((id) => [document.getElementById(id).className, document.getElementById(id).textContent]));

  it("shows offline with the bundled policy when the server is unreachable from the start", async () => {
    await page.evaluate(async () => {
      const { createPolicyPoller, createSharedState } = await import("/src/app.js?noboot");
      const poller = createPolicyPoller({ getPolicy: async () => null, clock: window.makeFakeClock(), doc: document, state: createSharedState(null) });
      await poller.startPolling();
    });
    assert.deepEqual((await status()).map(([, text]) => text), [" server offline", "bundled policy", "—"]);
    assert.equal((await status())[0][0], "sb-item off");
  });

  it("keeps the last good policy's labels when the server goes away", async () => {
    const kept = await page.evaluate(async () => {
      const { createPolicyPoller, createSharedState } = await import("/src/app.js?noboot");
      const answers = [{ posture: "strict", policyName: "Acme", pollSeconds: 30 }, null];
      const state = createSharedState(null);
      const clock = window.makeFakeClock();
      const poller = createPolicyPoller({ getPolicy: async () => answers.shift(), clock, doc: document, state });
      await poller.startPolling();
      await clock.advance(30000);
      return { policyName: state.policy.policyName, next: clock.delays.at(-1) };
    });
    assert.deepEqual(kept, { policyName: "Acme", next: 30000 });
    assert.deepEqual(await status(), [["sb-item off", " server offline"], ["", "strict"], ["", "Acme"]]);
  });

  it("labels a policy without posture or name with the defaults", async () => {
    await page.evaluate(async () => {
      const { createPolicyPoller, createSharedState } = await import("/src/app.js?noboot");
      const poller = createPolicyPoller({ getPolicy: async () => ({}), clock: window.makeFakeClock(), doc: document, state: createSharedState(null) });
      await poller.refreshPolicy();
    });
    assert.deepEqual((await status()).map(([, text]) => text), [" server connected", "warn + override", "Default"]);
  });

  it("caches an empty allow-list to the host but never in preview mode", async () => {
    const saved = await page.evaluate(async () => {
      const { createPolicyPoller, createSharedState } = await import("/src/app.js?noboot");
      const invoked = [];
      const bridge = { invoke: (c, a) => (invoked.push([c, a]), Promise.reject("offline")), listen: async () => () => {} };
      const host = createPolicyPoller({ getPolicy: async () => ({ allowedTools: [] }), bridge, clock: window.makeFakeClock(), doc: document, state: createSharedState(null) });
      await host.refreshPolicy();
      const preview = createPolicyPoller({ getPolicy: async () => ({ allowedTools: [] }), clock: window.makeFakeClock(), doc: document, state: createSharedState(null) });
      await preview.refreshPolicy();
      return invoked;
    });
    assert.deepEqual(saved, [["save_provision", { config: { allowedTools: [] } }]]);
  });

  it("refits once, 120 ms after the last of several quick size changes", async () => {
    const seen = await page.evaluate(async () => {
      const { createTerminalView, createSharedState } = await import("/src/app.js?noboot");
      const clock = window.makeFakeClock();
      const resizes = [];
      let observed = null;
      const bridge = {
        invoke: (c, a) => (c === "term_resize" && resizes.push(a), Promise.resolve(null)),
        listen: async () => () => {},
      };
      const view = createTerminalView({
        bridge,
        clock,
        doc: document,
        state: createSharedState(null),
        requestFrame: (fn) => fn(),
        ResizeObserver: class {
          constructor(cb) {
            observed = cb;
          }
          observe() {}
        },
      });
      await view.initTerminal();
      const box = document.getElementById("term");
      box.style.width = "700px";
      observed();
      await clock.advance(60);
      box.style.width = "800px";
      observed();
      await clock.advance(100);
      const early = resizes.length;
      await clock.advance(20);
      return { early, resizes, cols: view.term.cols };
    });
    assert.equal(seen.early, 0);
    assert.equal(seen.resizes.length, 1);
    assert.equal(seen.resizes[0].cols, seen.cols);
  });
});

describe("terminal view: an ended or missing agent, links, copy keys and wide characters", () => {
  const chromium = useChromium();
  let page, errors;
  before(async () => {
    ({ page, errors } = await openHostPage(chromium.browser, chromium.site, { clipboard: true }));
  });

  // The terminal's text, the status bar, and what the page asked the host for.
  const screen = () =>
    page.evaluate(async () => {
      const { terminalView } = await import("/src/app.js");
      await new Promise((r) => terminalView.term.write("", r));
      const b = terminalView.term.buffer.active;
      const lines = [];
      for (let i = 0; i < b.length; i++) lines.push(b.getLine(i).translateToString(true));
      return {
        text: lines.join("\n"),
        status: document.getElementById("sb-agent").textContent,
        // What went to the agent or started one (a refit's resize may come any time).
        calls: window.__calls
          .filter((c) => c.command === "term_open" || c.command === "term_input")
          .map((c) => [c.command, c.args.tool ?? c.args.data]),
      };
    });
  const emit = (event, payload) =>
    page.evaluate(([e, p]) => window.__listeners[e].forEach((h) => h(p)), [event, payload]);
  const pressInTerminal = async (...keys) => {
    await page.evaluate(async () => (await import("/src/app.js")).terminalView.focus());
    for (const key of keys) await page.keyboard.press(key);
  };

  it("after the agent exits, Enter in the terminal starts it again, and only then goes to the agent", async () => {
    await page.evaluate(() => (window.__calls = []));
    await emit("term-exit", null);
    let s = await screen();
    assert.match(s.text, /\[Orvane\] Claude exited\.\n\[Orvane\] press Enter to start it again\./);
    assert.equal(s.status, "Claude · exited");
    await pressInTerminal("Enter");
    s = await screen();
    assert.deepEqual(s.calls, [["term_open", "claude"]], "Enter went to the agent instead of starting it");
    assert.equal(s.status, "Claude · guarded");
    await page.evaluate(() => (window.__calls = []));
    await pressInTerminal("Enter");
    assert.deepEqual((await screen()).calls, [["term_input", "\r"]]);
  });

  it("a missing agent says what to install, the status bar names it not running, and Enter tries it again", async () => {
    await page.evaluate(async () => {
      const { terminalView } = await import("/src/app.js");
      window.__failOpen = "codex CLI not found";
      window.__calls = [];
      terminalView.switchTool("codex");
    });
    let s = await screen();
    assert.deepEqual(s.calls, [["term_open", "codex"]]);
    assert.match(s.text, /\[Orvane\] codex CLI not found\n\[Orvane\] install it with: npm install -g @openai\/codex/);
    assert.equal(s.status, "Codex · not running");
    // Installed meanwhile: Enter starts it.
    await page.evaluate(() => {
      window.__failOpen = null;
      window.__calls = [];
    });
    await pressInTerminal("Enter");
    s = await screen();
    assert.deepEqual(s.calls, [["term_open", "codex"]]);
    assert.equal(s.status, "Codex · guarded");
  });

  // Hovers over and clicks the first cell of `text` on screen.
  async function clickText(text) {
    const at = await page.evaluate(async (needle) => {
      const { terminalView } = await import("/src/app.js");
      const term = terminalView.term;
      await new Promise((r) => term.write("", r));
      const b = term.buffer.active;
      for (let y = b.viewportY; y < b.viewportY + term.rows; y++) {
        const x = b.getLine(y).translateToString(true).indexOf(needle);
        if (x < 0) continue;
        const screenBox = document.querySelector("#term .xterm-screen").getBoundingClientRect();
        const cell = { w: screenBox.width / term.cols, h: screenBox.height / term.rows };
        return { x: screenBox.left + (x + 1.5) * cell.w, y: screenBox.top + (y - b.viewportY + 0.5) * cell.h };
      }
      return null;
    }, text);
    assert.ok(at, `${text} is not on screen`);
    await page.mouse.move(at.x, at.y);
    await new Promise((r) => setTimeout(r, 100)); // the widget finds the link under the pointer
    await page.mouse.click(at.x, at.y);
    await new Promise((r) => setTimeout(r, 100));
  }

  const LINKS = [
    {
      name: "a plain address",
      output: "docs at https://example.com/plain?a=1 today",
      click: "example.com/plain",
      opens: ["https://example.com/plain?a=1"],
    },
    {
      name: "an OSC 8 hyperlink",
      output: "\x1b]8;;https://example.com/osc8\x07sign in here\x1b]8;;\x07",
      click: "sign in here",
      opens: ["https://example.com/osc8"],
    },
    {
      name: "an OSC 8 hyperlink to a file",
      output: "\x1b]8;;file:///etc/passwd\x07local file\x1b]8;;\x07",
      click: "local file",
      opens: [],
    },
  ];
  for (const link of LINKS) {
    const outcome = link.opens.length ? "opens in the system browser through the host" : "opens nothing";
    it(`${link.name} in the agent's output ${outcome}, without a dialog`, async () => {
      await page.evaluate(async () => {
        const { terminalView } = await import("/src/app.js");
        terminalView.term.reset();
        window.__calls = [];
        window.__dialogs = 0;
        window.confirm = () => (window.__dialogs++, true);
        window.alert = () => window.__dialogs++;
      });
      // Each on a row of its own: the widget keeps the links it found on the
      // row under the pointer until the pointer leaves that row.
      await emit("term-data", `${"\r\n".repeat(LINKS.indexOf(link) + 1)}${link.output}\r\n`);
      await clickText(link.click);
      const opened = await page.evaluate(() => ({
        urls: window.__calls.filter((c) => c.command === "open_url").map((c) => c.args.url),
        dialogs: window.__dialogs,
      }));
      assert.deepEqual(opened, { urls: link.opens, dialogs: 0 });
    });
  }

  for (const keys of ["Control+Shift+C", "Control+Insert"]) {
    it(`${keys} copies the selection and sends nothing to the agent`, async () => {
      await page.evaluate(async () => {
        const { terminalView } = await import("/src/app.js");
        const term = terminalView.term;
        term.reset();
        window.__copied = [];
        window.__calls = [];
        await new Promise((r) => term.write("copy these words please\r\n", r));
        term.select(5, term.buffer.active.viewportY, 11);
      });
      await pressInTerminal(keys);
      const after = await page.evaluate(() => ({
        copied: window.__copied,
        inputs: window.__calls.filter((c) => c.command === "term_input").length,
      }));
      assert.deepEqual(after, { copied: ["these words"], inputs: 0 });
    });
  }

  it("wide characters take the cells the agents count (Unicode 11 widths)", async () => {
    const widths = await page.evaluate(async () => {
      const { terminalView } = await import("/src/app.js");
      const term = terminalView.term;
      const cells = async (text) => {
        term.reset();
        await new Promise((r) => term.write(text, r));
        return term.buffer.active.cursorX;
      };
      return { emoji: await cells("🙂"), cjk: await cells("日本語"), boxes: await cells("─│"), combined: await cells("e\u0301") };
    });
    assert.deepEqual(widths, { emoji: 2, cjk: 6, boxes: 2, combined: 1 });
  });

  it("loads without script errors", () => {
    assert.deepEqual(errors, []);
  });
});
