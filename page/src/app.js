// The page's entry: helpers shared by every part of the interface, and boot.
import { appVersion } from "./api.js";
import { Audit, esc, renderLog } from "./audit.js";
import { DetectionEngine } from "./engine.js";
import { DETECTORS } from "../data/detectors.js";
import { CONTENT_RULES } from "../data/content-rules.js";

export { esc };

export const $ = (id) => document.getElementById(id);

const svg = (body) =>
  `<svg class="ic" width="13" height="13" viewBox="0 0 24 24" fill="none" stroke="currentColor" ` +
  `stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${body}</svg>`;

export const ICON = Object.freeze({
  check: svg('<polyline points="20 6 9 17 4 12"/>'),
  warning: svg(
    '<path d="M10.29 3.86 1.82 18a2 2 0 0 0 1.71 3h16.94a2 2 0 0 0 1.71-3L13.71 3.86a2 2 0 0 0-3.42 0z"/>' +
      '<line x1="12" y1="9" x2="12" y2="13"/><line x1="12" y1="17" x2="12.01" y2="17"/>',
  ),
  info: svg('<circle cx="12" cy="12" r="10"/><line x1="12" y1="16" x2="12" y2="12"/><line x1="12" y1="8" x2="12.01" y2="8"/>'),
});

// State of the page.
export const audit = new Audit();
export let engine = null;

// Boot, in its fixed order. The catalogue comes first: the guard cannot work
// without it. Every later step handles its own failures.
export async function boot() {
  const response = await fetch("./data/threats.json");
  engine = new DetectionEngine(await response.json(), DETECTORS, CONTENT_RULES);

  appVersion().then((version) => {
    $("bb-version").textContent = version ? `v${version}` : "—";
  });

  renderLog(audit);
}

boot().catch((error) => console.error("boot failed:", error));
