// Runs an end-to-end test file in a private network namespace. The window's
// content-security policy lets the page reach the management server only on
// port 8787 of the loopback; a namespace of its own gives each test run its own
// loopback, so runs in parallel never fight over that port.
//
//   if (!insidePrivateNetwork()) runSelfInPrivateNetwork(import.meta.url, "what it tests");
//   else describe(...)
import { spawn, spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { it } from "node:test";
import assert from "node:assert/strict";

const MARK = "ORVANE_E2E_PRIVATE_NETWORK";

export function insidePrivateNetwork() {
  return process.env[MARK] === "1";
}

// Why a private network cannot be had here, or "" when it can.
function unavailable() {
  const probe = spawnSync("unshare", ["-n", "ip", "link", "set", "lo", "up"], { encoding: "utf8" });
  if (probe.error) return `unshare or ip is missing (${probe.error.message})`;
  if (probe.status !== 0) return `no private network namespace here: ${probe.stderr.trim()}`;
  return "";
}

// The inner run is a test run of its own, not a child of this one (the runner
// marks its children so that they do not run files themselves).
function innerEnvironment() {
  const env = { ...process.env, [MARK]: "1" };
  delete env.NODE_TEST_CONTEXT;
  return env;
}

/** One test that runs this file again inside `unshare -n` and passes when it passes. */
export function runSelfInPrivateNetwork(moduleUrl, title) {
  const reason = unavailable();
  it(title, { skip: reason || false }, async () => {
    const file = fileURLToPath(moduleUrl);
    const child = spawn(
      "unshare",
      ["-n", "sh", "-c", 'ip link set lo up && exec node --test --test-reporter=spec "$0"', file],
      { env: innerEnvironment(), stdio: ["ignore", "pipe", "pipe"] },
    );
    // The inner run's report goes to stderr, where the outer runner keeps it.
    child.stdout.on("data", (d) => process.stderr.write(d));
    child.stderr.on("data", (d) => process.stderr.write(d));
    const code = await new Promise((done) => child.on("exit", (c) => done(c)));
    assert.equal(code, 0, "the tests in the private network failed (their report is above)");
  });
}
