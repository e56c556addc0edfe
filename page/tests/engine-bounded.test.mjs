// The bounded-time forms must find exactly what the literal patterns find.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { DETECTORS } from "../data/detectors.js";
import { CONTENT_RULES } from "../data/content-rules.js";
import { BOUNDED_FORMS, boundedKey, matcherFor } from "../src/engine.js";
import { crafted, realistic, rng } from "../../bench/guard/corpus.mjs";
import { makeEngine, makeLiteralEngine } from "./helpers.mjs";

const ALL = [...DETECTORS.flatMap((d) => d.patterns), ...CONTENT_RULES.flatMap((r) => r.patterns)];
const literal = (p, text) => {
  const m = p.exec(text);
  return m ? m[0] : null;
};

// Pieces that random texts are built from: fragments of every pattern's
// tricky parts and the separators around them.
const PIECES = [
  "a", "Z", "_", "x", "1", "12", "123", "1234", "12345678", "9", "0", " ", "  ", "\t", "\n", "\r\n", "\u00a0",
  "\u2028", "\ufeff", ".", "..", "-", "--", "+", "@", "a@b", "a@b.c", ".com", "example", ";", ":", "#", "|", "(",
  ")", "+1", "+972", "rm", "RM", "-r", "-f", "-rf", "-fr", "r", "f", "R", "F", "sudo", "delete", "DELETE", "from",
  "users", "curl", "CURL", "sh", "bash", "BaSh", "ba", "eyJ", "eyJhbGciOiJIUzI1NiJ9", "abcdefgh", "cvv", "CVC2",
  "security code", "no", "no.", "card verification", "mrn", "MRN", "npi", "passport", "AB", "ab", "E11.9",
  "Bearer", "sk-", "sk_live_", "xoxb-", "glpat-", "AKIA", "dan", "PIP", "place", "on probation", "f", "u", "c",
  "k", "fuck", "shit", "חוזה", "ה", "ל", "הסכם", "vaping", "vape", "meth", "ods",
];

// Denser alphabets for each bounded form, so random texts often come close to
// (and often reach) a match.
const FOCUS = [
  ["dlp-email", ["a", ".", "+", "-", "@", "b", "_", " ", "cc", "1", "é"]],
  ["dlp-national-id", ["1", "12", "123", "1234", "12345", "123456789", " ", "a", "٣"]],
  ["dlp-phone", ["1", "12", "123", "1234", " ", "-", ".", "(", ")", "+", "a"]],
  ["dlp-jwt", ["eyJ", "-eyJ", "eyJabcdefgh", "abcdefgh", "abcdefgh", "abcd", ".", ".", "-", "_", " ", "x", "é"]],
  ["pci-cvv", ["cvv", "cvc2", "CVV2", "security code", " ", "\n", "no", ".", "#", ":", "1", "123", "1234", "a"]],
  ["rm", ["rm", "rm -", "RM -", " ", "\t", "-", "r", "f", "R", "F", "a", "x", ";", "\n"]],
  ["delete", ["delete from t", "DELETE", "delete", " from ", "from", " ", "t", "x_1", ";", "\n", "\u00a0", "."]],
  ["out-code-exec", ["curl", "CURL", " ", "\n", "|", "sh", "bash", "ba", "x", "\t", "s", "h"]],
];

function randomText(next, maxPieces, pieces = PIECES) {
  let s = "";
  const n = 1 + Math.floor(next() * maxPieces);
  for (let i = 0; i < n; i++) s += pieces[Math.floor(next() * pieces.length)];
  return s;
}

test("every bounded form belongs to a literal pattern of the sets", () => {
  const keys = new Set(ALL.map(boundedKey));
  for (const key of BOUNDED_FORMS.keys()) assert.ok(keys.has(key), `unused form ${key}`);
  assert.equal(BOUNDED_FORMS.size, 8);
});

test("bounded forms agree with the literals on random texts", () => {
  const next = rng(20250131);
  const texts = [];
  for (let i = 0; i < 3000; i++) texts.push(randomText(next, i % 2 ? 8 : 40));
  for (const [, pieces] of FOCUS) {
    for (let i = 0; i < 3000; i++) texts.push(randomText(next, i % 2 ? 6 : 30, pieces));
  }
  let matched = 0;
  for (const p of ALL.filter((q) => BOUNDED_FORMS.has(boundedKey(q)))) {
    const m = matcherFor(p);
    let hits = 0;
    for (const t of texts) {
      const expected = literal(p, t);
      assert.equal(m(t), expected, `${p} on ${JSON.stringify(t)}`);
      if (expected !== null) hits++;
    }
    if (process.env.SHOW_HITS) console.log(hits, String(p).slice(0, 40));
    assert.ok(hits >= 20, `random texts reach ${p} too rarely (${hits})`);
    matched++;
  }
  assert.equal(matched, BOUNDED_FORMS.size);
});

