// The portal's JSON API against the real orvane-server: sign-in and its
// limits, CSRF and origin checks, tenant isolation, installs, policy versions,
// devices, alerts, the overview and the portal's own files.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { request as httpRequest } from "node:http";
import { ServerProcess, SERVER_BIN } from "./server-process.mjs";
import { AdminClient, postReport, eventually } from "./admin-client.mjs";

// Adds an administrator and returns the one-time password it printed.
function addAdmin(server, name, ...args) {
  const out = server.admin("admin", "add", name, ...args);
  return /one-time password: (\S+)/.exec(out)[1];
}

// A sign-in sent from `localAddress` (any 127.x.y.z reaches the server).
function signInFrom(base, localAddress, name, password) {
  const url = new URL(base + "/admin/api/session");
  const body = JSON.stringify({ name, password });
  return new Promise((resolve, reject) => {
    const req = httpRequest(
      { host: url.hostname, port: url.port, path: url.pathname, method: "POST", localAddress, headers: { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body), Origin: base } },
      (res) => {
        let text = "";
        res.on("data", (d) => (text += d));
        res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: text ? JSON.parse(text) : null }));
      },
    );
    req.on("error", reject);
    req.end(body);
  });
}

function setPassword(server, name, password) {
  const r = spawnSync(SERVER_BIN, [...server.dbArgs, "admin", "passwd", name, "--password-stdin"], { input: password + "\n", encoding: "utf8" });
  assert.equal(r.status, 0, r.stderr);
}

