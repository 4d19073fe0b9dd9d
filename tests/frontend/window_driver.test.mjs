// The window as a WebDriver target: only a start made for automation can be
// driven, and whatever goes wrong (a normal start, a page that throws, a
// driver that dies, a window that cannot open) fails within its limit with
// the reason and leaves no process behind; a test display that does not
// start is started again, and one that never does says why. The page's calls
// in the window: one answer each, in order, and none for a page reloaded
// since.
import assert from "node:assert/strict";
import { chmodSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { sendJson, startFakeService } from "./fake_service.mjs";
import { scaled, tempDir } from "./support.mjs";
import { liveMembers, openWindow, startDisplay, windowSkipReason } from "./window.mjs";

const opts = { skip: windowSkipReason ?? false, timeout: scaled(240000) };

test("a normal start refuses a WebDriver session; a window without a display fails with its reason", opts, async () => {
  const t0 = Date.now();
  await assert.rejects(openWindow({ dir: tempDir(), automation: false, sessionLimitMs: 30000 }), /capabilities|session|automation/i);
  assert.ok(Date.now() - t0 < 90000);
  await assert.rejects(
    openWindow({ dir: tempDir(), env: { DISPLAY: ":4093" }, sessionLimitMs: 30000 }),
    /session|display|browser|arrancar/i,
  );
});

test("a page that throws and a driver that dies fail with the reason, and nothing is left running", opts, async () => {
  const win = await openWindow({ dir: tempDir() });
  const group = win.group;
  try {
    await assert.rejects(win.page.evaluate(() => {
      throw new Error("fallo de la página");
    }), /page: Error: fallo de la página/);
    // The page is still there after its own error.
    assert.equal(await win.page.evaluate(() => typeof window.__CORVANTA__), "object");
    await win.stopDriver();
    const t0 = Date.now();
    await assert.rejects(win.page.evaluate(() => 1));
    assert.ok(Date.now() - t0 < 30000);
  } finally {
    await win.close();
  }
  assert.deepEqual(liveMembers(group), [], "nothing of the driver's process group runs");
});

test("a test display that does not start is started again; one that never starts fails with Xvfb's status and output", opts, async () => {
  const dir = tempDir();
  // A stand-in for Xvfb that counts its starts and does as told on each.
  const standIn = (name, body) => {
    const path = join(dir, name);
    writeFileSync(path, `#!/bin/sh\necho x >> "${path}.tries"\ntries=$(wc -l < "${path}.tries")\n${body}\n`);
    chmodSync(path, 0o755);
    return { path, tries: () => readFileSync(`${path}.tries`, "utf8").split("\n").filter(Boolean).length };
  };
  // The window test's display says the same of each try.
  const cases = [
    { name: "exits", body: "echo 'no hay pantalla' >&2; exit 3",
      why: "it ended before naming a display, exit status 3; error output «no hay pantalla»" },
    // Still running: the try is stopped at once, not left to its limit.
    { name: "writes", body: "echo 'sin número'; exec sleep 600", why: "it wrote «sin número» instead of a display number; error output «»" },
    { name: "killed", body: "kill -KILL $$", why: "it ended before naming a display, killed by signal 9; error output «»" },
  ];
  for (const c of cases) {
    const s = standIn(c.name, c.body);
    await assert.rejects(startDisplay(undefined, { program: s.path }), (err) => {
      assert.match(err.message, /did not start in 3 tries/);
      assert.equal(err.message.split(`of ${s.path}: ${c.why}`).length - 1, 3, err.message);
      return true;
    });
    assert.equal(s.tries(), 3, c.name);
  }
  // The real one, on the second start.
  const late = standIn("late", 'if [ "$tries" -lt 2 ]; then exit 1; fi\nexec Xvfb "$@"');
  const display = await startDisplay(undefined, { program: late.path });
  try {
    assert.match(display.name, /^:\d+$/);
    assert.equal(late.tries(), 2);
  } finally {
    await display.stop();
  }
});

test("every call of the page is answered once, in order; an answer meant for a page reloaded since reaches no page", opts, async () => {
  // The change log's requests wait here until the test answers them.
  const held = [];
  const waiting = [];
  const service = await startFakeService((req, res) => {
    held.push(res);
    for (const w of waiting.splice(0)) w();
  });
  const requests = async (n) => {
    while (held.length < n) await new Promise((r) => waiting.push(r));
  };
  const win = await openWindow({ dir: tempDir(), env: { CORVANTA_CHANGELOG_URL: `${service.base}/novedades.json` } });
  try {
    const { page } = win;
    // A burst of calls that run one at a time: their answers come in the
    // order the page made them.
    const count = 300;
    const order = await page.evaluate(async (n) => {
      const seen = [];
      await Promise.all(
        Array.from({ length: n }, (_, i) => window.__CORVANTA__.invoke("list_output_sizes", {}).then(() => seen.push(i))),
      );
      return seen;
    }, count);
    assert.deepEqual(order, Array.from({ length: count }, (_, i) => i));

    // A call still waiting when the page reloads; then the new page's own.
    await page.evaluate(() => {
      window.__CORVANTA__.invoke("changelog", {});
    });
    await requests(1);
    await win.driver.navigate().refresh();
    const answer = page.evaluate(() => window.__CORVANTA__.invoke("changelog", {}));
    await requests(2);
    sendJson(held[0], 200, { page: "old" });
    sendJson(held[1], 200, { page: "new" });
    assert.deepEqual(await answer, { page: "new" });
    // The page after the reload goes on being answered.
    assert.ok(Array.isArray(await page.evaluate(() => window.__CORVANTA__.invoke("list_output_sizes", {}))));
  } finally {
    await win.close();
    await service.close();
  }
});
