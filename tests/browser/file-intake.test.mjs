// File intake in Chromium: real File objects through drop, paste and the
// picker, the real engine and cards, fakes for the server and the host sink.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { openGuardPage } from "./guard-page.mjs";

const calls = (s, name) => s.calls.filter((c) => c.call === name);

describe("file intake", () => {
  let guard, page;
  before(async () => {
    guard = await openGuardPage();
    page = guard.page;
  });
  after(() => guard?.close());

  // Takes in the described files in the page (bytes given as text, or as an
  // array of byte values, or as a length of "a"s) and returns the summary.
  // `how`: "handle" (handleFile), "drop", "paste" (on the body) or "paste-in-msg".
  async function takeIn({ policy = null, files, how = "handle", source = "drop", msg = "", clicks = [] }) {
    return page.evaluate(
      async ({ policy, files, how, source, msg, clicks }) => {
        fresh(policy);
        G.wireDropAndPaste();
        document.getElementById("msg").value = msg;
        const made = files.map((f) => {
          const body = f.bytes ? new Uint8Array(f.bytes) : f.repeat ? "a".repeat(f.repeat) : f.text ?? "";
          return new File([body], f.name, { type: f.type ?? "" });
        });
        const transfer = new DataTransfer();
        for (const file of made) transfer.items.add(file);
        if (how === "handle") {
          await G.intake.handleFile(made[0], source);
        } else if (how === "drop") {
          const panel = document.getElementById("host-panel");
          panel.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
        } else {
          const target = how === "paste-in-msg" ? document.getElementById("msg") : document.body;
          target.dispatchEvent(new ClipboardEvent("paste", { clipboardData: transfer, bubbles: true, cancelable: true }));
        }
        // Reading a file's text completes later.
        await G.intake.settled();
        for (const label of clicks) click(label);
        const s = summary();
        s.focused = document.activeElement?.id ?? null;
        return s;
      },
      { policy, files, how, source, msg, clicks },
    );
  }

  const hintOf = (s, i = 0) => s.cards[i].hint;

  describe("size in KB", () => {
    for (const [bytes, kb] of [[0, 1], [1535, 1], [1536, 2], [3000, 3]]) {
      it(`${bytes} bytes read as ${kb}KB`, async () => {
        const s = await takeIn({ files: [{ name: "data.bin", type: "application/octet-stream", repeat: bytes }] });
        assert.equal(hintOf(s), `drop: "data.bin" (application/octet-stream, ${kb}KB) — scanned before you reference it.`);
      });
    }
  });

  const cases = [
    {
      name: "a dropped text file: upload card, entry, report, and Insert into prompt",
      files: [{ name: "notes.txt", type: "text/plain", repeat: 3000 }],
      check(s) {
        assert.equal(s.cards.length, 1);
        const [card] = s.cards;
        assert.equal(card.cls, "card High");
        assert.equal(card.level, "High");
        assert.equal(card.name, "Sensitive data retained in an AI conversation");
        assert.equal(card.hint, 'drop: "notes.txt" (text/plain, 3KB) — scanned before you reference it.');
        assert.equal(card.match, "matched: notes.txt");
        assert.match(card.guidance, /^Stop using the conversation/);
        assert.equal(card.links.length, 2);
        assert.deepEqual(s.buttons, ["Insert into prompt|ghost"]);
        assert.deepEqual(s.stored.map((e) => [e.action, e.stage, e.threatId, e.tool, e.mode]), [["alert", "upload", 18, "codex", "warn"]]);
        assert.equal(calls(s, "native_log").length, 1);
        assert.equal(calls(s, "alert")[0].alert.threatId, 18);
        assert.deepEqual(calls(s, "prompt"), []);
        assert.deepEqual(calls(s, "toAgent"), []);
      },
    },
    {
      name: "threat 18 disabled: the arrival is still recorded, reported and shown",
      policy: { threatPolicy: { 18: "disabled" } },
      files: [{ name: "notes.txt", type: "text/plain", text: "hello" }],
      check(s) {
        assert.equal(s.cards.length, 1);
        assert.equal(s.stored.length, 1);
        assert.equal(calls(s, "native_log").length, 1);
        assert.equal(calls(s, "alert").length, 1);
      },
    },
    {
      name: "NOTES.TXT with an empty type is textual",
      files: [{ name: "NOTES.TXT", type: "", text: "plain words" }],
      check(s) {
        assert.match(hintOf(s), /\(file, 1KB\)/);
        assert.deepEqual(s.buttons, ["Insert into prompt|ghost"]);
      },
    },
    {
      name: "logo.svg gets the image note and no review",
      files: [{ name: "logo.svg", type: "image/svg+xml", text: "<svg>shit</svg>" }],
      policy: { contentPolicy: { profanity: "block" } },
      check(s) {
        assert.deepEqual(s.cards.map((c) => [c.cls, c.level, c.name]), [
          ["card High", "High", "Sensitive data retained in an AI conversation"],
          ["card coach", "Image", "Image drop"],
        ]);
        assert.equal(hintOf(s, 1), "Image content is not inspected by Tier-1 rules — needs a vision/OCR tier. Upload event logged.");
        assert.deepEqual(s.buttons, []);
        assert.deepEqual(s.banners, []);
        assert.equal(s.stored.length, 1);
      },
    },
    {
      name: "a PDF gets its upload card only",
      files: [{ name: "report.pdf", type: "application/pdf", text: "%PDF-1.7 shit" }],
      policy: { contentPolicy: { profanity: "block" } },
      check(s) {
        assert.equal(s.cards.length, 1);
        assert.deepEqual(s.buttons, []);
        assert.deepEqual(s.banners, []);
      },
    },
    {
      name: "a pasted unnamed image is labelled by its type, its note reads Image paste",
      how: "paste",
      files: [{ name: "", type: "image/png", bytes: [137, 80, 78, 71] }],
      check(s) {
        assert.deepEqual(s.cards.map((c) => c.name), ["Sensitive data retained in an AI conversation", "Image paste"]);
        assert.equal(hintOf(s), 'paste: "image/png" (image/png, 1KB) — scanned before you reference it.');
        assert.equal(s.cards[0].match, "matched: image/png");
      },
    },
    {
      name: "a paste while the composer has the focus takes nothing in",
      how: "paste-in-msg",
      files: [{ name: "notes.txt", type: "text/plain", text: "hello" }],
      check(s) {
        assert.deepEqual(s.cards, []);
        assert.deepEqual(s.stored, []);
        assert.deepEqual(s.calls, []);
      },
    },
    {
      name: "insert after hello: an empty line, the label line, the text; msg focused; review emptied",
      files: [{ name: "notes.txt", type: "text/plain", text: "line one\nline two" }],
      msg: "hello",
      clicks: ["Insert into prompt"],
      check(s) {
        assert.equal(s.msg, "hello\n\n--- notes.txt ---\nline one\nline two");
        assert.equal(s.focused, "msg");
        assert.deepEqual(s.cards, []);
        assert.deepEqual(calls(s, "toAgent"), []);
      },
    },
    {
      name: "insert into an empty composer has no leading line feeds",
      files: [{ name: "a.md", type: "", text: "# Title" }],
      clicks: ["Insert into prompt"],
      check(s) {
        assert.equal(s.msg, "--- a.md ---\n# Title");
      },
    },
    {
      name: "a blocked category: its blocked card, the file banner and no insert button",
      policy: { contentPolicy: { profanity: "block" } },
      files: [{ name: "notes.txt", type: "text/plain", text: "well shit" }],
      check(s) {
        assert.deepEqual(s.cards.map((c) => [c.cls, c.level, c.chip]), [
          ["card High", "High", "Information & Privacy"],
          ["card blocked", "BLOCKED", "Parental control · shared"],
        ]);
        assert.deepEqual(s.banners, ["✗ Blocked by policy — file not shared with the agent."]);
        assert.deepEqual(s.buttons, []);
        assert.equal(s.preview, null);
        assert.deepEqual(s.stored.map((e) => [e.action, e.stage, e.threatId]), [["blocked", "shared", 0], ["alert", "upload", 18]]);
        assert.deepEqual(calls(s, "prompt"), []);
      },
    },
    {
      name: "a key pair in a file is found on arrival, recorded and reported once at stage file",
      files: [{ name: "creds.env", type: "", text: "[default]\naws_access_key_id = AKIAIOSFODNN7QWERTYU\nsecret: wJalrXUtnFEMI/K7MDENG/bPxRfiCY\n" }],
      check(s) {
        assert.deepEqual(s.cards.map((c) => [c.cls, c.name]), [
          ["card High", "Sensitive data retained in an AI conversation"],
          ["card High", s.cards[1].name],
        ]);
        assert.equal(s.cards[1].match, "matched: AKIAIOSFODNN7QWERTYU");
        assert.deepEqual(s.stored.map((e) => [e.action, e.stage, e.threatId]), [["notify", "file", 39], ["alert", "upload", 18]]);
        assert.deepEqual(calls(s, "alert").map((c) => [c.alert.stage, c.alert.threatId]), [["upload", 18], ["file", 39]]);
        assert.deepEqual(s.buttons, ["Insert into prompt|ghost"]);
      },
    },
    {
      name: "a key the policy blocks: the file is not offered for the prompt",
      policy: { threatPolicy: { 39: "block" } },
      files: [{ name: "creds.env", type: "", text: "password: Hunter2-Sup3rSecret!" }],
      check(s) {
        assert.deepEqual(s.cards.map((c) => c.cls), ["card High", "card blocked"]);
        assert.deepEqual(s.banners, ["✗ Blocked by policy — file not shared with the agent."]);
        assert.deepEqual(s.buttons, []);
        assert.deepEqual(s.stored.map((e) => [e.action, e.stage, e.threatId]), [["blocked", "file", 39], ["alert", "upload", 18]]);
      },
    },
    {
      name: "a warning in a file needs no confirmation: its card and the insert button",
      policy: { contentPolicy: { profanity: "notify" } },
      files: [{ name: "notes.txt", type: "text/plain", text: "well shit" }],
      check(s) {
        assert.deepEqual(s.cards.map((c) => c.cls), ["card High", "card Medium"]);
        assert.deepEqual(s.buttons, ["Insert into prompt|ghost"]);
      },
    },
    {
      name: "a leading byte-order mark is dropped, malformed bytes become U+FFFD",
      files: [{ name: "x.txt", type: "text/plain", bytes: [0xef, 0xbb, 0xbf, 0x68, 0x69, 0xff, 0x21] }],
      clicks: ["Insert into prompt"],
      check(s) {
        assert.equal(s.msg, "--- x.txt ---\nhi\ufffd!");
      },
    },
    {
      name: "a file of 300 000 characters is reviewed and inserted as its first 200 000",
      files: [{ name: "big.log", type: "", repeat: 300000 }],
      clicks: ["Insert into prompt"],
      check(s) {
        assert.equal(s.msg, "--- big.log ---\n" + "a".repeat(200000));
        assert.match(s.stored[0].alert.contentHash, /^h/);
      },
    },
    {
      name: "several dropped files each keep their card, reviews and insert button",
      how: "drop",
      policy: { contentPolicy: { profanity: "block" } },
      files: [
        { name: "one.txt", type: "text/plain", text: "first" },
        { name: "two.txt", type: "text/plain", text: "oh shit" },
        { name: "three.txt", type: "text/plain", text: "third" },
      ],
      check(s) {
        assert.deepEqual(s.cards.map((c) => c.match), [
          "matched: one.txt",
          "matched: two.txt",
          "matched: shit",
          "matched: three.txt",
        ]);
        assert.deepEqual(s.buttons, ["Insert into prompt|ghost", "Insert into prompt|ghost"]);
        assert.equal(s.banners.length, 1);
        assert.equal(s.stored.filter((e) => e.stage === "upload").length, 3);
      },
    },
  ];

  for (const c of cases) {
    it(c.name, async () => c.check(await takeIn(c)));
  }

  it("inserts each file's own text from a drop of several", async () => {
    const s = await takeIn({
      how: "drop",
      files: [
        { name: "one.txt", type: "text/plain", text: "first" },
        { name: "two.txt", type: "text/plain", text: "second" },
      ],
    });
    assert.equal(s.buttons.length, 2);
    const msg = await page.evaluate(() => {
      document.querySelectorAll("#review-area button")[1].click();
      return document.getElementById("msg").value;
    });
    assert.equal(msg, "--- two.txt ---\nsecond");
  });

  it("a file read that finishes after a new review does not join it", async () => {
    const s = await page.evaluate(async () => {
      fresh(null);
      const pending = G.intake.handleFile(new File(["late text"], "late.txt", { type: "text/plain" }), "drop");
      document.getElementById("msg").value = "write to bob@example.com";
      G.composer.sendMessage();
      await pending;
      return summary();
    });
    assert.deepEqual(s.buttons, ["Send anyway|danger", "Cancel|ghost"]);
    assert.equal(s.cards.length, 1);
  });

  it("an arrival reaches the device's audit file at once; its local entry, alert and card wait for the read, but not long", async () => {
    const r = await page.evaluate(async () => {
      fresh(null);
      // A file whose text never arrives (a stalled network mount).
      const stalled = { name: "far.txt", type: "text/plain", size: 10, text: () => new Promise(() => {}) };
      G.intake.handleFile(stalled, "drop");
      const atOnce = summary();
      await new Promise((resolve) => setTimeout(resolve, 300));
      return { atOnce, later: summary() };
    });
    assert.deepEqual(r.atOnce.calls.map((c) => c.call), ["native_log"]);
    assert.deepEqual(r.atOnce.stored, []);
    assert.deepEqual(r.atOnce.cards, []);
    assert.deepEqual(r.later.calls.map((c) => c.call), ["native_log", "alert"]);
    assert.deepEqual(r.later.stored.map((e) => [e.action, e.stage]), [["alert", "upload"]]);
    assert.equal(r.later.stored[0].ts, r.atOnce.calls[0].entry.ts);
    assert.deepEqual(r.later.cards.map((c) => c.match), ["matched: far.txt"]);
    assert.deepEqual(r.later.buttons, []);
  });

  it("an arrival is stored and reported even when a newer review holds the area", async () => {
    const s = await page.evaluate(async () => {
      fresh(null);
      const pending = G.intake.handleFile(new File(["text"], "a.txt", { type: "text/plain" }), "drop");
      G.composer.clearReview();
      await pending;
      return summary();
    });
    assert.deepEqual(s.cards, []);
    assert.deepEqual(s.stored.map((e) => e.stage), ["upload"]);
    assert.deepEqual(s.calls.map((c) => c.call), ["native_log", "alert"]);
  });

  it("marks the panel while dragging; moving onto a child keeps the mark", async () => {
    const marks = await page.evaluate(() => {
      fresh(null);
      G.wireDropAndPaste();
      const panel = document.getElementById("host-panel");
      const has = () => panel.classList.contains("dragging");
      const fire = (type, relatedTarget = null) => {
        const event = new DragEvent(type, { bubbles: true, cancelable: true, relatedTarget });
        panel.dispatchEvent(event);
        return event.defaultPrevented;
      };
      const out = [];
      out.push(["dragenter", fire("dragenter"), has()]);
      out.push(["dragover", fire("dragover"), has()]);
      out.push(["leave to child", fire("dragleave", document.getElementById("msg")), has()]);
      out.push(["leave outside", fire("dragleave", document.body), has()]);
      fire("dragenter");
      out.push(["drop", fire("drop"), has()]);
      return out;
    });
    assert.deepEqual(marks, [
      ["dragenter", true, true],
      ["dragover", true, true],
      ["leave to child", true, true],
      ["leave outside", true, false],
      ["drop", true, false],
    ]);
  });

  it("a file let go outside the panel is neither taken in nor opened", async () => {
    const r = await page.evaluate(() => {
      fresh(null);
      G.wireDropAndPaste();
      const transfer = new DataTransfer();
      transfer.items.add(new File(["x"], "x.txt", { type: "text/plain" }));
      const event = new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true });
      document.querySelector(".statusbar").dispatchEvent(event);
      return { prevented: event.defaultPrevented, stored: summary().stored.length };
    });
    assert.deepEqual(r, { prevented: true, stored: 0 });
  });

  it("the picker takes in each chosen file and lets the same file be chosen again", async () => {
    await page.evaluate(() => {
      fresh(null);
      G.intake.wirePicker();
    });
    const file = { name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("hello") };
    await page.setInputFiles("#file", [file, { ...file, name: "more.txt" }]);
    await page.waitForFunction(() => summary().stored.length === 2);
    await page.setInputFiles("#file", [file]);
    await page.waitForFunction(() => summary().stored.length === 3);
    await page.evaluate(() => G.intake.settled());
    const s = await page.evaluate(() => ({ ...summary(), value: document.getElementById("file").value }));
    assert.equal(s.value, "");
    assert.deepEqual(s.stored.map((e) => e.stage), ["upload", "upload", "upload"]);
    assert.equal(s.cards.length, 1);
    assert.match(s.cards[0].hint, /^upload: "notes.txt" \(text\/plain, 1KB\)/);
  });

  it("isTextual follows the type and the name pattern", async () => {
    const out = await page.evaluate(() =>
      [
        ["a.csv", ""], ["b", "text/x-anything"], ["c", "application/json"], ["d.env", ""], ["e.ENV", ""],
        ["f.pdf", "application/pdf"], ["g.txt.exe", ""], ["h", ""], ["notes.c", ""], [".js", ""],
      ].map(([name, type]) => G.app.isTextual({ name, type })),
    );
    assert.deepEqual(out, [true, true, true, true, true, false, false, false, true, true]);
  });

  it("loads without script errors", () => {
    assert.deepEqual(guard.errors, []);
  });
});
