// The page tests' stand-in for an outside web service (Twitch, the upload
// service, the update site, the model host): a loopback HTTP server on a
// free port whose answers each test writes in its handler.
import { createServer } from "node:http";

// Answers with `value` as JSON.
export function sendJson(res, status, value) {
  res.writeHead(status, { "content-type": "application/json" });
  res.end(JSON.stringify(value));
}

// Serves `handle(req, res)` on 127.0.0.1; `base` is the address to hand the
// editor, `close` stops listening once the open requests end.
export async function startFakeService(handle) {
  const server = createServer(handle);
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return {
    server,
    base: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((ok) => server.close(ok)),
  };
}
