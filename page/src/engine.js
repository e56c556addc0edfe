// Detection engine: turns a text into ranked threat findings (detector set)
// and content hits (content rules). Pure: no policy, no logging, no state
// between calls. Detection packs (page/data/detection-packs.js) are extra
// detectors that a policy switches on: withPacks() gives the engine that runs
// them; with none in force it is this engine itself.

export const LEVEL_RANK = { Critical: 4, High: 3, Medium: 2, Low: 1 };

const CLIP_MAX = 48;

// Spans one pack detector reports from one text at most. A text with more
// keeps the rest: the re-check of its redacted copy still finds them, so no
// redaction is offered rather than an incomplete one.
const MAX_SPANS = 200;

function isBlank(text) {
  return typeof text !== "string" || text.trim() === "";
}

function rankOf(level) {
  return Object.prototype.hasOwnProperty.call(LEVEL_RANK, level) ? LEVEL_RANK[level] : 0;
}

export class DetectionEngine {
  constructor(threatData, detectors, contentRules, packs) {
    const data = threatData || {};
    this._threatData = data;
    this.packs = packs && typeof packs === "object" ? packs : {};
    // Pack names in force (joined) -> the engine that runs them.
    this._packEngines = new Map();
    this._withPacks = false;
    this.sources = data.sources && typeof data.sources === "object" ? data.sources : {};
    this.detectors = Array.isArray(detectors) ? detectors : [];
    this.contentRules = Array.isArray(contentRules) ? contentRules : [];
    this.threatsById = new Map();
    for (const row of Array.isArray(data.threats) ? data.threats : []) this.threatsById.set(row.id, row);
    // Pattern object -> matcher; built once, never changes what a scan returns.
    this._matchers = new Map();
    // Pattern -> its global form, to walk every match.
    this._globalRegexps = new Map();
  }

  /**
   * The engine with the named packs in force, in the catalogue's terms: the
   * packs' detectors take the place of the detectors they replace. Unknown
   * names are ignored; none known gives this engine, unchanged.
   */
  withPacks(names) {
    const known = packNamesIn(names, this.packs);
    if (known.length === 0) return this;
    const key = known.join("\n");
    let engine = this._packEngines.get(key);
    if (!engine) {
      const packs = known.map((name) => this.packs[name]);
      engine = new DetectionEngine(this._threatData, withPackDetectors(this.detectors, packs), this.contentRules);
      engine._withPacks = true;
      this._packEngines.set(key, engine);
    }
    return engine;
  }

  scan(text, stage) {
    if (isBlank(text)) return [];
    const byThreat = new Map();
    // With packs in force: threat id -> every span its matching detectors found,
    // so that redaction removes all of them, not only the finding's one match.
    const spans = this._withPacks ? new Map() : null;
    for (const det of this.detectors) {
      if (det.stage !== stage) continue;
      const found = det.pack ? this._packMatches(text, det) : null;
      const hit = det.pack ? (found.length ? found[0] : null) : this._firstMatch(text, det.patterns);
      if (hit === null) continue;
      const row = this.threatsById.get(det.threatId);
      if (!row) continue;
      const finding = {
        detectorId: det.detectorId,
        mode: det.mode || "warn",
        hint: det.hint,
        match: this._clip(hit),
        threat: row,
      };
      if (spans) {
        const set = spans.get(row.id) || new Set();
        for (const span of found || [finding.match]) set.add(span);
        spans.set(row.id, set);
      }
      // Map.set on an existing key keeps the key's first position.
      if (!byThreat.has(row.id) || finding.mode === "warn") byThreat.set(row.id, finding);
    }
    if (spans) for (const [id, finding] of byThreat) finding.redact = [...spans.get(id)];
    const ranked = [...byThreat.values()].map((f, i) => ({ f, i }));
    ranked.sort(
      (a, b) =>
        rankOf(b.f.threat.riskLevel) - rankOf(a.f.threat.riskLevel) ||
        (b.f.threat.riskScore || 0) - (a.f.threat.riskScore || 0) ||
        a.i - b.i,
    );
    return ranked.map((r) => r.f);
  }

