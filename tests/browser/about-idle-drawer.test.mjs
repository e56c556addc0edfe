// The about dialog, the update bar, the idle lock and the detections drawer,
// built on an unbooted page with a fake server client and a fake clock
// (window.fakes, tests/browser/fixtures/page-fakes.js).
import assert from "node:assert/strict";
import { before, beforeEach, describe, it } from "node:test";
import { openUnbooted, useChromium } from "./harness.mjs";

const MINUTE = 60_000;

describe("about, update bar, idle lock and drawer", () => {
  const chromium = useChromium();
  let page;
  before(async () => {
    page = await openUnbooted(chromium.browser, chromium.site);
  });
  // A fresh copy of the markup for each case; listeners on the document come
  // and go with an AbortController.
  beforeEach(async () => {
    await page.evaluate(() => {
      window.pristine ??= document.body.innerHTML;
      document.body.innerHTML = window.pristine;
      window.cleanup?.abort();
      window.cleanup = new AbortController();
    });
  });

  // A document proxy whose listeners end with the case.
  const scopedDoc = `new Proxy(document, {
      get(target, key) {
        if (key === "addEventListener")
          return (name, fn, opts) => target.addEventListener(name, fn, { ...(typeof opts === "object" ? opts : { capture: !!opts }), signal: window.cleanup.signal });
        const value = Reflect.get(target, key);
        return typeof value === "function" ? value.bind(target) : value;
      },
    })`;

  describe("about dialog", () => {
    async function openAbout(about, tenant = "acme", build = { version: "0.11.6", date: "2026-07-09T07:48:47.786Z" }) {
      return page.evaluate(
        async ({ about, tenant, build, scopedDoc }) => {
          const api = window.fakes.api({ tenant, aboutInfo: async () => about });
          const doc = eval(scopedDoc);
          const dialog = window.app.createAboutDialog({ api, doc, build });
          dialog.wireAbout();
          document.getElementById("about-btn").click();
          await new Promise((r) => setTimeout(r, 0));
          const rows = {};
          const dts = [...document.querySelectorAll("#about-rows dt")];
          for (const dt of dts) rows[dt.textContent] = dt.nextElementSibling;
          return {
            labels: dts.map((dt) => dt.textContent),
            values: Object.fromEntries(Object.entries(rows).map(([k, dd]) => [k, dd.textContent])),
            signatureClass: rows.Signature?.firstElementChild?.className,
            shown: !document.getElementById("about-dialog").hidden && !document.getElementById("about-backdrop").hidden,
            expectedDate: new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" }).format(new Date(build.date || 0)),
          };
        },
        { about, tenant, build, scopedDoc },
      );
    }

    it("shows the seven rows of a signed build", async () => {
      const seen = await openAbout({ version: "1.2.3", identifier: "com.orvane.host", platform: "macos", arch: "aarch64", signed: true });
      assert.deepEqual(seen.labels, ["Version", "Released", "Signature", "Identifier", "Platform", "Server", "Tenant"]);
      assert.deepEqual(seen.values, {
        Version: "v1.2.3",
        Released: seen.expectedDate,
        Signature: "Signed & notarized",
        Identifier: "com.orvane.host",
        Platform: "macos · aarch64",
        Server: "http://srv.test:9",
        Tenant: "acme",
      });
      assert.equal(seen.signatureClass, "sig-ok");
      assert.equal(seen.shown, true);
    });

    const cases = [
      { name: "unsigned build in amber", about: { version: "1.0.0", signed: false }, row: "Signature", value: "Ad-hoc (unsigned)", cls: "sig-warn" },
      { name: "Linux: releases verified with minisign, neutral", about: { platform: "linux", signed: false }, row: "Signature", value: "Releases verified with minisign", cls: "sig-neutral" },
      { name: "empty arch: platform alone", about: { platform: "macos", arch: "" }, row: "Platform", value: "macos" },
      { name: "empty version: the build's", about: { version: "" }, row: "Version", value: "v0.11.6" },
      { name: "no tenant: a dash", about: {}, tenant: "", row: "Tenant", value: "—" },
      { name: "not enrolled: the placeholder tenant", about: {}, tenant: "unprovisioned", row: "Tenant", value: "unprovisioned" },
      { name: "no build date: a dash", about: {}, build: { version: "0.11.6" }, row: "Released", value: "—" },
      { name: "markup from the host stays text", about: { identifier: "<b>x</b>" }, row: "Identifier", value: "<b>x</b>" },
    ];
    for (const c of cases) {
      it(c.name, async () => {
        const seen = await openAbout(c.about, c.tenant ?? "acme", c.build);
        assert.equal(seen.values[c.row], c.value);
        if (c.cls) assert.equal(seen.signatureClass, c.cls);
        assert.equal(await page.locator("#about-rows b").count(), 0);
      });
    }

    it("falls back to the preview record when the host command fails (real client)", async () => {
      const seen = await page.evaluate(async () => {
        const { createApi } = await import("./src/api.js");
        const bridge = { invoke: () => Promise.reject("no such command"), listen: async () => () => {} };
        const dialog = window.app.createAboutDialog({ api: createApi({ bridge }), build: { version: "0.11.6", date: "" } });
        await dialog.openAbout();
        return [...document.querySelectorAll("#about-rows dd")].map((dd) => dd.textContent);
      });
      assert.equal(seen[0], "v0.11.6");
      assert.equal(seen[2], "Ad-hoc (unsigned)");
      assert.equal(seen[4], "web");
    });

    const closers = [
      { name: "the Close button", act: () => page.click("#about-close") },
      { name: "the backdrop", act: () => page.mouse.click(10, 10) },
      { name: "Escape", act: () => page.keyboard.press("Escape") },
    ];
    for (const c of closers) {
      it(`closes on ${c.name}`, async () => {
        await openAbout({});
        await c.act();
        assert.equal(await page.isVisible("#about-dialog"), false);
        assert.equal(await page.isVisible("#about-backdrop"), false);
      });
    }

    it("asks the host again on every opening", async () => {
      const count = await page.evaluate(async () => {
        const api = window.fakes.api();
        const dialog = window.app.createAboutDialog({ api, build: {} });
        await dialog.openAbout();
        dialog.closeAbout();
        await dialog.openAbout();
        return api.calls.filter((c) => c[0] === "aboutInfo").length;
      });
      assert.equal(count, 2);
    });
  });

  describe("detections drawer", () => {
    async function wire() {
      await page.evaluate((scopedDoc) => {
        const doc = eval(scopedDoc);
        window.app.createDetectionsDrawer({ doc }).wireDetectionDrawer();
        window.app.createAboutDialog({ api: window.fakes.api(), doc, build: {} }).wireAbout();
      }, scopedDoc);
    }
    const shown = () => page.evaluate(() => [!document.getElementById("det-drawer").hidden, !document.getElementById("det-backdrop").hidden]);

    it("opens from the Detections button and closes on ✕ and on the backdrop", async () => {
      await wire();
      await page.click("#det-btn");
      assert.deepEqual(await shown(), [true, true]);
      await page.click("#det-close");
      assert.deepEqual(await shown(), [false, false]);
      await page.click("#det-btn");
      await page.mouse.click(10, 400);
      assert.deepEqual(await shown(), [false, false]);
    });

    it("stays open on Escape", async () => {
      await wire();
      await page.click("#det-btn");
      await page.keyboard.press("Escape");
      assert.deepEqual(await shown(), [true, true]);
    });
  });

  describe("update bar", () => {
    it("announces the installed update; Restart now restarts, Later hides the bar", async () => {
      const seen = await page.evaluate(() => {
        const api = window.fakes.api();
        window.app.createUpdateBar({ api }).showUpdate({ installed: true });
        const bar = document.getElementById("update-bar");
        const first = { shown: !bar.hidden, text: bar.textContent, buttons: [...bar.querySelectorAll("button")].map((b) => b.id) };
        document.getElementById("upd-btn").click();
        const restarts = api.calls.filter((c) => c[0] === "restartApp").length;
        document.getElementById("upd-x").click();
        return { first, restarts, hiddenAfterLater: bar.hidden };
      });
      assert.deepEqual(seen, {
        first: { shown: true, text: "An update was installed in the background.Restart nowLater", buttons: ["upd-btn", "upd-x"] },
        restarts: 1,
        hiddenAfterLater: true,
      });
    });

    it("a failing restart leaves the bar as it is", async () => {
      const shown = await page.evaluate(async () => {
        const api = window.fakes.api({ restartApp: async () => false });
        window.app.createUpdateBar({ api }).showUpdate({ installed: true });
        document.getElementById("upd-btn").click();
        await new Promise((r) => setTimeout(r, 0));
        return !document.getElementById("update-bar").hidden;
      });
      assert.equal(shown, true);
    });
  });

  describe("idle lock", () => {
    // Runs a scenario of steps against an idle timeout wired with a fake clock:
    // ["wait", ms] advances the clock, ["input", eventName] dispatches user
    // input, ["later"] hides the update bar; returns what was seen.
    async function idle({ pending = false, steps }) {
      return page.evaluate(
        ({ pending, steps, scopedDoc }) => {
          const api = window.fakes.api();
          const clock = window.fakes.clock();
          const state = window.app.createSharedState({ getItem: () => null, setItem() {} });
          let reloads = 0;
          const doc = eval(scopedDoc);
          const lock = window.app.createIdleLock({ api, state, clock, doc, reload: () => reloads++ });
          if (pending) {
            state.setPendingUpdate({ installed: true });
            window.app.createUpdateBar({ api }).showUpdate(state.pendingUpdate);
          }
          lock.wireIdleTimeout();
          const seen = [];
          for (const [kind, arg] of steps) {
            if (kind === "wait") clock.advance(arg);
            if (kind === "input") document.body.dispatchEvent(new Event(arg, { bubbles: true }));
            if (kind === "later") document.getElementById("upd-x").click();
            if (kind === "resume") document.getElementById("il-resume").click();
            if (kind === "look") {
              const overlay = document.getElementById("idle-lock");
              seen.push({
                locked: overlay !== null && getComputedStyle(overlay).position === "fixed",
                restarts: api.calls.filter((c) => c[0] === "restartApp").length,
                reloads,
              });
            }
          }
          const overlay = document.getElementById("idle-lock");
          // What is left of the page behind the lock: how opaque the lock is,
          // what takes the keyboard, and what a click or Tab could reach.
          const behind = overlay && {
            background: getComputedStyle(overlay).backgroundColor,
            focused: document.activeElement?.id ?? null,
            reachable: [...document.querySelectorAll("button, textarea, input, a[href], select, [tabindex]")]
              .filter((e) => !overlay.contains(e) && !e.closest("[inert]"))
              .map((e) => e.id || e.tagName),
          };
          const text = overlay?.textContent ?? null;
          // The next scenario starts from an unlocked page.
          overlay?.remove();
          for (const e of document.querySelectorAll("[inert]")) e.inert = false;
          return { seen, overlay: text, behind };
        },
        { pending, steps, scopedDoc },
      );
    }

    it("locks within 15 s after 30 minutes without input", async () => {
      const r = await idle({ steps: [["wait", 30 * MINUTE], ["look"], ["wait", 15_000], ["look"]] });
      assert.deepEqual(r.seen.map((s) => s.locked), [false, true]);
      assert.equal(r.overlay, "Session timed outLocked after 30 minutes of inactivity.Resume");
      assert.deepEqual(r.behind, { background: "rgb(14, 17, 22)", focused: "il-resume", reachable: [] });
    });

    for (const event of ["mousemove", "keydown", "click", "scroll", "touchstart"]) {
      it(`a ${event} before the 30 minutes resets them`, async () => {
        const r = await idle({
          steps: [["wait", 29 * MINUTE], ["input", event], ["wait", 29 * MINUTE], ["look"], ["wait", 2 * MINUTE], ["look"]],
        });
        assert.deepEqual(r.seen.map((s) => s.locked), [false, true]);
      });
    }

    it("Resume reloads the page; the lock stays until then", async () => {
      const r = await idle({ steps: [["wait", 31 * MINUTE], ["input", "keydown"], ["wait", 31 * MINUTE], ["look"], ["resume"], ["look"]] });
      assert.deepEqual(r.seen, [
        { locked: true, restarts: 0, reloads: 0 },
        { locked: true, restarts: 0, reloads: 1 },
      ]);
    });

    it("a pending update restarts instead of locking, and keeps trying every 15 s", async () => {
      const r = await idle({ pending: true, steps: [["wait", 30 * MINUTE + 15_000], ["look"], ["wait", 15_000], ["look"]] });
      assert.deepEqual(r.seen, [
        { locked: false, restarts: 1, reloads: 0 },
        { locked: false, restarts: 2, reloads: 0 },
      ]);
    });

    it("a pending update still restarts after Later", async () => {
      const r = await idle({ pending: true, steps: [["later"], ["wait", 31 * MINUTE], ["look"]] });
      assert.equal(r.seen[0].locked, false);
      assert.ok(r.seen[0].restarts >= 1);
      assert.equal(await page.isVisible("#update-bar"), false);
    });
  });
});
