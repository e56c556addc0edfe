// Preview mode end to end: the page in Chromium without a host bridge, its
// terminal on a real orvane-server relay that runs a fake agent.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { ROOT, useChromium } from "./harness.mjs";
import { ServerProcess } from "../../server/tests/server-process.mjs";

const KEYS_AGENT = join(ROOT, "tests/fixtures/agents/keys");
const PASTE_KEYS_AGENT = join(ROOT, "tests/fixtures/agents/paste-keys");
const SPLIT_UTF8_AGENT = join(ROOT, "tests/fixtures/agents/split-utf8");

// Counts the relay sockets the page opens and records every frame it sends.
function recordRelay() {
  window.__frames = [];
  window.__sockets = 0;
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    window.__frames.push(data);
    return send.call(this, data);
  };
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      window.__sockets++;
    }
  };
}

describe("preview mode on the server's terminal relay", () => {
  const server = new ServerProcess();
  const chromium = useChromium();
  let page;
  const errors = [];

  before(async () => {
    await server.start(["--allow-origin", chromium.site.origin, "--relay-command", KEYS_AGENT]);
    page = await chromium.browser.newPage();
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.addInitScript((base) => localStorage.setItem("kestrow.server", base), server.url);
    await page.addInitScript(recordRelay);
    await page.goto(`${chromium.site.url}?relay=${server.relaySecret}`);
  });
  after(() => server.stop());

  const screen = () =>
    page.evaluate(async () => {
      const { terminalView } = await import("/src/app.js");
      const t = terminalView.term;
      await new Promise((r) => t.write("", r));
      const b = t.buffer.active;
      const lines = [];
      for (let i = 0; i < b.length; i++) lines.push(b.getLine(i).translateToString(true));
      return { text: lines.join("\n"), cols: t.cols, rows: t.rows };
    });
  const resizeFrames = () => page.evaluate(() => window.__frames.filter((f) => f.startsWith("\u0000resize:")));
  // Polled from here: a page function that returns a promise counts as true
  // at once for waitForFunction.
  async function waitForScreen(needle) {
    const deadline = Date.now() + 15000;
    for (;;) {
      // Before the page has made its terminal there is no screen to read yet.
      const text = await screen().then((s) => s.text, () => "");
      if (text.includes(needle)) return;
      if (Date.now() > deadline) assert.fail(`${needle} did not appear:\n${text}`);
      await page.waitForTimeout(100);
    }
  }

  it("sends the widget's size first when the relay opens, and shows the agent", async () => {
    await waitForScreen("READY");
    const { cols, rows } = await screen();
    const frames = await page.evaluate(() => window.__frames);
    assert.equal(frames[0], `\u0000resize:${cols}:${rows}`);
    await waitForScreen(`SIZE=${cols}x${rows}`);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("term-bar")).display), "none");
  });

  it("sends a resize only when a refit changes the size", async () => {
    const sizes = [];
    const before = (await resizeFrames()).length;
    for (const width of [500, 501, 502, 503, 504, 505, 506, 507]) {
      await page.evaluate((w) => {
        const box = document.getElementById("term");
        box.style.flex = "none";
        box.style.height = "300px";
        box.style.width = `${w}px`;
      }, width);
      await page.waitForTimeout(300);
      const { cols, rows } = await screen();
      sizes.push(`${cols}:${rows}`);
    }
    const changes = sizes.filter((s, i) => i === 0 || s !== sizes[i - 1]);
    assert.ok(changes.length < sizes.length, `some refits kept the size: ${sizes}`);
    const sent = (await resizeFrames()).slice(before);
    assert.deepEqual(sent, changes.map((s) => `\u0000resize:${s}`));
    const last = changes.at(-1).replace(":", "x");
    await waitForScreen(`SIZE=${last}`);
  });

  it("passes input through and shows binary frames as UTF-8 text", async () => {
    await page.evaluate(async () => {
      const { terminalView } = await import("/src/app.js");
      terminalView.sendRaw("\u00e9\u20ac");
    });
    await waitForScreen('KEY["\u00e9\u20ac"]');
  });

  it("writes the disconnection notice when the relay closes and does not reconnect", async () => {
    await page.evaluate(async () => {
      const { terminalView } = await import("/src/app.js");
      terminalView.sendRaw("exit");
    });
    await waitForScreen("[Orvane] terminal disconnected.");
    await page.waitForTimeout(1000);
    assert.equal(await page.evaluate(() => window.__sockets), 1);
  });

  it("an address without the relay key says which address works and opens no socket", async () => {
    const context = await chromium.browser.newContext();
    try {
      const plain = await context.newPage();
      await plain.addInitScript((base) => localStorage.setItem("kestrow.server", base), server.url);
      await plain.addInitScript(recordRelay);
      await plain.goto(chromium.site.url);
      const shown = () =>
        plain.evaluate(async () => {
          const { terminalView } = await import("/src/app.js");
          const t = terminalView.term;
          if (!t) return "";
          await new Promise((r) => t.write("", r));
          const b = t.buffer.active;
          const lines = [];
          for (let i = 0; i < b.length; i++) lines.push(b.getLine(i).translateToString(true));
          return lines.join(" ");
        });
      const deadline = Date.now() + 15000;
      let text = "";
      while (!text.includes("relay key") && Date.now() < deadline) {
        await plain.waitForTimeout(100);
        text = await shown().catch(() => "");
      }
      assert.match(text, /no relay key: open the preview page's address that `make preview` printed/);
      assert.equal(await plain.evaluate(() => window.__sockets), 0);
    } finally {
      await context.close();
    }
  });

  it("runs without script errors", () => {
    assert.deepEqual(errors, []);
  });
});