  scanContent(text, categories) {
    if (isBlank(text)) return [];
    const allowed = Array.isArray(categories) ? new Set(categories) : null;
    const hits = [];
    for (const rule of this.contentRules) {
      if (allowed && !allowed.has(rule.id)) continue;
      const hit = this._firstMatch(text, rule.patterns);
      if (hit === null) continue;
      hits.push({ ruleId: rule.id, label: rule.label, severity: rule.severity, match: this._clip(hit) });
    }
    return hits;
  }

  /**
   * The spans of `text` that redacting `finding` (of a scan at `stage`) must
   * remove: every match of every detector of its threat, each with the value
   * a keyword introduces (`password: x`, `api_key = "x"`), unclipped. A
   * pack's finding names its own spans.
   */
  redactionSpans(text, finding, stage = "prompt") {
    if (Array.isArray(finding.redact)) return finding.redact;
    if (typeof text !== "string") return [finding.match];
    const patterns = this.detectors
      .filter((d) => d.stage === stage && d.threatId === finding.threat?.id && !d.pack)
      .flatMap((d) => d.patterns || []);
    const spans = new Set();
    for (const pattern of patterns) {
      // A pattern with a bounded form may be slow to walk natively: its first
      // match alone (the re-check of the redacted text finds any other).
      if (BOUNDED_FORMS.has(boundedKey(pattern))) {
        const hit = this._firstMatch(text, [pattern]);
        if (hit !== null) spans.add(withIntroducedValue(text, text.indexOf(hit), hit));
        continue;
      }
      for (const m of this._eachMatch(text, pattern, () => spans.size < MAX_SPANS)) {
        if (m[0] !== "") spans.add(withIntroducedValue(text, m.index, m[0]));
      }
    }
    return spans.size ? [...spans] : [finding.match];
  }

  threat(id) {
    return this.threatsById.get(id);
  }

  sourceLinks(threat) {
    const keys = threat && Array.isArray(threat.sources) ? threat.sources : [];
    return keys.map((key) =>
      Object.prototype.hasOwnProperty.call(this.sources, key) ? { key, url: this.sources[key] } : { key },
    );
  }

  // The whole matched text of the first pattern (in order) that matches, or null.
  _firstMatch(text, patterns) {
    for (const pattern of patterns || []) {
      let matcher = this._matchers.get(pattern);
      if (!matcher) {
        matcher = matcherFor(pattern);
        this._matchers.set(pattern, matcher);
      }
      const hit = matcher(text);
      if (hit !== null) return hit;
    }
    return null;
  }

  // Every span a pack detector finds: each match of each of its patterns that
  // its value check accepts, as the check gives it (the secret itself, not the
  // words around it). Checks see the whole text and a scratch object per scan.
  // A detector's `gate`, when it has one, is a quick test that every match
  // needs to pass somewhere in the text: without it no pattern runs.
  _packMatches(text, det) {
    const check = det.check ? VALUE_CHECKS[det.check] : null;
    if (det.check && !check) return [];
    if (det.gate && !det.gate.test(text)) return [];
    const scratch = {};
    const spans = new Set();
    for (const pattern of det.patterns || []) {
      for (const m of this._eachMatch(text, pattern, () => spans.size < MAX_SPANS)) {
        const span = check ? check(m, text, scratch) : m[0];
        if (span) spans.add(span);
      }
    }
    return [...spans];
  }

  // Each match of `pattern` in `text`, in order, while `more()` holds (an
  // empty match is stepped past).
  *_eachMatch(text, pattern, more) {
    let re = this._globalRegexps.get(pattern);
    if (re === undefined) {
      re = compile(pattern.source, String(pattern.flags || "").replace(/[gy]/g, "") + "g", "pattern");
      this._globalRegexps.set(pattern, re);
    }
    if (!re) return;
    re.lastIndex = 0;
    for (let m = re.exec(text); m && more(); m = re.exec(text)) {
      if (m[0] === "") re.lastIndex++;
      yield m;
    }
  }

