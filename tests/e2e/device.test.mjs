// Device services in the real window on Linux: the posture commands through the
// bridge, with a fake hostname and apt-get first on PATH, a temporary home with a
// Chromium profile, and the on-device audit file.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startHost, ROOT } from "./harness.mjs";

const FAKE_HOSTNAME = join(ROOT, "tests/fixtures/device/bin");
const FAKE_APT = join(ROOT, "tests/fixtures/device/linux/bin");
const KERNEL_ARCH = { x64: "x86_64", arm64: "aarch64" }[process.arch];

// A field of /etc/os-release, unquoted.
function osRelease(key) {
  const line = readFileSync("/etc/os-release", "utf8").split("\n").find((l) => l.startsWith(`${key}=`));
  return line ? line.slice(key.length + 1).replace(/^"(.*)"$/, "$1") : "";
}

describe("device services", () => {
  let host;
  before(async () => {
    host = await startHost({ env: { PATH: `${FAKE_APT}:${FAKE_HOSTNAME}:${process.env.PATH}`, USER: "tess" } });
    await host.driver.manage().setTimeouts({ script: 30000 });
  });
  after(async () => {
    await host?.stop();
  });

  it("reports identity and about records", async () => {
    mkdirSync(join(host.home, ".orvane"), { recursive: true });
    writeFileSync(join(host.home, ".orvane/config.json"), JSON.stringify({ tenant: "acme", installToken: "it_e2e" }));
    assert.deepEqual(await host.invoke("identity"), {
      appVersion: "0.11.6",
      device: "orvane-e2e-mac.local",
      installToken: "it_e2e",
      platform: "linux",
      tenant: "acme",
      user: "tess",
    });
    const about = await host.invoke("about_info");
    assert.deepEqual(Object.keys(about).sort(), ["arch", "identifier", "platform", "signed", "version"]);
    assert.equal(about.signed, false);
    assert.equal(about.version, "0.11.6");
    assert.equal(about.platform, "linux");
    assert.equal(about.arch, KERNEL_ARCH);
  });

  it("reports the device posture", async () => {
    mkdirSync(join(host.home, ".local/bin"), { recursive: true });
    writeFileSync(join(host.home, ".local/bin/claude"), "#!/bin/sh\n", { mode: 0o755 });
    const tools = await host.invoke("device_ai_tools");
    assert.equal(tools.os, "linux");
    assert.equal(tools.osVersion, osRelease("VERSION_ID"));
    assert.equal(tools.osName, osRelease("PRETTY_NAME"));
    assert.ok(tools.tools.includes("claude CLI"), JSON.stringify(tools));

    // Debian's Chromium is installed on this machine; an extension in its second profile.
    const id = "cjpalhdlnbpafiamejdnhcphjbkeiagm";
    const version = join(host.home, ".config/chromium/Profile 1/Extensions", id, "1.60.0_0");
    mkdirSync(version, { recursive: true });
    writeFileSync(join(version, "manifest.json"), JSON.stringify({ name: "uBlock Origin", permissions: ["tabs"] }));
    const browsers = await host.invoke("device_browsers");
    const chromium = browsers.find((b) => b.browser === "Chromium");
    assert.deepEqual(chromium?.extensions, [{ broad: true, id, name: "uBlock Origin" }]);
    assert.ok(!browsers.some((b) => b.browser === "Safari"));

    assert.deepEqual(await host.invoke("os_patch_status"), {
      count: 3,
      titles: [
        "libc6 (2.36-9+deb12u7 → 2.36-9+deb12u9)",
        "libc-bin (2.36-9+deb12u7 → 2.36-9+deb12u9)",
        "linux-image-amd64 (6.1.115-1 → 6.1.119-1)",
      ],
      upToDate: false,
    });
  });

  it("appends native_log entries to the audit file", async () => {
    const { identifier } = await host.invoke("about_info");
    const entry = { ts: "2025-03-04T05:06:07.089Z", threatId: 12, action: "block", note: 'a "b"\nc' };
    assert.equal(await host.invoke("native_log", { entry }), null);
    const lines = readFileSync(join(host.home, ".local/share", identifier, "audit.jsonl"), "utf8").split("\n");
    assert.equal(lines.at(-1), "");
    assert.equal(lines.at(-2), '{"action":"block","note":"a \\"b\\"\\nc","threatId":12,"ts":"2025-03-04T05:06:07.089Z"}');
    const missing = await host.call("native_log", {});
    assert.equal(missing.ok, false);
    assert.match(missing.error, /entry/);
  });
});
