// The page's server protocol in the real window: api.js in WebKit, from the
// orvane:// origin, against a real orvane-server on 127.0.0.1:8787 (the local
// port the window's content-security policy opens). Enrollment saves the
// provision through the real host command; policy and reports cross CORS.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startHost } from "./harness.mjs";
import { ServerProcess } from "../../server/tests/server-process.mjs";

function portFree(port) {
  return new Promise((done) => {
    const s = createServer();
    s.once("error", () => done(false));
    s.listen(port, "127.0.0.1", () => s.close(() => done(true)));
  });
}

const free = await portFree(8787);

describe("the page's server protocol in the window", { skip: free ? false : "127.0.0.1:8787 is in use" }, () => {
  const server = new ServerProcess();
  let host;
  let token;

  before(async () => {
    server.admin("tenant", "add", "acme");
    server.admin("policy", "set", "acme", server.writeFile("acme.json", { policyName: "Acme", allowedTools: ["claude"] }));
    server.admin("policy", "set", "--default", server.writeFile("default.json", { policyName: "Not enrolled" }));
    token = server.admin("token", "create", "acme").trim();
    await server.start(["--listen", "127.0.0.1:8787", "--public-url", "http://localhost:8787"]);
    host = await startHost();
  });
  after(async () => {
    await host?.stop();
    await server.stop();
  });

  it("enrolls, fetches the policy and reports from the orvane:// origin", async () => {
    const out = await host.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const token = arguments[0];
       localStorage.setItem("kestrow.server", "http://localhost:8787/");
       (async () => {
         const { createApi } = await import("/src/api.js");
         const api = createApi();
         const r = { base: api.serverBase() };
         r.before = await api.getPolicy();
         r.refused = await api.enroll("not-a-token").then(() => "enrolled", (e) => e.message);
         r.doc = await api.enroll(token);
         r.policy = await api.getPolicy();
         r.identity = await api.loadIdentity();
         api.postAlert({ threatId: 1, category: "c", riskLevel: "Critical", stage: "prompt", tool: "claude", ts: "t", contentHash: "h1" });
         api.reportPrompt("sent", 0);
         return r;
       })().then(done, (e) => done({ error: String(e) }));`,
      token,
    );
    assert.equal(out.error, undefined, out.error);
    assert.equal(out.base, "http://localhost:8787");
    assert.deepEqual(out.before, { policyName: "Not enrolled" });
    assert.equal(out.refused, "invalid or unknown token");
    assert.equal(out.doc.tenant, "acme");
    assert.deepEqual(out.policy, { allowedTools: ["claude"], policyName: "Acme" });
    assert.equal(out.identity.tenant, "acme");
    assert.equal(out.identity.installToken, token);

    const config = JSON.parse(readFileSync(join(host.home, ".orvane/config.json"), "utf8"));
    assert.equal(config.tenant, "acme");
    assert.equal(config.installToken, token);
    assert.equal(config.serverUrl, "http://localhost:8787");

    const reports = await server.waitForReports(2);
    assert.deepEqual(reports.map((r) => r.kind).sort(), ["alerts", "prompt-event"]);
    for (const r of reports) {
      assert.equal(r.tenant, "acme");
      // The page sends its install token; the server stores only the token's id.
      assert.equal(r.body.installToken, undefined);
      assert.equal(typeof r.tokenId, "number");
      assert.match(r.clientId, /^c-[0-9a-f]+$/);
    }
  });
});