  _clip(s, max = CLIP_MAX) {
    const flat = String(s).replace(/\s+/g, " ").trim();
    return flat.length > max ? flat.slice(0, max) + "…" : flat;
  }
}

export const REDACTED = "[REDACTED]";

/**
 * `text` with every occurrence of every span replaced by [REDACTED]. Longest
 * first, so a short span inside a longer one (digits inside a whole key)
 * cannot break the longer span before it is removed.
 */
export function redactText(text, spans) {
  const ordered = spans.map((span, i) => ({ span, i }));
  ordered.sort((a, b) => b.span.length - a.span.length || a.i - b.i);
  let result = text;
  for (const { span } of ordered) {
    if (span) result = result.split(span).join(REDACTED);
  }
  return result;
}

// A match that ends in ':' or '=' names a value that follows it: the span to
// redact runs over that value too. A quoted value runs to its closing quote
// (or the end of its line); a bare one to the next white space. Operators such
// as `:=` and `=>` and the spaces around them belong to the span.
const INTRODUCES_VALUE = /[:=]\s*$/;
const VALUE_AFTER = /^[ \t]*[:=>]*[ \t]*(?:(["'`])[^\r\n]*?(?:\1|(?=[\r\n])|$)|[^\s"'`]\S*)?/;
export function withIntroducedValue(text, index, match) {
  if (index < 0 || !INTRODUCES_VALUE.test(match)) return match;
  const end = index + match.length;
  const value = VALUE_AFTER.exec(text.slice(end, end + 4096));
  return text.slice(index, end + (value ? value[0].length : 0)).trimEnd();
}

// The names in `names` (a policy's list) that `packs` holds, each once, in order.
export function packNamesIn(names, packs) {
  if (!Array.isArray(names)) return [];
  const known = [];
  for (const name of names) {
    if (typeof name === "string" && Object.hasOwn(packs, name) && !known.includes(name)) known.push(name);
  }
  return known;
}

// The detector list with packs in force: the packs' detectors, marked as pack
// detectors, stand where the first detector they replace stood (at the end
// when they replace none); the replaced detectors are gone.
export function withPackDetectors(detectors, packs) {
  const replaced = new Set(packs.flatMap((pack) => pack.replaces || []));
  const added = packs.flatMap((pack) => (pack.detectors || []).map((det) => ({ ...det, pack: true })));
  const out = [];
  let placed = false;
  for (const det of detectors) {
    if (!replaced.has(det.detectorId)) {
      out.push(det);
    } else if (!placed) {
      out.push(...added);
      placed = true;
    }
  }
  if (!placed) out.push(...added);
  return out;
}

// ---------------------------------------------------------------------------
// Value checks of pack detectors, by name. Each takes one match (with the
// pattern's capture groups), the whole text and a scratch object of the scan,
// and gives the span to report and redact (the secret itself), or null when
// the match is no secret: a placeholder, a documented example, a lookup of an
// environment variable or setting, a call, an empty or masked value, or a
// generic value too short or too uniform to be a key.
// ---------------------------------------------------------------------------

// Marks of a value written to be replaced or shown, not used.
const PLACEHOLDER =
  /example|sample|dummy|placeholder|changeme|change[_-]me|replace[_-]?(me|with)|redacted|your|[_-]here\b|insert[_-]|todo|fixme|xxxx|\*{3}|[•●]{3}|#{4}|<|>|\.\.\.|…/i;

// Words that stand where a value would.
const NOT_A_VALUE =
  /^(none|null|nil|undefined|true|false|empty|n\/a|string|str|text|int|number|required|optional|hidden|secret|secrets|password|passwd|pwd|token|pass|key|value|default|unknown|unset|na|tbd)$/i;

// Lookups of a variable, setting or secret store, and template references.
const REFERENCE =
  /^\$|^%\w+%$|\{\{|\}\}|^<%|^#\{|^@\{|process\.env|import\.meta\.env|os\.environ|getenv|\bENV\[|\benv\(|\benv\.|environment\.|secrets\.|\bvars\.|\bconfig\.|\bsettings\.|\bparams\.|vault:|secretsmanager|keyvault|ssm:/i;

// Key words whose value a person chooses (shorter values pass).
const PASSWORD_KEY = /pass|pwd/i;

function charClasses(s) {
  return (
    (/[a-z]/.test(s) ? 1 : 0) + (/[A-Z]/.test(s) ? 1 : 0) + (/[0-9]/.test(s) ? 1 : 0) + (/[^A-Za-z0-9\s]/.test(s) ? 1 : 0)
  );
}

// Shannon entropy of the characters (UTF-16 code units), in bits per
// character. ASCII is counted in a table reused across calls.
const ASCII_COUNTS = new Uint32Array(128);
export function entropy(s) {
  const n = s.length;
  const seen = [];
  let other = null;
  for (let i = 0; i < n; i++) {
    const c = s.charCodeAt(i);
    if (c < 128) {
      if (ASCII_COUNTS[c]++ === 0) seen.push(c);
    } else {
      other ??= new Map();
      other.set(c, (other.get(c) || 0) + 1);
    }
  }
  let bits = 0;
  for (const c of seen) {
    const p = ASCII_COUNTS[c] / n;
    bits -= p * Math.log2(p);
    ASCII_COUNTS[c] = 0;
  }
  for (const count of other?.values() ?? []) bits -= (count / n) * Math.log2(count / n);
  return bits;
}

/**
 * Whether a keyword's value looks like a secret. `quoted` values are literals;
 * an unquoted one may also be code (a call, a variable, an attribute path, a
 * file path or an address), which is no secret.
 */
export function looksLikeSecret(value, { quoted = false, password = false, key = "" } = {}) {
  const v = String(value ?? "");
  if (v.length < (password ? 6 : 8) || v.length > 512) return false;
  if (NOT_A_VALUE.test(v) || v.toLowerCase() === key.toLowerCase()) return false;
  if (PLACEHOLDER.test(v) || REFERENCE.test(v)) return false;
  if (!quoted) {
    if (/[()[\]]/.test(v)) return false;
    if (/^[/~]|^\.{1,2}\/|^[a-z][a-z0-9+.-]*:\/\//i.test(v)) return false;
    if (/^[A-Za-z_$][\w$]*(\.[A-Za-z_$][\w$]*)+$/.test(v)) return false;
    if (/^[A-Za-z_$][\w$]*$/.test(v) && !/\d/.test(v)) return false;
  }
  if (/\s/.test(v) && !password) return false;
  const bits = entropy(v);
  if (password) return charClasses(v) >= 2 ? bits >= 2 : v.length >= 12 && bits >= 3;
  return bits >= 3 && (charClasses(v) >= 2 || v.length >= 20);
}

// The match's secret: its first capture group when the pattern has one.
function secretOf(m) {
  return m.length > 1 && m[1] !== undefined ? m[1] : m[0];
}

// A base64url segment's JSON, or null.
function segmentJson(segment) {
  try {
    const b64 = segment.replace(/-/g, "+").replace(/_/g, "/");
    const parsed = JSON.parse(atob(b64 + "===".slice((b64.length + 3) % 4)));
    return parsed && typeof parsed === "object" ? parsed : null;
  } catch {
    return null;
  }
}

// The claims of the token that JWT documentation shows.
const SAMPLE_CLAIMS = /John Doe|"sub":"1234567890"|example/i;

// The closing line of a PEM (RFC 7468) or SSH2 (RFC 4716) key block.
const CLOSING_LINE = /-{4,5} ?END [A-Z0-9 ]{0,40}-{4,5}/g;

export const VALUE_CHECKS = {
  // A vendor's token format: only placeholders, documented examples and
  // uniform fillers ("AKIA0000…") are turned down.
  token(m) {
    const span = secretOf(m);
    return PLACEHOLDER.test(span) || new Set(span).size < 8 ? null : span;
  },
  // key [:=] value: groups 1 key, 2 to 4 a quoted value, 5 an unquoted one
  // (or, with only two groups, 2 a literal value).
  keyword(m) {
    const quoted = m.length === 3 ? m[2] : (m[2] ?? m[3] ?? m[4]);
    const value = quoted ?? String(m[5] ?? "").replace(/[.,;)\]}]+$/, "");
    const key = m[1] || "";
    return looksLikeSecret(value, { quoted: quoted !== undefined, password: PASSWORD_KEY.test(key), key }) ? value : null;
  },
  // A value that can only be a credential where it stands (a .netrc password,
  // a registry auth line): only placeholders and references are turned down.
  credential(m) {
    const value = secretOf(m);
    return value.length < 4 || NOT_A_VALUE.test(value) || PLACEHOLDER.test(value) || REFERENCE.test(value) ? null : value;
  },
  // scheme://user:password@host: group 1 the user, 2 the password.
  urlPassword(m) {
    const [, user, password] = m;
    if (!password || password === user) return null;
    return looksLikeSecret(password, { quoted: true, password: true, key: "password" }) ? password : null;
  },
  // A signed JWT: its header names an algorithm, its signature has a key's
  // length, and its claims are not the documentation's sample.
  jwt(m) {
    const token = secretOf(m);
    const [head, body, signature = ""] = token.split(".");
    const header = segmentJson(head);
    if (!header || typeof header.alg !== "string" || signature.length < 16) return null;
    const claims = segmentJson(body);
    return claims && SAMPLE_CLAIMS.test(JSON.stringify(claims)) ? null : token;
  },
  // A bearer credential that is not a placeholder or a reference.
  bearer(m) {
    const value = secretOf(m);
    if (PLACEHOLDER.test(value) || REFERENCE.test(value)) return null;
    // Letters and digits mixed: words joined by "_" are no token.
    return entropy(value) >= 3 && charClasses(value.replace(/[^A-Za-z0-9]/g, "")) >= 2 ? value : null;
  },
  // A docker config "auth": base64 of "user:password".
  basicAuth(m) {
    const value = secretOf(m);
    try {
      const decoded = atob(value);
      return /^[^:]+:.+/.test(decoded) && !PLACEHOLDER.test(decoded) ? value : null;
    } catch {
      return null;
    }
  },
  // A private key's opening line, extended to its closing line (the whole
  // block), or alone when the text has none. The next closing line is found
  // once per scan and reused by later openings before it.
  privateKey(m, text, scratch) {
    const start = m.index;
    if (scratch.endAt === undefined || (scratch.endAt !== -1 && scratch.endAt < start)) {
      CLOSING_LINE.lastIndex = start;
      const end = CLOSING_LINE.exec(text);
      scratch.endAt = end ? end.index : -1;
      scratch.stop = end ? CLOSING_LINE.lastIndex : -1;
    }
    return scratch.endAt === -1 ? m[0] : text.slice(start, scratch.stop);
  },
};

// ---------------------------------------------------------------------------
// Bounded-time matching.
//
// Each pattern is run through a matcher that returns exactly what
// `pattern.exec(text)[0]` would (null for no match). Most patterns are linear
// in a backtracking engine as written: their attempts start only at keyword or
// word-boundary positions and scan runs that no other attempt rescans. Six of
// them are not (each attempt rescans a long run, or backtracks quadratically
// inside one), and two use lookbehind, which older web engines cannot compile.
// Those get the equivalent forms below, keyed by the literal's flags and
// source; page/tests/engine-bounded.test.mjs checks them against the literals.
// ---------------------------------------------------------------------------

// Builds a regular expression without letting a syntax the engine lacks
// escape to the caller.
function compile(source, flags, what) {
  try {
    return new RegExp(source, flags);
  } catch (err) {
    console.error(`guard: ${what} /${source}/${flags} cannot compile: ${err.message}`);
    return null;
  }
}

const NO_MATCH = () => null;

function nativeMatcher(pattern) {
  const flags = String(pattern.flags || "").replace(/[gy]/g, "");
  const re = pattern instanceof RegExp && pattern.flags === flags ? pattern : compile(pattern.source, flags, "pattern");
  if (!re) return NO_MATCH;
  return (text) => {
    const m = re.exec(text);
    return m ? m[0] : null;
  };
}

// An equivalent form whose match (or one capture group of it) is the literal's
// match.
function rewritten(source, flags, group) {
  const re = compile(source, flags, "pattern");
  if (!re) return NO_MATCH;
  return (text) => {
    const m = re.exec(text);
    return m ? m[group] : null;
  };
}

// `(?<!\d)X` as `(?:^|\D)(X)`: start positions are tried in the same order
// (0, then 1 after a non-digit at 0, then 2 after a non-digit at 1, ...), and
// each only where the lookbehind would hold.
function afterNonDigit(body) {
  return rewritten(`(?:^|\\D)(${body})`, "", 1);
}

// `curl\s+[^\n]*\|\s*(ba)?sh` (i). From a start, `\s+` takes the whole white
// space after "curl" (anything shorter only adds characters that `[^\n]*` must
// also cross), and `[^\n]*` backtracks from the end of that line to its
// rightmost "good" pipe: one followed by white space and then "bash" or "sh".
// The rightmost good pipe of a line is found once and shared by every start
// whose line it is.
function curlPipeMatcher() {
  const head = /curl\s+/gi;
  const space = /\s*/y;
  const bash = /bash/iy;
  const sh = /sh/iy;
  const shellEnd = (text, pipe) => {
    space.lastIndex = pipe + 1;
    space.exec(text);
    bash.lastIndex = space.lastIndex;
    if (bash.test(text)) return bash.lastIndex;
    sh.lastIndex = space.lastIndex;
    return sh.test(text) ? sh.lastIndex : -1;
  };
  return (text) => {
    head.lastIndex = 0;
    // line end -> { pipeEnd, scannedTo }: the match end from the rightmost good
    // pipe at or after scannedTo, or -1 when that part of the line has none.
    const lines = new Map();
    let lineEnd = -1;
    for (;;) {
      const m = head.exec(text);
      if (!m) return null;
      const from = head.lastIndex;
      // Starts come in increasing order: one search per line, not per start.
      if (from > lineEnd) {
        lineEnd = text.indexOf("\n", from);
        if (lineEnd === -1) lineEnd = text.length;
      }
      let line = lines.get(lineEnd);
      if (!line) {
        line = { pipeEnd: -1, scannedTo: lineEnd };
        lines.set(lineEnd, line);
      }
      if (line.pipeEnd === -1 && from < line.scannedTo) {
        let q = text.lastIndexOf("|", line.scannedTo - 1);
        while (q >= from) {
          const e = shellEnd(text, q);
          if (e !== -1) {
            line.pipeEnd = e;
            break;
          }
          q = q === 0 ? -1 : text.lastIndexOf("|", q - 1);
        }
        line.scannedTo = line.pipeEnd === -1 ? from : line.scannedTo;
      }
      if (line.pipeEnd !== -1) return text.slice(m.index, line.pipeEnd);
    }
  };
}

// Literal flags + "/" + source -> builder of its bounded-time matcher.
export const BOUNDED_FORMS = new Map([
  [
    // dlp-email. `[\w.+-]+` cannot hold "@", so from any start the local part
    // runs to the end of the maximal run of [\w.+-] holding the start, and the
    // rest only depends on that run: all starts of a run succeed or fail
    // together. The leftmost one is the first boundary of the run, after its
    // leading ".+-"; try only that one, once per run.
    String.raw`/\b[\w.+-]+@[\w-]+\.[\w.-]{2,}\b`,
    () => rewritten(String.raw`(?:^|[^\w.+-])[.+-]*(\b[\w.+-]+@[\w-]+\.[\w.-]{2,}\b)`, "", 1),
  ],
  [
    // dlp-jwt. The first segment cannot hold ".", so it runs to the end of the
    // maximal run of [A-Za-z0-9_-] holding the start; a later start in the same
    // run only has a shorter first segment and the same rest. Try only the
    // run's first "eyJ" at a boundary (found and taken atomically through the
    // lookahead and back-reference), once per run.
    String.raw`/\beyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{4,}\b`,
    () =>
      rewritten(
        String.raw`(?:^|[^A-Za-z0-9_-])(?=([A-Za-z0-9_-]*?)\beyJ)\1(\beyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{4,}\b)`,
        "",
        2,
      ),
  ],
  [String.raw`/(?<!\d)\d{9}(?!\d)`, () => afterNonDigit(String.raw`\d{9}(?!\d)`)],
  [
    String.raw`/(?<!\d)(?:\+?\d{1,3}[ .-]?)?\(?\d{2,4}\)?[ .-]?\d{3}[ .-]?\d{4}(?!\d)`,
    () => afterNonDigit(String.raw`(?:\+?\d{1,3}[ .-]?)?\(?\d{2,4}\)?[ .-]?\d{3}[ .-]?\d{4}(?!\d)`),
  ],
  [
    // pci-cvv. Neither white-space run can end early in a match (what follows
    // each is never white space), so both are taken whole and atomically
    // (`(?=(\s*))\2` cannot be backtracked into) instead of in O(n^2) splits.
    String.raw`i/\b(cvv2?|cvc2?|security code|card verification)\s*(no\.?|#|:)?\s*\d{3,4}\b`,
    () =>
      rewritten(
        String.raw`\b(cvv2?|cvc2?|security code|card verification)(?=(\s*))\2(no\.?|#|:)?(?=(\s*))\4\d{3,4}\b`,
        "i",
        0,
      ),
  ],
  [
    // destructive-command, rm. After the dash comes a run of letters; greedy
    // backtracking ends the first branch at the run's last "f" when its first
    // "r" comes earlier, the second at its last "r" when its first "f" comes
    // earlier. Said atomically, that is linear instead of O(run^2).
    String.raw`i/\brm\s+-[a-z]*r[a-z]*f|\brm\s+-[a-z]*f[a-z]*r`,
    () =>
      rewritten(
        String.raw`\brm\s+-(?=([a-z]*?r))\1(?=([a-z]*f))\2|\brm\s+-(?=([a-z]*?f))\3(?=([a-z]*r))\4`,
        "i",
        0,
      ),
  ],
  [
    // destructive-command, delete. The white space around the optional ";"
    // can only be taken whole in a match (what follows is ";" or the end), so
    // take it atomically instead of trying every split of a long run.
    String.raw`i/\bdelete\s+from\s+\w+\s*;?\s*$`,
    () => rewritten(String.raw`\bdelete\s+from\s+\w+(?=(\s*))\1;?(?=(\s*))\2$`, "i", 0),
  ],
  [String.raw`i/curl\s+[^\n]*\|\s*(ba)?sh`, () => curlPipeMatcher()],
]);

export function boundedKey(pattern) {
  return `${pattern.flags || ""}/${pattern.source}`;
}

// The matcher for one pattern: its bounded form when it has one, otherwise
// the pattern itself (without the stateful g/y flags).
export function matcherFor(pattern) {
  if (!pattern || typeof pattern.source !== "string") return NO_MATCH;
  const build = BOUNDED_FORMS.get(boundedKey(pattern));
  return build ? build(pattern.source, pattern.flags || "") : nativeMatcher(pattern);
}
