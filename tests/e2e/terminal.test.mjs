// The agent terminal in the real window: a fake agent opened through the
// bridge, its output through `term-data`, input through `term_input`, and one
// `term-exit`.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { startHost, ROOT } from "./harness.mjs";

const REPORT_AGENT = join(ROOT, "tests/fixtures/agents/report");

describe("the agent terminal", () => {
  let host;
  before(async () => {
    host = await startHost({ env: { Orvane_CLAUDE: REPORT_AGENT } });
    await host.driver.manage().setTimeouts({ script: 30000 });
    // The page's boot opens its own agent session; the test's session below
    // replaces it, so it must come after that one is up.
    const deadline = Date.now() + 30000;
    while (!(await host.run("return document.querySelector('#term .xterm-rows')?.textContent.includes('READY') === true"))) {
      if (Date.now() > deadline) throw new Error("the page's own agent session did not start");
      await new Promise((r) => setTimeout(r, 100));
    }
  });
  after(async () => {
    await host?.stop();
  });

  const seen = () => host.run("return window.__termSeen");
  async function waitFor(predicate, what) {
    const deadline = Date.now() + 15000;
    for (;;) {
      const state = await seen();
      if (predicate(state)) return state;
      if (Date.now() > deadline) assert.fail(`${what} did not arrive; saw ${JSON.stringify(state)}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  it("opens an agent, echoes input and reports its end once", async () => {
    const opened = await host.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const bridge = window.__ORVANE__;
      const state = { data: "", exits: [] };
      window.__termSeen = state;
      Promise.all([
        bridge.listen("term-data", (text) => { if (state.open) state.data += text; }),
        bridge.listen("term-exit", (payload) => { if (state.open) state.exits.push(payload); }),
      ]).then(() => {
        state.open = true;
        return bridge.invoke("term_open", { cols: 100, rows: 30, tool: null });
      }).then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`);
    assert.deepEqual(opened, { ok: true, value: null });

    let state = await waitFor((s) => s.data.includes("READY"), "the agent's banner");
    assert.ok(state.data.includes("\x1b[2m[Orvane] launching claude\u2026\x1b[0m\r\n"), state.data);
    assert.ok(state.data.includes("SIZE=30 100"), state.data);
    assert.ok(state.data.includes("TERM=xterm-256color"), state.data);

    assert.equal(await host.invoke("term_input", { data: "h\u00e9llo \u20ac\r" }), null);
    await waitFor((s) => s.data.includes("GOT[h\u00e9llo \u20ac]"), "the echoed line");

    assert.equal(await host.invoke("term_resize", { cols: 120, rows: 40 }), null);
    await host.invoke("term_input", { data: "size\r" });
    await waitFor((s) => s.data.includes("SIZE=40 120"), "the new size");

    await host.invoke("term_input", { data: "exit\r" });
    state = await waitFor((s) => s.exits.length > 0, "term-exit");
    await new Promise((r) => setTimeout(r, 300));
    state = await seen();
    assert.deepEqual(state.exits, [null]);
  });

  const codexInstalled = ["/opt/homebrew/bin/codex", "/usr/local/bin/codex"].some(existsSync);
  it("refuses a missing agent with its own text", { skip: codexInstalled }, async () => {
    const result = await host.call("term_open", { cols: 80, rows: 24, tool: "codex" });
    // The codex override is not set and no codex is installed in the test home.
    assert.equal(result.ok, false);
    assert.equal(result.error, "codex CLI not found");
  });
});
