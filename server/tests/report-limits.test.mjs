// What one install token can make the server store: report documents bounded
// per member and as a whole, and a daily storage budget per token. A refused
// report leaves nothing behind.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { ServerProcess } from "./server-process.mjs";
import { postReport } from "./admin-client.mjs";

describe("report limits", () => {
  const server = new ServerProcess();
  let base, token;

  before(async () => {
    server.admin("tenant", "add", "acme");
    token = server.admin("token", "create", "acme").trim();
    base = await server.start(["--token-storage-per-day", "1"]);
  });
  after(() => server.stop());

  const identity = { user: "ann", device: "mac-1" };
  const refusals = [
    { name: "a 1 000 000-character tool name", kind: "device-report", body: { os: "macos", tools: ["x".repeat(1000000)] }, error: /^tools\[0\]: longer than 256 bytes$/ },
    { name: "an alert with a 900 KB extra member", kind: "alerts", body: { threatId: 1, category: "c", riskLevel: "High", stage: "prompt", tool: "claude", padding: Array.from({ length: 3600 }, () => "y".repeat(250)) }, error: /^padding: more than 5000 entries$|larger than 16 KiB$/ },
    { name: "a prompt event with a 900 KB extra member", kind: "prompt-event", body: { outcome: "sent", findings: 0, extra: Object.fromEntries(Array.from({ length: 250 }, (_, i) => [`k${i}`, "z".repeat(250)])) }, error: /^a prompt event is larger than 16 KiB$/ },
    { name: "a browser list of 6000 entries", kind: "device-report", body: { os: "macos", browsers: Array.from({ length: 6000 }, () => ({ browser: "B", extensions: [] })) }, error: /^browsers: more than 5000 entries$/ },
    { name: "an extension name over 256 bytes", kind: "device-report", body: { browsers: [{ browser: "Chrome", extensions: [{ name: "n".repeat(257), id: "i", broad: false }] }] }, error: /^browsers\[0\]\.extensions\[0\]\.name: longer than 256 bytes$/ },
  ];
  for (const c of refusals)
    test(`refused, nothing stored: ${c.name}`, async () => {
      const before = server.reports().length;
      const res = await postReport(base, token, c.kind, { ...identity, ...c.body });
      assert.ok([413, 422].includes(res.status), `status ${res.status}`);
      assert.match((await res.json()).error, c.error);
      assert.equal(server.reports().length, before);
    });

  test("a real device report with full inventories is stored", async () => {
    const before = server.reports().length;
    const browsers = ["Chrome", "Brave", "Edge", "Firefox"].map((browser) => ({
      browser,
      extensions: Array.from({ length: 60 }, (_, i) => ({ name: `Extension number ${i} with a longish name`, id: "a".repeat(32), broad: i % 3 === 0 })),
    }));
    const patches = { upToDate: false, count: 125, titles: Array.from({ length: 125 }, (_, i) => `macOS Update ${i}, 14.${i}, 2400000K, recommended, restart,`) };
    const res = await postReport(base, token, "device-report", { ...identity, os: "macos", osVersion: "14.5", tools: ["Claude", "Cursor", "claude CLI"], browsers, patches });
    assert.equal(res.status, 204);
    assert.equal(server.reports().length, before + 1);
  });

  test("past the token's storage for the day: 429 until the next day, nothing stored", async () => {
    // Each report is about 230 KB; the budget is 1 MiB.
    const big = { ...identity, os: "macos", tools: Array.from({ length: 900 }, (_, i) => `${i}`.padEnd(250, "t")) };
    let res;
    for (let i = 0; i < 6; i++) {
      res = await postReport(base, token, "device-report", big);
      if (res.status !== 204) break;
    }
    assert.equal(res.status, 429);
    assert.match((await res.json()).error, /storage for today is used up/);
    const wait = Number(res.headers.get("retry-after"));
    assert.ok(wait >= 1 && wait <= 86400, `retry-after ${wait}`);
    const before = server.reports().length;
    assert.equal((await postReport(base, token, "device-report", big)).status, 429);
    assert.equal(server.reports().length, before);
  });
});
