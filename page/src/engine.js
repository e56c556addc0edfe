// Detection engine: turns a text into ranked threat findings (detector set)
// and content hits (content rules). Pure: no policy, no logging, no state
// between calls.

export const LEVEL_RANK = { Critical: 4, High: 3, Medium: 2, Low: 1 };

const CLIP_MAX = 48;

function isBlank(text) {
  return typeof text !== "string" || text.trim() === "";
}

function rankOf(level) {
  return Object.prototype.hasOwnProperty.call(LEVEL_RANK, level) ? LEVEL_RANK[level] : 0;
}

export class DetectionEngine {
  constructor(threatData, detectors, contentRules) {
    const data = threatData || {};
    this.sources = data.sources && typeof data.sources === "object" ? data.sources : {};
    this.detectors = Array.isArray(detectors) ? detectors : [];
    this.contentRules = Array.isArray(contentRules) ? contentRules : [];
    this.threatsById = new Map();
    for (const row of Array.isArray(data.threats) ? data.threats : []) this.threatsById.set(row.id, row);
    // Pattern object -> matcher; built once, never changes what a scan returns.
    this._matchers = new Map();
  }

  scan(text, stage) {
    if (isBlank(text)) return [];
    const byThreat = new Map();
    for (const det of this.detectors) {
      if (det.stage !== stage) continue;
      const hit = this._firstMatch(text, det.patterns);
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
      // Map.set on an existing key keeps the key's first position.
      if (!byThreat.has(row.id) || finding.mode === "warn") byThreat.set(row.id, finding);
    }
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

  _clip(s, max = CLIP_MAX) {
    const flat = String(s).replace(/\s+/g, " ").trim();
    return flat.length > max ? flat.slice(0, max) + "…" : flat;
  }
}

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
