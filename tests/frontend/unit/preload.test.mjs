import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const ui = join(dirname(fileURLToPath(import.meta.url)), "../../../ui");

// The modules main.js reaches through static imports.
function reachable(from) {
  const seen = new Set();
  const pending = [from];
  while (pending.length) {
    const file = pending.pop();
    const text = readFileSync(join(ui, file), "utf8");
    for (const m of text.matchAll(/^\s*(?:import|export)\s[^;]*?from\s+"\.\/([\w.-]+\.js)"/gms)) {
      if (!seen.has(m[1])) {
        seen.add(m[1]);
        pending.push(m[1]);
      }
    }
  }
  seen.delete(from);
  return seen;
}

test("the page preloads exactly the modules main.js imports", () => {
  const html = readFileSync(join(ui, "index.html"), "utf8");
  const preloaded = [...html.matchAll(/<link rel="modulepreload" href="([^"]+)">/g)].map((m) => m[1]);
  assert.equal(new Set(preloaded).size, preloaded.length, "a module is listed twice");
  assert.deepEqual(new Set(preloaded), reachable("main.js"));
});
