// One part of a page-test file, for a file that runs for minutes: ctest
// runs it as several entries (tests/CMakeLists.txt), each with
// CVT_PAGE_SLICE=k/n and `node --import` of this module, so that the cores
// share its tests. The file's `node:test` is this module
// (slices_hooks.mjs), whose `test` and `describe` register the file's k-th
// of every n top-level tests and suites, in the order the file declares
// them; the others are never declared, so nothing shows as skipped. A suite
// stays whole with its hooks, and a test with its subtests. A test added to
// a file lands in one of its parts with nothing else to change.
import { register } from "node:module";
import * as nodeTest from "node:test";

register("./slices_hooks.mjs", import.meta.url);

const [part, parts] = (() => {
  const m = /^(\d+)\/(\d+)$/.exec(process.env.CVT_PAGE_SLICE ?? "");
  if (!m || Number(m[2]) < 1 || Number(m[1]) >= Number(m[2])) {
    throw new Error(`CVT_PAGE_SLICE must be k/n with 0 <= k < n, not "${process.env.CVT_PAGE_SLICE ?? ""}"`);
  }
  return [Number(m[1]), Number(m[2])];
})();

let declared = 0;
// Above zero while a suite declares what it holds: those belong to it.
let inside = 0;

// A suite's body runs as it is declared, and declares what the suite holds.
function holding(body) {
  return function (...args) {
    inside += 1;
    try {
      return body.apply(this, args);
    } finally {
      inside -= 1;
    }
  };
}

function sliced(declare, suite) {
  return (...args) => {
    if (inside === 0 && declared++ % parts !== part) return undefined;
    const last = args.length - 1;
    if (suite && typeof args[last] === "function") args[last] = holding(args[last]);
    return declare(...args);
  };
}

function withModes(declare, suite) {
  return Object.assign(sliced(declare, suite), {
    skip: sliced(declare.skip, suite),
    todo: sliced(declare.todo, suite),
    only: sliced(declare.only, suite),
  });
}

export const test = withModes(nodeTest.test, false);
export const it = withModes(nodeTest.it, false);
export const describe = withModes(nodeTest.describe, true);
export const suite = describe;
export const { after, afterEach, before, beforeEach, mock, run } = nodeTest;
export const skip = test.skip;
export const todo = test.todo;
export const only = test.only;
export default test;
