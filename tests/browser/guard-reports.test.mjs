// What the composer and file intake post, as a real orvane-server stores it:
// alert records (no content, only its hash) and prompt counters (never the
// prompt), each with the device's identity; entries go to the host's native_log.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { openGuardPage } from "./guard-page.mjs";
import { ServerProcess } from "../../server/tests/server-process.mjs";

describe("guard reports against a real orvane-server", () => {
  const server = new ServerProcess();
  let guard, page, token;
  before(async () => {
    server.admin("tenant", "add", "acme");
    token = server.admin("token", "create", "acme").trim();
    guard = await openGuardPage({
      storage: { "kestrow.tenant": "acme", "kestrow.installToken": token },
      beforeOpen: async (origin) => ({ "kestrow.server": await server.start(["--allow-origin", origin]) }),
    });
    page = guard.page;
  });
  after(async () => {
    await guard?.close();
    await server.stop();
  });

  it("a redacted send and a file arrival: alerts, both prompt events, native_log entries", async () => {
    const out = await page.evaluate(async () => {
      fresh({ threatPolicy: { 15: "block" } }, { realApi: true });
      document.getElementById("msg").value = "write to bob@example.com";
      G.composer.sendMessage();
      click("Send redacted");
      G.frame();
      await G.intake.handleFile(new File(["hello"], "notes.txt", { type: "text/plain" }), "upload");
      return { bridge: window.__bridgeCalls, stored: G.audit.all() };
    });
    assert.deepEqual(
      out.bridge.map((c) => [c.command, c.args.entry.action, c.args.entry.stage]),
      [["native_log", "blocked", "prompt"], ["native_log", "redacted", "shared"], ["native_log", "alert", "upload"]],
    );
    assert.deepEqual(out.stored.map((e) => e.action), ["alert", "redacted", "blocked"]);

    const reports = await server.waitForReports(4, 30000);
    // Each post is its own request: the server may take them in any order.
    const byKind = (kind) => reports.filter((r) => r.kind === kind).map((r) => r.body);
    const alerts = byKind("alerts").sort((a, b) => a.threatId - b.threatId);
    assert.deepEqual(alerts.map((a) => [a.threatId, a.stage, a.riskLevel, a.tool]), [
      [15, "prompt", "High", "codex"],
      [18, "upload", "High", "codex"],
    ]);
    assert.equal(alerts[0].contentHash, out.stored[2].alert.contentHash);
    // The page sends its install token; the server stores only the token's id.
    assert.equal(alerts[0].installToken, undefined);
    assert.ok(reports.every((r) => typeof r.tokenId === "number"));
    assert.equal(alerts[0].tenant, "acme");
    const prompts = byKind("prompt-event");
    assert.deepEqual(prompts.map((p) => [p.outcome, p.findings]).sort(), [["blocked", 1], ["sent", 1]]);
    for (const r of reports) {
      assert.equal(r.tenant, "acme");
      assert.ok(!JSON.stringify(r.body).includes("bob@example.com"), "no prompt text leaves the device");
    }
  });
});
