// Boot in Chromium: the catalogue first (and a clear message without it), the
// areas in their fixed order, in host mode with a fake host bridge that
// records every command, and in preview mode. The management server (the
// page's own test server, named in its build information) is answered by routes.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { useChromium } from "./harness.mjs";

// Installs a fake host bridge before the page loads: each command answers from
// `answers` (a missing one fails with "unknown command"), every call is logged
// in window.hostCalls in order.
function fakeHost(answers) {
  window.hostCalls = [];
  window.__ORVANE__ = {
    invoke(command, args) {
      window.hostCalls.push(command);
      if (!(command in answers)) return Promise.reject(`unknown command ${command}`);
      return Promise.resolve(answers[command]);
    },
    listen: async () => () => {},
  };
}

const HOST_ANSWERS = {
  identity: { user: "ada", device: "box", platform: "linux", tenant: "unprovisioned", installToken: "" },
  app_version: "0.11.6",
  check_and_install_update: false,
  device_ai_tools: { os: "linux", osVersion: "12", tools: ["Cursor"] },
  device_browsers: [],
  os_patch_status: { upToDate: true, count: 0, titles: [] },
  term_open: null,
  term_resize: null,
  save_provision: null,
};

describe("boot", () => {
  const chromium = useChromium();

  // Opens the page with the given host answers (null: preview mode) and a
  // policy server; returns { page, policyRequests, errors }.
  async function open({ host = HOST_ANSWERS, policy = { policyName: "Acme" }, catalogue = true } = {}) {
    const page = await chromium.browser.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    if (host) await page.addInitScript(fakeHost, host);
    const policyRequests = [];
    await page.route(/\/api\//, async (route) => {
      const url = new URL(route.request().url());
      if (url.pathname === "/api/policy") {
        // What the page had built when its first policy request left.
        policyRequests.push(
          await page.evaluate(() => ({
            hostCalls: [...(window.hostCalls ?? [])],
            pickerOptions: document.getElementById("tool-picker").options.length,
          })),
        );
        return route.fulfill({ json: policy, headers: { "Access-Control-Allow-Origin": "*" } });
      }
      return route.fulfill({ status: 204, headers: { "Access-Control-Allow-Origin": "*" } });
    });
    if (!catalogue) await page.route(/\/data\/threats\.json$/, (route) => route.fulfill({ status: 404, body: "not found" }));
    await page.goto(chromium.site.url);
    await page.waitForLoadState("load");
    return { page, policyRequests, errors };
  }
  const until = async (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: 15000 });

  it("says in the page why it cannot start without the catalogue, and wires nothing", async () => {
    const { page } = await open({ catalogue: false });
    await until(page, () => document.getElementById("boot-error") !== null);
    const message = await page.textContent("#boot-error");
    assert.match(message, /^Orvane could not start: the threat catalogue did not load\./);
    assert.match(message, /threats\.json answered 404/);
    assert.deepEqual(await page.evaluate(() => window.hostCalls), []);
    assert.equal(await page.textContent("#bb-tenant"), "—");
    await page.close();
  });

  it("in host mode runs the steps in their order; the first policy comes after the terminal", async () => {
    const { page, policyRequests, errors } = await open();
    await until(page, () => document.getElementById("bb-policy").textContent === "Acme");
    await until(page, () => window.hostCalls.includes("os_patch_status"));
    const calls = await page.evaluate(() => window.hostCalls);
    const at = (name) => calls.indexOf(name);
    assert.equal(at("identity"), 0, JSON.stringify(calls));
    for (const [before, later] of [
      ["identity", "app_version"],
      ["app_version", "check_and_install_update"],
      ["check_and_install_update", "device_ai_tools"],
      ["device_ai_tools", "term_open"],
    ]) {
      assert.ok(at(before) >= 0 && at(before) < at(later), `${before} before ${later}: ${JSON.stringify(calls)}`);
    }
    assert.ok(policyRequests.length >= 1);
    assert.ok(policyRequests[0].pickerOptions > 0, JSON.stringify(policyRequests[0]));
    assert.equal(await page.textContent("#bb-version"), "v0.11.6");
    assert.equal(await page.textContent("#bb-tenant"), "not enrolled");
    assert.equal(await page.isVisible("#enroll"), true);
    await until(page, () => document.getElementById("device-info").textContent.includes("OS up to date"));
    assert.match(await page.textContent("#device-info"), /^This device — linux 12/);
    assert.equal(await page.isVisible("#update-bar"), false);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("an enrolled device starts with the panel closed and its tenant shown", async () => {
    const { page } = await open({ host: { ...HOST_ANSWERS, identity: { ...HOST_ANSWERS.identity, tenant: "acme" } } });
    await until(page, () => document.getElementById("bb-tenant").textContent === "acme");
    assert.equal(await page.isVisible("#enroll"), false);
    assert.equal(await page.evaluate(() => document.getElementById("enroll-toggle").classList.contains("warn")), false);
    await page.close();
  });

  it("shows the update bar when the host installed an update", async () => {
    const { page } = await open({ host: { ...HOST_ANSWERS, check_and_install_update: true } });
    await until(page, () => !document.getElementById("update-bar").hidden);
    assert.equal(await page.textContent("#update-bar"), "An update was installed in the background.Restart nowLater");
    await page.close();
  });

  it("in preview mode: no update check, the scan note, a dash for the version", async () => {
    const { page, errors } = await open({ host: null });
    await until(page, () => document.getElementById("device-info").textContent !== "");
    assert.equal(await page.textContent("#device-info"), "This deviceAI-tool scan runs in the native app.");
    assert.equal(await page.textContent("#bb-version"), "—");
    assert.equal(await page.textContent("#bb-tenant"), "not enrolled");
    assert.equal(await page.isVisible("#term-bar"), false);
    assert.equal(await page.isVisible("#update-bar"), false);
    assert.deepEqual(errors.filter((e) => !/WebSocket/.test(e)), []);
    await page.close();
  });
});
