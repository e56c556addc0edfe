// api.js on the oldest engine the page must run on: no top-level await in
// modules, no AbortSignal.timeout.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { afterEach, describe, it } from "node:test";
import { testApi } from "../../tests/fixtures/page-fakes.mjs";

const API = new URL("../src/api.js", import.meta.url);

// A clock whose timers run only when the test advances it.
function manualClock() {
  let now = 0;
  const timers = new Map();
  let next = 1;
  return {
    now: () => now,
    setTimeout: (fn, ms) => (timers.set(next, { fn, at: now + ms }), next++),
    clearTimeout: (id) => timers.delete(id),
    advance(ms) {
      now += ms;
      for (const [id, t] of [...timers]) {
        if (t.at <= now) {
          timers.delete(id);
          t.fn();
        }
      }
    },
  };
}

describe("api.js on an older engine", () => {
  const realTimeout = AbortSignal.timeout;
  afterEach(() => {
    AbortSignal.timeout = realTimeout;
  });

  it("loads without top-level await", () => {
    // Loading a module synchronously fails for one that awaits at its top level.
    const require = createRequire(import.meta.url);
    assert.doesNotThrow(() => require(API.pathname));
  });

  const policyCases = [
    {
      name: "a quick answer is the policy",
      respond: () => Promise.resolve(new Response(JSON.stringify({ pollSeconds: 60 }))),
      advanceMs: 0,
      expected: { pollSeconds: 60 },
    },
    {
      name: "a silent server is given up after eight seconds",
      respond: (signal) =>
        new Promise((_, fail) => signal.addEventListener("abort", () => fail(new Error("aborted")))),
      advanceMs: 8000,
      expected: null,
    },
  ];
  for (const c of policyCases) {
    it(`getPolicy without AbortSignal.timeout: ${c.name}`, async () => {
      AbortSignal.timeout = undefined;
      const clock = manualClock();
      let signal;
      const fetch = (url, init) => {
        signal = init.signal;
        return c.respond(init.signal);
      };
      const { api } = testApi({ fetch, clock });
      const answer = api.getPolicy();
      if (c.advanceMs) {
        clock.advance(c.advanceMs - 1);
        assert.equal(signal.aborted, false, "aborted early");
        clock.advance(1);
      }
      assert.deepEqual(await answer, c.expected);
      assert.equal(signal.aborted, c.advanceMs > 0);
    });
  }
});
