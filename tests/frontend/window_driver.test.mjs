// The window as a WebDriver target: only a start made for automation can be
// driven, and whatever goes wrong (a normal start, a page that throws, a
// driver that dies, a window that cannot open) fails within its limit with
// the reason and leaves no process behind.
import assert from "node:assert/strict";
import { test } from "node:test";

import { scaled, tempDir } from "./support.mjs";
import { liveMembers, openWindow, windowSkipReason } from "./window.mjs";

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
