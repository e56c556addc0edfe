// api.js on the oldest engine the page must run on: no top-level await in
// modules, no AbortSignal.timeout.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { afterEach, describe, it, mock } from "node:test";
import { testApi } from "../../tests/fixtures/page-fakes.mjs";

const API = new URL("../src/api.js", import.meta.url);

describe("api.js on an older engine", () => {
  const realTimeout = AbortSignal.timeout;
  afterEach(() => {
    AbortSignal.timeout = realTimeout;
    mock.timers.reset();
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
      // The client's default clock runs on the timers node fakes here.
      mock.timers.enable({ apis: ["setTimeout"] });
      let signal;
      const fetch = (url, init) => {
        signal = init.signal;
        return c.respond(init.signal);
      };
      const { api } = testApi({ fetch });
      const answer = api.getPolicy();
      if (c.advanceMs) {
        mock.timers.tick(c.advanceMs - 1);
        assert.equal(signal.aborted, false, "aborted early");
        mock.timers.tick(1);
      }
      assert.deepEqual(await answer, c.expected);
      assert.equal(signal.aborted, c.advanceMs > 0);
    });
  }
});
