// Device services in the real window: the posture commands through the bridge,
// with fake macOS programs first on PATH, and the on-device audit file.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startHost, ROOT } from "./harness.mjs";

const FAKE_MACOS = join(ROOT, "tests/fixtures/device/bin");

describe("device services", () => {
  let host;
  before(async () => {
    host = await startHost({ env: { PATH: `${FAKE_MACOS}:${process.env.PATH}`, USER: "tess" } });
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
      platform: "macos",
      tenant: "acme",
      user: "tess",
    });
    const about = await host.invoke("about_info");
    assert.deepEqual(Object.keys(about).sort(), ["arch", "identifier", "platform", "signed", "version"]);
    assert.equal(about.signed, false);
    assert.equal(about.version, "0.11.6");
  });

  it("reports the device posture", async () => {
    mkdirSync(join(host.home, ".local/bin"), { recursive: true });
    writeFileSync(join(host.home, ".local/bin/claude"), "#!/bin/sh\n", { mode: 0o755 });
    assert.deepEqual(await host.invoke("device_ai_tools"), {
      os: "macos",
      osVersion: "14.6.1",
      tools: ["claude CLI"],
    });
    // This machine has no /Applications, so no browser is installed.
    assert.deepEqual(await host.invoke("device_browsers"), []);
    assert.deepEqual(await host.invoke("os_patch_status"), {
      count: 2,
      titles: [
        "macOS Sonoma 14.7, Version: 14.7, Size: 1204512KiB, Recommended: YES, Action: restart",
        "Safari, Version: 18.0, Size: 158410KiB, Recommended: YES",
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
