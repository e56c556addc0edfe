// Browser-test harness: serves the page as it is packaged (tools/serve-page.mjs:
// the same 14 paths, build information and detectors.json generated on the fly)
// from 127.0.0.1 and opens it in Debian's Chromium, headless, through playwright-core.
import { chromium } from "playwright-core";
import { ROOT, servePage as serve } from "../../tools/serve-page.mjs";

export { ROOT };

/**
 * Serves the page on 127.0.0.1; returns { url, origin, close }. The page's
 * default management server is its own test server unless `serverUrl` is given,
 * so that nothing leaves the machine.
 */
export function servePage(options = {}) {
  return serve(options);
}

/** Launches Debian's Chromium headless with the network kept to loopback. */
export async function launchBrowser() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}
