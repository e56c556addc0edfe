// Inputs for the guard benchmark and its differential test: realistic texts
// and crafted texts aimed at each pattern's worst case in a backtracking
// regular-expression engine.
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const ROOT = fileURLToPath(new URL("../../", import.meta.url));

// Repeats `unit` to exactly n characters.
export function fill(unit, n) {
  return unit.repeat(Math.ceil(n / unit.length)).slice(0, n);
}

// Deterministic pseudo-random numbers (mulberry32).
export function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Files under `dir` (sorted, depth first) whose path ends with `match`, or
// that `match` accepts when it is a function; unreadable entries are skipped.
export function filesUnder(dir, match, out = []) {
  const accept = typeof match === "function" ? match : (p) => p.endsWith(match);
  let names = [];
  try {
    names = readdirSync(dir).sort();
  } catch {
    return out;
  }
  for (const name of names) {
    const p = join(dir, name);
    let isDirectory;
    try {
      isDirectory = statSync(p).isDirectory();
    } catch {
      continue;
    }
    if (isDirectory) filesUnder(p, match, out);
    else if (accept(p)) out.push(p);
  }
  return out;
}

function readAll(paths, n) {
  let text = "";
  for (const p of paths) {
    if (text.length >= n) break;
    text += readFileSync(p, "utf8") + "\n";
  }
  return text;
}

const WORDS = (
  "the of and to a in is that for it as was with be by on not he this are or his from at which but have an they " +
  "you were her she there been one all we their has would when if so no will more about what up out them can " +
  "report meeting quarter budget team customer project review schedule update draft plan figures office travel " +
  "process design release support contract order invoice delivery training policy account manager results"
).split(" ");

function prose(n, next) {
  let out = "";
  while (out.length < n) {
    const len = 6 + Math.floor(next() * 14);
    const words = [];
    for (let i = 0; i < len; i++) words.push(WORDS[Math.floor(next() * WORDS.length)]);
    const s = words.join(" ");
    out += s[0].toUpperCase() + s.slice(1) + (next() < 0.15 ? ".\n\n" : ". ");
  }
  return out.slice(0, n);
}

function logs(n, next) {
  const levels = ["INFO", "DEBUG", "WARN", "ERROR"];
  const paths = ["/api/v1/orders", "/health", "/login", "/static/app.js", "/api/v1/users/42"];
  let out = "";
  let t = Date.UTC(2025, 0, 31, 8, 0, 0);
  while (out.length < n) {
    t += Math.floor(next() * 5000);
    const ip = `10.${Math.floor(next() * 255)}.${Math.floor(next() * 255)}.${Math.floor(next() * 255)}`;
    out +=
      `${new Date(t).toISOString()} ${levels[Math.floor(next() * 4)]} [worker-${Math.floor(next() * 8)}] ` +
      `${ip} GET ${paths[Math.floor(next() * paths.length)]} status=${next() < 0.9 ? 200 : 500} ` +
      `duration_ms=${Math.floor(next() * 900)} request_id=${Math.floor(next() * 1e9).toString(16)}\n`;
  }
  return out.slice(0, n);
}

function csv(n, next) {
  const names = ["Ada", "Ben", "Chen", "Dana", "Eli", "Fatima", "Gil", "Hana", "Ivan", "Jun"];
  const cities = ["Leeds", "Haifa", "Austin", "Lyon", "Osaka", "Porto"];
  let out = "id,name,city,amount,currency,date,status\n";
  for (let id = 1; out.length < n; id++) {
    out +=
      `${id},${names[Math.floor(next() * names.length)]},${cities[Math.floor(next() * cities.length)]},` +
      `${(next() * 10000).toFixed(2)},EUR,2025-0${1 + Math.floor(next() * 9)}-1${Math.floor(next() * 10)},` +
      `${next() < 0.8 ? "paid" : "open"}\n`;
  }
  return out.slice(0, n);
}

// Realistic inputs of length n: source code, minified script, logs, prose, CSV.
export function realistic(n) {
  const next = rng(7);
  const modules = join(ROOT, "node_modules");
  let source = readAll(filesUnder(join(modules, "linkedom", "esm"), ".js"), n);
  // The guard's own rule data is lists of the very words and patterns it looks
  // for, not code a person would share: it stays out of the source code.
  const pageCode = filesUnder(join(ROOT, "page"), ".js").filter((p) => !p.startsWith(join(ROOT, "page", "data")));
  if (source.length < n) source += readAll(pageCode, n);
  let minified = "";
  try {
    minified = readFileSync(join(modules, "@xterm", "xterm", "lib", "xterm.js"), "utf8");
  } catch {
    minified = "";
  }
  return [
    { name: "source code", text: fill(source || "const x = 1;\n", n) },
    { name: "minified script", text: fill(minified || "var a=function(b){return b+1};", n) },
    { name: "log file", text: logs(n, next) },
    { name: "prose", text: prose(n, next) },
    { name: "csv", text: csv(n, next) },
  ];
}

