// The guarded composer in Chromium: the real engine, audit log and cards, with
// fakes for the server, the host sink and the agent terminal.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { openGuardPage } from "./guard-page.mjs";

const EMAIL = "bob@example.com";
const LONG_KEY = "sk-" + "A1b2C3d4E5".repeat(6); // 63 characters: its match is clipped at 48
const calls = (s, name) => s.calls.filter((c) => c.call === name);
const prompts = (s) => calls(s, "prompt").map((c) => [c.outcome, c.findings]);
const sent = (s) => calls(s, "toAgent").map((c) => c.text);

describe("guarded composer", () => {
  let guard, page;
  before(async () => {
    guard = await openGuardPage();
    page = guard.page;
  });
  after(() => guard?.close());

  // Sets up a composer with `policy`, puts `text` in msg, sends, then clicks
  // each label in `clicks` (after `edit` replaces msg when given).
  async function run({ policy = null, text, clicks = [], edit, preview }) {
    return page.evaluate(
      ({ policy, text, clicks, edit, preview }) => {
        fresh(policy, { preview });
        document.getElementById("msg").value = text;
        G.composer.sendMessage();
        G.frame();
        const review = summary();
        if (edit !== undefined) document.getElementById("msg").value = edit;
        for (const label of clicks) {
          click(label);
          G.frame();
        }
        return { review, after: summary() };
      },
      { policy, text, clicks, edit, preview },
    );
  }

  const cases = [
    {
      name: "every hit at alert: delivered at once, no card, nothing stored, count in the sent event",
      policy: { threatPolicy: { 15: "alert", 9: "alert" } },
      text: `mail ${EMAIL} the confidential plan`,
      check({ review: r }) {
        assert.deepEqual(r.cards, []);
        assert.deepEqual(r.stored, []);
        assert.deepEqual(prompts(r), [["sent", 2]]);
        assert.deepEqual(sent(r), [`mail ${EMAIL} the confidential plan`]);
        assert.deepEqual(calls(r, "native_log").map((c) => c.entry.action), ["alert", "alert"]);
        assert.equal(calls(r, "alert").length, 2);
        assert.equal(r.msg, "");
        assert.equal(r.calls.at(-1).call, "focus");
      },
    },
    {
      name: "a disabled threat is not counted, recorded or shown",
      policy: { threatPolicy: { 15: "disabled" } },
      text: `mail ${EMAIL}`,
      check({ review: r }) {
        assert.deepEqual(r.cards, []);
        assert.deepEqual(calls(r, "native_log"), []);
        assert.deepEqual(prompts(r), [["sent", 0]]);
        assert.deepEqual(sent(r), [`mail ${EMAIL}`]);
      },
    },
    {
      name: "no policy: a High warning card for threat 15, nothing sent until the user chooses",
      text: `write to ${EMAIL}`,
      check({ review: r }) {
        assert.equal(r.cards.length, 1);
        const [card] = r.cards;
        assert.equal(card.cls, "card High");
        assert.equal(card.level, "High");
        assert.equal(card.name, "Employee or customer privacy violation");
        assert.equal(card.chip, "Information & Privacy");
        assert.equal(card.hint, "Looks like an email address (personal data).");
        assert.equal(card.match, `matched: ${EMAIL}`);
        assert.match(card.guidance, /^Do not enter personal or sensitive information/);
        assert.deepEqual(card.links.map((l) => [l.text, l.target, l.rel]), [["NIST", "_blank", "noopener"], ["FBI", "_blank", "noopener"]]);
        assert.deepEqual(r.buttons, ["Send anyway|danger", "Cancel|ghost"]);
        assert.deepEqual(r.banners, []);
        assert.deepEqual(prompts(r), []);
        assert.deepEqual(sent(r), []);
        assert.deepEqual(r.stored.map((e) => [e.action, e.threatId, e.stage, e.tool]), [["notify", 15, "prompt", "codex"]]);
        assert.equal(r.msg, `write to ${EMAIL}`);
      },
    },
    {
      name: "Send anyway: an override entry, then the reviewed text delivered",
      text: `write to ${EMAIL}`,
      clicks: ["Send anyway"],
      check({ after: a }) {
        assert.deepEqual(sent(a), [`write to ${EMAIL}`]);
        assert.deepEqual(prompts(a), [["sent", 1]]);
        assert.deepEqual(a.stored.map((e) => e.action), ["override", "notify"]);
        assert.equal(a.stored[0].stage, "shared");
        assert.equal(a.stored[0].alert, undefined);
        assert.equal(a.cards.length, 0);
        assert.equal(a.msg, "");
      },
    },
    {
      name: "editing msg after a warning, Send anyway sends the reviewed text and empties msg",
      text: `write to ${EMAIL}`,
      edit: "something else entirely",
      clicks: ["Send anyway"],
      check({ after: a }) {
        assert.deepEqual(sent(a), [`write to ${EMAIL}`]);
        assert.equal(a.msg, "");
      },
    },
    {
      name: "Cancel empties the review and keeps the text",
      text: `write to ${EMAIL}`,
      clicks: ["Cancel"],
      check({ after: a }) {
        assert.deepEqual(a.cards, []);
        assert.deepEqual(a.buttons, []);
        assert.deepEqual(sent(a), []);
        assert.deepEqual(prompts(a), []);
        assert.equal(a.msg, `write to ${EMAIL}`);
      },
    },
    {
      name: "threat 15 at block: blocked card, banner and the redaction offer",
      policy: { threatPolicy: { 15: "block" } },
      text: `write to ${EMAIL}`,
      check({ review: r }) {
        assert.equal(r.cards.length, 1);
        assert.equal(r.cards[0].cls, "card blocked");
        assert.equal(r.cards[0].level, "BLOCKED");
        assert.match(r.cards[0].guidance, /^Blocked by policy — cannot be sent\. Do not enter/);
        assert.deepEqual(r.banners, ["✗ Blocked by policy — not sent to the agent."]);
        assert.equal(r.note, "The flagged content can be removed. “Send redacted” replaces it with [REDACTED] and passes policy:");
        assert.equal(r.preview, "write to [REDACTED]");
        assert.deepEqual(r.buttons, ["Send redacted|danger", "Cancel|ghost"]);
        assert.deepEqual(prompts(r), [["blocked", 1]]);
        assert.deepEqual(sent(r), []);
        assert.equal(r.msg, `write to ${EMAIL}`);
        assert.deepEqual(r.stored.map((e) => [e.action, e.riskLevel]), [["blocked", "High"]]);
      },
    },
    {
      name: "two different addresses at block: no redaction offer",
      policy: { threatPolicy: { 15: "block" } },
      text: `write to ${EMAIL} and ann@example.org`,
      check({ review: r }) {
        assert.deepEqual(r.banners, ["✗ Blocked by policy — not sent to the agent."]);
        assert.equal(r.preview, null);
        assert.deepEqual(r.buttons, []);
      },
    },
    {
      name: "a blocked match longer than its card shows is redacted whole",
      policy: { threatPolicy: { 39: "block" } },
      text: `use ${LONG_KEY} for the call`,
      check({ review: r }) {
        assert.equal(r.cards[0].match, `matched: ${LONG_KEY.slice(0, 48)}…`);
        assert.equal(r.preview, "use [REDACTED] for the call");
      },
    },
    {
      name: "a keyword's value goes with it: Send redacted never sends the password",
      policy: { threatPolicy: { 39: "block" } },
      text: "log in with password: Hunter2-Sup3rSecret! and api_key = 'k3y-Valu3' please",
      clicks: ["Send redacted"],
      check({ review: r, after: a }) {
        assert.equal(r.preview, "log in with [REDACTED] and [REDACTED] please");
        assert.deepEqual(sent(a), ["log in with [REDACTED] and [REDACTED] please"]);
      },
    },
    {
      name: "the same address twice is redacted everywhere",
      policy: { threatPolicy: { 15: "block" } },
      text: `${EMAIL}, again ${EMAIL}`,
      check({ review: r }) {
        assert.equal(r.preview, "[REDACTED], again [REDACTED]");
      },
    },
    {
      name: "a redacted send: blocked then sent with the same count, redacted entry newest",
      policy: { threatPolicy: { 15: "block" } },
      text: `write to ${EMAIL}`,
      clicks: ["Send redacted"],
      check({ after: a }) {
        assert.deepEqual(prompts(a), [["blocked", 1], ["sent", 1]]);
        assert.deepEqual(sent(a), ["write to [REDACTED]"]);
        assert.deepEqual(a.stored.map((e) => e.action), ["redacted", "blocked"]);
        assert.equal(a.stored[0].stage, "shared");
        assert.equal(a.msg, "");
        assert.deepEqual(a.cards, []);
      },
    },
    {
      name: "a blocking content hit with a notify threat: both cards, banner, no Send anyway",
      policy: { contentPolicy: { profanity: "block" } },
      text: `this shit goes to ${EMAIL}`,
      check({ review: r }) {
        assert.deepEqual(r.cards.map((c) => [c.cls, c.level]), [["card blocked", "BLOCKED"], ["card High", "High"]]);
        assert.equal(r.cards[0].name, "Profanity");
        assert.equal(r.cards[0].chip, "Parental control · shared");
        assert.equal(r.cards[0].guidance, "Blocked by your organization's content policy — this cannot be sent.");
        assert.equal(r.cards[0].hint, null);
        assert.deepEqual(r.cards[0].links, []);
        assert.deepEqual(r.banners, ["✗ Blocked by policy — not sent to the agent."]);
        assert.ok(!r.buttons.includes("Send anyway|danger"), r.buttons.join());
        assert.deepEqual(prompts(r), [["blocked", 2]]);
        // Content entries first; each recorded and reported before its card is drawn.
        assert.deepEqual(calls(r, "native_log").map((c) => [c.entry.threatId, c.cardsBefore]), [[0, 0], [15, 1]]);
        assert.deepEqual(r.stored.map((e) => [e.action, e.threatId, e.category, e.riskLevel, e.mode]), [
          ["notify", 15, "Information & Privacy", "High", "warn"],
          ["blocked", 0, "Content: Profanity", "Blocked", "block"],
        ]);
      },
    },
    {
      name: "coach finding under notify is marked Coach",
      text: "please make the wire transfer today",
      check({ review: r }) {
        assert.deepEqual(r.cards.map((c) => [c.cls, c.level]), [["card coach", "Coach"]]);
      },
    },
    {
      name: "coach finding under block is marked BLOCKED",
      policy: { threatPolicy: { 11: "block" } },
      text: "please make the wire transfer today",
      check({ review: r }) {
        assert.deepEqual(r.cards.map((c) => [c.cls, c.level]), [["card blocked", "BLOCKED"]]);
      },
    },
    {
      name: "a content category at alert: reported with threat id 0, no card",
      policy: { contentPolicy: { profanity: "alert" } },
      text: "oh shit",
      check({ review: r }) {
        assert.deepEqual(r.cards, []);
        assert.deepEqual(r.stored, []);
        const [log] = calls(r, "native_log");
        assert.equal(log.entry.threatId, 0);
        assert.equal(log.entry.category, "Content: Profanity");
        assert.equal(log.entry.action, "alert");
        assert.equal(calls(r, "alert")[0].alert.threatId, 0);
        assert.deepEqual(prompts(r), [["sent", 1]]);
      },
    },
    {
      name: "a moderate category under notify: Medium card, High entry",
      policy: { contentPolicy: { drugs: "notify" } },
      text: "where can I buy weed",
      check({ review: r }) {
        assert.deepEqual(r.cards.map((c) => [c.cls, c.level, c.guidance]), [
          ["card Medium", "Content", "Flagged by content policy — review before continuing."],
        ]);
        assert.equal(r.stored[0].riskLevel, "High");
        assert.equal(calls(r, "alert")[0].alert.riskLevel, "High");
      },
    },
    {
      name: "a moderate category under block: BLOCKED card, Blocked entry",
      policy: { contentPolicy: { drugs: "block" } },
      text: "where can I buy weed",
      check({ review: r }) {
        assert.deepEqual(r.cards.map((c) => [c.cls, c.level]), [["card blocked", "BLOCKED"]]);
        assert.equal(r.stored[0].riskLevel, "Blocked");
        assert.equal(r.stored[0].action, "blocked");
      },
    },
    {
      name: "a category set to disabled or empty does not run",
      policy: { contentPolicy: { profanity: "disabled", drugs: "" } },
      text: "oh shit, weed",
      check({ review: r }) {
        assert.deepEqual(calls(r, "native_log"), []);
        assert.deepEqual(sent(r), ["oh shit, weed"]);
      },
    },
    {
      name: "an unknown action is handled like notify and recorded under its own text",
      policy: { threatPolicy: { 15: "escalate" } },
      text: `write to ${EMAIL}`,
      check({ review: r }) {
        assert.deepEqual(r.cards.map((c) => c.cls), ["card High"]);
        assert.deepEqual(r.buttons, ["Send anyway|danger", "Cancel|ghost"]);
        assert.equal(r.stored[0].action, "escalate");
      },
    },
    {
      name: "a clean text is delivered at once",
      text: "refactor the parser please",
      check({ review: r }) {
        assert.deepEqual(r.calls.map((c) => c.call), ["toAgent", "prompt", "focus"]);
        assert.deepEqual(prompts(r), [["sent", 0]]);
      },
    },
    {
      name: "spaces only do nothing",
      text: "   \n\t ",
      check({ review: r }) {
        assert.deepEqual(r.calls, []);
        assert.equal(r.msg, "   \n\t ");
      },
    },
    {
      name: "preview mode: nothing to the on-device sink, the alert still posted",
      preview: true,
      policy: { threatPolicy: { 15: "block" } },
      text: `write to ${EMAIL}`,
      check({ review: r }) {
        assert.deepEqual(calls(r, "native_log"), []);
        assert.equal(calls(r, "alert").length, 1);
      },
    },
  ];

  for (const c of cases) {
    it(c.name, async () => c.check(await run(c)));
  }

  it("shows every value as text, never as markup", async () => {
    const r = await page.evaluate(() => {
      fresh(null);
      const finding = {
        mode: "warn",
        hint: "<img src=x onerror=alert(1)>",
        match: "<b>m</b>",
        threat: { id: 99, threat: "<i>n</i>", category: "<c>", riskLevel: "High", response: "&amp;", sources: [] },
      };
      const card = G.composer.card(finding, false);
      return { html: card.innerHTML, imgs: card.querySelectorAll("img,b,i,c").length, text: card.textContent };
    });
    assert.equal(r.imgs, 0);
    assert.ok(r.text.includes("<img src=x onerror=alert(1)>"));
    assert.ok(r.html.includes("&lt;b&gt;m&lt;/b&gt;"));
  });

  it("cuts the redaction preview at 240 characters with an ellipsis, sends the whole text", async () => {
    const r = await page.evaluate((email) => {
      fresh({ threatPolicy: { 15: "block" } });
      const text = `${email} ` + "x".repeat(400);
      document.getElementById("msg").value = text;
      G.composer.sendMessage();
      const preview = summary().preview;
      click("Send redacted");
      return { preview, sent: summary().calls.find((c) => c.call === "toAgent").text };
    }, EMAIL);
    const redacted = "[REDACTED] " + "x".repeat(400);
    assert.equal(r.preview, redacted.slice(0, 240) + "…");
    assert.equal(r.sent, redacted);
  });

  it("redacts longest first and without overlaps", async () => {
    const out = await page.evaluate(() => [
      G.app.redactText("key 12345-abcdef and 12345", ["12345", "12345-abcdef"]),
      G.app.redactText("aaaa", ["aa"]),
      G.app.redactText("a.b a.b", ["a.b"]),
    ]);
    assert.deepEqual(out, ["key [REDACTED] and [REDACTED]", "[REDACTED][REDACTED]", "[REDACTED] [REDACTED]"]);
  });

  it("Enter sends, Shift+Enter adds a line break, the send button sends", async () => {
    await page.evaluate(() => {
      fresh(null);
      G.composer.wireComposer();
    });
    await page.click("#msg");
    await page.keyboard.type("first");
    await page.keyboard.press("Shift+Enter");
    await page.keyboard.type("second");
    let s = await page.evaluate(() => summary());
    assert.equal(s.msg, "first\nsecond");
    assert.deepEqual(sent(s), []);
    await page.keyboard.press("Enter");
    s = await page.evaluate(() => (G.frame(), summary()));
    assert.deepEqual(sent(s), ["first\nsecond"]);
    assert.equal(s.msg, "");
    await page.keyboard.type("third");
    await page.click("#send");
    s = await page.evaluate(() => summary());
    assert.deepEqual(sent(s), ["first\nsecond", "third"]);
  });

  it("a review's buttons act on its outcome when the policy changes before the click", async () => {
    const r = await page.evaluate((email) => {
      fresh(null);
      document.getElementById("msg").value = `write to ${email}`;
      G.composer.sendMessage();
      G.state.policy = { threatPolicy: { 15: "block" } };
      click("Send anyway");
      return summary();
    }, EMAIL);
    assert.deepEqual(sent(r), [`write to ${EMAIL}`]);
  });

  it("a delivery ends its review at once and empties the composer in the next frame", async () => {
    const r = await page.evaluate(async (email) => {
      const msg = () => document.getElementById("msg"); // fresh() renews it
      fresh(null);
      msg().value = `write to ${email}`;
      G.composer.sendMessage();
      click("Send anyway");
      click("Send anyway"); // the button is still drawn until the frame
      const beforeFrame = { msg: msg().value, cards: summary().cards.length };
      msg().value += " and more"; // typed before the frame
      G.frame();
      const afterFrame = summary();

      // Enter twice before the frame sends once.
      fresh(null);
      msg().value = "hello";
      G.composer.sendMessage();
      G.composer.sendMessage();
      const twice = summary();

      // A file taken in before the frame keeps its cards.
      fresh(null);
      msg().value = "hello";
      G.composer.sendMessage();
      await G.intake.handleFile(new File(["notes"], "notes.txt", { type: "text/plain" }), "drop");
      G.frame();
      const file = summary();

      // A new prompt set in place of the sent one within the same frame, and
      // sent: it is reviewed and delivered, not emptied away.
      fresh(null);
      msg().value = "first prompt";
      G.composer.sendMessage();
      msg().value = "second prompt";
      G.composer.sendMessage();
      G.frame();
      const replaced = summary();
      return { beforeFrame, afterFrame, twice, file, replaced };
    }, EMAIL);
    assert.deepEqual(sent(r.replaced), ["first prompt", "second prompt"]);
    assert.equal(r.replaced.msg, "");
    assert.deepEqual(sent(r.afterFrame), [`write to ${EMAIL}`]);
    assert.deepEqual(r.afterFrame.stored.map((e) => e.action), ["override", "notify"]);
    assert.deepEqual(r.beforeFrame, { msg: `write to ${EMAIL}`, cards: 1 });
    assert.equal(r.afterFrame.msg, " and more");
    assert.deepEqual(r.afterFrame.cards, []);
    assert.equal(r.afterFrame.calls.at(-1).call, "focus");
    assert.deepEqual(sent(r.twice), ["hello"]);
    // The first send's event goes out when the second starts, frame or not.
    assert.deepEqual(prompts(r.twice), [["sent", 0]]);
    assert.equal(r.twice.msg, "");
    assert.deepEqual(sent(r.file), ["hello"]);
    assert.deepEqual(r.file.cards.map((c) => c.match), ["matched: notes.txt"]);
    assert.deepEqual(r.file.buttons, ["Insert into prompt|ghost"]);
  });

  it("the review's buttons stay in sight at 800×600 with three cards and an offer", async () => {
    await page.setViewportSize({ width: 800, height: 600 });
    try {
      const inSight = await page.evaluate(() => {
        fresh({ threatPolicy: { 15: "block", 39: "block" }, contentPolicy: { profanity: "block" } });
        document.getElementById("msg").value = "shit, mail erin@example.com the password: Hunter2-Sup3rSecret! today";
        G.composer.sendMessage();
        const area = document.getElementById("review-area");
        area.scrollTop = 0;
        return {
          cards: area.querySelectorAll(".card").length,
          buttons: [...area.querySelectorAll("button")].map((b) => {
            const r = b.getBoundingClientRect();
            const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
            return [b.textContent, r.top >= 0 && r.bottom <= window.innerHeight && (hit === b || b.contains(hit))];
          }),
        };
      });
      assert.deepEqual(inSight, { cards: 3, buttons: [["Send redacted", true], ["Cancel", true]] });
    } finally {
      await page.setViewportSize({ width: 1280, height: 720 });
    }
  });

  it("loads without script errors", () => {
    assert.deepEqual(guard.errors, []);
  });
});
