// The main view never leaves the host's page: links, scripted navigations, new
// windows and local files each leave the page and its bridge in place. A link
// the user clicks goes to the system's browser (a stand-in opener here).
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startHost, By, ROOT } from "./harness.mjs";

const OPENER_BIN = join(ROOT, "tests/fixtures/opener/bin");

describe("navigation of the main view", () => {
  let host, scratch, openedLog, start;
  const opened = () => {
    try {
      return readFileSync(openedLog, "utf8").split("\n").filter(Boolean);
    } catch {
      return [];
    }
  };
  async function eventually(check, what) {
    const deadline = Date.now() + 15000;
    while (!check()) {
      if (Date.now() > deadline) assert.fail(`${what}; opened: ${JSON.stringify(opened())}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  // Same document (the marker survives), same address, and the bridge answers.
  async function assertPageInPlace(what) {
    // Let the refused navigation run its course first.
    await host.driver.executeAsyncScript("const done = arguments[0]; setTimeout(done, 300);");
    assert.equal(await host.run("return window.__navMarker"), 1, `${what}: the page was replaced`);
    assert.equal(await host.run("return location.href"), start, what);
    assert.equal(await host.invoke("app_version"), "0.11.6", `${what}: the bridge`);
  }

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), "orvane-nav-"));
    openedLog = join(scratch, "opened");
    writeFileSync(join(scratch, "dropped.txt"), "a file dropped on the window\n");
    host = await startHost({
      env: { PATH: `${OPENER_BIN}:${process.env.PATH}`, ORVANE_OPENED_LOG: openedLog },
    });
    await host.driver.manage().setTimeouts({ script: 30000 });
    start = await host.run("return location.href");
    assert.match(start, /^orvane:\/\/localhost\//);
    await host.run("window.__navMarker = 1");
  });
  after(async () => {
    await host?.stop();
    rmSync(scratch, { recursive: true, force: true });
  });

  it("sends a clicked web link to the system's browser", async () => {
    await host.run(`
      const a = document.createElement("a");
      a.id = "nav-test-link";
      a.href = "https://example.invalid/docs?x=1";
      a.textContent = "docs";
      a.style.cssText = "position:fixed;left:10px;top:10px;z-index:99999;padding:8px;background:#fff";
      document.body.appendChild(a);`);
    await host.driver.findElement(By.id("nav-test-link")).click();
    await eventually(() => opened().includes("https://example.invalid/docs?x=1"), "the link was not opened");
    await assertPageInPlace("a clicked link");
  });

  const scripted = [
    { name: "location to a web address", script: `location = "https://example.invalid/away"` },
    { name: "window.open", script: `window.__opened = window.open("https://example.invalid/popup")` },
    { name: "a local file, as dropping one navigates", script: `location = arguments[0]` },
    { name: "a data: document", script: `location = "data:text/html,<h1>elsewhere</h1>"` },
    { name: "another host on our scheme", script: `location = "orvane://elsewhere/index.html"` },
  ];
  for (const c of scripted) {
    it(`refuses ${c.name}`, async () => {
      const before = opened().length;
      await host.run(c.script, `file://${join(scratch, "dropped.txt")}`);
      await assertPageInPlace(c.name);
      // A script's navigation is not a person's click: nothing is opened.
      assert.equal(opened().length, before, `${c.name} opened ${JSON.stringify(opened())}`);
    });
  }

  it("lets no new window appear", async () => {
    assert.equal(await host.run("return window.__opened ?? null"), null);
    assert.equal((await host.driver.getAllWindowHandles()).length, 1);
  });
});