describe("admin API", () => {
  const server = new ServerProcess();
  let base, root, acme, acmeId, otherId, acmeToken, otherToken;

  before(async () => {
    server.admin("tenant", "add", "acme");
    server.admin("tenant", "add", "other");
    server.admin("policy", "set", "acme", server.writeFile("acme.json", { policyName: "Acme", pollSeconds: 60, threatPolicy: { 1: "block" }, contentPolicy: { drugs: "alert" } }));
    acmeToken = server.admin("token", "create", "acme").trim();
    otherToken = server.admin("token", "create", "other").trim();
    const rootPassword = addAdmin(server, "root");
    addAdmin(server, "acme-admin", "--tenant", "acme");
    setPassword(server, "acme-admin", "acme password 1");
    base = await server.start(["--sign-in-burst", "1000"]);
    root = await AdminClient.firstSignIn(base, "root", rootPassword, "root password 1");
    acme = await AdminClient.signIn(base, "acme-admin", "acme password 1");
    const tenants = (await root.get("/admin/api/tenants")).items;
    acmeId = tenants.find((t) => t.name === "acme").id;
    otherId = tenants.find((t) => t.name === "other").id;
  });
  after(() => server.stop());

  describe("session", () => {
    test("sign-in sets a strict, HTTP-only cookie and answers who is signed in", async () => {
      const client = new AdminClient(base);
      const res = await client.signIn("acme-admin", "acme password 1");
      assert.equal(res.status, 200);
      const cookie = res.headers.get("set-cookie");
      assert.match(cookie, /^orvane_admin=[0-9a-f]{64}; HttpOnly; SameSite=Strict; Path=\/$/);
      const body = await res.json();
      assert.deepEqual(body.admin, { name: "acme-admin", tenant: { id: acmeId, name: "acme" } });
      assert.equal(body.mustChangePassword, false);
      assert.match(body.csrf, /^[0-9a-f]{64}$/);
      assert.deepEqual(await client.get("/admin/api/session"), body);
    });

    test("admin answers carry no-store and the security headers", async () => {
      const res = await acme.request("GET", "/admin/api/session");
      assert.equal(res.headers.get("cache-control"), "no-store");
      assert.equal(res.headers.get("x-content-type-options"), "nosniff");
      assert.equal(res.headers.get("referrer-policy"), "no-referrer");
      assert.equal(res.headers.get("x-frame-options"), "DENY");
      assert.match(res.headers.get("content-security-policy"), /frame-ancestors 'none'/);
    });

    const refusals = [
      { name: "wrong password", who: "acme-admin", password: "wrong password!", status: 401 },
      { name: "unknown name", who: "nobody", password: "acme password 1", status: 401 },
      { name: "not strings", body: { name: 1, password: [] }, status: 400 },
      { name: "no origin", who: "acme-admin", password: "acme password 1", headers: { Origin: "" }, status: 403 },
      { name: "another origin", who: "acme-admin", password: "acme password 1", headers: { Origin: "http://evil.example" }, status: 403 },
    ];
    for (const c of refusals)
      test(`sign-in refused: ${c.name}`, async () => {
        const headers = { "Content-Type": "application/json", Origin: base, ...c.headers };
        if (headers.Origin === "") delete headers.Origin;
        const res = await fetch(`${base}/admin/api/session`, { method: "POST", headers, body: JSON.stringify(c.body ?? { name: c.who, password: c.password }) });
        assert.equal(res.status, c.status);
        assert.equal(res.headers.get("set-cookie"), null);
        if (c.status === 401) assert.deepEqual(await res.json(), { error: "invalid name or password" });
      });

    test("sign-out revokes the session on the server", async () => {
      const client = await AdminClient.signIn(base, "acme-admin", "acme password 1");
      const stolen = client.cookie;
      assert.equal((await client.request("DELETE", "/admin/api/session")).status, 204);
      client.cookie = stolen;
      const res = await client.request("GET", "/admin/api/session");
      assert.equal(res.status, 401);
    });

    test("a one-time password signs in once, and its session must choose a password first", async () => {
      const oneTime = addAdmin(server, "newcomer", "--tenant", "acme");
      const client = await AdminClient.signIn(base, "newcomer", oneTime);
      assert.equal((await client.get("/admin/api/session")).mustChangePassword, true);
      assert.equal((await new AdminClient(base).signIn("newcomer", oneTime)).status, 401, "the second use is refused");
      const blocked = await client.request("GET", `/admin/api/tenants/${acmeId}/devices`);
      assert.equal(blocked.status, 403);
      assert.deepEqual(await blocked.json(), { error: "choose a new password first" });

      const refusals = [
        { name: "wrong current password", current: "not it at all", password: "a brand new password", status: 403 },
        { name: "too short", current: oneTime, password: "short", status: 422 },
        { name: "the same again", current: oneTime, password: oneTime, status: 422 },
      ];
      for (const c of refusals) assert.equal((await client.changePassword(c.current, c.password)).status, c.status, c.name);

      const oldCookie = client.cookie;
      const changed = await client.changePassword(oneTime, "a brand new password");
      assert.equal(changed.status, 200);
      assert.equal((await changed.json()).mustChangePassword, false);
      assert.notEqual(client.cookie, oldCookie, "a new session replaces the old one");
      assert.equal((await client.request("GET", `/admin/api/tenants/${acmeId}/devices`)).status, 200);
      const stale = new AdminClient(base);
      stale.cookie = oldCookie;
      assert.equal((await stale.request("GET", "/admin/api/session")).status, 401);
      await AdminClient.signIn(base, "newcomer", "a brand new password");
      assert.equal((await new AdminClient(base).signIn("newcomer", oneTime)).status, 401);
    });

    test("admin passwd prints a new one-time password", async () => {
      addAdmin(server, "forgetful");
      const out = server.admin("admin", "passwd", "forgetful");
      const printed = /one-time password: (\S+)/.exec(out)[1];
      const client = await AdminClient.signIn(base, "forgetful", printed);
      assert.equal((await client.get("/admin/api/session")).mustChangePassword, true);
    });

    test("a changed password ends the account's sessions", async () => {
      addAdmin(server, "temp");
      setPassword(server, "temp", "first password");
      const client = await AdminClient.signIn(base, "temp", "first password");
      setPassword(server, "temp", "second password");
      assert.equal((await client.request("GET", "/admin/api/session")).status, 401);
    });
  });

  describe("CSRF and origin", () => {
    const cases = [
      { name: "no CSRF token", headers: { "X-CSRF-Token": "" } },
      { name: "another session's token", headers: { "X-CSRF-Token": "0".repeat(64) } },
      { name: "no origin", headers: { Origin: "" } },
      { name: "another origin", headers: { Origin: "http://evil.example" } },
      { name: "a look-alike origin", headers: { Origin: "http://127.0.0.1.evil.example" } },
    ];
    for (const c of cases)
      test(`a state-changing request is refused: ${c.name}`, async () => {
        const headers = { ...c.headers };
        for (const [k, v] of Object.entries(headers)) if (v === "") headers[k] = undefined;
        const clean = Object.fromEntries(Object.entries({ Origin: base, "X-CSRF-Token": acme.csrf, ...headers }).filter(([, v]) => v !== undefined));
        const res = await fetch(`${base}/admin/api/tenants/${acmeId}/installs`, {
          method: "POST",
          headers: { Cookie: `orvane_admin=${acme.cookie}`, "Content-Type": "application/json", ...clean },
          body: "{}",
        });
        assert.equal(res.status, 403);
        assert.deepEqual(await res.json(), { error: "forbidden" });
      });

    test("without a session the API answers 401", async () => {
      const res = await fetch(`${base}/admin/api/tenants`);
      assert.equal(res.status, 401);
    });
  });

  describe("tenant isolation", () => {
    let otherInstall, otherDevice;
    before(async () => {
      otherInstall = (await root.json("POST", `/admin/api/tenants/${otherId}/installs`, {}, 201)).id;
      await postReport(base, otherToken, "alerts", { user: "o", device: "o-pc", threatId: 1, category: "c", riskLevel: "High", stage: "prompt", tool: "claude", ts: "t", contentHash: "h" });
      otherDevice = (await root.get(`/admin/api/tenants/${otherId}/devices`)).items[0].id;
    });

    test("a tenant's administrator sees only their tenant", async () => {
      const { items } = await acme.get("/admin/api/tenants");
      assert.deepEqual(items.map((t) => t.name), ["acme"]);
    });

    const foreign = [
      ["GET", () => `/admin/api/tenants/${otherId}/installs`],
      ["POST", () => `/admin/api/tenants/${otherId}/installs`, {}],
      ["POST", () => `/admin/api/tenants/${otherId}/installs/${otherInstall}/revoke`],
      ["POST", () => `/admin/api/tenants/${acmeId}/installs/${otherInstall}/revoke`],
      ["GET", () => `/admin/api/tenants/${otherId}/policy`],
      ["PUT", () => `/admin/api/tenants/${otherId}/policy`, { policy: {}, baseVersion: null }],
      ["GET", () => `/admin/api/tenants/${otherId}/policy/versions`],
      ["GET", () => `/admin/api/tenants/${otherId}/devices`],
      ["GET", () => `/admin/api/tenants/${otherId}/devices/${otherDevice}`],
      ["GET", () => `/admin/api/tenants/${acmeId}/devices/${otherDevice}`],
      ["GET", () => `/admin/api/tenants/${otherId}/alerts`],
      ["GET", () => `/admin/api/tenants/${otherId}/overview`],
      ["GET", () => `/admin/api/tenants/999999/devices`],
    ];
    for (const [method, path, body] of foreign)
      test(`another tenant's object is not found: ${method} ${path.toString().replace(/^\(\) => /, "")}`, async () => {
        const res = await acme.request(method, path(), body);
        assert.equal(res.status, 404);
      });

    test("the other tenant's install is still active and its alert still theirs", async () => {
      const { items } = await root.get(`/admin/api/tenants/${otherId}/installs`);
      assert.equal(items.find((i) => i.id === otherInstall).revokedAt, null);
      const alerts = await acme.get(`/admin/api/tenants/${acmeId}/alerts?device=${otherDevice}`);
      assert.deepEqual(alerts.items, []);
    });
  });

  describe("installs", () => {
    // The enrollment command line as a person pastes it into bash.
    test("the enrollment command line makes the folder, fails loudly and keeps a good file", async () => {
      const created = await acme.json("POST", `/admin/api/tenants/${acmeId}/installs`, {}, 201);
      const home = mkdtempSync(join(tmpdir(), "orvane-enroll-line-"));
      try {
        const paste = (line) => spawnSync("bash", ["-c", line], { env: { ...process.env, HOME: home }, encoding: "utf8" });
        const config = join(home, ".orvane/config.json");

        // A good token into a home without the folder.
        const good = paste(created.enrollCommand);
        assert.equal(good.status, 0, good.stderr);
        assert.equal(JSON.parse(readFileSync(config, "utf8")).tenant, "acme");
        assert.equal(statSync(config).mode & 0o777, 0o600);
        assert.equal(statSync(join(home, ".orvane")).mode & 0o777, 0o700);
        const kept = readFileSync(config, "utf8");

        // A wrong token over that file: an error on the terminal, the file as it was.
        const wrong = paste(created.enrollCommand.replace(created.token, "0".repeat(40)));
        assert.notEqual(wrong.status, 0);
        assert.match(wrong.stderr, /404|40\d|error/i);
        assert.equal(readFileSync(config, "utf8"), kept);
        assert.deepEqual(readdirSync(join(home, ".orvane")), ["config.json"]);
      } finally {
        rmSync(home, { recursive: true, force: true });
      }
    });

    test("the token is shown once, works, and a revoked one is refused within a second", async () => {
      const created = await acme.json("POST", `/admin/api/tenants/${acmeId}/installs`, {}, 201);
      assert.match(created.token, /^[0-9a-f]{40}$/);
      assert.equal(
        created.enrollCommand,
        `(umask 077 && mkdir -p ~/.orvane && curl -fsS "http://localhost:${new URL(base).port}/d/${created.token}" ` +
          "-o ~/.orvane/config.json.part && mv -f ~/.orvane/config.json.part ~/.orvane/config.json)",
      );
      const listed = await acme.get(`/admin/api/tenants/${acmeId}/installs`);
      assert.ok(!JSON.stringify(listed).includes(created.token), "never listed again");
      const row = listed.items.find((i) => i.id === created.id);
      assert.equal(row.createdBy, "acme-admin");
      assert.equal(row.revokedAt, null);

      const fetchPolicy = () => fetch(`${base}/api/policy?tenant=acme&user=u&device=d`, { headers: { "X-Install-Token": created.token } });
      assert.equal((await fetchPolicy()).status, 200);
      const revoked = await acme.json("POST", `/admin/api/tenants/${acmeId}/installs/${created.id}/revoke`);
      assert.equal(revoked.id, created.id);
      const start = Date.now();
      const refused = await eventually(async () => (await fetchPolicy()).status === 401, 1000);
      assert.ok(refused, "refused within a second");
      assert.ok(Date.now() - start <= 1500);
      const again = await acme.get(`/admin/api/tenants/${acmeId}/installs`);
      assert.equal(again.items.find((i) => i.id === created.id).revokedAt, revoked.revokedAt);
    });

    test("pages are stable while installs are created", async () => {
      for (let i = 0; i < 5; i++) await acme.json("POST", `/admin/api/tenants/${acmeId}/installs`, {}, 201);
      const all = (await acme.get(`/admin/api/tenants/${acmeId}/installs?limit=200`)).items.map((i) => i.id);
      const seen = [];
      let next = null;
      do {
        const page = await acme.get(`/admin/api/tenants/${acmeId}/installs?limit=2${next ? `&cursor=${encodeURIComponent(next)}` : ""}`);
        seen.push(...page.items.map((i) => i.id));
        next = page.next;
        if (seen.length === 2) await acme.json("POST", `/admin/api/tenants/${acmeId}/installs`, {}, 201);
      } while (next);
      assert.deepEqual(seen, all);
    });
  });

  describe("policy", () => {
    const path = () => `/admin/api/tenants/${acmeId}/policy`;

    test("check lists validation errors and the changes against the current version", async () => {
      const current = await acme.get(path());
      assert.equal(current.policy.policyName, "Acme");
      assert.equal(current.savedBy, "command line");
      const bad = await acme.json("POST", `${path()}/check`, { policy: { threatPolicy: { 99: "block" } } });
      assert.match(bad.errors[0], /threatPolicy: unknown threat id "99"/);
      const good = await acme.json("POST", `${path()}/check`, { policy: { ...current.policy, threatPolicy: { 1: "block", 15: "block" } } });
      assert.deepEqual(good, { errors: [], changes: [{ path: "threatPolicy.15", from: "notify", to: "block" }] });
    });

    test("save, conflict, versions, rollback, and the device's next fetch carries each", async () => {
      const devicePolicy = async () => (await fetch(`${base}/api/policy`, { headers: { "X-Install-Token": acmeToken } })).json();
      const current = await acme.get(path());
      const changed = { ...current.policy, threatPolicy: { 1: "block", 15: "block" } };

      const invalid = await acme.request("PUT", path(), { policy: { pollSeconds: "often" }, baseVersion: current.version });
      assert.equal(invalid.status, 400);
      assert.match((await invalid.json()).errors[0], /pollSeconds/);

      const saved = await acme.json("PUT", path(), { policy: changed, baseVersion: current.version });
      assert.equal(saved.version, current.version + 1);
      assert.equal((await devicePolicy()).threatPolicy["15"], "block");

      const stale = await acme.request("PUT", path(), { policy: current.policy, baseVersion: current.version });
      assert.equal(stale.status, 409);
      assert.deepEqual(await stale.json(), { error: "the policy was changed by someone else; reload it" });

      const versions = (await acme.get(`${path()}/versions`)).items;
      assert.deepEqual(versions.map((v) => v.version), [saved.version, current.version]);
      assert.equal(versions[0].savedBy, "acme-admin");
      assert.equal(versions[0].changes, 1);
      assert.deepEqual((await acme.get(`${path()}/versions/${current.version}`)).policy, current.policy);

      const rolled = await acme.json("POST", `${path()}/versions/${current.version}/rollback`);
      assert.equal(rolled.version, saved.version + 1);
      assert.equal((await devicePolicy()).threatPolicy["15"], undefined);
      assert.deepEqual((await acme.get(path())).policy, current.policy);
      assert.equal((await acme.request("GET", `${path()}/versions/999`)).status, 404);
    });
  });

  describe("devices and alerts", () => {
    const tid = () => acmeId;
    before(async () => {
      const posture = (os, tools, broad) => ({
        os: "macos",
        osVersion: os,
        tools,
        browsers: [{ browser: "Chrome", extensions: [{ name: "<b>x</b>", id: "x", broad }, { name: "y", id: "y", broad: false }] }],
      });
      await postReport(base, acmeToken, "device-report", { user: "alice", device: "a-mac", ...posture("15.1", ["Claude", "aider"], true) });
      await postReport(base, acmeToken, "device-report", { user: "bob", device: "b-mac", ...posture("14.6", ["ChatGPT"], false), patches: { upToDate: false, count: 2, titles: ["macOS 15.2", "Safari 18"] } });
      await postReport(base, acmeToken, "device-report", { user: "carol", device: "c-mac", patches: { upToDate: true, count: 0, titles: [] } });
      const alert = { stage: "prompt", tool: "claude", ts: "2026-01-01T00:00:00.000Z", contentHash: "h1" };
      await postReport(base, acmeToken, "alerts", { user: "alice", device: "a-mac", threatId: 1, category: "Information & Privacy", riskLevel: "Critical", ...alert });
      await postReport(base, acmeToken, "alerts", { user: "alice", device: "a-mac", threatId: 0, category: "Content: Drugs / alcohol / vaping", riskLevel: "High", ...alert });
      await postReport(base, acmeToken, "alerts", { user: "bob", device: "b-mac", threatId: 7, category: "Prompt Injection", riskLevel: "Medium", ...alert });
      await postReport(base, acmeToken, "prompt-event", { user: "bob", device: "b-mac", outcome: "blocked", findings: 1, ts: "t" });
      await postReport(base, acmeToken, "prompt-event", { user: "bob", device: "b-mac", outcome: "sent", findings: 0, ts: "t" });
    });

    test("the list shows each device's posture summary", async () => {
      const list = await acme.get(`/admin/api/tenants/${tid()}/devices?sort=user&dir=asc`);
      const byUser = Object.fromEntries(list.items.map((d) => [d.user, d]));
      assert.equal(list.total, list.items.length);
      // Earlier tests' policy fetches may have listed other devices too.
      assert.deepEqual(list.items.map((d) => d.user).filter((u) => ["alice", "bob", "carol"].includes(u)), ["alice", "bob", "carol"]);
      assert.equal(byUser.alice.os, "macos");
      assert.equal(byUser.alice.osVersion, "15.1");
      assert.equal(byUser.alice.otherTools, 2);
      assert.equal(byUser.alice.broadExtensions, 1);
      assert.equal(byUser.alice.appVersion, "0.11.6");
      assert.deepEqual(byUser.alice.patch, { upToDate: null, pending: null });
      assert.deepEqual(byUser.bob.patch, { upToDate: false, pending: 2 });
      assert.deepEqual(byUser.carol.patch, { upToDate: true, pending: 0 });
      assert.equal(byUser.alice.stale, false);
    });

    const filters = [
      { name: "pending patches", query: "patch=pending", users: ["bob"] },
      { name: "up to date", query: "patch=upToDate", users: ["carol"] },
      { name: "text in the user name", query: "q=ALI", users: ["alice"] },
      { name: "text in the device name", query: "q=c-m", users: ["carol"] },
      { name: "a LIKE wildcard is plain text", query: "q=%25", users: [] },
      { name: "stale only", query: "stale=true", users: [] },
      { name: "most tools first", query: "sort=tools&dir=desc&q=mac", users: ["alice", "bob", "carol"] },
    ];
    for (const f of filters)
      test(`devices filtered: ${f.name}`, async () => {
        const query = /sort=/.test(f.query) ? f.query : `${f.query}&sort=user&dir=asc`;
        const list = await acme.get(`/admin/api/tenants/${tid()}/devices?${query}`);
        const users = list.items.map((d) => d.user).filter((u) => ["alice", "bob", "carol"].includes(u));
        assert.deepEqual(users, f.users);
      });

    test("a device's page shows its full posture, patches and alerts", async () => {
      const list = await acme.get(`/admin/api/tenants/${tid()}/devices?q=b-mac`);
      const page = await acme.get(`/admin/api/tenants/${tid()}/devices/${list.items[0].id}`);
      assert.equal(page.device.user, "bob");
      assert.equal(page.device.clientId, "c-1");
      assert.equal(page.device.platform, "macos");
      assert.equal(page.posture.browsers[0].extensions[0].name, "<b>x</b>");
      assert.equal(page.posture.user, undefined, "the identity is not part of the posture");
      assert.deepEqual(page.patches.titles, ["macOS 15.2", "Safari 18"]);
      assert.deepEqual(page.alerts.map((a) => a.threatId), [7]);
    });

    test("alerts carry the action the policy gave them at receipt, newest first", async () => {
      const { items } = await acme.get(`/admin/api/tenants/${tid()}/alerts`);
      const mine = items.filter((a) => a.contentHash === "h1");
      assert.deepEqual(mine.map((a) => [a.threatId, a.action]), [[7, "notify"], [0, "alert"], [1, "block"]]);
      assert.equal(mine[0].user, "bob");
      assert.match(mine[0].at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    });

    const alertFilters = [
      { name: "level", query: "level=Critical", threats: [1] },
      { name: "threat", query: "threat=0", threats: [0] },
      { name: "action", query: "action=notify", threats: [7] },
      { name: "time range in the future", query: "from=2999-01-01", threats: [] },
      { name: "up to a past day", query: "to=2000-01-01", threats: [] },
    ];
    for (const f of alertFilters)
      test(`alerts filtered by ${f.name}`, async () => {
        const { items } = await acme.get(`/admin/api/tenants/${tid()}/alerts?${f.query}`);
        assert.deepEqual(items.filter((a) => a.contentHash === "h1").map((a) => a.threatId), f.threats);
      });

    test("alert pages neither repeat nor skip rows while new alerts arrive", async () => {
      const before = (await acme.get(`/admin/api/tenants/${tid()}/alerts?limit=200`)).items.map((a) => a.id);
      const seen = [];
      let next = null;
      do {
        const page = await acme.get(`/admin/api/tenants/${tid()}/alerts?limit=2${next ? `&cursor=${encodeURIComponent(next)}` : ""}`);
        seen.push(...page.items.map((a) => a.id));
        next = page.next;
        await postReport(base, acmeToken, "alerts", { user: "dave", device: "d-mac", threatId: 3, category: "c", riskLevel: "Low", stage: "prompt", tool: "codex", ts: "t", contentHash: null });
      } while (next);
      assert.deepEqual(seen, before);
    });

    test("the overview counts alerts and prompts per day, every day present", async () => {
      const o = await acme.get(`/admin/api/tenants/${tid()}/overview?days=30`);
      assert.equal(o.alertsPerDay.length, 30);
      assert.equal(o.promptsPerDay.length, 30);
      const today = new Date().toISOString().slice(0, 10);
      assert.equal(o.alertsPerDay.at(-1).day, today);
      assert.ok(o.alertsPerDay[0].day < o.alertsPerDay[1].day, "oldest first");
      assert.ok(o.alertsPerDay.at(-1).Critical >= 1);
      assert.deepEqual(o.promptsPerDay.at(-1), { day: today, sent: 1, blocked: 1 });
      assert.ok(o.topThreats.some((t) => t.threatId === 1 && t.count >= 1));
      assert.ok(o.topDevices.some((d) => d.user === "alice" && d.count === 2));
    });
  });

  describe("input limits", () => {
    const cases = [
      { name: "a body over 64 KiB", method: "POST", path: () => `/admin/api/tenants/${acmeId}/policy/check`, body: JSON.stringify({ policy: { policyName: "x".repeat(70000) } }) },
      { name: "a body nested 17 deep", method: "POST", path: () => `/admin/api/tenants/${acmeId}/policy/check`, body: "[".repeat(17) + "]".repeat(17) },
      { name: "a body that is not an object", method: "POST", path: () => `/admin/api/tenants/${acmeId}/installs`, body: "[]" },
      { name: "a limit over 200", method: "GET", path: () => `/admin/api/tenants/${acmeId}/alerts?limit=201` },
      { name: "a cursor not written by the server", method: "GET", path: () => `/admin/api/tenants/${acmeId}/devices?cursor=bm9wZQ` },
      { name: "an unknown sort", method: "GET", path: () => `/admin/api/tenants/${acmeId}/devices?sort=password` },
      { name: "a level outside the four", method: "GET", path: () => `/admin/api/tenants/${acmeId}/alerts?level=Severe` },
    ];
    for (const c of cases)
      test(`refused with 400: ${c.name}`, async () => {
        const res = await acme.request(c.method, c.path(), c.body);
        assert.equal(res.status, 400);
        assert.equal(typeof (await res.json()).error, "string");
      });
  });

  describe("the portal's files", () => {
    test("/portal redirects to /portal/", async () => {
      const res = await fetch(`${base}/portal`, { redirect: "manual" });
      assert.equal(res.status, 301);
      assert.equal(res.headers.get("location"), "/portal/");
    });

    const files = [
      { path: "/portal/", type: /^text\/html/ },
      { path: "/portal/vendor/uPlot.esm.js", type: /^text\/javascript/ },
      { path: "/portal/vendor/uPlot.min.css", type: /^text\/css/ },
    ];
    for (const f of files)
      test(`${f.path} is served with the strict content-security policy`, async () => {
        const res = await fetch(base + f.path);
        assert.equal(res.status, 200);
        assert.match(res.headers.get("content-type"), f.type);
        assert.match(res.headers.get("content-security-policy"), /default-src 'self'; script-src 'self'.*frame-ancestors 'none'/);
        assert.equal(res.headers.get("x-content-type-options"), "nosniff");
        assert.equal(res.headers.get("x-frame-options"), "DENY");
      });

    for (const path of ["/portal/missing.js", "/portal/API.md", "/portal/%2e%2e/%2e%2e/etc/passwd"])
      test(`${path} is not found`, async () => {
        assert.equal((await fetch(base + path)).status, 404);
      });
  });
});

describe("admin sign-in limits", () => {
  const server = new ServerProcess();
  let base;
  before(async () => {
    addAdmin(server, "ann");
    setPassword(server, "ann", "ann's password");
    addAdmin(server, "ben");
    setPassword(server, "ben", "ben's password");
    // A long first delay: a loaded machine's slow sign-ins do not outlast it.
    base = await server.start(["--sign-in-burst", "12", "--sign-in-delay", "600"]);
  });
  after(() => server.stop());

  // Distinct loopback addresses stand for distinct clients.
  const from = (address) => (name, password) => signInFrom(base, address, name, password);

  test("failures slow down only the address and name they came with", async () => {
    const guesser = from("127.0.0.2");
    for (let i = 0; i < 3; i++) assert.equal((await guesser("ann", "not the password")).status, 401);
    const slowed = await guesser("ann", "ann's password");
    assert.equal(slowed.status, 429, "the right password too waits out the delay from that address");
    assert.ok(Number(slowed.headers["retry-after"]) >= 1);
    assert.match(slowed.body.error, /try again in \d+ s/);
    assert.equal((await from("127.0.0.1")("ann", "ann's password")).status, 200, "the owner, elsewhere, signs in");
    assert.equal((await guesser("ben", "ben's password")).status, 200, "another name from the same address");
  });

  test("an unknown name and a known one get the same answers", async () => {
    const answers = async (name) => {
      const out = [];
      for (let i = 0; i < 5; i++) {
        const res = await from("127.0.0.3")(name, "not the password");
        out.push([res.status, "retry-after" in res.headers, res.body.error.replace(/\d+ s$/, "N s")]);
      }
      return out;
    };
    const known = await answers("ann");
    assert.deepEqual(await answers("nobody at all"), known);
    assert.deepEqual(known.map(([status]) => status), [401, 401, 401, 429, 429]);
  });

  test("a flood from one address does not stop the right password from another", async () => {
    const flood = from("127.0.0.4");
    let last;
    for (let i = 0; i < 30; i++) last = await flood("ann", `guess ${i}`);
    assert.equal(last.status, 429);
    assert.equal((await from("127.0.0.5")("ann", "ann's password")).status, 200);
  });

  test("one address making too many attempts is throttled", async () => {
    // At once, so that the address's allowance cannot refill in between.
    const answers = await Promise.all(Array.from({ length: 20 }, (_, i) => new AdminClient(base).signIn(`nobody ${i}`, "whatever password")));
    const throttled = answers.filter((res) => res.status === 429);
    assert.ok(throttled.length > 0);
    for (const res of throttled) assert.ok(Number(res.headers.get("retry-after")) >= 1);
  });
});

describe("numbers that agree", () => {
  const server = new ServerProcess();
  let base, admin, tid, token;
  // A seeded day: alerts at every level, one content finding the guard blocked,
  // and prompt events of both outcomes.
  const policy = { threatPolicy: { 1: "block", 2: "alert" }, contentPolicy: { drugs: "block" } };
  const alerts = [
    { threatId: 1, category: "Secrets", riskLevel: "Critical" },
    { threatId: 1, category: "Secrets", riskLevel: "Critical" },
    { threatId: 2, category: "Injection", riskLevel: "High" },
    { threatId: 3, category: "Other", riskLevel: "Medium" },
    { threatId: 0, category: "Content: Drugs / alcohol / vaping", riskLevel: "Blocked" },
  ];
  const prompts = { blocked: 4, sent: 3 };

  before(async () => {
    server.admin("tenant", "add", "seeded");
    server.admin("policy", "set", "seeded", server.writeFile("p.json", policy));
    token = server.admin("token", "create", "seeded").trim();
    const password = addAdmin(server, "counter");
    base = await server.start();
    admin = await AdminClient.firstSignIn(base, "counter", password, "counter's own password");
    tid = (await admin.get("/admin/api/tenants")).items[0].id;
    const identity = { user: "u", device: "d" };
    for (const a of alerts) assert.equal((await postReport(base, token, "alerts", { ...identity, ...a, stage: "prompt", tool: "claude", ts: "t", contentHash: "h" })).status, 204);
    for (const [outcome, n] of Object.entries(prompts))
      for (let i = 0; i < n; i++) assert.equal((await postReport(base, token, "prompt-event", { ...identity, outcome, findings: 1, ts: "t" })).status, 204);
  });
  after(() => server.stop());

  test("the overview's counts, its chart rows and the alert list agree", async () => {
    const o = await admin.get(`/admin/api/tenants/${tid}/overview?days=30`);
    const today = o.alertsPerDay.at(-1);
    assert.deepEqual(o.promptsPerDay.at(-1), { day: today.day, ...prompts });
    const list = async (query) => (await admin.get(`/admin/api/tenants/${tid}/alerts?limit=200&${query}`)).items.length;
    for (const level of ["Blocked", "Critical", "High", "Medium", "Low"]) {
      const expected = alerts.filter((a) => a.riskLevel === level).length;
      assert.equal(today[level], expected, `chart row, ${level}`);
      assert.equal(await list(`level=${level}`), expected, `alert list, ${level}`);
    }
    assert.equal(await list(""), alerts.length);
    // Alerts the policy blocked: threat 1 and the blocked content category.
    assert.equal(await list("action=block"), 3);
  });
});

describe("administrators on the command line", () => {
  const server = new ServerProcess();
  after(() => server.stop());
  const run = (args, input) => spawnSync(SERVER_BIN, [...server.dbArgs, ...args], { input, encoding: "utf8" });

  test("a password from standard input, never printed; list, remove", async () => {
    server.admin("tenant", "add", "acme");
    const added = run(["admin", "add", "ann", "--tenant", "acme", "--password-stdin"], "a long enough password\n");
    assert.equal(added.status, 0, added.stderr);
    assert.doesNotMatch(added.stdout, /password:/);
    const listing = server.admin("admin", "list");
    assert.match(listing, /^ann\tacme\t/m);
    const base = await server.start();
    await AdminClient.signIn(base, "ann", "a long enough password");
    server.admin("admin", "remove", "ann");
    assert.doesNotMatch(server.admin("admin", "list"), /^ann/m);
  });

  const refusals = [
    { name: "a short password", args: ["admin", "add", "bob", "--password-stdin"], input: "short\n", error: /12 to 1024 characters/ },
    { name: "an empty password asked for", args: ["admin", "add", "bob", "--password-stdin"], input: "", error: /12 to 1024 characters/ },
    { name: "an unknown tenant", args: ["admin", "add", "bob", "--tenant", "nope"], input: "", error: /no tenant "nope"/ },
    { name: "a name with markup", args: ["admin", "add", "<b>"], input: "", error: /administrator's name/ },
    { name: "a taken name", args: ["admin", "add", "dup"], input: "", before: ["admin", "add", "dup"], error: /exists already/ },
    { name: "an unknown account's password", args: ["admin", "passwd", "nobody"], input: "", error: /no administrator "nobody"/ },
  ];
  for (const c of refusals)
    test(`refused: ${c.name}`, () => {
      if (c.before) server.admin(...c.before);
      const r = run(c.args, c.input);
      assert.equal(r.status, 1);
      assert.match(r.stderr, c.error);
    });
});
