// The real window: title, embedded page, content-security policy, bridge.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { startHost, ROOT } from "./harness.mjs";
import { join } from "node:path";

describe("the host window", () => {
  let host;
  before(async () => {
    host = await startHost();
  });
  after(async () => {
    await host?.stop();
  });

  it("has the product title and loads the page from the embedded scheme", async () => {
    assert.equal(await host.driver.getTitle(), "Orvane — Managed AI Host (demo)");
    assert.equal(await host.run("return location.href"), "orvane://localhost/index.html");
    // The page's own files resolve through the same scheme, an unknown one does not.
    const statuses = await host.driver.executeAsyncScript(`
      const done = arguments[0];
      Promise.all(["src/styles.css", "data/threats.json", "src/vendor/xterm.js", "no/such.file"].map(
        (p) => fetch(p).then((r) => r.status, () => "failed"))).then(done);`);
    assert.deepEqual(statuses, [200, 200, 200, 404]);
  });

  it("enforces the content-security policy", async () => {
    const outcome = await host.driver.executeAsyncScript(`
      const done = arguments[0];
      Promise.all([
        fetch("http://127.0.0.2:9/").then(() => "allowed", (e) => "refused"),
        fetch("https://example.invalid/").then(() => "allowed", (e) => "refused"),
      ]).then(done);`);
    assert.deepEqual(outcome, ["refused", "refused"]);
    const violations = await host.driver.executeAsyncScript(`
      const done = arguments[0];
      const seen = [];
      document.addEventListener("securitypolicyviolation", (e) => seen.push(e.violatedDirective));
      fetch("http://127.0.0.2:9/").catch(() => {}).finally(() => setTimeout(() => done(seen), 100));`);
    assert.ok(violations.some((d) => d.startsWith("connect-src")), JSON.stringify(violations));
  });

  it("answers commands through the bridge", async () => {
    assert.equal(await host.invoke("app_version"), "0.11.6");
    const unknown = await host.call("no_such_command", {});
    assert.equal(unknown.ok, false);
    assert.equal(unknown.type, "string");
    assert.match(unknown.error, /no_such_command/);
    const malformed = await host.call("term_resize", { cols: 80.5, rows: 24 });
    assert.equal(malformed.ok, false);
    assert.match(malformed.error, /term_resize/);
    assert.match(malformed.error, /cols/);
  });

  it("takes calls only as JSON text within the size limit", async () => {
    const answers = await host.driver.executeAsyncScript(`
      const done = arguments[0];
      const channel = window.webkit.messageHandlers.orvane;
      const answer = (message) => channel.postMessage(message).then((reply) => JSON.parse(reply).error);
      Promise.all([
        answer({ cmd: "app_version", args: {} }),
        answer("{not json"),
        answer(JSON.stringify({ cmd: "app_version", args: {}, pad: "x".repeat(16 * 1024 * 1024) })),
        channel.postMessage(JSON.stringify({ cmd: "app_version", args: {} })).then((reply) => JSON.parse(reply)),
      ]).then(done, (e) => done(String(e)));`);
    assert.match(answers[0], /malformed call/);
    assert.match(answers[1], /malformed call/);
    assert.match(answers[2], /at most 16777216 bytes/);
    assert.deepEqual(answers[3], { ok: true, value: "0.11.6" });
  });

  it("exposes exactly invoke and listen", async () => {
    assert.deepEqual(
      await host.run("return Object.keys(window.__ORVANE__).sort()"),
      ["invoke", "listen"],
    );
  });

  it("shows the version in the bottom bar and saves a screenshot", async () => {
    await host.driver.wait(
      async () => (await host.run("return document.getElementById('bb-version').textContent")) === "v0.11.6",
      10000,
    );
    await host.screenshot(join(ROOT, "build/e2e/main-window.png"));
  });
});
