// The page in an ordinary browser (preview mode: no host bridge).
import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import { useChromium } from "./harness.mjs";

describe("the page in preview mode", () => {
  const chromium = useChromium();
  let page;
  const errors = [];
  before(async () => {
    page = await chromium.browser.newPage();
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.goto(chromium.site.url);
    await page.waitForLoadState("load");
  });

  it("has the document's title, regions and element ids", async () => {
    assert.equal(await page.title(), "Orvane — Managed AI Host (demo)");
    const ids = [
      "update-bar", "sb-server", "sb-posture", "det-btn", "det-count", "enroll-toggle", "host-panel",
      "enroll", "term-bar", "tool-picker", "term", "review-area", "msg", "file", "send", "bb-tenant",
      "bb-policy", "about-btn", "bb-version", "about-backdrop", "about-dialog", "about-rows",
      "about-close", "det-backdrop", "det-drawer", "clear-log", "det-close", "log", "enroll-token",
      "enroll-btn", "enroll-status", "enroll-cmd", "enroll-copy", "auth-method", "agent-token",
      "agent-key-btn", "agent-key-status", "help-oauth", "help-apikey", "oauth-cmd", "oauth-copy",
      "open-console", "device-info",
    ];
    const missing = await page.evaluate((list) => list.filter((id) => !document.getElementById(id)), ids);
    assert.deepEqual(missing, []);
    const hidden = await page.evaluate(() =>
      ["update-bar", "term-bar", "about-backdrop", "about-dialog", "det-backdrop", "det-drawer"].map(
        (id) => getComputedStyle(document.getElementById(id)).display,
      ),
    );
    assert.ok(hidden.every((d) => d === "none"), JSON.stringify(hidden));
  });

  it("shows a dash for the version without a host", async () => {
    assert.equal(await page.textContent("#bb-version"), "—");
  });

  it("uses the dark palette and never scrolls as a whole", async () => {
    const look = await page.evaluate(() => {
      const body = getComputedStyle(document.body);
      return { bg: body.backgroundColor, color: body.color, overflow: body.overflow, size: body.fontSize };
    });
    assert.deepEqual(look, { bg: "rgb(14, 17, 22)", color: "rgb(230, 237, 243)", overflow: "hidden", size: "14px" });
  });

  it("switches transitions off for reduced motion", async () => {
    await page.emulateMedia({ reducedMotion: "reduce" });
    const duration = await page.evaluate(() => getComputedStyle(document.getElementById("send")).transitionDuration);
    assert.equal(duration, "0s");
    await page.emulateMedia({ reducedMotion: "no-preference" });
  });

  it("loads the terminal widget and its fit add-on as classic scripts", async () => {
    const loaded = await page.evaluate(() => [typeof window.Terminal, typeof window.FitAddon?.FitAddon]);
    assert.deepEqual(loaded, ["function", "function"]);
  });

  it("loads without script errors", () => {
    assert.deepEqual(errors, []);
  });
});
