import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const UI = resolve(dirname(fileURLToPath(import.meta.url)), "../../../ui");

// The page's modules and the modules each one imports statically.
export function importGraph(dir = UI) {
  const graph = new Map();
  for (const name of readdirSync(dir).filter((n) => n.endsWith(".js")).sort()) {
    const source = readFileSync(resolve(dir, name), "utf8");
    const deps = new Set();
    for (const m of source.matchAll(/^\s*(?:import|export)\b[^;]*?\bfrom\s*"\.\/([^"]+)"/gms)) deps.add(m[1]);
    for (const m of source.matchAll(/^\s*import\s*"\.\/([^"]+)"/gm)) deps.add(m[1]);
    graph.set(name, [...deps]);
  }
  return graph;
}

// Every cycle once, each as the path of modules that closes it.
export function findCycles(graph) {
  const cycles = [];
  const seen = new Set();
  const state = new Map(); // 1: on the current path, 2: done
  const path = [];
  const visit = (node) => {
    state.set(node, 1);
    path.push(node);
    for (const dep of graph.get(node) ?? []) {
      if (state.get(dep) === 1) {
        const cycle = path.slice(path.indexOf(dep));
        const key = [...cycle].sort().join(" ");
        if (!seen.has(key)) {
          seen.add(key);
          cycles.push([...cycle, dep]);
        }
      } else if (!state.has(dep)) {
        visit(dep);
      }
    }
    path.pop();
    state.set(node, 2);
  };
  for (const node of graph.keys()) if (!state.has(node)) visit(node);
  return cycles;
}

test("the cycle finder sees direct, longer and no cycles", () => {
  const cases = [
    { graph: { "a.js": ["b.js"], "b.js": ["a.js"] }, cycles: 1 },
    { graph: { "a.js": ["b.js"], "b.js": ["c.js"], "c.js": ["a.js"] }, cycles: 1 },
    { graph: { "a.js": ["b.js", "c.js"], "b.js": ["c.js"], "c.js": [] }, cycles: 0 },
    { graph: { "a.js": ["a.js"] }, cycles: 1 },
  ];
  for (const { graph, cycles } of cases) {
    assert.equal(findCycles(new Map(Object.entries(graph))).length, cycles, JSON.stringify(graph));
  }
});

test("the page's modules import each other without cycles", () => {
  const graph = importGraph();
  assert.ok(graph.has("main.js") && graph.get("main.js").length > 5, "the import lines are read");
  for (const [name, deps] of graph) {
    for (const dep of deps) assert.ok(graph.has(dep), `${name} imports ${dep}, which is not in ui/`);
  }
  assert.deepEqual(
    findCycles(graph).map((c) => c.join(" → ")),
    [],
  );
});
