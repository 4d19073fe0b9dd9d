// The page tests' fake service: it listens on loopback, hands each request to
// the test's handler, answers JSON as sent and stops listening on close.
import assert from "node:assert/strict";
import { test } from "node:test";

import { sendJson, startFakeService } from "../fake_service.mjs";

test("the fake service answers what the handler sends", async () => {
  const cases = [
    { path: "/helix/users", status: 200, value: { data: [{ id: "42" }] } },
    { path: "/missing?x=1", status: 404, value: { message: "Not Found" } },
    { path: "/empty", status: 500, value: null },
  ];
  const seen = [];
  const fake = await startFakeService((req, res) => {
    seen.push(req.url);
    const c = cases.find((k) => k.path === req.url);
    sendJson(res, c.status, c.value);
  });
  try {
    assert.match(fake.base, /^http:\/\/127\.0\.0\.1:\d+$/);
    for (const c of cases) {
      const r = await fetch(fake.base + c.path);
      assert.equal(r.status, c.status, c.path);
      assert.equal(r.headers.get("content-type"), "application/json", c.path);
      assert.deepEqual(await r.json(), c.value, c.path);
    }
    assert.deepEqual(seen, cases.map((c) => c.path));
  } finally {
    fake.server.closeAllConnections();
    await fake.close();
  }
  await assert.rejects(fetch(fake.base + "/after"));
});
