// The browser globals api.js reads, for node: local storage, navigator, screen,
// and in host mode a fake host bridge that records its calls.
let loads = 0;

export class MemoryStorage {
  constructor(entries = {}) {
    this.map = new Map(Object.entries(entries));
  }
  getItem(k) {
    return this.map.has(k) ? this.map.get(k) : null;
  }
  setItem(k, v) {
    this.map.set(k, String(v));
  }
  removeItem(k) {
    this.map.delete(k);
  }
  snapshot() {
    return Object.fromEntries(this.map);
  }
}

// A fake bridge: `handlers` maps a command to a function (args) → result; a
// handler that throws makes the call reject with the thrown text, as the host does.
export function fakeBridge(handlers = {}) {
  const calls = [];
  return {
    calls,
    invoke(command, args) {
      calls.push({ command, args });
      const h = handlers[command];
      if (!h) return Promise.reject(`unknown command ${command}`);
      try {
        return Promise.resolve(h(args));
      } catch (e) {
        return Promise.reject(String(e instanceof Error ? e.message : e));
      }
    },
    listen() {
      return Promise.resolve(() => {});
    },
  };
}

// Sets the globals and loads a fresh instance of the module (its state is
// fixed at load time, as in a page load).
export async function loadApi({ storage = {}, bridge = null, userAgent = "TestAgent/1.0", width = 1440, platform = "Linux x86_64" } = {}) {
  const localStorage = new MemoryStorage(storage);
  globalThis.localStorage = localStorage;
  Object.defineProperty(globalThis, "navigator", {
    value: { userAgent, platform },
    configurable: true,
    writable: true,
  });
  globalThis.screen = { width };
  globalThis.window = bridge ? { __ORVANE__: bridge } : { open: () => null };
  const api = await import(`../../page/src/api.js?load=${++loads}`);
  return { api, localStorage };
}
