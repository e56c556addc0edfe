// Boots the portal in the browser with the real fetch, clock and chart library.
import { createAdminApi } from "./admin-api.js";
import { createChart } from "./charts.js";
import { createPortal } from "./portal.js";

let uPlotModule = null;
async function chart(container, options) {
  uPlotModule ??= import("../vendor/uPlot.esm.js");
  const { default: uPlot } = await uPlotModule;
  return createChart(uPlot, container, options);
}

const clock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (id) => window.clearTimeout(id),
};

let portal = null;
const api = createAdminApi({ fetch: window.fetch.bind(window), onSignedOut: () => portal?.showSignIn() });
portal = createPortal({ doc: document, win: window, api, clock, storage: window.sessionStorage, clipboard: navigator.clipboard, chart });
portal.boot();
