// The settings panel: enrollment, the agent's sign-in, the device summary.
// Each case builds the panel on a fresh unbooted page with a fake server client
// and a fake clock (window.fakes, tests/browser/fixtures/page-fakes.js).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { before, beforeEach, describe, it } from "node:test";
import { openUnbooted, useChromium } from "./harness.mjs";

describe("settings panel", () => {
  const chromium = useChromium();
  let page;
  before(async () => {
    page = await openUnbooted(chromium.browser, chromium.site);
  });
  // A fresh copy of the document's markup for each case.
  beforeEach(async () => {
    await page.evaluate(() => {
      window.pristine ??= document.body.innerHTML;
      document.body.innerHTML = window.pristine;
      localStorage.clear();
    });
  });

  // Builds the panel in the page as window.t = { api, clock, panel, reconnects, copied }.
  async function build(apiOverrides = {}, { clipboard = false } = {}) {
    await page.evaluate(
      ({ overrides, clipboard }) => {
        const api = window.fakes.api(Object.fromEntries(Object.entries(overrides).map(([k, v]) => [k, eval(v)])));
        const clock = window.fakes.clock();
        const t = { api, clock, reconnects: 0, copied: [], tool: "claude" };
        const board = clipboard ? { writeText: async (text) => t.copied.push(text) } : undefined;
        const refreshPolicy = async () => api.calls.push(["refreshPolicy"]);
        t.panel = window.app.createSettingsPanel({ api, clock, clipboard: board, reconnectTerminal: () => t.reconnects++, currentTool: () => t.tool, refreshPolicy });
        window.t = t;
      },
      { overrides: apiOverrides, clipboard },
    );
  }
  const text = (id) => page.evaluate((id) => document.getElementById(id).textContent, id);
  const status = (id) => page.evaluate((id) => {
    const el = document.getElementById(id);
    return { text: el.textContent, cls: el.className };
  }, id);
  const calls = (name) => page.evaluate((name) => window.t.api.calls.filter((c) => c[0] === name).map((c) => c.slice(1)), name);

  describe("enrollment state", () => {
    const cases = [
      { name: "placeholder tenant", tenant: "unprovisioned", open: true, warn: true, bottom: "not enrolled" },
      { name: "empty tenant", tenant: "", open: true, warn: true, bottom: "not enrolled" },
      { name: "enrolled tenant", tenant: "acme", open: false, warn: false, bottom: "acme" },
    ];
    for (const c of cases) {
      it(`${c.name}: panel ${c.open ? "open" : "closed"}, gear ${c.warn ? "amber" : "neutral"}`, async () => {
        await build({ tenant: JSON.stringify(c.tenant) });
        const seen = await page.evaluate(() => {
          window.t.panel.refreshEnrollChip();
          return {
            open: !document.getElementById("enroll").hidden,
            warn: document.getElementById("enroll-toggle").classList.contains("warn"),
            bottom: document.getElementById("bb-tenant").textContent,
          };
        });
        assert.deepEqual(seen, { open: c.open, warn: c.warn, bottom: c.bottom });
      });
    }

    it("the gear opens and closes the panel", async () => {
      await build({ tenant: '"acme"' });
      const seen = await page.evaluate(() => {
        window.t.panel.wireEnrollment();
        const panel = document.getElementById("enroll");
        const gear = document.getElementById("enroll-toggle");
        const states = [panel.hidden];
        gear.click();
        states.push(panel.hidden);
        gear.click();
        states.push(panel.hidden);
        return states;
      });
      assert.deepEqual(seen, [true, false, true]);
    });

    it("shows the enrollment command line with the server's base URL", async () => {
      await build();
      await page.evaluate(() => window.t.panel.wireEnrollment());
      assert.equal(await text("enroll-cmd"), '(umask 077 && mkdir -p ~/.orvane && curl -fsS "http://srv.test:9/d/<TOKEN>" -o ~/.orvane/config.json.part && mv -f ~/.orvane/config.json.part ~/.orvane/config.json)');
    });

    it("keeps a hostile server address inert in the command line", async () => {
      const base = 'http://evil.test/$(touch /tmp/orvane-quoting-failed)`id`\\"; echo !! ';
      const line = await page.evaluate((base) => window.app.enrollCommand(base), base);
      // What a shell makes of the quoted address: exactly the address, nothing run.
      const quoted = /curl -fsS ("(?:[^"\\]|\\.)*")/.exec(line)[1];
      const script = `printf '%s' ${quoted}`;
      const printed = execFileSync("bash", ["-c", script], { encoding: "utf8" });
      assert.equal(printed, `${base.replace(/!/g, "%21")}/d/<TOKEN>`);
    });
  });

  describe("layout", () => {
    // The enrollment command is one unbreakable line: it scrolls in its own box
    // and leaves the panel, and the terminal below it, the window's width.
    for (const width of [1200, 800, 600]) {
      it(`open panel in a ${width}px window: nothing wider than the window`, async () => {
        await page.setViewportSize({ width, height: 800 });
        try {
          await build({ serverBase: '() => "https://management.example-organisation.internal:8443/orvane"' });
          const seen = await page.evaluate(() => {
            window.t.panel.wireEnrollment();
            window.t.panel.refreshEnrollChip();
            const wide = (id) => document.getElementById(id).getBoundingClientRect().right;
            const cmd = document.getElementById("enroll-cmd");
            return {
              panel: wide("host-panel"),
              term: wide("term"),
              open: !document.getElementById("enroll").hidden,
              scrolls: cmd.scrollWidth > cmd.clientWidth,
              page: document.documentElement.scrollWidth,
            };
          });
          assert.equal(seen.open, true);
          assert.ok(seen.panel <= width, `panel ends at ${seen.panel}`);
          assert.ok(seen.term <= width, `terminal ends at ${seen.term}`);
          assert.ok(seen.page <= width, `page is ${seen.page} wide`);
          if (width <= 600) assert.equal(seen.scrolls, true);
        } finally {
          await page.setViewportSize({ width: 1280, height: 720 });
        }
      });
    }
  });

  describe("copy buttons", () => {
    const buttons = [
      { id: "enroll-copy", copied: '(umask 077 && mkdir -p ~/.orvane && curl -fsS "http://srv.test:9/d/<TOKEN>" -o ~/.orvane/config.json.part && mv -f ~/.orvane/config.json.part ~/.orvane/config.json)' },
      { id: "oauth-copy", copied: "claude setup-token" },
    ];
    for (const b of buttons) {
      for (const clipboard of [true, false]) {
        it(`${b.id} ${clipboard ? "copies" : "without a clipboard still"} shows "Copied" for 1500 ms`, async () => {
          await build({}, { clipboard });
          const seen = await page.evaluate(async (id) => {
            window.t.panel.wireEnrollment();
            const button = document.getElementById(id);
            button.click();
            await Promise.resolve();
            const texts = [button.textContent];
            window.t.clock.advance(1499);
            texts.push(button.textContent);
            window.t.clock.advance(1);
            texts.push(button.textContent);
            return { texts, copied: window.t.copied };
          }, b.id);
          assert.deepEqual(seen.texts, ["Copied", "Copied", "Copy"]);
          assert.deepEqual(seen.copied, clipboard ? [b.copied] : []);
        });
      }
    }
  });

  describe("Enroll", () => {
    it("refuses an input of spaces without asking the server", async () => {
      await build();
      await page.evaluate(async () => {
        window.t.panel.wireEnrollment();
        document.getElementById("enroll-token").value = "   ";
        await window.t.panel.enrollDevice();
      });
      assert.deepEqual(await status("enroll-status"), { text: "paste a token", cls: "enroll-status err" });
      assert.deepEqual(await calls("enroll"), []);
    });

    it("shows a refusal and keeps the token", async () => {
      await build({ enroll: 'async () => { throw new Error("invalid or unknown token"); }' });
      await page.evaluate(async () => {
        window.t.panel.wireEnrollment();
        document.getElementById("enroll-token").value = " nope ";
        await window.t.panel.enrollDevice();
      });
      assert.deepEqual(await status("enroll-status"), { text: "invalid or unknown token", cls: "enroll-status err" });
      assert.equal(await page.inputValue("#enroll-token"), " nope ");
      assert.deepEqual(await calls("enroll"), [["nope"]]);
      assert.equal(await page.isVisible("#enroll"), true);
    });

    it("enrolls: progress, tenant, panel closed, identity reloaded, reports sent again", async () => {
      await build({
        enroll: "async (token) => { await new Promise((r) => (window.t.release = r)); window.t.api.tenant = 'acme'; return { tenant: 'acme' }; }",
        reportDevice: "async () => ({ os: 'linux', tools: ['Cursor'] })",
      });
      await page.evaluate(() => {
        window.t.panel.wireEnrollment();
        document.getElementById("enroll-token").value = "tok-1";
        window.t.done = window.t.panel.enrollDevice();
      });
      assert.deepEqual(await status("enroll-status"), { text: "enrolling…", cls: "enroll-status" });
      await page.evaluate(async () => {
        window.t.release();
        await window.t.done;
      });
      assert.deepEqual(await status("enroll-status"), { text: "enrolled → acme", cls: "enroll-status ok" });
      assert.equal(await page.inputValue("#enroll-token"), "");
      assert.equal(await page.isVisible("#enroll"), false);
      assert.equal(await text("bb-tenant"), "acme");
      const order = await page.evaluate(() => window.t.api.calls.map((c) => c[0]).filter((n) => n !== "currentTenant" && n !== "serverBase" && n !== "getAuthMethod"));
      // The tenant's policy is fetched at once, before the slow device scans.
      assert.deepEqual(order, ["enroll", "loadIdentity", "refreshPolicy", "reportDevice", "reportPatches"]);
      assert.deepEqual(await calls("reportPatches"), [[{ os: "linux", tools: ["Cursor"] }]]);
    });
  });

  describe("agent sign-in", () => {
    it("follows the picked agent: codex and copilot each save their own credential", async () => {
      await build();
      const seen = await page.evaluate(async () => {
        window.t.panel.wireEnrollment();
        const look = () => ({
          label: document.getElementById("auth-label").textContent,
          method: !document.getElementById("auth-method").hidden,
          placeholder: document.getElementById("agent-token").placeholder,
          help: ["oauth", "apikey", "codex", "copilot"].filter((id) => !document.getElementById(`help-${id}`).hidden),
        });
        const views = { claude: look() };
        for (const tool of ["codex", "copilot"]) {
          window.t.tool = tool;
          window.t.panel.renderAgentAuth();
          views[tool] = look();
          document.getElementById("agent-token").value = ` ${tool}-secret `;
          await window.t.panel.saveAgentAuth();
        }
        return { views, reconnects: window.t.reconnects, input: document.getElementById("agent-token").value };
      });
      assert.deepEqual(seen.views.claude, { label: "Agent auth:", method: true, placeholder: "sk-ant-oat01-…", help: ["oauth"] });
      assert.deepEqual(seen.views.codex, { label: "Codex sign-in — OpenAI API key:", method: false, placeholder: "sk-proj-…", help: ["codex"] });
      assert.deepEqual(seen.views.copilot, {
        label: "Copilot CLI sign-in — GitHub token:",
        method: false,
        placeholder: "github_pat_… or ghp_…",
        help: ["copilot"],
      });
      assert.deepEqual(await calls("setAgentToken"), [["codex", "codex-secret"], ["copilot", "copilot-secret"]]);
      assert.deepEqual(await calls("setAgentAuth"), [], "the claude credential was not touched");
      assert.equal(seen.reconnects, 2);
      assert.equal(seen.input, "");
    });

    it("applies the stored method at wiring and swaps help and placeholder on change", async () => {
      await build({ getAuthMethod: '() => "apikey"' });
      const seen = await page.evaluate(() => {
        window.t.panel.wireEnrollment();
        const look = () => ({
          value: document.getElementById("auth-method").value,
          oauth: !document.getElementById("help-oauth").hidden,
          apikey: !document.getElementById("help-apikey").hidden,
          placeholder: document.getElementById("agent-token").placeholder,
        });
        const first = look();
        const picker = document.getElementById("auth-method");
        picker.value = "oauth";
        picker.dispatchEvent(new Event("change"));
        return [first, look()];
      });
      assert.deepEqual(seen, [
        { value: "apikey", oauth: false, apikey: true, placeholder: "sk-ant-api03-…" },
        { value: "oauth", oauth: true, apikey: false, placeholder: "sk-ant-oat01-…" },
      ]);
      assert.deepEqual(await calls("setAuthMethod"), [["oauth"]]);
    });

    it("keeps the chosen method across a reload without saving (real storage)", async () => {
      const wireReal = () =>
        page.evaluate(async () => {
          const { createApi } = await import("./src/api.js");
          window.app.createSettingsPanel({ api: createApi(), reconnectTerminal: () => {} }).wireEnrollment();
        });
      await wireReal();
      await page.selectOption("#auth-method", "apikey");
      await page.reload();
      await page.waitForLoadState("load");
      await page.evaluate(async () => {
        window.app = await import("./src/app.js?noboot");
      });
      await wireReal();
      assert.equal(await page.inputValue("#auth-method"), "apikey");
      assert.equal(await page.isVisible("#help-apikey"), true);
      assert.equal(await page.isVisible("#help-oauth"), false);
      await page.evaluate(() => localStorage.clear());
    });

    const saves = [
      { name: "a token", input: "  sk-ant-oat01-x  ", sent: "sk-ant-oat01-x", status: "saved — reconnecting agent" },
      { name: "an empty input", input: "", sent: "", status: "cleared" },
    ];
    for (const s of saves) {
      it(`Save with ${s.name}: "${s.status}", input emptied, agent restarted`, async () => {
        await build();
        await page.evaluate(async (input) => {
          window.t.panel.wireEnrollment();
          document.getElementById("agent-token").value = input;
          await window.t.panel.saveAgentAuth();
        }, s.input);
        assert.deepEqual(await status("agent-key-status"), { text: s.status, cls: "enroll-status ok" });
        assert.equal(await page.inputValue("#agent-token"), "");
        assert.deepEqual(await calls("setAgentAuth"), [["oauth", s.sent]]);
        assert.equal(await page.evaluate(() => window.t.reconnects), 1);
      });
    }

    it("Save failing in the host shows its message and does not restart the agent", async () => {
      await build({ setAgentAuth: 'async () => { throw new Error("Permission denied (os error 13)"); }' });
      await page.evaluate(async () => {
        window.t.panel.wireEnrollment();
        document.getElementById("agent-token").value = "secret";
        await window.t.panel.saveAgentAuth();
      });
      assert.deepEqual(await status("agent-key-status"), { text: "Permission denied (os error 13)", cls: "enroll-status err" });
      assert.equal(await page.inputValue("#agent-token"), "secret");
      assert.equal(await page.evaluate(() => window.t.reconnects), 0);
    });

    it("the console button opens the vendor's key page", async () => {
      await build({ getAuthMethod: '() => "apikey"' });
      await page.evaluate(() => window.t.panel.wireEnrollment());
      await page.click("#open-console");
      assert.deepEqual(await calls("openUrl"), [["https://console.anthropic.com/settings/keys"]]);
      assert.equal(await text("open-console"), "Open console.anthropic.com → API Keys");
    });
  });

  describe("device summary", () => {
    // Each case: the posture record and the summary's text lines (with the
    // classes that carry meaning).
    const cases = [
      { name: "no posture record", posture: null, text: "This deviceAI-tool scan runs in the native app." },
      {
        name: "patch check pending, no tools",
        posture: { os: "macos", osVersion: "14.5", tools: [] },
        contains: ["This device — macos 14.5", "OS patches: checking for OS updates…", "none detected"],
        classes: { "di-none": ["checking for OS updates…", "none detected"] },
      },
      {
        name: "up to date",
        posture: { os: "macos", osVersion: "14.5", tools: ["Cursor", "claude CLI"], patches: { upToDate: true, count: 0, titles: [] } },
        contains: ["OS patches:  OS up to date"],
        classes: { "di-ok": [" OS up to date"], "tool-chip": ["Cursor", "claude CLI"] },
      },
      {
        name: "one update",
        posture: { os: "macos", osVersion: "14.5", tools: [], patches: { upToDate: false, count: 1, titles: [] } },
        line: "OS patches:  1 OS update pending",
        classes: { "di-warn": [" 1 OS update pending"] },
      },
      {
        name: "three updates with two titles",
        posture: { os: "macos", osVersion: "14.5", tools: [], patches: { upToDate: false, count: 3, titles: ["a", "b"] } },
        line: "OS patches:  3 OS updates pending — a; b",
        classes: { "di-warn": [" 3 OS updates pending"] },
      },
      {
        name: "unknown patch state stays pending",
        posture: { os: "macos", osVersion: "14.5", tools: [], patches: { upToDate: null, count: 0, error: "not found" } },
        contains: ["checking for OS updates…"],
      },
      {
        name: "browsers with extensions, a broad one, and none",
        posture: {
          os: "macos", osVersion: "14.5", tools: [],
          browsers: [
            { browser: "Google Chrome", extensions: [{ name: "Tabs", broad: true }, { name: "Dark", broad: false }] },
            { browser: "Safari", extensions: [] },
          ],
        },
        contains: ["Browsers & extensions:", "Google Chrome (2)", "Safari (0)", "no extensions"],
        classes: { "tool-chip broad": [" Tabs"], "tool-chip": ["Dark"] },
      },
      {
        name: "values inserted as text",
        posture: { os: "<b>x</b>", osVersion: "", tools: ["<img src=x onerror=alert(1)>"], browsers: [{ browser: "<i>B</i>", extensions: [] }] },
        contains: ["This device — <b>x</b> ", "<img src=x onerror=alert(1)>", "<i>B</i> (0)"],
      },
    ];
    for (const c of cases) {
      it(c.name, async () => {
        await build();
        const seen = await page.evaluate((posture) => {
          window.t.panel.renderDeviceInfo(posture);
          const box = document.getElementById("device-info");
          const byClass = {};
          for (const cls of ["di-none", "di-ok", "di-warn", "tool-chip", "tool-chip broad"]) {
            byClass[cls] = [...box.querySelectorAll("." + cls.replace(" ", "."))]
              .filter((el) => el.className === cls)
              .map((el) => el.textContent);
          }
          const lines = [...box.children].map((el) => el.textContent);
          return {
            text: box.textContent,
            lines,
            byClass,
            elements: box.querySelectorAll("img, i, b:not(:scope > div > b)").length,
            warnIcons: box.querySelectorAll(".tool-chip.broad svg.ic").length,
          };
        }, c.posture);
        if (c.text) assert.equal(seen.text, c.text);
        if (c.line) assert.ok(seen.lines.includes(c.line), `${c.line} in ${JSON.stringify(seen.lines)}`);
        for (const piece of c.contains ?? []) assert.ok(seen.lines.includes(piece) || seen.text.includes(piece), `${piece} in ${JSON.stringify(seen.lines)}`);
        for (const [cls, texts] of Object.entries(c.classes ?? {})) assert.deepEqual(seen.byClass[cls], texts, cls);
        if (c.name.startsWith("browsers")) assert.equal(seen.warnIcons, 1);
        if (c.name === "values inserted as text") assert.equal(seen.elements, 0);
      });
    }
  });
});