// The same page on relays whose agents need what the real ones do.
describe("preview mode with agents like the real ones", () => {
  const chromium = useChromium();

  async function open(agent) {
    const server = new ServerProcess();
    await server.start(["--allow-origin", chromium.site.origin, "--relay-command", agent]);
    const page = await chromium.browser.newPage();
    await page.addInitScript((base) => localStorage.setItem("kestrow.server", base), server.url);
    await page.goto(`${chromium.site.url}?relay=${server.relaySecret}`);
    const screenText = () =>
      page.evaluate(async () => {
        const { terminalView } = await import("/src/app.js");
        const b = terminalView.term?.buffer.active;
        const lines = [];
        for (let i = 0; b && i < b.length; i++) lines.push(b.getLine(i).translateToString(true));
        return lines.join("\n");
      });
    const screenHas = async (needle) => {
      const deadline = Date.now() + 15000;
      for (;;) {
        const text = await screenText();
        if (text.includes(needle)) return text;
        if (Date.now() > deadline) assert.fail(`${needle} did not appear:\n${text}`);
        await page.waitForTimeout(100);
      }
    };
    return { server, page, screenHas };
  }

  it("a reviewed prompt reaches a bracketed-paste agent as one paste, and Enter in a read of its own", async () => {
    const { server, page, screenHas } = await open(PASTE_KEYS_AGENT);
    try {
      await screenHas("READY");
      await page.evaluate(async () => {
        const { composer } = await import("/src/app.js");
        document.getElementById("msg").value = "two lines\nof prompt";
        composer.sendMessage();
      });
      const text = await screenHas('KEY["\\r"]');
      const paste = text.indexOf('KEY["\\u001b[200~two lines\\nof prompt\\u001b[201~"]');
      assert.ok(paste >= 0, text);
      assert.ok(text.indexOf('KEY["\\r"]') > paste, text);
    } finally {
      await page.close();
      await server.stop();
    }
  });

  it("characters cut between the agent's writes arrive whole", async () => {
    const { server, page, screenHas } = await open(SPLIT_UTF8_AGENT);
    try {
      await screenHas("whole \u00e9 \u20ac");
      await screenHas("a\u00e9b\u20acc");
    } finally {
      await page.close();
      await server.stop();
    }
  });
});
