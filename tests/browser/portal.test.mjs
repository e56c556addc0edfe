// The administrator's portal in Chromium against a real orvane-server: sign in,
// create an installation and enroll a device with its token through the device
// protocol, set a threat to "block" and see the device's next policy carry it,
// see a posted alert in the list and the chart, and read a device report full
// of markup as typed with nothing run. Screenshots of each screen go to build/.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchBrowser, ROOT } from "./harness.mjs";
import { SERVER_BIN, ServerProcess } from "../../server/tests/server-process.mjs";

const SHOTS = join(ROOT, "build");
const PWNED = "window.__pwned=1";
const HOSTILE = {
  img: `<img src=x onerror="${PWNED};alert(1)">`,
  script: `<script>${PWNED};alert(2)</script>`,
  svg: `"><svg onload=${PWNED};alert(3)>`,
};

/** Adds an administrator on the command line with the password given on standard input. */
function addAdmin(server, name, password) {
  const r = spawnSync(SERVER_BIN, ["--db", server.db, "admin", "add", name, "--password-stdin"], { encoding: "utf8", input: `${password}\n` });
  if (r.status !== 0) throw new Error(`admin add: ${r.stderr}`);
}

/** The device side of the protocol, as the host speaks it. */
function device(base, token, identity) {
  const headers = { "Content-Type": "application/json", "X-Client-Id": `client-${identity.device}`, "X-Install-Token": token };
  const post = async (path, body) => {
    const res = await fetch(base + path, { method: "POST", headers, body: JSON.stringify({ ...body, ...identity }) });
    assert.equal(res.status, 204, `${path} answered ${res.status}`);
  };
  return {
    provision: () => fetch(`${base}/d/${encodeURIComponent(token)}`),
    policy: async () => {
      const q = new URLSearchParams({ tenant: identity.tenant, user: identity.user, device: identity.device });
      const res = await fetch(`${base}/api/policy?${q}`, { headers: { "X-Install-Token": token } });
      assert.equal(res.status, 200);
      return res.json();
    },
    report: (posture) => post("/api/device-report", posture),
    alert: (alert) => post("/api/alerts", alert),
    prompt: (outcome, findings) => post("/api/prompt-event", { outcome, findings }),
  };
}

const today = () => new Date().toISOString().slice(0, 10);

