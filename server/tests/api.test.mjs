// page/src/api.js against a running orvane-server (and, for the exact shape of
// requests, a recording HTTP server), in preview mode and with a fake host bridge.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { ServerProcess } from "./server-process.mjs";
import { captureServer } from "./capture-server.mjs";
import { computeClientId } from "../../page/src/api.js";
import { fakeBridge, MemoryStorage, testApi } from "../../tests/fixtures/page-fakes.mjs";

describe("api.js with orvane-server", () => {
  const server = new ServerProcess();
  let token;
  let base;

  before(async () => {
    server.admin("tenant", "add", "acme");
    server.admin("policy", "set", "acme", server.writeFile("acme.json", { policyName: "Acme", allowedTools: [] }));
    server.admin("policy", "set", "--default", server.writeFile("default.json", { policyName: "Unenrolled" }));
    server.admin("provision", "set", "acme", server.writeFile("prov.json", { allowedTools: ["claude", "codex"] }));
    token = server.admin("token", "create", "acme").trim();
    base = await server.start(["--public-url", "http://localhost:8787"]);
  });
  after(() => server.stop());

  test("enroll, then policy and reports reach the server under the tenant (preview)", async () => {
    const { api, localStorage } = testApi({ storage: { "kestrow.server": base + "///" } });
    assert.equal(api.serverBase(), base, "trailing slashes removed");
    assert.equal(api.currentTenant(), "unprovisioned");

    // Not enrolled: the server's default policy, with an empty install token.
    assert.deepEqual(await api.getPolicy(), { policyName: "Unenrolled" });

    const doc = await api.enroll(token);
    assert.equal(doc.tenant, "acme");
    assert.equal(api.currentTenant(), "acme");
    assert.equal(api.installToken(), token);
    assert.deepEqual(localStorage.snapshot()["kestrow.tenant"], "acme");
    assert.equal(localStorage.getItem("kestrow.installToken"), token);
    assert.equal(localStorage.getItem("kestrow.server"), "http://localhost:8787");
    assert.equal(api.serverBase(), base, "the running page keeps its base URL");

    // An empty allowedTools comes through as an empty array (the picker reads it as all three).
    assert.deepEqual(await api.getPolicy(), { policyName: "Acme", allowedTools: [] });

    api.reportIdentity();
    api.postAlert({ threatId: 1, category: "c", riskLevel: "Critical", stage: "prompt", tool: "claude", ts: "t", contentHash: "h1" });
    api.reportPrompt("blocked", 2);
    const reports = await server.waitForReports(3);
    assert.equal(reports.length, 3);
    for (const r of reports) {
      assert.equal(r.tenant, "acme");
      assert.equal(r.clientId, api.CLIENT_ID);
      // The page sends the token in the body too; the server keeps only its id.
      assert.equal(r.body.installToken, undefined);
      assert.equal(typeof r.tokenId, "number");
      assert.equal(r.body.user, "(browser)");
    }
    const byKind = Object.fromEntries(reports.map((r) => [r.kind, r.body]));
    assert.equal(byKind.alerts.threatId, 1);
    assert.equal(byKind["prompt-event"].outcome, "blocked");
    assert.equal(byKind["prompt-event"].findings, 2);
    assert.match(byKind["prompt-event"].ts, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.equal(byKind["device-report"].platform, "web");
  });

  test("an unknown token: 404, \"invalid or unknown token\", nothing stored anywhere", async () => {
    const bridge = fakeBridge({ save_provision: () => null });
    const { api, localStorage } = testApi({ storage: { "kestrow.server": base }, bridge });
    const before = localStorage.snapshot();
    for (const bad of ["nope", "a/b", "a?b c", token + "x"]) {
      await assert.rejects(api.enroll(bad), { message: "invalid or unknown token" });
    }
    assert.deepEqual(localStorage.snapshot(), before);
    assert.equal(bridge.calls.length, 0);
    assert.equal(api.currentTenant(), "unprovisioned");
  });

  test("host mode: the provision document goes to save_provision before local storage", async () => {
    let storedAtSave;
    const bridge = fakeBridge({
      save_provision: () => {
        storedAtSave = stored.getItem("kestrow.tenant");
        return null;
      },
    });
    const stored = new MemoryStorage({ "kestrow.server": base });
    const { api, localStorage } = testApi({ storage: stored, bridge });
    await api.enroll(token);
    assert.deepEqual(bridge.calls, [
      {
        command: "save_provision",
        args: { config: { allowedTools: ["claude", "codex"], tenant: "acme", serverUrl: "http://localhost:8787", installToken: token } },
      },
    ]);
    assert.equal(storedAtSave, null);
    assert.equal(localStorage.getItem("kestrow.tenant"), "acme");
  });

  test("host mode: a host refusal fails the enrollment with its text and stores nothing", async () => {
    const bridge = fakeBridge({
      save_provision: () => {
        throw "Permission denied (os error 13)";
      },
    });
    const { api, localStorage } = testApi({ storage: { "kestrow.server": base }, bridge });
    await assert.rejects(api.enroll(token), { message: "Permission denied (os error 13)" });
    assert.deepEqual(localStorage.snapshot(), { "kestrow.server": base, "kestrow.clientId": api.CLIENT_ID });
    assert.equal(api.currentTenant(), "unprovisioned");
  });

  test("a revoked token: policy null, reports refused and not stored", async () => {
    const other = server.admin("token", "create", "acme").trim();
    server.admin("token", "revoke", other);
    const { api } = testApi({ storage: { "kestrow.server": base, "kestrow.installToken": other, "kestrow.tenant": "acme" } });
    assert.equal(await api.getPolicy(), null);
    const count = server.reports().length;
    api.reportIdentity();
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(server.reports().length, count);
  });
});

// A JSON document of exactly `bytes` bytes (ASCII), its padding in policyName.
const MIB = 1024 * 1024;
const documentOf = (bytes) => JSON.stringify({ policyName: "p".repeat(bytes - '{"policyName":""}'.length) });

describe("api.js request shapes", () => {
  let cap;
  let answer = () => ({ status: 204 });
  before(async () => {
    cap = await captureServer((req) => answer(req));
  });
  after(() => cap.close());

  test("client id: djb2 example, computed once and kept", async () => {
    const first = testApi({ storage: {}, userAgent: "abc", width: "" });
    assert.equal(computeClientId("abc"), "c-b885c8b");
    assert.equal(first.api.CLIENT_ID, "c-b885c8b");
    assert.equal(computeClientId(""), "c-1505");
    const again = testApi({ storage: first.localStorage.snapshot(), userAgent: "other", width: 10 });
    assert.equal(again.api.CLIENT_ID, "c-b885c8b");
  });

  test("policy query order, encoding and headers; unenrolled preview identity", async () => {
    answer = () => ({ status: 200, body: '{"policyName":"P"}' });
    const { api } = testApi({ storage: { "kestrow.server": cap.url + "/" }, platform: "" });
    cap.requests.length = 0;
    assert.deepEqual(await api.getPolicy(), { policyName: "P" });
    const [req] = cap.requests;
    assert.equal(req.url, "/api/policy?tenant=unprovisioned&user=(browser)&device=web");
    assert.equal(req.headers["x-install-token"], "");
    assert.equal(req.headers["x-client-id"], undefined);
  });

  // Each case: the server's answer (or a base URL where nothing listens).
  const policyCases = [
    { name: "a server error", answer: { status: 500, body: '{"a":1}' }, policy: null },
    { name: "a refusal", answer: { status: 401 }, policy: null },
    { name: "an answer that is not JSON", answer: { status: 200, body: "not json", type: "text/plain" }, policy: null },
    { name: "JSON null", answer: { status: 200, body: "null" }, policy: null },
    { name: "a document over 1 MiB", answer: { status: 200, body: documentOf(MIB + 1) }, policy: null },
    { name: "a document of exactly 1 MiB", answer: { status: 200, body: documentOf(MIB) }, policy: JSON.parse(documentOf(MIB)) },
    { name: "no server", base: "http://127.0.0.1:9", policy: null },
  ];
  for (const c of policyCases) {
    test(`policy: ${c.name}`, async () => {
      answer = () => c.answer;
      const { api } = testApi({ storage: { "kestrow.server": c.base ?? cap.url } });
      assert.deepEqual(await api.getPolicy(), c.policy);
    });
  }

  test("an enrollment token is one percent-encoded path segment", async () => {
    answer = () => ({ status: 200, body: '{"tenant":"t"}' });
    const { api, localStorage } = testApi({ storage: { "kestrow.server": cap.url, } });
    cap.requests.length = 0;
    await api.enroll("a/b?c d#é");
    assert.equal(cap.requests[0].url, "/d/a%2Fb%3Fc%20d%23%C3%A9");
    assert.equal(cap.requests[0].headers["x-install-token"], undefined);
    // No serverUrl: the stored base stays.
    assert.equal(localStorage.getItem("kestrow.server"), cap.url);
    assert.equal(localStorage.getItem("kestrow.installToken"), "a/b?c d#é");
  });

  const enrollmentFailures = [
    { name: "an answer that is not JSON", answer: { status: 200, body: "<html>", type: "text/html" }, error: SyntaxError },
    { name: "a document without a tenant", answer: { status: 200, body: '{"serverUrl":"x"}' }, error: /no tenant/ },
    {
      name: "a document over 1 MiB",
      answer: { status: 200, body: documentOf(MIB + 1) },
      error: { message: "the server's answer is larger than 1024 KiB" },
    },
    { name: "no server", base: "http://127.0.0.1:9", error: (e) => e.message !== "invalid or unknown token" },
  ];
  for (const c of enrollmentFailures) {
    test(`enrollment fails with its own message: ${c.name}`, async () => {
      answer = () => c.answer;
      const { api, localStorage } = testApi({ storage: { "kestrow.server": c.base ?? cap.url } });
      const before = localStorage.snapshot();
      await assert.rejects(api.enroll("t"), c.error);
      assert.deepEqual(localStorage.snapshot(), before, "nothing stored");
    });
  }

  test("posts: common headers, merge order; no alert, no request", async () => {
    answer = () => ({ status: 204 });
    const { api } = testApi({ storage: { "kestrow.server": cap.url, "kestrow.installToken": "tok", "kestrow.tenant": "acme" } });
    cap.requests.length = 0;
    api.postAlert(null);
    api.postAlert(undefined);
    api.postAlert({});
    await cap.settle();
    assert.equal(cap.requests.length, 0);

    api.postAlert({ threatId: 3, tenant: "spoofed", contentHash: null });
    await cap.settle();
    const [req] = cap.requests;
    assert.equal(req.method, "POST");
    assert.equal(req.url, "/api/alerts");
    assert.equal(req.headers["content-type"], "application/json");
    assert.equal(req.headers["x-client-id"], api.CLIENT_ID);
    assert.equal(req.headers["x-install-token"], "tok");
    const body = JSON.parse(req.body);
    assert.deepEqual(Object.keys(body), ["threatId", "tenant", "contentHash", "user", "device", "platform", "installToken"]);
    assert.equal(body.tenant, "acme", "the identity comes last and wins");
  });

  test("host mode device reports: scans, failures and the patch follow-up", async () => {
    answer = () => ({ status: 204 });
    const identity = { user: "ann", device: "mac", platform: "macos", tenant: "acme", installToken: "tok", appVersion: "0.11.6" };
    let toolsFail = false;
    const bridge = fakeBridge({
      identity: () => identity,
      device_ai_tools: () => {
        if (toolsFail) throw "scan failed";
        return { os: "macOS 14", aiApps: [] };
      },
      device_browsers: () => {
        throw "no browsers";
      },
      os_patch_status: () => ({ pending: 1 }),
    });
    const { api } = testApi({ storage: { "kestrow.server": cap.url }, bridge });
    assert.deepEqual(await api.loadIdentity(), identity);
    cap.requests.length = 0;

    const posture = await api.reportDevice();
    assert.deepEqual(posture, { os: "macOS 14", aiApps: [], browsers: [] });
    assert.deepEqual(await api.reportPatches(posture), { pending: 1 });
    await cap.settle();
    const bodies = cap.requests.map((r) => JSON.parse(r.body));
    assert.deepEqual(bodies[0], { ...identity, ...posture });
    assert.deepEqual(Object.keys(bodies[1]), [...Object.keys(identity), "os", "aiApps", "browsers", "patches"]);

    toolsFail = true;
    cap.requests.length = 0;
    assert.equal(await api.reportDevice(), null);
    assert.deepEqual(await api.reportPatches(null), { pending: 1 });
    await cap.settle();
    assert.equal(cap.requests.length, 1, "no device report after a failed scan");
    assert.deepEqual(JSON.parse(cap.requests[0].body), { ...identity, patches: { pending: 1 } });
    assert.equal(cap.requests[0].headers["x-install-token"], "tok");
  });

  test("preview mode: no host command and no device report", async () => {
    const { api, localStorage } = testApi({ storage: { "kestrow.server": cap.url } });
    cap.requests.length = 0;
    assert.equal(await api.reportDevice(), null);
    assert.equal(await api.reportPatches({}), null);
    assert.equal(await api.appVersion(), "");
    assert.equal(await api.restartApp(), false);
    assert.equal(await api.checkAndInstallUpdate(), false);
    assert.deepEqual(await api.aboutInfo(), { version: "", identifier: "com.orvane.host", platform: "web", arch: "", authority: "—", signed: false });
    assert.equal(await api.setAgentAuth("apikey", "sk-1"), false);
    assert.equal(localStorage.getItem("kestrow.agentToken"), "sk-1");
    api.nativeLog({ a: 1 });
    await cap.settle();
    assert.equal(cap.requests.length, 0);
  });

  test("host wrappers: results and their neutral values on failure", async () => {
    const ok = fakeBridge({
      app_version: () => "0.11.6",
      restart_app: () => null,
      about_info: () => ({ version: "0.11.6", identifier: "x", platform: "macos", arch: "aarch64", signed: true }),
      check_and_install_update: () => true,
      set_agent_auth: () => null,
      open_url: () => null,
      native_log: () => null,
    });
    let { api, localStorage } = testApi({ bridge: ok });
    assert.equal(await api.appVersion(), "0.11.6");
    assert.equal(await api.restartApp(), true);
    assert.equal((await api.aboutInfo()).arch, "aarch64");
    assert.equal(await api.checkAndInstallUpdate(), true);
    assert.equal(await api.setAgentAuth("oauth", ""), true);
    assert.equal(localStorage.getItem("kestrow.authMethod"), "oauth");
    assert.equal(localStorage.getItem("kestrow.agentToken"), null);
    await api.openUrl("https://example.invalid/");
    api.nativeLog({ ts: "t" });
    assert.deepEqual(
      ok.calls.map((c) => c.command),
      ["app_version", "restart_app", "about_info", "check_and_install_update", "set_agent_auth", "open_url", "native_log"],
    );
    assert.deepEqual(ok.calls[4].args, { method: "oauth", token: "" });

    const failing = fakeBridge({});
    let opened = null;
    ({ api, localStorage } = testApi({ bridge: failing, storage: { "kestrow.tenant": "t0" }, openWindow: (...args) => (opened = args) }));
    assert.equal(await api.appVersion(), "");
    assert.equal(await api.restartApp(), false);
    assert.equal((await api.aboutInfo()).platform, "web");
    assert.equal(await api.checkAndInstallUpdate(), false);
    assert.equal((await api.loadIdentity()).tenant, "t0", "a failing identity keeps the current one");
    await assert.rejects(api.setAgentAuth("apikey", "sk-x"), { message: "unknown command set_agent_auth" });
    assert.equal(localStorage.getItem("kestrow.agentToken"), "sk-x");
    assert.equal(api.getAuthMethod(), "apikey");
    await api.openUrl("https://example.invalid/");
    assert.deepEqual(opened, ["https://example.invalid/"]);
  });

  test("relay URL: ws or wss, host and port only, the agent token encoded", async () => {
    let { api } = testApi({ storage: { "kestrow.server": "https://manage.example:8443/base/", "kestrow.agentToken": "sk a/b" } });
    assert.equal(api.relayUrl(), "wss://manage.example:8443/ws?token=sk%20a%2Fb");
    ({ api } = testApi({ storage: { "kestrow.server": "http://localhost:8787" } }));
    assert.equal(api.relayUrl(), "ws://localhost:8787/ws?token=");
  });

  test("relay URL: the relay secret from the page's address, kept for the tab", () => {
    const tabStorage = new MemoryStorage();
    const storage = { "kestrow.server": "http://localhost:8787" };
    const location = { search: "?relay=s3cr%2Bt" };
    const { api } = testApi({ storage, tabStorage, location });
    assert.equal(api.relayUrl(), "ws://localhost:8787/ws?token=&relay=s3cr%2Bt");
    assert.equal(tabStorage.getItem("kestrow.relaySecret"), "s3cr+t");
    const reloaded = testApi({ storage, tabStorage, location: { search: "" } });
    assert.equal(reloaded.api.relayUrl(), "ws://localhost:8787/ws?token=&relay=s3cr%2Bt", "a reload without the query");
    const otherTab = testApi({ storage, location: { search: "" } });
    assert.equal(otherTab.api.relayUrl(), "ws://localhost:8787/ws?token=", "another tab has no secret");
  });
});
