// The orvane-server binary: its administrator commands and `serve` options.
import { test, describe, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync } from "node:fs";
import WebSocket from "ws";
import { ServerProcess, SERVER_BIN } from "./server-process.mjs";

function run(server, ...args) {
  return spawnSync(SERVER_BIN, ["--db", server.db, ...args], { encoding: "utf8" });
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
  });

  test("tenants and tokens: random tokens, revocation, clear refusals", () => {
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

    const cases = [
      [["tenant", "add", "acme"], 1, /exists already/],
      [["tenant", "add", "unprovisioned"], 1, /unprovisioned/],
      [["tenant", "add", "a/b"], 1, /letters, digits/],
      [["token", "create", "nobody"], 1, /no tenant "nobody"/],
      [["frobnicate"], 2, /unknown command/],
      [["tenant", "add"], 2, /missing argument/],
      [["tenant", "list", "extra"], 2, /unexpected argument/],
    ];
    for (const [args, status, message] of cases) {
      const r = run(server, ...args);
      assert.equal(r.status, status, args.join(" "));
      assert.match(r.stderr, message, args.join(" "));
    }
  });

  test("policy set validates the document", () => {
    server.admin("tenant", "add", "pol");
    const good = server.writeFile("good.json", { threatPolicy: { 1: "block" }, allowedTools: ["claude"], policyName: "P" });
    server.admin("policy", "set", "pol", good);
    assert.deepEqual(JSON.parse(server.admin("policy", "show", "pol")), {
      allowedTools: ["claude"],
      policyName: "P",
      threatPolicy: { 1: "block" },
    });
    const bad = [
      [{ threatPolicy: { 1: "deny" } }, /unknown action "deny"/],
      [{ threatPolicy: { 99: "block" } }, /unknown threat id "99"/],
      [{ allowedTools: ["cursor"] }, /unknown tool id "cursor"/],
      [{ contentPolicy: { gambling: "block" } }, /unknown content rule/],
    ];
    for (const [doc, message] of bad) {
      const r = run(server, "policy", "set", "pol", server.writeFile("bad.json", doc));
      assert.equal(r.status, 1);
      assert.match(r.stderr, message);
    }
    const notJson = run(server, "policy", "set", "pol", server.writeFile("bad.json", "{"));
    assert.match(notJson.stderr, /not valid JSON/);
    assert.equal(JSON.parse(server.admin("policy", "show", "pol")).policyName, "P", "unchanged");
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
    const r = spawnSync(SERVER_BIN, ["--db", exposed.db, "serve", "--listen", "0.0.0.0:0", "--relay-command", "sh"], { encoding: "utf8" });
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
      const ws = new WebSocket(base.replace("http", "ws") + "/ws?token=sk-ant-oat01-zz", { origin: "orvane://localhost" });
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
});