describe("the portal against a real orvane-server", () => {
  const server = new ServerProcess();
  let browser, page, base;
  const password = "correct horse battery staple";
  const dialogs = [];
  const cspViolations = [];
  let enrolled; // the device enrolled through the portal's token

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    server.admin("tenant", "add", "acme");
    addAdmin(server, "alice", password);
    // A long sign-in delay: a loaded machine's slow sign-ins do not outlast it.
    base = await server.start(["--sign-in-delay", "600"]);
    // Generated data: a fleet that fills more than one page, some with alerts.
    const seedToken = server.admin("token", "create", "acme").trim();
    for (let i = 1; i <= 60; i++) {
      const d = device(base, seedToken, { tenant: "acme", user: `user${i}`, device: `LAPTOP-${1000 + i}`, platform: "macos", appVersion: "0.11.6" });
      await d.report({ os: "macos", osVersion: "14.5", tools: i % 3 ? ["Cursor"] : [], browsers: [{ browser: "Chrome", extensions: [{ name: "Helper", broad: i % 4 === 0 }] }] });
      if (i % 10 === 0) await d.alert({ threatId: 1, category: "Information & Privacy", riskLevel: "Critical", stage: "prompt", tool: "claude", ts: new Date().toISOString(), contentHash: `seed${i}`.padEnd(64, "0") });
    }
    browser = await launchBrowser();
    page = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
    page.on("console", (message) => {
      if (/Content[- ]Security[- ]Policy/i.test(message.text())) cspViolations.push(message.text());
    });
    page.on("dialog", async (dialog) => {
      dialogs.push(dialog.message());
      await dialog.dismiss();
    });
  });
  after(async () => {
    await browser?.close();
    await server.stop();
  });

  it("sign-in: a wrong password is refused in the server's words, the right one opens the overview", async () => {
    await page.goto(`${base}/portal/`);
    await page.fill("#signin-name", "alice");
    await page.fill("#signin-password", "not the password");
    await page.click("#signin-submit");
    await page.waitForFunction(() => document.getElementById("signin-error")?.textContent === "invalid name or password");
    await page.screenshot({ path: join(SHOTS, "portal-signin.png") });
    await page.fill("#signin-password", password);
    await page.click("#signin-submit");
    await page.waitForSelector("#chart-alerts canvas");
    assert.equal(new URL(page.url()).hash, "#/overview");
    assert.equal(await page.textContent("#admin-name"), "alice");
  });

  it("installs: a new token is shown once and enrolls a device through the device protocol", async () => {
    await page.goto(`${base}/portal/#/installs`);
    await page.click("#create-install");
    await page.waitForSelector("#new-token");
    const token = (await page.textContent("#new-token")).trim();
    assert.ok(token.length >= 20, "a real token");
    assert.ok((await page.textContent("#new-enroll-command")).includes(token), "the enrollment command carries it");
    assert.match(await page.textContent(".token-box"), /will not be shown again/);
    await page.screenshot({ path: join(SHOTS, "portal-installs.png") });

    enrolled = device(base, token, { tenant: "acme", user: "ann", device: "ann-mac", platform: "macos", appVersion: "0.11.6" });
    const provision = await enrolled.provision();
    assert.equal(provision.status, 200);
    assert.equal((await provision.json()).tenant, "acme");
    await enrolled.policy();
    await enrolled.report({ os: "macos", osVersion: "14.5", tools: [], browsers: [] });

    await page.goto(`${base}/portal/#/overview`);
    await page.waitForSelector("#chart-alerts");
    await page.goto(`${base}/portal/#/installs`);
    await page.waitForFunction(() => document.querySelectorAll("#content .grid tbody tr").length === 2);
    assert.ok(!(await page.textContent("#content")).includes(token), "the token is not shown again");
    assert.equal(await page.locator(".token-box").count(), 0);
  });

  it("policy: a threat set to block is in the device's next policy fetch", async () => {
    await page.goto(`${base}/portal/#/policy`);
    await page.waitForSelector('tr[data-threat="15"] select');
    // The server's validation, in its words, before anything is saved.
    await page.fill("#policy-poll", "soon");
    await page.click("#policy-review-btn");
    await page.waitForSelector("#policy-review:not([hidden]) .errors li");
    assert.match(await page.textContent("#policy-review .errors"), /pollSeconds/);
    assert.equal(await page.isDisabled("#policy-save"), true);
    await page.fill("#policy-poll", "");
    await page.selectOption('tr[data-threat="15"] select', "block");
    assert.match(await page.textContent('[data-pack="extended"]'), /Extended detection.*placeholders/s);
    await page.check('[data-pack="extended"] input[type=checkbox]');
    await page.click("#policy-review-btn");
    await page.waitForSelector("#policy-review:not([hidden]) #policy-save");
    const review = await page.textContent("#policy-review");
    assert.match(review, /Threat 15/);
    assert.match(review, /block/);
    assert.match(review, /Detection packs.*extended/s);
    await page.screenshot({ path: join(SHOTS, "portal-policy.png") });
    await page.click("#policy-save");
    await page.waitForFunction(() => /Saved as version/.test(document.getElementById("policy-status")?.textContent ?? ""));
    const policy = await enrolled.policy();
    assert.equal(policy.threatPolicy?.["15"], "block");
    assert.deepEqual(policy.detectionPacks, ["extended"]);
    assert.match(await page.textContent("#policy-history"), /alice/, "the new version with who saved it");
  });

  it("policy: rolling back saves a copy of an older version, and devices get it", async () => {
    await page.selectOption('tr[data-threat="15"] select', "alert");
    await page.click("#policy-review-btn");
    await page.waitForSelector("#policy-review:not([hidden]) #policy-save");
    await page.click("#policy-save");
    await page.waitForFunction(() => /Saved as version 2/.test(document.getElementById("policy-status")?.textContent ?? ""));
    assert.equal((await enrolled.policy()).threatPolicy?.["15"], "alert");

    await page.click('#policy-history button.rollback[data-version="1"]');
    await page.click(".modal button.confirm");
    await page.waitForFunction(() => /Rolled back: version 3 is a copy of version 1/.test(document.getElementById("policy-status")?.textContent ?? ""));
    assert.equal((await enrolled.policy()).threatPolicy?.["15"], "block");
    assert.equal(await page.inputValue('tr[data-threat="15"] select'), "block", "the editor shows the version now in force");
    assert.deepEqual(await page.locator("#policy-history tbody tr td:first-child").allTextContents(), ["3", "2", "1"]);
  });

  it("alerts: a posted alert is in the list with the action in force, and in the chart", async () => {
    const hash = "feedc0de".repeat(8);
    await enrolled.alert({ threatId: 15, category: "Information & Privacy", riskLevel: "High", stage: "prompt", tool: "claude", ts: new Date().toISOString(), contentHash: hash });
    await enrolled.prompt("blocked", 1);

    await page.goto(`${base}/portal/#/alerts`);
    const row = page.locator("#alerts-table tbody tr", { hasText: "feedc0defeed" });
    await row.waitFor();
    assert.match(await row.textContent(), /ann-mac/);
    assert.equal(await row.locator(".act").textContent(), "block");
    assert.equal(await row.locator(".lvl").textContent(), "High");
    await page.selectOption("#alert-level", "High");
    await page.waitForFunction(() => [...document.querySelectorAll("#alerts-table .lvl")].every((n) => n.textContent === "High"));
    await page.screenshot({ path: join(SHOTS, "portal-alerts.png") });

    await page.goto(`${base}/portal/#/overview`);
    await page.waitForSelector("#chart-alerts canvas");
    const todayRow = await page.evaluate((day) => {
      const rows = [...document.querySelectorAll("#alerts-data tbody tr")].map((tr) => [...tr.cells].map((c) => c.textContent));
      return rows.find((r) => r[0] === day);
    }, today());
    assert.deepEqual(todayRow, [today(), "0", "6", "1", "0", "0"], "today (Blocked, Critical, High, Medium, Low): the seeded Critical alerts and the new High one");
    assert.match(await page.textContent("#blocked-total"), /^1/);
    assert.match(await page.textContent("#top-devices"), /ann-mac/);
    await page.screenshot({ path: join(SHOTS, "portal-overview.png") });

    // What was blocked this week: one click from the overview.
    await page.click("#blocked-this-week");
    await page.locator("#alerts-table tbody tr", { hasText: "feedc0defeed" }).waitFor();
    assert.equal(await page.inputValue("#alert-action"), "block");
    assert.deepEqual(new Set(await page.locator("#alerts-table .act").allTextContents()), new Set(["block"]));
  });

  it("devices: a report full of markup reads as typed and nothing runs", async () => {
    const token = server.admin("token", "create", "acme").trim();
    const evil = device(base, token, { tenant: "acme", user: HOSTILE.img, device: HOSTILE.script, platform: "macos", appVersion: HOSTILE.svg });
    await evil.report({
      os: "macos",
      osVersion: HOSTILE.svg,
      tools: [HOSTILE.img, HOSTILE.script],
      browsers: [{ browser: HOSTILE.svg, extensions: [{ name: HOSTILE.img, broad: true }, { name: HOSTILE.script, broad: false }] }],
      patches: { upToDate: false, count: 2, titles: [HOSTILE.svg, HOSTILE.script] },
    });
    await evil.alert({ threatId: 2, category: HOSTILE.svg, riskLevel: "Critical", stage: "prompt", tool: HOSTILE.img, ts: new Date().toISOString(), contentHash: "ab".repeat(32) });

    await page.goto(`${base}/portal/#/devices`);
    await page.fill("#device-search", "script");
    const link = page.locator("#devices-table a.device-link", { hasText: HOSTILE.script });
    await link.waitFor();
    await page.fill("#device-search", "");
    await page.locator("#devices-table tbody tr").nth(10).waitFor();
    await page.screenshot({ path: join(SHOTS, "portal-devices.png") });
    await page.fill("#device-search", "script");
    await link.waitFor();
    await link.click();
    await page.waitForSelector("#device-title");
    assert.equal(await page.textContent("#device-title"), HOSTILE.script);
    const text = await page.textContent("#content");
    for (const value of Object.values(HOSTILE)) assert.ok(text.includes(value), `shown as typed: ${value}`);
    assert.ok(await page.locator("#device-browsers .broad-chip").count() >= 1, "the broad extension is flagged");
    assert.match(await page.textContent("#device-patches"), /2 pending/);
    await page.screenshot({ path: join(SHOTS, "portal-device.png"), fullPage: true });

    await page.goto(`${base}/portal/#/alerts`);
    await page.locator("#alerts-table tbody tr", { hasText: HOSTILE.script }).first().waitFor();
    await page.goto(`${base}/portal/#/overview`);
    await page.waitForSelector("#chart-alerts canvas");
    const found = await page.evaluate(() => ({ pwned: window.__pwned ?? null, nodes: document.querySelectorAll("#content img, #content script, #content svg").length }));
    assert.deepEqual(found, { pwned: null, nodes: 0 });
    assert.deepEqual(dialogs, []);
  });

  it("devices: server pagination, sorting and the patch filter", async () => {
    await page.goto(`${base}/portal/#/devices`);
    await page.waitForSelector("#devices-table tbody tr[data-device]");
    assert.equal(await page.locator("#devices-table tbody tr").count(), 50);
    assert.equal(await page.textContent(".total"), "62 devices");
    const firstPage = await page.locator("#devices-table a.device-link").allTextContents();
    await page.click(".pg-next");
    await page.waitForFunction(() => document.querySelector(".pg-label")?.textContent === "Page 2");
    const secondPage = await page.locator("#devices-table a.device-link").allTextContents();
    assert.equal(firstPage.length + secondPage.length, new Set([...firstPage, ...secondPage]).size, "no device on both pages");
    await page.click('th button[data-sort="device"]');
    await page.waitForFunction(() => document.querySelector(".pg-label")?.textContent === "Page 1");
    assert.equal(await page.locator("#devices-table a.device-link").first().textContent(), HOSTILE.script, "\"<\" sorts first");
    await page.click('th button[data-sort="device"]');
    await page.waitForFunction(() => document.querySelector('th.sorted')?.getAttribute("aria-sort") === "descending");
    assert.notEqual(await page.locator("#devices-table a.device-link").first().textContent(), HOSTILE.script);
    await page.selectOption("#device-patch", "pending");
    await page.waitForFunction(() => document.querySelectorAll("#devices-table tbody tr[data-device]").length === 1);
    assert.equal(await page.textContent("#devices-table a.device-link"), HOSTILE.script);
  });

  it("sign-out ends the session: a reload shows the sign-in form", async () => {
    await page.click("#sign-out");
    await page.waitForSelector("#signin-form");
    await page.reload();
    await page.waitForSelector("#signin-form");
    const res = await page.evaluate(async () => (await fetch("/admin/api/tenants")).status);
    assert.equal(res, 401);
  });

  it("every screen ran under the server's content-security policy without a violation", () => {
    assert.deepEqual(cspViolations, []);
  });

  it("repeated failures slow the name down from this address, and the form says for how long", async () => {
    addAdmin(server, "bob", "bob's long enough password");
    await page.fill("#signin-name", "bob");
    const seen = [];
    for (let i = 0; i < 4; i++) {
      await page.fill("#signin-password", `wrong ${i}`);
      await page.click("#signin-submit");
      await page.waitForFunction((n) => document.getElementById("signin-error")?.textContent && !document.getElementById("signin-submit").disabled, i);
      seen.push(await page.textContent("#signin-error"));
      await page.evaluate(() => (document.getElementById("signin-error").textContent = ""));
    }
    assert.equal(seen[0], "invalid name or password");
    assert.match(seen[3], /^too many failed attempts; try again in \d+ (min|s)$/);
  });

  it("an administrator of one tenant sees its name, not a tenant choice", async () => {
    server.admin("tenant", "add", "globex");
    spawnSync(SERVER_BIN, ["--db", server.db, "admin", "add", "carol", "--tenant", "acme", "--password-stdin"], { input: "carol's long enough password\n" });
    await page.fill("#signin-name", "carol");
    await page.fill("#signin-password", "carol's long enough password");
    await page.click("#signin-submit");
    await page.waitForSelector("#tenant-name");
    assert.equal(await page.textContent("#tenant-name"), "acme");
    assert.equal(await page.locator("#tenant-select").count(), 0);
    await page.click("#sign-out");
    await page.waitForSelector("#signin-form");
  });
});
