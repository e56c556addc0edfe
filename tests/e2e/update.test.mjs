// Self-update end to end on Linux: the real `orvane` of the release build with
// the test updater (orvane-update-test: its update server and key come from the
// environment, here a loopback server and a test key), run from an installed
// tree (<tree>/bin/orvane beside <tree>/version) in a temporary directory,
// updated from a small server on 127.0.0.1 with archives signed by the minisign
// tool, then restarted into the new build.
import assert from "node:assert/strict";
import { execFile, spawnSync } from "node:child_process";
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { ROOT, startHost } from "./harness.mjs";

// A fixed port: the tree's program is started again by the update itself, and
// finds the server from its environment.
const PORT = 18493;
const BUILD = join(ROOT, "build/release");
const KEY_DIR = join(ROOT, "build/e2e-update/key");
// The manifest entry this machine's build looks for.
const PLATFORM_KEY = `linux-${{ x64: "x86_64", arm64: "aarch64" }[process.arch]}`;

function run(program, args, options = {}) {
  const result = spawnSync(program, args, { encoding: "utf8", ...options });
  if (result.error) throw result.error;
  return result;
}

function runOrThrow(program, args, options = {}) {
  const result = run(program, args, options);
  if (result.status !== 0)
    throw new Error(`${program} ${args.join(" ")} failed:\n${result.stdout}\n${result.stderr}`);
  return result;
}

// A minisign key pair for this build directory, made once.
function testKey() {
  mkdirSync(KEY_DIR, { recursive: true });
  const pub = join(KEY_DIR, "update.pub");
  const secret = join(KEY_DIR, "update.key");
  if (!existsSync(pub) || !existsSync(secret))
    runOrThrow("minisign", ["-G", "-f", "-W", "-p", pub, "-s", secret]);
  return { secret, setting: readFileSync(pub).toString("base64") };
}

// The release build's program with the test updater, linked from the release
// build's libraries (it is not part of the default build).
function buildOrvane(key) {
  runOrThrow("ninja", ["-C", BUILD, "orvane-update-test"], { cwd: ROOT });
  process.env.ORVANE_TEST_SERVER_URL = `http://127.0.0.1:${PORT}`;
  process.env.ORVANE_TEST_UPDATE_PUBKEY = key.setting;
  return join(BUILD, "host/app/orvane-update-test");
}

// The new build in the archive: a stand-in that answers `call app_version` with
// its own version and otherwise records how it was started.
const STAND_IN = `#!/bin/sh
if [ "$1" = call ] && [ "$2" = app_version ]; then echo '"0.11.7"'; exit 0; fi
printf '%s\\n' "new build started" "$@" > "$ORVANE_E2E_MARKER"
`;

function makeSignedArchive(dir, key) {
  const tree = join(dir, "new");
  mkdirSync(join(tree, "orvane/bin"), { recursive: true });
  writeFileSync(join(tree, "orvane/bin/orvane"), STAND_IN, { mode: 0o755 });
  writeFileSync(join(tree, "orvane/version"), "0.11.7\n");
  const archive = join(dir, "update.tar.gz");
  runOrThrow("tar", ["-C", tree, "-czf", archive, "orvane"]);
  runOrThrow("minisign", ["-S", "-s", key.secret, "-m", archive, "-x", `${archive}.minisig`, "-t", "orvane e2e"]);
  return {
    bytes: readFileSync(archive),
    signature: readFileSync(`${archive}.minisig`).toString("base64"),
  };
}

