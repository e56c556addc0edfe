// The page's real modules in Chromium without booting the page: app.js itself
// is replaced by an empty module, so nothing but the test creates page areas.
// `openGuardPage` defines, inside the page:
//   fresh(policy, options)      a composer and a file intake on fakes (api,
//                               toAgent, focus), with the local log in memory;
//                               the composer's frames run on G.frame();
//                               options.realApi posts to the server for real,
//                               options.preview makes the fake api a browser's
//   summary()                   what the review area, the fakes and the log hold
//   click(label)                clicks the review area's button with that label
import { launchBrowser, servePage } from "./harness.mjs";

function pageSetup() {
  return (async () => {
    const app = await import("/src/app.js?noboot");
    const { createApi } = await import("/src/api.js");
    const { Audit } = await import("/src/audit.js");
    const { DetectionEngine } = await import("/src/engine.js");
    const { DETECTORS } = await import("/data/detectors.js");
    const { CONTENT_RULES } = await import("/data/content-rules.js");
    const { DETECTION_PACKS } = await import("/data/detection-packs.js");
    const catalogue = await (await fetch("/data/threats.json")).json();
    const engine = new DetectionEngine(catalogue, DETECTORS, CONTENT_RULES, DETECTION_PACKS);
    const area = () => document.getElementById("review-area");

    // Swaps an element for a copy without listeners, so each test wires its own.
    const renew = (id) => {
      const old = document.getElementById(id);
      const copy = old.cloneNode(true);
      old.replaceWith(copy);
      return copy;
    };

    window.fresh = (policy, options = {}) => {
      for (const id of ["msg", "send", "file", "host-panel"]) renew(id);
      document.getElementById("msg").value = "";
      area().replaceChildren();
      const storage = new Map();
      const memory = {
        getItem: (k) => (storage.has(k) ? storage.get(k) : null),
        setItem: (k, v) => storage.set(k, String(v)),
        removeItem: (k) => storage.delete(k),
      };
      const calls = [];
      const cardsNow = () => area().querySelectorAll(".card").length;
      const fakeApi = {
        isHost: () => options.preview !== true,
        nativeLog: (entry) => calls.push({ call: "native_log", entry, cardsBefore: cardsNow() }),
        postAlert: (alert) => calls.push({ call: "alert", alert }),
        reportPrompt: (outcome, findings) => calls.push({ call: "prompt", outcome, findings }),
      };
      // Frames run when the test says so (G.frame()); timers never fire.
      const frames = [];
      const clock = { ...app.realClock, setTimeout: () => 0, clearTimeout: () => {} };
      const audit = new Audit(memory);
      const state = { tool: "codex", policy };
      // As the page does: the packs of the policy in force.
      const guardEngine = () => engine.withPacks(state.policy?.detectionPacks);
      const composer = app.createComposer({
        api: options.realApi ? createApi() : fakeApi,
        engine: guardEngine,
        audit,
        state,
        toAgent: (text) => calls.push({ call: "toAgent", text }),
        focusTerminal: () => calls.push({ call: "focus" }),
        redrawLog: () => calls.push({ call: "redraw" }),
        clock,
        nextFrame: (fn) => frames.push(fn),
      });
      const intake = app.createFileIntake({ composer, engine: guardEngine, audit, state, redrawLog: () => {} });
      const frame = () => {
        for (const fn of frames.splice(0)) fn();
      };
      // Page-wide listeners of the previous test's intake go with it.
      window.G?.listeners.abort();
      const listeners = new AbortController();
      const wireDropAndPaste = () => intake.wireDropAndPaste({ signal: listeners.signal });
      window.G = { app, composer, intake, calls, audit, state, engine, listeners, wireDropAndPaste, frame };
      return true;
    };

    const text = (root, selector) => root.querySelector(selector)?.textContent ?? null;
    window.summary = () => {
      const root = area();
      return {
        cards: [...root.querySelectorAll(".card")].map((c) => ({
          cls: c.className,
          level: text(c, ".lvl"),
          name: text(c, ".name"),
          chip: text(c, ".top .chip:not(.lvl)"),
          hint: text(c, ".hint"),
          match: text(c, ".match"),
          guidance: text(c, ".guidance"),
          links: [...c.querySelectorAll("a")].map((a) => ({ text: a.textContent, href: a.getAttribute("href"), target: a.target, rel: a.rel })),
        })),
        banners: [...root.querySelectorAll(".blocked-banner")].map((b) => b.textContent),
        buttons: [...root.querySelectorAll("button")].map((b) => `${b.textContent}|${b.className}`),
        note: text(root, ".redact-note"),
        preview: text(root, ".redact-preview"),
        calls: G.calls.filter((c) => c.call !== "redraw"),
        stored: G.audit.all(),
        msg: document.getElementById("msg").value,
        lastFound: G.composer.lastFound,
      };
    };

    window.click = (label) => {
      const button = [...area().querySelectorAll("button")].find((b) => b.textContent === label);
      if (!button) throw new Error(`no button "${label}"`);
      button.click();
    };
    return true;
  })();
}

/** Opens the page with the guard's modules loaded and the helpers above defined. */
// `storage`: local-storage items set before the page's modules load (the server
// base URL, the install token); `beforeOpen(pageOrigin)` runs once the page's
// address is known, before the page opens, and may return more such items.
export async function openGuardPage({ storage = {}, beforeOpen } = {}) {
  const site = await servePage();
  const more = (await beforeOpen?.(new URL(site.url).origin)) ?? {};
  storage = { ...storage, ...more };
  const browser = await launchBrowser();
  const context = await browser.newContext();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  // A host bridge that records its calls, and the given local storage.
  await page.addInitScript((storage) => {
    window.__bridgeCalls = [];
    window.__ORVANE__ = {
      invoke: (command, args) => {
        window.__bridgeCalls.push({ command, args });
        return Promise.resolve(null);
      },
      listen: () => Promise.resolve(() => {}),
    };
    for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
  }, storage);
  await page.route(/\/src\/app\.js$/, (route) =>
    route.fulfill({ status: 200, contentType: "text/javascript", body: "// not booted in this test\n" }),
  );
  await page.goto(site.url);
  await page.evaluate(pageSetup);
  return {
    page,
    errors,
    async close() {
      await browser.close();
      await site.close();
    },
  };
}
