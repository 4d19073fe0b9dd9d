import assert from "node:assert/strict";
import { test } from "node:test";

import { snapMove, snapTo } from "../../../ui/timeline.js";

test("a moved block snaps by the edge that moves it less, the start on a tie", () => {
  // [proposed start, magnets, expected start]; 1000 ms blocks, 100 ms margin.
  const cases = [
    [1060, [1000], 1000, "start edge only"],
    [1940, [3000], 2000, "end edge only"],
    [1050, [1000, 2060], 1060, "the end moves it less"],
    [1050, [1000, 2100], 1000, "a tie goes to the start"],
    [1000, [1000, 2030], 1000, "a magnet exactly at the start wins over a near end"],
    [1000, [950, 2000], 1000, "a magnet exactly at the end wins over a near start"],
    [1500, [1000, 3000], 1500, "no magnet in reach"],
    [1100, [1000, 2200], 1000, "the margin itself is in reach"],
    [20, [990], 0, "never before zero"],
  ];
  for (const [proposed, magnets, want, why] of cases) {
    assert.equal(snapMove(proposed, 1000, magnets, 100), want, why);
  }
  assert.equal(snapMove(1234, 1000, [], 100), 1234);
});

test("an instant snaps to the nearest magnet in reach, the first of equals", () => {
  assert.equal(snapTo(1040, [1000, 1080], 100), 1000);
  assert.equal(snapTo(1050, [1100, 1000], 100), 1100);
  assert.equal(snapTo(1000, [1000], 0), 1000);
  assert.equal(snapTo(1001, [1000], 0), 1001);
});
