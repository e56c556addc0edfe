// The terminal view in the real window: a fake agent that reports every input
// it receives, and a real orvane-server whose policy the test sets through its
// command line. Runs in a private network namespace (see netns.mjs) because
// the window reaches its server only on 127.0.0.1:8787.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import webdriver from "selenium-webdriver";
import { By, ROOT, startHost } from "./harness.mjs";
import { insidePrivateNetwork, runSelfInPrivateNetwork } from "./netns.mjs";
import { ServerProcess } from "../../server/tests/server-process.mjs";

const { Key } = webdriver;
const KEYS_AGENT = join(ROOT, "tests/fixtures/agents/keys");

// The page's own view of things: the widget's text and size, the composer, the status bar.
const PAGE_STATE = `
  const done = arguments[arguments.length - 1];
  import("/src/app.js").then(({ terminalView, state }) => {
    const t = terminalView.term;
    const b = t.buffer.active;
    const lines = [];
    for (let i = 0; i < b.length; i++) lines.push(b.getLine(i).translateToString(true));
    const text = (id) => document.getElementById(id).textContent;
    done({
      screen: lines.join("\\n"), cols: t.cols, rows: t.rows, tool: state.tool,
      stored: localStorage.getItem("kestrow.tool"),
      msg: document.getElementById("msg").value,
      msgFocused: document.activeElement === document.getElementById("msg"),
      server: text("sb-server"), serverClass: document.getElementById("sb-server").className,
      posture: text("sb-posture"), policy: text("bb-policy"),
      picker: [...document.getElementById("tool-picker").options].map((o) => o.value),
    });
  }, (e) => done({ error: String(e) }));`;

if (!insidePrivateNetwork()) {
  runSelfInPrivateNetwork(import.meta.url, "the terminal view in the real window (private network)");
} else {
  describe("the terminal view in the real window", () => {
    const server = new ServerProcess();
    let host;
    const setPolicy = (policy) => server.admin("policy", "set", "--default", server.writeFile("policy.json", policy));

    before(async () => {
      setPolicy({ policyName: "Lab", posture: "strict", pollSeconds: 15, allowedTools: ["claude", "codex"] });
      await server.start(["--listen", "127.0.0.1:8787", "--public-url", "http://localhost:8787"]);
      host = await startHost({ env: { Orvane_CLAUDE: KEYS_AGENT, Orvane_CODEX: KEYS_AGENT } });
      await host.driver.manage().setTimeouts({ script: 30000 });
    });
    after(async () => {
      await host?.stop();
      await server.stop();
    });

    const pageState = async () => {
      const s = await host.driver.executeAsyncScript(PAGE_STATE);
      if (s.error) throw new Error(s.error);
      return s;
    };
    async function waitFor(predicate, what, timeoutMs = 30000) {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const s = await pageState();
        if (predicate(s)) return s;
        if (Date.now() > deadline) assert.fail(`${what}: not seen in ${timeoutMs} ms; page: ${JSON.stringify(s)}`);
        await new Promise((r) => setTimeout(r, 100));
      }
    }
    // The widget's input element, with the widget focused as a click would.
    const terminalInput = async () => {
      await host.driver.executeAsyncScript(
        "const done = arguments[0]; import('/src/app.js').then((m) => { m.terminalView.focus(); done(); });",
      );
      return host.driver.findElement(By.css("#term textarea"));
    };
    const keysSeen = (screen) => [...screen.matchAll(/KEY\[(".*?")\]/g)].map((m) => JSON.parse(m[1]));

    it("starts the agent in the terminal and shows the server's policy", async () => {
      const s = await waitFor((s) => s.screen.includes("READY") && s.server.includes("server connected"), "agent and policy");
      assert.match(s.screen, /\[Orvane\] launching claude…/);
      assert.ok(s.screen.includes(`SIZE=${s.cols}x${s.rows}`), s.screen);
      assert.equal(s.serverClass, "sb-item ok");
      assert.deepEqual([s.posture, s.policy, s.picker], ["strict", "Lab", ["claude", "codex"]]);
    });

    it("moves a typed word into the composer and nothing reaches the agent", async () => {
      await (await terminalInput()).sendKeys("hello");
      const s = await waitFor((s) => s.msg === "hello", "the word in the composer");
      await new Promise((r) => setTimeout(r, 300));
      assert.ok(s.msgFocused);
      assert.deepEqual(keysSeen((await pageState()).screen), []);
    });

    it("passes Enter, Ctrl-C, an arrow key and a slash to the agent", async () => {
      const input = await terminalInput();
      await input.sendKeys(Key.ENTER);
      await input.sendKeys(Key.chord(Key.CONTROL, "c"));
      await input.sendKeys(Key.ARROW_UP);
      await input.sendKeys("/");
      // The agent may read keys that arrive close together in one read.
      const want = "\r\x03\x1b[A/";
      const s = await waitFor((s) => keysSeen(s.screen).join("").length >= want.length, "four keys at the agent");
      assert.equal(keysSeen(s.screen).join(""), want);
      assert.equal(s.msg, "hello");
    });

    it("resizes the agent's terminal once when the window is resized", async () => {
      // The settings panel stays open on this unenrolled device: its
      // one-line enrollment command must not hold the terminal at its width.
      assert.equal(await host.run("return document.getElementById('enroll').hidden"), false);
      const before = await pageState();
      const sizesBefore = before.screen.match(/SIZE=\d+x\d+/g).length;
      const rect = await host.driver.manage().window().getRect();
      await host.driver.manage().window().setRect({ width: rect.width - 160, height: rect.height - 120 });
      const s = await waitFor((s) => s.cols < before.cols && s.screen.includes(`SIZE=${s.cols}x${s.rows}`), "the new size at the agent");
      await new Promise((r) => setTimeout(r, 600));
      const settled = await pageState();
      const sizes = settled.screen.match(/SIZE=\d+x\d+/g);
      assert.deepEqual(sizes.slice(sizesBefore), [`SIZE=${s.cols}x${s.rows}`]);
    });

    it("follows an allow-list change on the next poll: picker moved, session restarted", async () => {
      setPolicy({ policyName: "Lab", posture: "strict", pollSeconds: 15, allowedTools: ["codex"] });
      const s = await waitFor((s) => s.tool === "codex" && s.screen.includes("READY"), "the move to codex", 25000);
      assert.equal(s.stored, "codex");
      assert.match(s.screen, /\[Orvane\] launching codex…/);
      assert.deepEqual(s.picker, ["codex"]);
      assert.equal(await host.run("return document.getElementById('term-bar').hidden"), true);
    });

    it("shows the server offline and keeps the policy's labels when it stops", async () => {
      await server.stop();
      const s = await waitFor((s) => s.server.includes("server offline"), "server offline", 25000);
      assert.equal(s.serverClass, "sb-item off");
      assert.deepEqual([s.posture, s.policy], ["strict", "Lab"]);
    });
  });
}