// Crafted inputs of (about) length n, each aimed at one pattern's worst case.
export function crafted(n) {
  const f = (unit) => fill(unit, n);
  const cases = {
    "email: local run without @": f("a."),
    "email: local run then @": f("a.") + "@",
    "email: many @": f("a@"),
    "email: long domain without dot": "x@" + f("a-"),
    "email: dotted domain ending in dashes": "x@a." + f("-") + " ",
    "jwt: one run of eyJ": f("-eyJ") + ".x",
    "jwt: many short runs": f("eyJ "),
    "jwt: long second segment": "eyJaaaaaaaaaa." + f("a") + ".",
    "national id / phone: digits": f("1"),
    "national id / phone: spaced digits": f("1 "),
    "phone: near misses": f("+1 (12) 123-123 "),
    "national id: eight digits": f("12345678 "),
    "card: separators": f("1 1-"),
    "card: fifteen digits and word": f("1234 5678 9012 345_"),
    "iban: long tail": "AB12" + f("A"),
    "secret: slack stems": f("xoxb-") + "_",
    "secret: openai stems": f("-sk-"),
    "secret: long key then word": "sk-" + f("a") + "_",
    "secret: gitlab dashes": "glpat-" + f("-") + " ",
    "secret: keyword then spaces": "password" + f(" ") + "x",
    "bearer: spaces": "Bearer" + f(" "),
    "bearer: many": f("bearer "),
    "private key: many dashes": f("-----BEGIN "),
    "rm: letters run": "rm -" + f("r"),
    "rm: many": f("rm -r "),
    "delete: trailing spaces": "delete from x" + f(" ") + "y",
    "delete: many": f("delete from x "),
    "cvv: spaces": "cvv" + f(" ") + "x",
    "cvv: many": f("cvv no. "),
    "curl: one line": f("curl "),
    "curl: many lines": f("curl |x\n"),
    "mrn: separators": "MRN" + f(" :#") + "!",
    "mrn: many": f("mrn "),
    "npi: separators": "NPI" + f(" ") + "1",
    "passport: many": f("passport 1"),
    "passport: long id": "passport " + f("A1"),
    "hr: place then long word": "place " + f("a") + "x",
    "hr: many place": f("place "),
    "legal: indemnif run": "indemnif" + f("a"),
    "profanity: f run": f("f") + "x",
    "profanity: fuc runs": f("fuc"),
    "white space": f(" "),
    "line breaks": f(" \n"),
    "no-break spaces": f("\u00a0"),
    "fork bomb: many": f(":() { : | "),
    "dd: long operand": "dd if=" + f("x"),
    "hebrew: letters": f("ה"),
    "hebrew: near keywords": f("חוז הסכ "),
    "citation: iso digits": "ISO" + f("1") + "a",
    "citation: sections": f("section 1.1"),
  };
  return Object.entries(cases).map(([name, text]) => ({ name, text }));
}

// Crafted inputs aimed at the extended detection pack's patterns and checks.
export function craftedForPack(n) {
  const f = (unit) => fill(unit, n);
  const cases = {
    "pack: key words without values": f("password token secret "),
    "pack: key word then long value": "password=" + f("a1"),
    "pack: many short pairs": f("pwd=x "),
    "pack: many quoted pairs": f('token: "Ab1!xyzq", '),
    "pack: separators after a key word": "secret" + f(" ") + ":",
    "pack: url without @": f("://user:pass"),
    "pack: url long user": "://" + f("u") + ":p@h",
    "pack: url long password": "://u:" + f("p") + "@",
    "pack: private key openings": f("-----BEGIN PRIVATE KEY-----\n"),
    "pack: closing lines": f("-----END PRIVATE KEY---- "),
    "pack: jwt runs": f("eyJhbGciOiJIUzI1NiJ9.eyJhIjoxfQ."),
    "pack: token stems": f("sk-"),
    "pack: dashed token stems": f("-sk-a"),
    "pack: long slack token": "xoxb-" + f("1-"),
    "pack: github runs": f("ghp_"),
    "pack: many distinct tokens": Array.from({ length: Math.ceil(n / 41) }, (_, i) => `ghp_${String(i).padStart(36, "aB3cD5eF7gH9")}`).join(" ").slice(0, n),
    "pack: many rejected values": f("pwd=aaaaaaa1 token=Abc.def "),
    "pack: many distinct passwords": Array.from({ length: Math.ceil(n / 24) }, (_, i) => `pwd=Xk9mQ2${i}vLp `).join("").slice(0, n),
    "pack: aws secrets": f("aws_secret_access_key="),
    "pack: aws id then key": f("AKIAABCDEFGHIJKLMNOP,"),
    "pack: sas parameters": f("&sig="),
    "pack: netrc words": f("machine a login b "),
    "pack: bearer words": f("Bearer "),
    "pack: basic auth": f("Basic QUJD"),
    "pack: override verbs": f("ignore the previous "),
    "pack: override words between": "ignore " + f("a ") + "instructions",
    "pack: role words": f("you are now "),
    "pack: extraction verbs": f("show me the "),
  };
  return Object.entries(cases).map(([name, text]) => ({ name, text }));
}
