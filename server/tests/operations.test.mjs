// Running orvane-server as a fleet needs it: several instances on one database,
// the health endpoint, access logs without secrets, backups, and the move from
// SQLite to PostgreSQL. Runs on the engine that ORVANE_TEST_DATABASE names.
import { test, describe, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, statSync } from "node:fs";
import http from "node:http";
import { join } from "node:path";
import { ServerProcess, SERVER_BIN } from "./server-process.mjs";
import { freshPostgresDatabase, queryPostgres, testEngine } from "./postgres.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function statusOf(url, token) {
  const res = await fetch(url, { headers: token ? { "X-Install-Token": token } : {} });
  await res.arrayBuffer();
  return res.status;
}

// Polls until `check` holds; the test's own timeout bounds the wait.
async function eventually(check) {
  for (;;) {
    if (await check()) return;
    await sleep(20);
  }
}

// One GET with node's own HTTP client; resolves with the status, headers,
// body and whether the server ended the connection.
function get(url, agent) {
  return new Promise((resolve, reject) => {
    const req = http.get(url, { agent }, (res) => {
      let body = "";
      res.setEncoding("utf8");
      res.on("data", (d) => (body += d));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body, socket: res.socket }));
    });
    req.on("error", reject);
  });
}

describe(`orvane-server under its connection caps (${testEngine})`, () => {
  for (const flag of ["--max-connections", "--max-connections-per-address"]) {
    test(`with ${flag} 1 a second connection gets a 503 and is closed`, async () => {
      const server = new ServerProcess();
      after(() => server.stop());
      const base = await server.start([flag, "1"]);
      // The first connection is served and kept open.
      const kept = new http.Agent({ keepAlive: true, maxSockets: 1 });
      assert.equal((await get(`${base}/healthz`, kept)).status, 200);

      const refused = await get(`${base}/healthz`, false);
      assert.equal(refused.status, 503);
      assert.equal(refused.headers["retry-after"], "1");
      assert.equal(refused.headers.connection, "close");
      assert.equal(refused.headers["content-type"], "application/json");
      assert.equal(typeof JSON.parse(refused.body).error, "string");
      if (!refused.socket.destroyed) await new Promise((r) => refused.socket.once("close", r));

      kept.destroy();
      await eventually(async () => (await get(`${base}/healthz`, false).catch(() => ({}))).status === 200);
    });
  }
});

