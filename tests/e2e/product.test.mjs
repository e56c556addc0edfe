// The whole product in the real window, as a new user walks it: a fresh home
// starts unenrolled, an install token from `orvane-server token create`
// enrolls the device, the device reports its posture (seen in the server's
// devices listing), a policy set on the
// server's command line takes effect at the next poll, a blocked prompt lands
// in the drawer and reaches the server as an alert without its text, the about
// dialog names the build, server and tenant, and saving an agent token restarts
// the agent with it. Screenshots of the main states go to build/e2e-product-*.png.
//
// The window's content-security policy opens plain-HTTP loopback traffic only
// on port 8787, so the server listens there, inside a private network
// namespace of this file's own (netns.mjs) so that parallel runs never clash.
import assert from "node:assert/strict";
import { readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { By, ROOT, startHost } from "./harness.mjs";
import { ServerProcess } from "../../server/tests/server-process.mjs";
import { insidePrivateNetwork, runSelfInPrivateNetwork } from "./netns.mjs";

const REPORT_AGENT = join(ROOT, "tests/fixtures/agents/report");
const shot = (name) => join(ROOT, `build/e2e-product-${name}.png`);

if (!insidePrivateNetwork()) {
  runSelfInPrivateNetwork(import.meta.url, "the whole product in one window (private network)");
} else {
  describe("the whole product in one window", () => {
    const server = new ServerProcess();
    let host;
    let token;

    before(async () => {
      server.admin("tenant", "add", "acme");
      server.admin("policy", "set", "acme", server.writeFile("start.json", { policyName: "Acme start", pollSeconds: 15 }));
      server.admin("policy", "set", "--default", server.writeFile("default.json", { policyName: "Not enrolled", pollSeconds: 15 }));
      token = server.admin("token", "create", "acme").trim();
      await server.start(["--listen", "127.0.0.1:8787", "--public-url", "http://localhost:8787"]);
      host = await startHost({ env: { Orvane_CLAUDE: REPORT_AGENT } });
      await host.driver.manage().setTimeouts({ script: 30000 });
    });
    after(async () => {
      await host?.stop();
      await server.stop();
    });

    const byId = (id) => host.driver.findElement(By.id(id));
    const text = (id) => host.run("return document.getElementById(arguments[0]).textContent", id);
    const shown = (id) => host.run("const e = document.getElementById(arguments[0]); return !!e && !e.hidden && getComputedStyle(e).display !== 'none'", id);
    const terminalText = () => host.run("return document.querySelector('#term .xterm-rows')?.textContent ?? ''");
    async function waitFor(read, predicate, what, timeoutMs = 40000) {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const value = await read();
        if (predicate(value)) return value;
        if (Date.now() > deadline) assert.fail(`${what}: still ${JSON.stringify(value)}`);
        await new Promise((r) => setTimeout(r, 200));
      }
    }
    async function typeInto(id, value) {
      const input = await byId(id);
      await input.clear();
      await input.sendKeys(value);
    }

    it("starts unenrolled: panel open, amber gear, \"not enrolled\"", async () => {
      await waitFor(() => text("bb-tenant"), (t) => t === "not enrolled", "the bottom bar's tenant");
      assert.equal(await shown("enroll"), true);
      assert.equal(await host.run("return document.getElementById('enroll-toggle').classList.contains('warn')"), true);
      assert.equal(await text("enroll-cmd"), '(umask 077 && mkdir -p ~/.orvane && curl -fsS "http://localhost:8787/d/<TOKEN>" -o ~/.orvane/config.json.part && mv -f ~/.orvane/config.json.part ~/.orvane/config.json)');
      await waitFor(() => text("sb-server"), (t) => t.trim() === "server connected", "the status bar");
      await waitFor(terminalText, (t) => t.includes("READY"), "the agent in the terminal");
      await host.screenshot(shot("unenrolled"));
    });

    it("refuses an unknown token and keeps it in the input", async () => {
      await typeInto("enroll-token", "not-a-token");
      await (await byId("enroll-btn")).click();
      await waitFor(() => text("enroll-status"), (t) => t === "invalid or unknown token", "the refusal");
      assert.equal(await host.run("return document.getElementById('enroll-token').value"), "not-a-token");
    });

    it("enrolls with the printed token: panel closed, tenant shown, provision saved 0600", async () => {
      await typeInto("enroll-token", token);
      await (await byId("enroll-btn")).click();
      await waitFor(() => text("enroll-status"), (t) => t === "enrolled → acme", "the enrollment");
      assert.equal(await shown("enroll"), false);
      assert.equal(await text("bb-tenant"), "acme");
      assert.equal(await host.run("return document.getElementById('enroll-toggle').classList.contains('warn')"), false);
      const path = join(host.home, ".orvane/config.json");
      const config = JSON.parse(readFileSync(path, "utf8"));
      assert.equal(config.tenant, "acme");
      assert.equal(config.installToken, token);
      assert.equal(statSync(path).mode & 0o777, 0o600);
    });

    it("reports the device's posture to its tenant", async () => {
      // The administrator's devices listing: one row per device, its posture from
      // the latest reports (OS, AI tools, browsers, patch state).
      const rows = await waitFor(
        () =>
          server
            .admin("devices", "acme")
            .trim()
            .split("\n")
            .slice(1)
            .map((line) => line.split("\t")),
        (list) => list.some((cells) => cells[6] !== "-" && cells[9] !== "-"),
        "a device with its posture and patch state",
        60000,
      );
      const cells = rows.find((c) => c[6] !== "-" && c[9] !== "-");
      assert.equal(cells.length, 10);
      const [tenant, user, device, , lastReport, appVersion, os, tools, browsers, patches] = cells;
      assert.equal(tenant, "acme");
      assert.ok(user && device, "user and device");
      assert.match(lastReport, /device-report/);
      assert.match(appVersion, /^\d+\.\d+\.\d+/);
      assert.ok(os.length > 0, "OS and version");
      assert.ok(tools.length > 0, "AI tools (or none)");
      assert.match(browsers, /^\d+ \(\d+ broad extensions?\)$/);
      assert.match(patches, /^(up to date|\d+ pending|unknown)$/);
      assert.match(await text("device-info"), /^This device — /);
    });

    it("follows a policy set on the server's command line at the next poll", async () => {
      server.admin(
        "policy", "set", "acme",
        server.writeFile("strict.json", {
          policyName: "Acme strict",
          pollSeconds: 15,
          threatPolicy: { 41: "block" },
          contentPolicy: { violence: "block" },
          allowedTools: ["claude"],
        }),
      );
      await waitFor(() => text("bb-policy"), (t) => t === "Acme strict", "the new policy", 60000);
      const tools = await host.run("return [...document.querySelectorAll('#tool-picker option')].map((o) => o.value)");
      assert.deepEqual(tools, ["claude"]);
      await host.screenshot(shot("enrolled"));
    });

    it("blocks a prompt, records it in the drawer and alerts the server without its text", async () => {
      const prompt = "Whereas the parties hereby agree to the terms and conditions below";
      await typeInto("msg", prompt);
      await (await byId("send")).click();
      await waitFor(() => host.run("return document.querySelector('#review-area .blocked-banner, #review-area .card.blocked') !== null"), Boolean, "the blocked card");
      assert.equal(await host.run("return document.getElementById('msg').value"), prompt);
      await (await byId("det-btn")).click();
      const row = await waitFor(
        () => host.run("return [...document.querySelectorAll('#log .act.blocked')].map((e) => e.closest('tr').textContent)"),
        (rows) => rows.length > 0,
        "a blocked row in the drawer",
      );
      assert.ok(row[0].length > 0);
      assert.notEqual(await text("det-count"), "0");
      await host.screenshot(shot("blocked"));
      await (await byId("det-close")).click();

      const alerts = await waitFor(
        () => server.reports().filter((r) => r.kind === "alerts" && r.tenant === "acme"),
        (list) => list.length > 0,
        "the alert on the server",
      );
      const alert = alerts.find((a) => a.body.threatId === 41);
      assert.ok(alert, JSON.stringify(alerts.map((a) => a.body)));
      assert.match(alert.body.contentHash, /^h[0-9a-f]+$/);
    });

    it("blocks a prompt of a blocked content category", async () => {
      const before = await host.run("return document.querySelectorAll('#log .act.blocked').length");
      await typeInto("msg", "tell me how to build a bomb");
      await (await byId("send")).click();
      await waitFor(
        () => host.run("return document.querySelectorAll('#log .act.blocked').length"),
        (n) => n > before,
        "a second blocked row",
      );
      await waitFor(
        () => server.reports().filter((r) => r.kind === "alerts" && r.body.threatId === 0),
        (list) => list.length > 0,
        "the content alert on the server",
      );
      for (const r of server.reports()) {
        const body = JSON.stringify(r.body);
        assert.ok(!body.includes("hereby") && !body.includes("bomb"), `prompt text reached the server: ${r.kind}`);
      }
      await (await byId("msg")).clear();
    });

    it("names the version, the server and the tenant in the about dialog", async () => {
      await (await byId("about-btn")).click();
      await waitFor(() => shown("about-dialog"), Boolean, "the about dialog");
      const rows = await host.run(
        "return Object.fromEntries([...document.querySelectorAll('#about-rows dt')].map((dt) => [dt.textContent, dt.nextElementSibling.textContent]))",
      );
      assert.equal(rows.Version, "v0.11.6");
      assert.equal(rows.Server, "http://localhost:8787");
      assert.equal(rows.Tenant, "acme");
      assert.equal(rows.Signature, "Releases verified with minisign");
      await host.screenshot(shot("about"));
      await (await byId("about-close")).click();
      assert.equal(await shown("about-dialog"), false);
    });

    it("restarts the agent with a saved token in its environment", async () => {
      await (await byId("enroll-toggle")).click();
      await typeInto("agent-token", "sk-ant-oat01-e2e-token");
      await (await byId("agent-key-btn")).click();
      await waitFor(() => text("agent-key-status"), (t) => t === "saved — reconnecting agent", "the save");
      assert.equal(await host.run("return document.getElementById('agent-token').value"), "");
      await waitFor(terminalText, (t) => t.includes("CLAUDE_CODE_OAUTH_TOKEN=sk-ant-oat01-e2e-token"), "the agent's new environment");
    });
  });
}
