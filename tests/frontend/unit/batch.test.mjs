import assert from "node:assert/strict";
import { test } from "node:test";

import { batchMomentRange, UNKNOWN_LENGTH_TEXT } from "../../../ui/batch.js";

const INVALID = { message: "Hay un momento con tiempos inválidos." };

test("a moment's clip window: the middle minute of a long moment, the whole of a short one", () => {
  const cases = [
    // [start, end, broadcast duration, window]
    [12317, 92984, 3_600_000, [22650, 82650]],
    [1000, 61000, 3_600_000, [1000, 61000]],
    [1000, 61001, 3_600_000, [1000, 61000]],
    [1000, 61002, 3_600_000, [1001, 61001]],
    [0, 500, 500, [0, 500]],
    [2000, 4000, 4000, [2000, 4000]],
    [Number.MAX_SAFE_INTEGER - 120000, Number.MAX_SAFE_INTEGER, Number.MAX_SAFE_INTEGER, [Number.MAX_SAFE_INTEGER - 90000, Number.MAX_SAFE_INTEGER - 30000]],
  ];
  for (const [start, end, duration, [from, to]] of cases) {
    const got = batchMomentRange({ title: "t", start_ms: start, end_ms: end }, duration);
    assert.deepEqual(got, { title: "t", start_ms: from, end_ms: to }, `${start} → ${end}`);
    assert.ok(got.end_ms - got.start_ms <= 60000);
  }
});

test("times the backend would refuse are refused before any call", () => {
  const cases = [
    // [start, end, broadcast duration]
    [1000, 1499, 3_600_000],
    [1000, 1000, 3_600_000],
    [5000, 1000, 3_600_000],
    [-1000, 2000, 3_600_000],
    [1000, 3_600_001, 3_600_000],
    [0.5, 1000, 3_600_000],
    [0, 1000.5, 3_600_000],
    ["0", 1000, 3_600_000],
    [null, 1000, 3_600_000],
    [0, Number.MAX_SAFE_INTEGER + 1, Infinity],
    [0, Infinity, Infinity],
  ];
  for (const [start, end, duration] of cases) {
    assert.throws(() => batchMomentRange({ title: "t", start_ms: start, end_ms: end }, duration), INVALID, `${start} → ${end} of ${duration}`);
  }
});

test("a broadcast whose length is unknown says so instead of blaming the times", () => {
  for (const duration of [0, undefined, null, "x"]) {
    assert.throws(() => batchMomentRange({ title: "t", start_ms: 0, end_ms: 1000 }, duration), {
      message: UNKNOWN_LENGTH_TEXT,
    });
  }
});

test("a moment without a title gets the untitled text; a title is kept as it is", () => {
  const titles = [
    [undefined, "Momento sin título"],
    ["", "Momento sin título"],
    ["a/b \"c\"\nd", "a/b \"c\"\nd"],
  ];
  for (const [title, want] of titles) {
    assert.equal(batchMomentRange({ title, start_ms: 0, end_ms: 1000 }, 1000).title, want);
  }
});
