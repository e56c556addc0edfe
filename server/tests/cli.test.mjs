// The orvane-server binary: its administrator commands and `serve` options.
import { test, describe, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import WebSocket from "ws";
import { ServerProcess, SERVER_BIN } from "./server-process.mjs";

function run(server, ...args) {
  return spawnSync(SERVER_BIN, [...server.dbArgs, ...args], { encoding: "utf8" });
}

describe("orvane-server command line", () => {
  const server = new ServerProcess();
  after(() => server.stop());

  test("demo creates the tenant and one token on the first call only", () => {
    const first = server.admin("demo");
    const token = /install token: ([0-9a-f]{40})/.exec(first)?.[1];
    assert.ok(token, first);
    const second = server.admin("demo");
    assert.doesNotMatch(second, /install token:/);
    assert.match(server.admin("tenant", "list"), /^demo\t.*\t1\tset$/m);
    assert.match(server.admin("policy", "show", "--default"), /"policyName"/);
    assert.deepEqual(JSON.parse(server.admin("policy", "show", "demo")).detectionPacks, ["extended"]);
  });

  test("tenants and tokens: random tokens, revocation by token and by id", () => {
    server.admin("tenant", "add", "acme");
    const a = server.admin("token", "create", "acme").trim();
    const b = server.admin("token", "create", "acme").trim();
    assert.match(a, /^[0-9a-f]{40}$/);
    assert.notEqual(a, b);
    assert.match(server.admin("token", "revoke", a), /revoked/);
    const again = run(server, "token", "revoke", a);
    assert.equal(again.status, 1);
    assert.match(again.stderr, /no active install token/);
    assert.match(server.admin("token", "list", "acme"), /\t-\n$/);

    // By the id that the list shows.
    const listed = server.admin("token", "list", "acme").trim().split("\n");
    assert.equal(listed[0], "id\tcreated\trevoked");
    const id = listed[2].split("\t")[0];
    assert.match(server.admin("token", "revoke", "--id", id), /revoked/);
    assert.doesNotMatch(server.admin("token", "list", "acme"), /\t-\n$/);
    const byIdAgain = run(server, "token", "revoke", "--id", id);
    assert.equal(byIdAgain.status, 1);
    assert.match(byIdAgain.stderr, new RegExp(`no active install token has id ${id}`));
  });

  // Refusals: the exit status and the message on standard error (after the tests above made "acme").
  const REFUSALS = [
    [["tenant", "add", "acme"], 1, /exists already/],
    [["tenant", "add", "unprovisioned"], 1, /unprovisioned/],
    [["tenant", "add", "a/b"], 1, /letters, digits/],
    [["token", "create", "nobody"], 1, /no tenant "nobody"/],
    [["frobnicate"], 2, /unknown command/],
    [["tenant", "add"], 2, /missing argument/],
    [["tenant", "list", "extra"], 2, /unexpected argument/],
    [["token", "revoke", "--id", "x1"], 2, /--id must be a number/],
    [["token", "revoke", "--id", "1", "2"], 2, /unexpected argument/],
    [["serve", "--listen", "127.0.0.1:84436"], 2, /port must be a number from 0 to 65535, not "84436"/],
    [["serve", "--listen", "127.0.0.1:-1"], 2, /port must be a number/],
    [["serve", "--listen", "127.0.0.1:80x"], 2, /port must be a number/],
    [["reports", "--limit", "many"], 2, /--limit must be a number/],
  ];
  for (const [args, status, message] of REFUSALS) {
    test(`refuses: ${args.join(" ")}`, () => {
      const r = run(server, ...args);
      assert.equal(r.status, status);
      assert.match(r.stderr, message);
    });
  }

  test("policy set stores a valid document", () => {
    server.admin("tenant", "add", "pol");
    const good = server.writeFile("good.json", { threatPolicy: { 1: "block" }, allowedTools: ["claude"], policyName: "P" });
    server.admin("policy", "set", "pol", good);
    assert.deepEqual(JSON.parse(server.admin("policy", "show", "pol")), {
      allowedTools: ["claude"],
      policyName: "P",
      threatPolicy: { 1: "block" },
    });
  });

  // Refused documents leave the tenant's policy as it was.
  const BAD_POLICIES = [
    ["an unknown action", { threatPolicy: { 1: "deny" } }, /unknown action "deny"/],
    ["an unknown threat id", { threatPolicy: { 99: "block" } }, /unknown threat id "99"/],
    ["an unknown tool id", { allowedTools: ["cursor"] }, /unknown tool id "cursor"/],
    ["an unknown content rule", { contentPolicy: { gambling: "block" } }, /unknown content rule/],
    ["not JSON", "{", /not valid JSON/],
  ];
  for (const [name, doc, message] of BAD_POLICIES) {
    test(`policy set refuses ${name}`, () => {
      const r = run(server, "policy", "set", "pol", server.writeFile("bad.json", doc));
      assert.equal(r.status, 1);
      assert.match(r.stderr, message);
      assert.equal(JSON.parse(server.admin("policy", "show", "pol")).policyName, "P", "unchanged");
    });
  }

  test("listings escape what devices sent; reports hold no install token", async () => {
    const server = new ServerProcess();
    after(() => server.stop());
    server.admin("tenant", "add", "dev");
    const token = server.admin("token", "create", "dev").trim();
    const base = await server.start();
    const user = "eve\x1b]0;owned\x07\tdev\tforged";
    const device = "pc\nacme\tx";
    const q = new URLSearchParams({ tenant: "dev", user, device });
    assert.equal((await fetch(`${base}/api/policy?${q}`, { headers: { "X-Install-Token": token } })).status, 200);
    const res = await fetch(`${base}/api/alerts`, {
      method: "POST",
      headers: { "X-Install-Token": token, "Content-Type": "application/json" },
      body: JSON.stringify({ user, device, installToken: token, appVersion: "1\x9b2J" }),
    });
    assert.equal(res.status, 204);
    // The device's posture and patch state, with text of its own choosing.
    const posture = {
      os: "macos",
      osVersion: "15.1\x1b[2J",
      tools: ["Claude", "aider\x07"],
      browsers: [{ browser: "Chrome", extensions: [{ name: "a", id: "a", broad: true }, { name: "b", id: "b", broad: false }] }, { browser: "Safari", extensions: [] }],
      patches: { upToDate: false, count: 2, titles: ["x", "y"] },
    };
    const report = await fetch(`${base}/api/device-report`, {
      method: "POST",
      headers: { "X-Install-Token": token, "Content-Type": "application/json" },
      body: JSON.stringify({ user, device, ...posture }),
    });
    assert.equal(report.status, 204);
    const listing = server.admin("devices", "dev");
    assert.doesNotMatch(listing, /[\x00-\x08\x0b-\x1f\x7f\x80-\x9f]/);
    const rows = listing.trim().split("\n");
    assert.equal(rows.length, 2, listing);
    assert.deepEqual(rows[0].split("\t"), ["tenant", "user", "device", "last contact", "last report", "app version", "OS", "AI tools", "browsers", "patches"]);
    const cells = rows[1].split("\t");
    assert.equal(cells.length, 10, "one cell per column");
    assert.match(rows[1], /eve\\x1b\]0;owned\\x07\\x09dev\\x09forged\tpc\\x0aacme\\x09x\t/);
    assert.equal(cells[5], "1\\u009b2J");
    assert.equal(cells[6], "macos 15.1\\x1b[2J");
    assert.equal(cells[7], "Claude, aider\\x07");
    assert.equal(cells[8], "2 (1 broad extension)");
    assert.equal(cells[9], "2 pending");
    const reports = server.admin("reports", "dev");
    assert.ok(!reports.includes(token), "the install token is not stored");
    for (const line of reports.trim().split("\n")) assert.equal(typeof JSON.parse(line).tokenId, "number");
  });

  test("releases: the manifest is checked, the newest is served", async () => {
    const manifest = (version) => ({ version, platforms: { "linux-x86_64": { url: "http://127.0.0.1/a.tar.gz", signature: "c2ln" } } });
    server.admin("release", "add", server.writeFile("r1.json", manifest("0.12.0")));
    server.admin("release", "add", server.writeFile("r2.json", manifest("0.11.9")));
    const bad = run(server, "release", "add", server.writeFile("r3.json", { version: "1.0" }));
    assert.equal(bad.status, 1);
    assert.match(bad.stderr, /not a semantic version/);
    const base = await server.start();
    const res = await fetch(base + "/api/update");
    assert.equal(res.status, 200);
    assert.equal((await res.json()).version, "0.12.0");
  });
});

