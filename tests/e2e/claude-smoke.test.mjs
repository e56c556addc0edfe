// Smoke test with a real agent: Claude Code from npm, started in the window's
// terminal view through the normal path (the Orvane_CLAUDE override). Its first
// screen must appear and "/" typed into the terminal must open its menu. The
// window runs in a private network namespace, so no account and no network are
// involved.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { By, ROOT, startHost } from "./harness.mjs";
import { insidePrivateNetwork, runSelfInPrivateNetwork } from "./netns.mjs";

// The pinned package the project's install step puts in node_modules.
const CACHE = realpathSync(join(ROOT, "node_modules/@anthropic-ai/claude-code"));
const CLAUDE = join(CACHE, "bin/claude.exe");

const SCREEN = `
  const done = arguments[arguments.length - 1];
  import("/src/app.js").then(({ terminalView }) => {
    // Before the page has made its terminal there is nothing to read yet.
    if (!terminalView.term) return done({ text: "", msg: document.getElementById("msg").value });
    const b = terminalView.term.buffer.active;
    const lines = [];
    for (let i = 0; i < b.length; i++) lines.push(b.getLine(i).translateToString(true));
    done({ text: lines.join("\\n"), msg: document.getElementById("msg").value });
  }, (e) => done({ error: String(e) }));`;

if (!insidePrivateNetwork()) {
  runSelfInPrivateNetwork(import.meta.url, "Claude Code in the terminal view (private network)");
} else {
  describe("Claude Code in the terminal view", () => {
    let host;
    const home = mkdtempSync(join(tmpdir(), "orvane-claude-home-"));
    before(async () => {
      // A finished first-run and a trusted home: the agent's own start screens
      // (theme, folder trust) are not what this test is about.
      writeFileSync(
        join(home, ".claude.json"),
        JSON.stringify({ hasCompletedOnboarding: true, projects: { [home]: { hasTrustDialogAccepted: true } } }),
      );
      host = await startHost({
        env: {
          HOME: home,
          Orvane_CLAUDE: CLAUDE,
          DISABLE_AUTOUPDATER: "1",
          CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1",
        },
      });
      await host.driver.manage().setTimeouts({ script: 30000 });
    });
    after(async () => {
      await host?.stop();
      // The host hangs the agent up without waiting for it, and Claude Code
      // goes on writing into its home for a while: it is ended here, and
      // waited for, before the home is removed.
      spawnSync("pkill", ["-KILL", "-f", CACHE]);
      for (let i = 0; i < 100 && spawnSync("pgrep", ["-f", CACHE]).status === 0; i++) {
        await new Promise((r) => setTimeout(r, 100));
      }
      rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
    });

    async function waitFor(pattern, what) {
      const deadline = Date.now() + 45000;
      for (;;) {
        const s = await host.driver.executeAsyncScript(SCREEN);
        if (s.error) throw new Error(s.error);
        if (pattern.test(s.text)) return s;
        if (Date.now() > deadline) assert.fail(`${what} did not appear; the screen:\n${s.text.trim()}`);
        await new Promise((r) => setTimeout(r, 250));
      }
    }

    it("shows its first screen and opens its menu on a slash", async () => {
      await waitFor(/Claude Code|run \/login/, "the first screen");
      await host.driver.executeAsyncScript(
        "const done = arguments[0]; import('/src/app.js').then((m) => { m.terminalView.focus(); done(); });",
      );
      await host.driver.findElement(By.css("#term textarea")).sendKeys("/");
      // The menu: command names with their descriptions, one a line.
      const s = await waitFor(/^\s*(❯\s+)?\/[a-z-]+\s{2,}\S/m, "the slash-command menu");
      assert.equal(s.msg, "", "the slash went to the composer instead of the agent");
    });
  });
}
