import assert from "node:assert/strict";
import { test } from "node:test";

import { clamp, clampRect, escapeHtml, formatBytes, formatDuration, formatTime } from "../../../ui/format.js";
import { speedLabel, nearestSpeedStep } from "../../../ui/state.js";

test("times and durations", () => {
  for (const [ms, want] of [[65000, "1:05"], [-3, "0:00"], [999, "0:00"], [3600000 + 61000, "61:01"]]) {
    assert.equal(formatTime(ms), want);
  }
  for (const [ms, want] of [[59500, "1:00"], [3599000, "59:59"], [3600000, "1:00:00"], [17266081, "4:47:46"]]) {
    assert.equal(formatDuration(ms), want);
  }
});

test("byte amounts", () => {
  for (const [n, want] of [[0, "—"], [-1, "—"], [NaN, "—"], ["x", "—"], [512, "512 B"], [1536, "2 KB"],
    [5 * 1024 ** 2, "5 MB"], [1.5 * 1024 ** 3, "1.5 GB"], [3 * 1024 ** 5, "3072.0 TB"]]) {
    assert.equal(formatBytes(n), want, String(n));
  }
});

test("escaping, clamping and speed labels", () => {
  assert.equal(escapeHtml(`<a href="x">'&'</a>`), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  assert.equal(clamp(5, 0, 3), 3);
  assert.deepEqual(clampRect({ x: -5, y: 1900, width: 2000, height: 40.4 }, 1080, 1920), { x: 0, y: 1880, width: 1080, height: 40 });
  assert.equal(speedLabel(1.5), "+0.5x · 1,50×");
  assert.equal(nearestSpeedStep(0.7).value, 2 / 3);
  assert.equal(nearestSpeedStep(2).value, 1.5, "a tie takes the slower step");
});
