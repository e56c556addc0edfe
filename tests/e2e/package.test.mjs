// The Linux package: `cpack` builds the .deb from the release build, `dpkg -x`
// installs it into a temporary root, and the packaged files are checked; the
// program the desktop entry starts opens the window; lintian finds no errors.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, before, describe, it } from "node:test";
import { ORVANE_BIN, startHost } from "./harness.mjs";

const RELEASE = resolve(dirname(ORVANE_BIN), "../..");

function runOrThrow(program, args, options = {}) {
  const result = spawnSync(program, args, { encoding: "utf8", ...options });
  if (result.error) throw result.error;
  if (result.status !== 0)
    throw new Error(`${program} ${args.join(" ")} failed (${result.status}):\n${result.stdout}\n${result.stderr}`);
  return result;
}

// The keys of the [Desktop Entry] group.
function desktopEntry(text) {
  const entry = {};
  for (const line of text.split("\n")) {
    const match = /^([A-Za-z]+)=(.*)$/.exec(line);
    if (match) entry[match[1]] = match[2];
  }
  return entry;
}

describe("the Linux package", { timeout: 10 * 60 * 1000 }, () => {
  let scratch, deb, root;
  before(() => {
    scratch = mkdtempSync(join(tmpdir(), "orvane-package-"));
    runOrThrow("cpack", ["-G", "DEB", "-B", scratch], { cwd: RELEASE });
    const name = readdirSync(scratch).find((f) => f.endsWith(".deb"));
    assert.ok(name, `cpack wrote no .deb into ${scratch}`);
    deb = join(scratch, name);
    root = join(scratch, "root");
    runOrThrow("dpkg", ["-x", deb, root]);
  });
  after(() => {
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it("describes itself to dpkg", () => {
    const field = (name) => runOrThrow("dpkg-deb", ["-f", deb, name]).stdout.trim();
    assert.equal(field("Package"), "orvane");
    assert.equal(field("Version"), "0.11.6");
    assert.equal(field("Architecture"), runOrThrow("dpkg", ["--print-architecture"]).stdout.trim());
    assert.match(field("Depends"), /libwebkit2gtk-4\.1-0/);
  });

  it("installs the tree, the link, the desktop entry, the icon and the docs", () => {
    const program = join(root, "usr/lib/orvane/bin/orvane");
    assert.equal(statSync(program).mode & 0o777, 0o755);
    assert.equal(readFileSync(join(root, "usr/lib/orvane/version"), "utf8"), "0.11.6\n");
    assert.equal(readlinkSync(join(root, "usr/bin/orvane")), "../lib/orvane/bin/orvane");
    for (const file of [
      "usr/share/icons/hicolor/scalable/apps/orvane.svg",
      "usr/share/man/man1/orvane.1.gz",
      "usr/share/doc/orvane/copyright",
      "usr/share/doc/orvane/changelog.gz",
    ])
      assert.ok(existsSync(join(root, file)), file);

    const entry = desktopEntry(readFileSync(join(root, "usr/share/applications/orvane.desktop"), "utf8"));
    assert.equal(entry.Type, "Application");
    assert.equal(entry.Name, "Orvane");
    assert.equal(entry.Exec, "orvane");
    assert.equal(entry.Icon, "orvane");
    assert.equal(entry.Terminal, "false");
  });

  it("runs the packaged program as a Linux host", () => {
    const call = (...args) => JSON.parse(runOrThrow(join(root, "usr/bin/orvane"), ["call", ...args]).stdout);
    assert.equal(call("app_version"), "0.11.6");
    const about = call("about_info");
    assert.equal(about.platform, "linux");
    assert.equal(about.signed, false);
  });

  it("opens the window from the program the desktop entry starts", async () => {
    // Exec=orvane resolves to /usr/bin/orvane, here under the temporary root.
    const host = await startHost({ binary: join(root, "usr/bin/orvane") });
    try {
      assert.equal(await host.run("return location.href"), "orvane://localhost/index.html");
      assert.equal((await host.invoke("identity")).platform, "linux");
    } finally {
      await host.stop();
    }
  });

  it("passes lintian without errors", () => {
    const result = spawnSync("lintian", ["--fail-on", "error", "--no-tag-display-limit", deb], { encoding: "utf8" });
    if (result.error?.code === "ENOENT") throw new Error("lintian is missing: scripts/install-deps installs it");
    assert.equal(result.status, 0, `${result.stdout}\n${result.stderr}`);
    assert.doesNotMatch(result.stdout, /^E: /m);
  });
});