describe(`orvane-server as a fleet (${testEngine})`, () => {
  test("two instances on one database: revocation and policies reach both", async (t) => {
    const first = new ServerProcess();
    const second = new ServerProcess({ database: first.database });
    after(() => Promise.all([first.stop(), second.stop()]));
    first.admin("tenant", "add", "acme");
    first.admin("policy", "set", "acme", first.writeFile("p1.json", { policyName: "One" }));
    const token = first.admin("token", "create", "acme").trim();
    const [a, b] = [await first.start(["--instance", "a"]), await second.start(["--instance", "b"])];
    const policyName = async (base) =>
      (await (await fetch(`${base}/api/policy?user=u&device=d`, { headers: { "X-Install-Token": token } })).json()).policyName;
    assert.equal(await policyName(a), "One");
    assert.equal(await policyName(b), "One");

    // A new policy, set while both serve: each serves it at its next poll.
    first.admin("policy", "set", "acme", first.writeFile("p2.json", { policyName: "Two" }));
    await eventually(async () => (await policyName(a)) === "Two" && (await policyName(b)) === "Two");

    // Revoked once: refused by every instance, each having served it from its cache.
    const revokedAt = Date.now();
    first.admin("token", "revoke", token);
    await eventually(async () => (await statusOf(`${a}/api/policy`, token)) === 401 && (await statusOf(`${b}/api/policy`, token)) === 401);
    t.diagnostic(`refused by both after ${Date.now() - revokedAt} ms`);

    // Reports posted to either instance are in the one database.
    const other = first.admin("token", "create", "acme").trim();
    for (const base of [a, b]) {
      const res = await fetch(`${base}/api/alerts`, {
        method: "POST",
        headers: { "X-Install-Token": other, "Content-Type": "application/json" },
        body: JSON.stringify({ user: "u", device: "d", threatId: 1 }),
      });
      assert.equal(res.status, 204);
    }
    assert.equal(first.reports().length, 2);
  });

  test("/healthz answers while the database does; access logs hold no secrets", async () => {
    const server = new ServerProcess();
    after(() => server.stop());
    server.admin("tenant", "add", "acme");
    const token = server.admin("token", "create", "acme").trim();
    const base = await server.start(["--instance", "node-1"]);
    const health = await fetch(`${base}/healthz`);
    assert.equal(health.status, 200);
    assert.deepEqual(await health.json(), { status: "ok" });

    await statusOf(`${base}/api/policy?user=ann&device=mac&token=${token}`, token);
    await statusOf(`${base}/d/${token}`);
    const res = await fetch(`${base}/api/alerts?installToken=${token}`, {
      method: "POST",
      headers: { "X-Install-Token": token, "Content-Type": "application/json" },
      body: JSON.stringify({ user: "ann", device: "mac", secretField: "body-text-42" }),
    });
    assert.equal(res.status, 204);
    await eventually(() => server.output.split("\n").filter((l) => l.startsWith("{")).length >= 4);
    const lines = server.output.split("\n").filter((l) => l.startsWith("{")).map((l) => JSON.parse(l));
    const byPath = Object.fromEntries(lines.map((l) => [l.path, l]));
    assert.deepEqual(Object.keys(byPath).sort(), ["/api/alerts", "/api/policy", "/d/***", "/healthz"]);
    for (const line of lines) {
      assert.deepEqual(Object.keys(line).sort(), ["bytes", "durationMs", "instance", "method", "path", "status", "time"]);
      assert.equal(line.instance, "node-1");
      assert.equal(typeof line.durationMs, "number");
    }
    assert.equal(byPath["/api/alerts"].status, 204);
    assert.equal(byPath["/api/policy"].method, "GET");
    assert.ok(byPath["/d/***"].bytes > 0);
    for (const secret of [token, "ann", "body-text-42"]) assert.ok(!server.output.includes(secret), secret);
  });

  test("a server error's access log line says why, from the first line of the cause only", async () => {
    const server = new ServerProcess();
    after(() => server.stop());
    const base = await server.start();
    // The releases table gone under the running server: the update check fails.
    if (testEngine === "postgresql") queryPostgres(server.database, "DROP TABLE releases");
    else assert.equal(spawnSync("sqlite3", [server.db, "DROP TABLE releases"]).status, 0);
    assert.equal(await statusOf(`${base}/api/update`), 500);
    const failed = () => server.output.split("\n").find((l) => l.startsWith("{") && JSON.parse(l).status === 500);
    await eventually(failed);
    const line = JSON.parse(failed());
    assert.equal(line.path, "/api/update");
    assert.match(line.error, /releases/);
    assert.ok(!line.error.includes("\n"));
  });

  test("the access log can go to a file or be off", async () => {
    const server = new ServerProcess();
    after(() => server.stop());
    const file = join(server.dir, "access.log");
    const base = await server.start(["--access-log", file]);
    await statusOf(`${base}/healthz`);
    await eventually(() => existsSync(file) && statSync(file).size > 0);
    assert.ok(!server.output.includes('"path"'));
    const quiet = new ServerProcess({ database: server.database });
    after(() => quiet.stop());
    const q = await quiet.start(["--access-log", "off"]);
    assert.equal(await statusOf(`${q}/healthz`), 200);
    await sleep(100);
    assert.ok(!quiet.output.includes('"path"'));
  });

  test("a database URI with a password is refused, and the password is not printed", () => {
    const r = spawnSync(SERVER_BIN, ["--database", "postgresql://orvane:hunter2@127.0.0.1:1/orvane", "tenant", "list"], { encoding: "utf8" });
    assert.equal(r.status, 1);
    assert.match(r.stderr, /PGPASSWORD or with --database-password-file/);
    assert.ok(!(r.stdout + r.stderr).includes("hunter2"));
  });
});

