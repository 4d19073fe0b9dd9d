// The loopback host's secret stays with the editor's page: another page on
// 127.0.0.1 (another port, the same browser profile) gets no token in any
// header, the token leaves the address bar, and local media is reachable
// only through the ids the editor handed out, with the token.
import { test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";

import { startFakeService } from "./fake_service.mjs";
import { openEditor, scaled, skipReason } from "./support.mjs";

test("another loopback page learns nothing of the editor's secret", { skip: skipReason ?? false, timeout: scaled(120000) }, async () => {
  const ed = await openEditor();
  const seen = [];
  const other = await startFakeService((req, res) => {
    seen.push({ url: req.url, headers: req.headers });
    res.writeHead(200, { "Content-Type": "text/html" });
    res.end('<!doctype html><img src="/pixel.png"><script src="/s.js"></script>');
  });
  try {
    const token = new URL(ed.url).searchParams.get("token");
    const origin = new URL(ed.url).origin;
    assert.ok(token);
    // The address bar no longer shows it.
    assert.equal(new URL(ed.page.url()).searchParams.get("token"), null);

    // The page plays a file the editor granted it (a project names it).
    const media = join(ed.dir, "clip.mp4");
    writeFileSync(media, "0123456789");
    const project = join(ed.dir, "p.cvtclip");
    writeFileSync(
      project,
      JSON.stringify({ version: 1, source_path: media, image_sources: [], project: { tracks: [] }, segments: [] }),
    );
    const played = await ed.page.evaluate(
      async ([project, media]) => {
        await window.__CORVANTA__.invoke("open_project", { path: project });
        const url = window.__CORVANTA__.fileUrl(media);
        const r = await fetch(url);
        return { url, status: r.status, body: await r.text() };
      },
      [project, media],
    );
    assert.equal(played.status, 200);
    assert.equal(played.body, "0123456789");
    assert.ok(!played.url.includes(media) && !played.url.includes(encodeURIComponent(media)), played.url);
    const id = played.url.match(/\/__cvt\/media\/([0-9a-f]{32})\?/)?.[1];
    assert.ok(id, played.url);

    // The same browser visits another page on 127.0.0.1.
    const port = other.server.address().port;
    await ed.page.goto(`http://127.0.0.1:${port}/`);
    await ed.page.waitForLoadState("networkidle");
    assert.ok(seen.length >= 1);
    for (const r of seen) {
      for (const [name, value] of Object.entries(r.headers)) {
        assert.ok(!String(value).includes(token), `${r.url}: ${name}`);
      }
    }
    assert.deepEqual(
      (await ed.page.context().cookies()).filter((c) => c.value.includes(token)),
      [],
    );

    // What such a page (or any local program) could ask the editor for.
    const cases = [
      { what: "a path", path: `/__cvt/media${media}?token=${token}` },
      { what: "the old path route", path: `/__cvt/asset${media}?token=${token}` },
      { what: "an id without the token", path: `/__cvt/media/${id}` },
      { what: "an id never handed out", path: `/__cvt/media/${"0".repeat(32)}?token=${token}` },
      { what: "events without the token", path: "/__cvt/events" },
    ];
    for (const c of cases) {
      const r = await fetch(origin + c.path);
      assert.ok([403, 404].includes(r.status), `${c.what}: ${r.status}`);
      assert.ok(!(await r.text()).includes("0123456789"), c.what);
    }
    const bridge = await (await fetch(`${origin}/__cvt/bridge.js`)).text();
    assert.ok(!bridge.includes(token));
    assert.ok(!/const key = "/.test(bridge));
  } finally {
    other.close();
    await ed.close();
  }
});
