// Browser-test harness: serves the page as it is packaged (tools/serve-page.mjs:
// the same 15 paths, build information and detectors.json generated on the fly)
// from 127.0.0.1 and opens it in Debian's Chromium, headless, through playwright-core.
import { join } from "node:path";
import { after, before } from "node:test";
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

/**
 * For the suite it is called in: serves the page and launches Chromium before
 * the suite's tests, and closes both after them. The returned object's `site`
 * and `browser` are set by the time the suite's later `before` hooks run.
 */
export function useChromium() {
  const served = { site: null, browser: null };
  before(async () => {
    served.site = await servePage();
    served.browser = await launchBrowser();
  });
  after(async () => {
    await served.browser?.close();
    await served.site?.close();
  });
  return served;
}

/**
 * Opens the page without booting it ("app.js?noboot"), with the page fakes
 * (window.fakes) installed; tests import the module and build areas with fakes.
 */
export async function openUnbooted(browser, site) {
  const page = await browser.newPage();
  await page.addInitScript({ path: join(ROOT, "tests/browser/fixtures/page-fakes.js") });
  await page.route(/\/index\.html$/, async (route) => {
    const response = await route.fetch();
    const html = (await response.text()).replace('src="src/app.js"', 'src="src/app.js?noboot"');
    await route.fulfill({ response, body: html });
  });
  await page.goto(site.url);
  await page.waitForLoadState("load");
  await page.evaluate(async () => {
    window.app = await import("./src/app.js?noboot");
  });
  return page;
}
