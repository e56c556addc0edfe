// A plain HTTP server on 127.0.0.1 that records every request and answers
// from a handler, for checking the exact requests api.js sends.
import { createServer } from "node:http";

export async function captureServer(answer = () => ({ status: 204 })) {
  const requests = [];
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      const entry = { method: req.method, url: req.url, headers: req.headers, body };
      requests.push(entry);
      const { status = 200, body: out = "", type = "application/json" } = answer(entry) ?? {};
      res.writeHead(status, out ? { "Content-Type": type } : {});
      res.end(out);
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => new Promise((r) => server.close(r)),
    // Waits a moment so that fire-and-forget requests have arrived.
    settle: (ms = 150) => new Promise((r) => setTimeout(r, ms)),
  };
}
