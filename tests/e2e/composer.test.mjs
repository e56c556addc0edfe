// The guard in the real window: prompts typed into the composer and a picked
// file, reviewed against a policy set on a real orvane-server through its
// command line, delivered to a fake agent that records every byte it receives.
//
// The window's content-security policy lets the packaged page reach the
// management server only on port 8787 of the loopback, and the window shows
// nothing but its own page; the server listens there inside a private network
// namespace of this file's own (netns.mjs), so parallel runs never clash.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import webdriver from "selenium-webdriver";
import { startHost, By, ROOT, removeWindowLeftovers } from "./harness.mjs";
import { ServerProcess } from "../../server/tests/server-process.mjs";
import { insidePrivateNetwork, runSelfInPrivateNetwork } from "./netns.mjs";

const { Key } = webdriver;
const RECORDER = join(ROOT, "tests/fixtures/agents/recorder.cjs");

async function until(what, probe, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function findFile(dir, name) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) {
      const found = findFile(path, name);
      if (found) return found;
    } else if (entry.name === name) {
      return path;
    }
  }
  return null;
}

if (!insidePrivateNetwork()) {
  runSelfInPrivateNetwork(import.meta.url, "the guard in the real window (private network)");
} else describe("the guard in the real window", () => {
  const server = new ServerProcess();
  const scratch = mkdtempSync(join(tmpdir(), "orvane-composer-e2e-"));
  const home = join(scratch, "home");
  const record = join(scratch, "agent-received.bin");
  let host, token;

  const received = () => (existsSync(record) ? readFileSync(record, "utf8") : "");
  const auditLines = () => {
    const file = findFile(join(home, ".local/share"), "audit.jsonl");
    return file ? readFileSync(file, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l)) : [];
  };
  let lastPolicy = null;
  const setPolicy = (doc) => {
    lastPolicy = doc;
    return server.admin("policy", "set", "acme", server.writeFile("acme.json", doc));
  };
  const review = () =>
    host.run(`
      const area = document.getElementById("review-area");
      return {
        cards: [...area.querySelectorAll(".card")].map((c) => c.className + " | " + c.querySelector(".lvl").textContent),
        banners: [...area.querySelectorAll(".blocked-banner")].map((b) => b.textContent),
        buttons: [...area.querySelectorAll("button")].map((b) => b.textContent),
        preview: area.querySelector(".redact-preview")?.textContent ?? null,
        msg: document.getElementById("msg").value,
      };`);
  const clickButton = async (label) => {
    const buttons = await host.driver.findElements(By.css("#review-area button"));
    for (const b of buttons) {
      if ((await b.getText()) !== label) continue;
      // The review area scrolls on its own; the driver does not scroll inside it.
      await host.run("arguments[0].scrollIntoView({ block: 'nearest' })", b);
      return b.click();
    }
    assert.fail(`no button ${label}`);
  };
  // The policy the page reviews with: the page's poller fetches it now, as the
  // enrolled device (the host's identity), instead of at its next tick. The
  // server may answer from its cache for a moment after the command line set a
  // new policy, so fetch until the answer is the policy last set.
  const fetchPolicy = () =>
    host.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      (async () => {
        const app = await import("/src/app.js");
        await app.api.loadIdentity();
        await app.policyPoller.refreshPolicy();
        return app.state.policy;
      })().then(done, (e) => done({ error: String(e) }));`);
  const isLastSet = (p) =>
    p?.policyName === lastPolicy.policyName &&
    JSON.stringify(p?.threatPolicy ?? {}) === JSON.stringify(lastPolicy.threatPolicy ?? {});
  const loadPolicy = () =>
    until("the policy last set", async () => {
      const p = await fetchPolicy();
      return isLastSet(p) ? p : null;
    });
  const typeAndSend = async (text) => {
    const msg = await host.driver.findElement(By.id("msg"));
    await msg.clear();
    await msg.sendKeys(text, Key.ENTER);
  };

  before(async () => {
    server.admin("tenant", "add", "acme");
    token = server.admin("token", "create", "acme").trim();
    setPolicy({ policyName: "Acme", allowedTools: ["claude"] });
    const base = await server.start(["--listen", "127.0.0.1:8787", "--public-url", "http://localhost:8787"]);
    mkdirSync(join(home, ".orvane"), { recursive: true });
    writeFileSync(join(home, ".orvane/config.json"), JSON.stringify({ tenant: "acme", installToken: token, serverUrl: base }));
    host = await startHost({
      env: {
        HOME: home,
        XDG_DATA_HOME: join(home, ".local/share"),
        Orvane_CLAUDE: RECORDER,
        ORVANE_AGENT_RECORD: record,
      },
    });
    await host.driver.manage().setTimeouts({ script: 30000 });
    await until("the page's guard", () => host.run("return import('/src/app.js').then((m) => m.engine !== null)").catch(() => false));
    await until("the agent", () => existsSync(record));
    // The device is enrolled: the settings panel is closed, as the page does
    // for an enrolled device, so the review and the composer have the room.
    await host.run("document.getElementById('enroll').hidden = true");
    // The boot's first poll has answered: later polls ask as the enrolled device.
    await until("the first policy poll", () => host.run("return /\\b(ok|off)\\b/.test(document.getElementById('sb-server').className)"));
  });
  after(async () => {
    await host?.stop();
    await server.stop();
    removeWindowLeftovers(scratch);
  });

  it("warns about an e-mail address; Send anyway delivers exactly the text and one CR", async () => {
    assert.equal((await loadPolicy()).policyName, "Acme");
    await typeAndSend("please write to bob@example.com");
    let r = await until("the warning card", async () => ((await review()).cards.length ? review() : null));
    assert.deepEqual(r.cards, ["card High | High"]);
    assert.deepEqual(r.buttons, ["Send anyway", "Cancel"]);
    await host.screenshot(join(ROOT, "build/e2e-composer-warning.png"));
    assert.equal(received(), "", "nothing reaches the agent before the user chooses");

    await clickButton("Send anyway");
    await until("the delivered prompt", () => received() === "please write to bob@example.com\r");
    // The composer and the review area are emptied in the frame after the
    // hand-over, which may come after the agent has the bytes.
    r = await until("the emptied review", async () => {
      const now = await review();
      return now.cards.length === 0 ? now : null;
    });
    assert.equal(r.msg, "");
    await until("the audit file", () => auditLines().length >= 2);
    assert.deepEqual(auditLines().map((e) => [e.action, e.threatId ?? null, e.stage]), [
      ["notify", 15, "prompt"],
      ["override", null, "shared"],
    ]);
  });

  it("blocks an address at block; Send redacted delivers the redacted text", async () => {
    setPolicy({ policyName: "Acme strict", allowedTools: ["claude"], threatPolicy: { 15: "block" } });
    assert.equal((await loadPolicy()).policyName, "Acme strict");
    const before = received();
    await typeAndSend("write to carol@example.com");
    const r = await until("the blocked review", async () => ((await review()).banners.length ? review() : null));
    assert.deepEqual(r.cards, ["card blocked | BLOCKED"]);
    assert.deepEqual(r.banners, ["✗ Blocked by policy — not sent to the agent."]);
    assert.equal(r.preview, "write to [REDACTED]");
    assert.deepEqual(r.buttons, ["Send redacted", "Cancel"]);
    // The review area scrolls: one picture of its start (the card), one of its
    // end (the banner and the redaction offer).
    const scrollReview = (to) => host.run(`const a = document.getElementById('review-area'); a.scrollTop = ${to};`);
    await scrollReview("0");
    await host.screenshot(join(ROOT, "build/e2e-composer-blocked-card.png"));
    await scrollReview("a.scrollHeight");
    await host.screenshot(join(ROOT, "build/e2e-composer-blocked.png"));
    assert.equal(received(), before);

    await clickButton("Send redacted");
    await until("the redacted prompt", () => received() === before + "write to [REDACTED]\r");

    // Posts leave without waiting for an answer: wait until the server holds them.
    const ofKind = (reports, kind) => reports.filter((x) => x.kind === kind);
    const reports = await until("the alerts and prompt events on the server", () => {
      const all = server.reports().filter((x) => x.kind === "alerts" || x.kind === "prompt-event");
      return ofKind(all, "alerts").length >= 2 && ofKind(all, "prompt-event").length >= 3 ? all : null;
    });
    const alerts = ofKind(reports, "alerts").map((x) => x.body);
    const prompts = ofKind(reports, "prompt-event").map((x) => [x.body.outcome, x.body.findings]);
    assert.deepEqual(alerts.map((a) => [a.threatId, a.stage]), [[15, "prompt"], [15, "prompt"]]);
    // Each post is its own request: the server may take close ones in any order.
    assert.deepEqual(prompts.sort(), [["blocked", 1], ["sent", 1], ["sent", 1]]);
    assert.ok(reports.every((x) => x.tenant === "acme"));
    assert.ok(reports.every((x) => !JSON.stringify(x.body).includes("@example.com")), "no prompt text leaves the device");
  });

  it("the review's buttons stay in sight in the smallest window (900×600) with three cards and an offer", async () => {
    setPolicy({
      policyName: "Acme small",
      allowedTools: ["claude"],
      threatPolicy: { 15: "block", 39: "block" },
      contentPolicy: { profanity: "block" },
    });
    await loadPolicy();
    const rect = await host.driver.manage().window().getRect();
    await host.driver.manage().window().setRect({ width: 900, height: 600 });
    try {
      await until("the small window", () => host.run("return window.innerHeight <= 600 && window.innerWidth <= 900"));
      await typeAndSend("shit, mail erin@example.com the password: Hunter2-Sup3rSecret! today");
      const r = await until("the blocked review", async () => ((await review()).preview ? review() : null));
      assert.equal(r.cards.length, 3, JSON.stringify(r.cards));
      assert.equal(r.preview, "[REDACTED], mail [REDACTED] the [REDACTED] today");
      // Each button is where a click lands, without scrolling anything.
      const inSight = await host.run(`
        return [...document.querySelectorAll("#review-area button")].map((b) => {
          const r = b.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return [b.textContent, r.bottom <= window.innerHeight && r.top >= 0 && (hit === b || b.contains(hit))];
        });`);
      assert.deepEqual(inSight, [["Send redacted", true], ["Cancel", true]]);
      await host.screenshot(join(ROOT, "build/e2e-composer-small-window.png"));
      await host.run("[...document.querySelectorAll('#review-area button')].find((b) => b.textContent === 'Cancel').click()");
    } finally {
      await host.driver.manage().window().setRect({ width: rect.width, height: rect.height });
    }
  });

  it("a picked text file: its upload card, then Insert into prompt", async () => {
    const notes = join(scratch, "notes.txt");
    writeFileSync(notes, "Line one of the notes.\nLine two.\n");
    await host.run("document.getElementById('msg').value = ''");
    await host.driver.findElement(By.id("file")).sendKeys(notes);
    const r = await until("the file review", async () => ((await review()).buttons.length ? review() : null));
    assert.deepEqual(r.cards, ["card High | High"]);
    assert.deepEqual(r.buttons, ["Insert into prompt"]);
    await host.screenshot(join(ROOT, "build/e2e-file-review.png"));
    await clickButton("Insert into prompt");
    const after = await review();
    assert.equal(after.msg, "--- notes.txt ---\nLine one of the notes.\nLine two.\n");
    assert.deepEqual(after.cards, []);
    const upload = auditLines().find((e) => e.stage === "upload");
    assert.equal(upload.threatId, 18);
  });

  it("nothing but a delivery reaches the agent", async () => {
    const before = received();
    // A warning left open, then cancelled; a blocked send; a file dropped and
    // pasted outside the composer, and inserted; text typed into the terminal.
    setPolicy({ policyName: "Acme", allowedTools: ["claude"], threatPolicy: { 15: "notify", 39: "block" } });
    await loadPolicy();
    await typeAndSend("mail dan@example.com");
    await until("the warning", async () => (await review()).buttons.includes("Cancel"));
    await clickButton("Cancel");
    await typeAndSend("key sk-" + "A1b2C3d4E5".repeat(6));
    await until("the block", async () => (await review()).banners.length === 1);
    const paths = await host.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const file = () => new File(["contents of a dropped file\\n"], "drop.txt", { type: "text/plain" });
      const transfer = () => { const t = new DataTransfer(); t.items.add(file()); return t; };
      document.getElementById("host-panel").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer(), bubbles: true, cancelable: true }));
      document.body.dispatchEvent(new ClipboardEvent("paste", { clipboardData: transfer(), bubbles: true, cancelable: true }));
      document.getElementById("msg").dispatchEvent(new ClipboardEvent("paste", { clipboardData: transfer(), bubbles: true, cancelable: true }));
      import("/src/app.js").then((app) => app.fileIntake.settled()).then(() => {
        const insert = [...document.querySelectorAll("#review-area button")].find((b) => b.textContent === "Insert into prompt");
        if (insert) insert.click();
        done({ inserted: !!insert, msg: document.getElementById("msg").value });
      });`);
    assert.equal(paths.inserted, true);
    assert.match(paths.msg, /--- drop\.txt ---\ncontents of a dropped file\n$/);
    const term = await host.driver.findElement(By.css("#term textarea"));
    await term.sendKeys("typed into the terminal");
    assert.match((await review()).msg, /typed into the terminal$/);
    // A clean prompt last: the agent's input is ordered, so anything that had
    // slipped through would have arrived before it.
    setPolicy({ policyName: "Acme", allowedTools: ["claude"] });
    await loadPolicy();
    await typeAndSend("sentinel");
    await until("the sentinel", () => received().endsWith("sentinel\r"));
    assert.equal(received(), before + "sentinel\r");
  });
});