describe("orvane-server backup and migrate", () => {
  test("backup makes a private, complete copy of the SQLite database while it serves", async () => {
    const server = new ServerProcess();
    after(() => server.stop());
    if (!server.database.startsWith("sqlite:")) {
      const r = spawnSync(SERVER_BIN, [...server.dbArgs, "backup", join(server.dir, "x.db")], { encoding: "utf8" });
      assert.equal(r.status, 1);
      assert.match(r.stderr, /pg_dump/);
      return;
    }
    server.admin("tenant", "add", "acme");
    const token = server.admin("token", "create", "acme").trim();
    const base = await server.start();
    const posts = [];
    for (let i = 0; i < 50; i++)
      posts.push(
        fetch(`${base}/api/alerts`, {
          method: "POST",
          headers: { "X-Install-Token": token, "Content-Type": "application/json" },
          body: JSON.stringify({ user: "u", device: "d", n: i }),
        }).then((r) => r.arrayBuffer()),
      );
    const copy = join(server.dir, "copy.db");
    server.admin("backup", copy);
    await Promise.all(posts);
    assert.equal(statSync(copy).mode & 0o777, 0o600);
    const restored = new ServerProcess({ database: `sqlite:${copy}` });
    const listed = restored.admin("tenant", "list");
    assert.match(listed, /^acme\t.*\t1\tnone$/m);
    const again = spawnSync(SERVER_BIN, [...server.dbArgs, "backup", copy], { encoding: "utf8" });
    assert.equal(again.status, 1, "an existing file is not overwritten");
  });

  test("migrate copies everything from SQLite to PostgreSQL and checks the counts", async () => {
    const source = new ServerProcess();
    after(() => source.stop());
    const sqlite = `sqlite:${source.db}`;
    const admin = (...args) => {
      const r = spawnSync(SERVER_BIN, ["--database", sqlite, ...args], { encoding: "utf8" });
      assert.equal(r.status, 0, r.stderr);
      return r.stdout;
    };
    admin("tenant", "add", "acme");
    admin("policy", "set", "acme", source.writeFile("p.json", { policyName: "Acme" }));
    admin("policy", "set", "--default", source.writeFile("d.json", { policyName: "Default" }));
    const token = admin("token", "create", "acme").trim();
    admin("release", "add", source.writeFile("r.json", { version: "1.2.3", platforms: { "linux-x86_64": { url: "http://127.0.0.1/a.tar.gz", signature: "c2ln" } } }));
    const target = freshPostgresDatabase();
    const r = spawnSync(SERVER_BIN, ["migrate", "--from", sqlite, "--to", target], { encoding: "utf8" });
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stdout, /^tenants\t1 rows$/m);
    assert.match(r.stdout, /^install_tokens\t1 rows$/m);
    assert.match(r.stdout, /^releases\t1 rows$/m);
    assert.match(r.stdout, /row counts match/);
    assert.equal(queryPostgres(target, "SELECT count(*) FROM tenants").trim(), "1");

    const moved = new ServerProcess({ database: target });
    after(() => moved.stop());
    const base = await moved.start();
    const policy = await (await fetch(`${base}/api/policy`, { headers: { "X-Install-Token": token } })).json();
    assert.equal(policy.policyName, "Acme", "the hashed token still works after the move");
    assert.equal((await (await fetch(`${base}/api/policy`)).json()).policyName, "Default");

    const twice = spawnSync(SERVER_BIN, ["migrate", "--from", sqlite, "--to", target], { encoding: "utf8" });
    assert.equal(twice.status, 1);
    assert.match(twice.stderr, /empty database only/);
    const wrongWay = spawnSync(SERVER_BIN, ["migrate", "--from", target, "--to", sqlite], { encoding: "utf8" });
    assert.equal(wrongWay.status, 2);
  });
});