// The SQLite file the command line opens without --db, where `make run` keeps
// its data; one pass is enough (the PostgreSQL pass names its database).
describe("the default database", { skip: process.env.ORVANE_TEST_DATABASE === "postgresql" }, () => {
  const cases = [
    { name: "a new home: orvane.db in the data folder", legacy: false, opened: "orvane.db" },
    { name: "only an earlier orvane-server.db: that one", legacy: true, opened: "orvane-server.db" },
  ];
  for (const { name, legacy, opened } of cases) {
    test(name, () => {
      const home = mkdtempSync(join(tmpdir(), "orvane-cli-home-"));
      try {
        const folder = join(home, ".local/share/orvane-server");
        const env = { ...process.env, HOME: home };
        for (const key of ["XDG_DATA_HOME", "ORVANE_SERVER_DATABASE", "ORVANE_SERVER_DB"]) delete env[key];
        if (legacy) {
          mkdirSync(folder, { recursive: true });
          const made = spawnSync(SERVER_BIN, ["--db", join(folder, "orvane-server.db"), "tenant", "add", "old"], { encoding: "utf8" });
          assert.equal(made.status, 0, made.stderr);
        }
        const listed = spawnSync(SERVER_BIN, ["tenant", "list"], { env, encoding: "utf8" });
        assert.equal(listed.status, 0, listed.stderr);
        assert.ok(existsSync(join(folder, opened)));
        assert.equal(/^old\t/m.test(listed.stdout), legacy);
        if (!legacy) assert.ok(!existsSync(join(folder, "orvane-server.db")));
      } finally {
        rmSync(home, { recursive: true, force: true });
      }
    });
  }

  test("demo's hint names the database it was given, and works as printed", () => {
    const dir = mkdtempSync(join(tmpdir(), "orvane-cli-db-"));
    try {
      const db = join(dir, "elsewhere.db");
      spawnSync(SERVER_BIN, ["--db", db, "demo"], { encoding: "utf8" });
      const again = spawnSync(SERVER_BIN, ["--db", db, "demo"], { encoding: "utf8" });
      const hint = /create another install token with: (orvane-server .*)$/m.exec(again.stdout)?.[1];
      assert.equal(hint, `orvane-server --database sqlite:${db} token create demo`);
      const words = hint.split(" ").slice(1);
      const created = spawnSync(SERVER_BIN, words, { encoding: "utf8" });
      assert.equal(created.status, 0, created.stderr);
      assert.match(created.stdout.trim(), /^[0-9a-f]{40}$/);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe("orvane-server serve", () => {
  test("the relay is off unless asked for, and then only on loopback", async () => {
    const plain = new ServerProcess();
    try {
      const base = await plain.start();
      const ws = new WebSocket(base.replace("http", "ws") + "/ws?token=", { origin: "http://localhost:8000" });
      const outcome = await new Promise((resolve) => {
        ws.on("open", () => resolve("open"));
        ws.on("unexpected-response", (_req, res) => resolve(res.statusCode));
        ws.on("error", () => resolve("error"));
      });
      assert.equal(outcome, 404);
    } finally {
      await plain.stop();
    }
    const exposed = new ServerProcess();
    const r = spawnSync(SERVER_BIN, [...exposed.dbArgs, "serve", "--listen", "0.0.0.0:0", "--relay-command", "sh"], { encoding: "utf8" });
    await exposed.stop();
    assert.equal(r.status, 1);
    assert.match(r.stderr, /only on a loopback address/);
  });

  test("the relay runs the configured command with the page's token", async () => {
    const relay = new ServerProcess();
    const agent = relay.writeFile("agent.sh", '#!/bin/sh\necho "key:${CLAUDE_CODE_OAUTH_TOKEN:-$ANTHROPIC_API_KEY}"\nread line\necho "got:$line"\n');
    chmodSync(agent, 0o755);
    try {
      const base = await relay.start(["--relay-command", agent]);
      const ws = new WebSocket(base.replace("http", "ws") + `/ws?token=sk-ant-oat01-zz&relay=${relay.relaySecret}`, { origin: "orvane://localhost" });
      let out = "";
      const closed = new Promise((resolve) => ws.on("close", resolve));
      ws.on("message", (data) => {
        out += data.toString();
        if (out.includes("key:sk-ant-oat01-zz") && !out.includes("hi\r")) ws.send("hi\r");
      });
      await closed;
      assert.match(out, /key:sk-ant-oat01-zz/);
      assert.match(out, /got:hi/);
    } finally {
      await relay.stop();
    }
  });

  test("the relay wants an allowed origin and the secret printed at start", async () => {
    const relay = new ServerProcess();
    try {
      const base = await relay.start(["--preview-origin", "http://localhost:8000/", "--relay-command", "sh"]);
      assert.match(relay.output, /^preview page: http:\/\/localhost:8000\/\?relay=[0-9a-f]{40}$/m);
      const ws = base.replace("http", "ws");
      const attempt = (path, origin) =>
        new Promise((resolve) => {
          const s = new WebSocket(ws + path, origin ? { origin } : {});
          s.on("open", () => (s.close(), resolve("open")));
          s.on("unexpected-response", (_req, res) => resolve(res.statusCode));
          s.on("error", () => resolve("error"));
        });
      const secret = relay.relaySecret;
      const cases = [
        ["no origin", `/ws?token=&relay=${secret}`, null, 404],
        ["another origin", `/ws?token=&relay=${secret}`, "http://localhost:9000", 404],
        ["no secret", "/ws?token=", "http://localhost:8000", 404],
        ["a wrong secret", `/ws?token=&relay=${secret.replace(/.$/, (c) => (c === "0" ? "1" : "0"))}`, "http://localhost:8000", 404],
        ["the preview page", `/ws?token=&relay=${secret}`, "http://localhost:8000", "open"],
      ];
      for (const [name, path, origin, expected] of cases) assert.equal(await attempt(path, origin), expected, name);
      // The preview origin may call the API too, and only because it was asked for.
      const pre = await fetch(base + "/api/policy", { method: "OPTIONS", headers: { Origin: "http://localhost:8000", "Access-Control-Request-Method": "GET" } });
      assert.equal(pre.status, 204);
    } finally {
      await relay.stop();
    }
  });
});