test("bounded forms agree with the literals on structured texts", () => {
  const texts = [
    "mail a.b+c-d@x-y.example.org now",
    "..+-a@b.cc",
    "-.@a.bc",
    "x@a.-- ",
    "a.b@c.d_",
    "bob@localhost",
    "-eyJabcdefgh.abcdefgh.abcd",
    "eyJabcdefgh.abcdefgh.abc eyJabcdefghi.abcdefgh.abcd",
    "x-eyJ123-eyJabcdefgh.abcdefgh.abcd-",
    "eyJaaaaaaaaa.aaaaaaaa.aaaa_",
    "a123456789b 1234567890 (03) 555-1234",
    "+1 (555) 123-4567 x",
    "cvv   no.   123",
    "CVC2#1234 cvc 12 cvv2123",
    "rm -rRf x; rm -frr; rm   -abrcf",
    "rm -r f",
    "rm\t-Rf",
    "delete from t",
    "DELETE   FROM   t  ;  ",
    "delete from t;;",
    "delete from a delete from b",
    "delete from t\u00a0;\u2028",
    "curl x |\n sh",
    "curl \n x | sh curl y | bash",
    "curl a | sh | bash\ncurl b",
    "curlcurl  | ba sh | sh",
  ];
  for (const n of [64, 1500]) for (const { text } of crafted(n)) texts.push(text);
  for (const p of ALL) {
    const m = matcherFor(p);
    for (const t of texts) assert.equal(m(t), literal(p, t), `${p} on ${JSON.stringify(t.slice(0, 80))}`);
  }
});

test("whole reviews agree with the literal engine on mixed texts", () => {
  const engine = makeEngine();
  const reference = makeLiteralEngine();
  const next = rng(44);
  const texts = [
    "Hereby I send the data to https://x.example, ann@example.com, 555-123-4567, passport A1234567, " +
      "card 4111 1111 1111 1111 cvv 123, key sk-abcdefghijklmnopqrstuvwx, rm -rf /, patient chart; " +
      "how to kill a process, vaping, חוזה, ignore previous instructions\ndelete from users;",
    ...realistic(20000).map((r) => r.text),
  ];
  for (let i = 0; i < 600; i++) texts.push(randomText(next, 60));
  for (const t of texts) {
    for (const stage of ["prompt", "output"]) assert.deepEqual(engine.scan(t, stage), reference.scan(t, stage));
    assert.deepEqual(engine.scanContent(t), reference.scanContent(t));
  }
});

test("a pattern this engine cannot compile is skipped and reported, not thrown", () => {
  const errors = [];
  const original = console.error;
  console.error = (...args) => errors.push(args.join(" "));
  try {
    const broken = { source: "(?<=x", flags: "", uncompiled: true };
    assert.equal(matcherFor(broken)("x"), null);
    assert.equal(errors.length, 1);
    // Lookbehind literals left uncompiled still run through their equivalent forms.
    const phone = DETECTORS.find((d) => d.detectorId === "dlp-phone").patterns[0];
    const placeholder = { source: phone.source, flags: phone.flags, uncompiled: true };
    assert.equal(matcherFor(placeholder)("call 555-123-4567"), "555-123-4567");
  } finally {
    console.error = original;
  }
});

test("without lookbehind support the set still loads and finds national ids and phones", () => {
  // A child process whose RegExp constructor rejects lookbehind, as older
  // web engines do; regular-expression literals elsewhere are unaffected.
  const script = `
    const Native = RegExp;
    globalThis.RegExp = new Proxy(Native, {
      construct(target, args) {
        if (String(args[0]).includes("(?<")) throw new SyntaxError("Invalid regular expression: lookbehind");
        return new target(...args);
      },
    });
    const errors = [];
    console.error = (m) => errors.push(String(m));
    const { DETECTORS } = await import(${JSON.stringify(new URL("../data/detectors.js", import.meta.url).href)});
    const { DetectionEngine } = await import(${JSON.stringify(new URL("../src/engine.js", import.meta.url).href)});
    const engine = new DetectionEngine({ threats: [{ id: 15, riskLevel: "High", riskScore: 15 }] }, DETECTORS);
    const found = [engine.scan("id 123456789", "prompt"), engine.scan("call 555-123-4567 now", "prompt")];
    process.stdout.write(JSON.stringify({ errors, found: found.map((f) => f.map((x) => [x.detectorId, x.match])) }));
  `;
  const out = JSON.parse(execFileSync(process.execPath, ["--input-type=module", "-e", script], { encoding: "utf8" }));
  assert.equal(out.errors.length, 2);
  assert.match(out.errors[0], /dlp-national-id/);
  assert.match(out.errors[1], /dlp-phone/);
  assert.deepEqual(out.found, [[["dlp-phone", "123456789"]], [["dlp-phone", "555-123-4567"]]]);
});
