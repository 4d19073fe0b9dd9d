// The page tests' stand-in for an outside web service (Twitch, the upload
// service, the update site, the model host): a loopback HTTP server on a
// free port whose answers each test writes in its handler.
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";

// Answers with `value` as JSON.
export function sendJson(res, status, value) {
  res.writeHead(status, { "content-type": "application/json" });
  res.end(JSON.stringify(value));
}

// One segment of a stand-in broadcast's playlist from `folder`, after
// `delayMs`; a 404 when it is gone (a cancelled download's last requests may
// come after the test has removed its folder).
export function sendSegment(res, folder, name, delayMs) {
  setTimeout(() => {
    let data;
    try {
      data = readFileSync(join(folder, name));
    } catch {
      return sendJson(res, 404, { message: "Not Found" });
    }
    res.writeHead(200, { "content-type": "video/mp2t" });
    res.end(data);
  }, delayMs);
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