describe("self-update", { timeout: 30 * 60 * 1000 }, () => {
  let orvane, key, scratch, archive, server;
  // The update server's answers by path: {status, body}.
  const routes = new Map();
  const seen = [];

  before(async () => {
    key = testKey();
    orvane = buildOrvane(key);
    scratch = mkdtempSync(join(tmpdir(), "orvane-update-e2e-"));
    archive = makeSignedArchive(scratch, key);
    server = createServer((request, response) => {
      seen.push({ path: request.url, accept: request.headers.accept, agent: request.headers["user-agent"] });
      const route = routes.get(request.url) ?? { status: 404, body: "" };
      response.writeHead(route.status, { "content-type": route.type ?? "application/octet-stream" });
      response.end(route.status === 204 ? undefined : route.body);
    });
    await new Promise((done) => server.listen(PORT, "127.0.0.1", done));
  });

  after(async () => {
    await new Promise((done) => (server ? server.close(done) : done()));
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  // A fresh installed tree holding the real program, as the package lays it out.
  function installTree(name) {
    const tree = join(scratch, name, "usr/lib/orvane");
    const program = join(tree, "bin/orvane");
    mkdirSync(join(tree, "bin"), { recursive: true });
    copyFileSync(orvane, program);
    chmodSync(program, 0o755);
    writeFileSync(join(tree, "version"), "0.11.6\n");
    return program;
  }

  function offer(version, { signature = archive.signature, download = { status: 200, body: archive.bytes } } = {}) {
    const url = `http://127.0.0.1:${PORT}/download/Orvane.app.tar.gz`;
    routes.set("/api/update", {
      status: 200,
      type: "application/json",
      body: JSON.stringify({ version, pub_date: "2024-05-01T12:00:00Z", platforms: { "darwin-aarch64-app": { url: `${url}.mac`, signature }, [PLATFORM_KEY]: { url, signature } } }),
    });
    routes.set("/download/Orvane.app.tar.gz", download);
  }

  // Asynchronous, so this process's update server can answer meanwhile.
  const call = (program, ...args) =>
    new Promise((done) => {
      const child = execFile(program, ["call", ...args], { env: { ...process.env, HOME: scratch } }, (error, stdout, stderr) =>
        done({ status: child.exitCode, stdout, stderr }),
      );
    });

  it("`orvane call check_and_install_update` installs a newer signed build", async () => {
    const program = installTree("call");
    offer("v0.11.7");
    const result = await call(program, "check_and_install_update");
    assert.equal(result.stderr, "");
    assert.equal(result.stdout, "true\n");
    // The tree now holds the new build's program.
    assert.equal((await call(program, "app_version")).stdout, '"0.11.7"\n');
    const check = seen.find((r) => r.path === "/api/update");
    assert.equal(check.accept, "application/json");
    assert.match(check.agent, /^orvane-updater\/0\.11\.6$/);
  });

  it("answers false or fails without touching the installed tree", async () => {
    const flipped = Buffer.from(archive.bytes);
    flipped[flipped.length - 10] ^= 1;
    const cases = [
      { what: "no update (204)", setup: () => routes.set("/api/update", { status: 204 }), status: 0, out: "false\n" },
      { what: "same version", setup: () => offer("0.11.6"), status: 0, out: "false\n" },
      {
        what: "download 404",
        setup: () => offer("0.11.7", { download: { status: 404, body: "gone" } }),
        status: 1,
        err: "Download request failed with status: 404 Not Found\n",
      },
      {
        what: "archive altered after signing",
        setup: () => offer("0.11.7", { download: { status: 200, body: flipped } }),
        status: 1,
        err: /signature is invalid/,
      },
    ];
    for (const c of cases) {
      const program = installTree(`untouched-${cases.indexOf(c)}`);
      c.setup();
      const result = await call(program, "check_and_install_update");
      assert.equal(result.status, c.status, `${c.what}: ${result.stderr}`);
      if (c.out) assert.equal(result.stdout, c.out, c.what);
      if (c.err) assert.match(result.stderr, c.err instanceof RegExp ? c.err : new RegExp(`^${c.err}$`), c.what);
      assert.deepEqual(readFileSync(program), readFileSync(orvane), `${c.what}: the tree changed`);
    }
  });

  it("updates the running window and restarts into the new build", async () => {
    const program = installTree("window");
    const marker = join(scratch, "restarted");
    routes.set("/api/update", { status: 204 });
    const host = await startHost({ binary: program, env: { ORVANE_E2E_MARKER: marker } });
    try {
      offer("0.11.7");
      assert.equal(await host.invoke("check_and_install_update"), true);
      // The running process keeps its own code until it restarts.
      assert.equal(await host.invoke("app_version"), "0.11.6");
      // restart_app never answers: start it once this script has returned, and
      // wait for the new program instead.
      await host.run("setTimeout(() => window.__ORVANE__.invoke('restart_app', {}), 100); return null;");
      const deadline = Date.now() + 20000;
      while (!existsSync(marker) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
      assert.ok(existsSync(marker), "the new build's program did not start");
      const lines = readFileSync(marker, "utf8").trim().split("\n");
      assert.equal(lines[0], "new build started");
      assert.ok(lines.includes("--automation"), `started with the same arguments: ${lines.join(" ")}`);
    } finally {
      await host.stop();
    }
  });
});
