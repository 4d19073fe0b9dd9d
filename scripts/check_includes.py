#!/usr/bin/env python3
"""Fails on an #include that goes against the floors, or on a cycle among the
media core's modules.

The floors, bottom up: clip-core (the media core, one module a folder),
clip-vision, app/platform, the rest of app, then testbed (stand-ins shared by
the tests and the benchmarks), tests and bench. A file includes its own floor
or a lower one, never a higher one; platform includes nothing of app outside
itself; bench includes nothing from tests/.
"""
import re
import subprocess
import sys
from collections import defaultdict
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')

# Where a quoted include is looked up, per floor, in the compiler's order
# (after the including file's own folder).
SEARCH = {
    "core": ["clip-core"],
    "vision": ["clip-vision", "clip-core"],
    "platform": ["app", "clip-vision", "clip-core"],
    "app": ["app", "clip-vision", "clip-core"],
    "testbed": [".", "app", "clip-vision", "clip-core"],
    "tests": ["tests", "tests/integration", ".", "app", "clip-vision", "clip-core"],
    "bench": ["bench", ".", "app", "clip-vision", "clip-core"],
    "tools": ["tools"],
}
ALL_ROOTS = ["clip-core", "clip-vision", "app", "testbed", "tests", "tests/integration", "bench", "."]

# What each floor may include.
ALLOWED = {
    "core": {"core"},
    "vision": {"core", "vision"},
    "platform": {"core", "platform"},
    "app": {"core", "vision", "platform", "app"},
    "testbed": {"core", "vision", "platform", "app", "testbed"},
    "tests": {"core", "vision", "platform", "app", "testbed", "tests"},
    "bench": {"core", "vision", "platform", "app", "testbed", "bench"},
    "tools": {"tools"},
}
HOW = {
    "core": "the media core stays free of the editor: pass what it needs in as a parameter, "
            "or move the piece into clip-core",
    "vision": "clip-vision sees only clip-core: pass the value in, or move the piece down",
    "platform": "platform is app's bottom layer: pass the value in, or move the piece into app/platform",
    "bench": "a benchmark uses no test code: move the shared helper into testbed/",
    "testbed": "testbed is below the tests: move the helper into testbed/",
}


def floor_of(rel):
    if rel.startswith("clip-core/"):
        return "core"
    if rel.startswith("clip-vision/"):
        return "vision"
    if rel.startswith("app/platform/"):
        return "platform"
    if rel.startswith("app/"):
        return "app"
    for f in ("testbed", "tests", "bench", "tools"):
        if rel.startswith(f + "/"):
            return f
    return None


def resolve(rel, name, floor):
    here = (ROOT / rel).parent
    candidates = [here] + [ROOT / r for r in SEARCH[floor]] + [ROOT / r for r in ALL_ROOTS]
    for base in candidates:
        p = (base / name).resolve()
        if p.is_file():
            try:
                return p.relative_to(ROOT).as_posix()
            except ValueError:
                return None
    return None


def core_module(rel):
    parts = rel.split("/")
    return parts[1] if len(parts) > 2 else None


def find_cycle(graph):
    """One cycle of the graph as a list of nodes (first == last), or None."""
    state = {}
    stack = []

    def visit(n):
        state[n] = 1
        stack.append(n)
        for m in sorted(graph[n]):
            if state.get(m) == 1:
                return stack[stack.index(m):] + [m]
            if m not in state:
                c = visit(m)
                if c:
                    return c
        stack.pop()
        state[n] = 2
        return None

    for n in sorted(graph):
        if n not in state:
            c = visit(n)
            if c:
                return c
    return None


def main():
    files = subprocess.run(["git", "ls-files", "--", "*.cpp", "*.h", "*.hpp", "*.cc"],
                           cwd=ROOT, check=True, capture_output=True, text=True).stdout.splitlines()
    bad = 0
    graph = defaultdict(set)
    edges = {}  # (module, module) -> first "file:line"
    for rel in files:
        floor = floor_of(rel)
        if floor is None:
            continue
        for lineno, text in enumerate((ROOT / rel).read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            m = INCLUDE.match(text)
            if not m:
                continue
            target = resolve(rel, m.group(1), floor)
            if target is None:
                continue
            to = floor_of(target)
            if to is None:
                continue
            if to not in ALLOWED[floor]:
                print(f'{rel}:{lineno}: includes "{m.group(1)}" ({target}), a {to} file; '
                      f'{HOW.get(floor, "include only what is on this floor or below")}')
                bad += 1
            if floor == "core" and to == "core":
                a, b = core_module(rel), core_module(target)
                if a and b and a != b:
                    graph[a].add(b)
                    graph[b]
                    edges.setdefault((a, b), f"{rel}:{lineno}")
    cycle = find_cycle(graph)
    if cycle:
        print("clip-core modules include each other in a cycle: " + " -> ".join(cycle))
        for a, b in zip(cycle, cycle[1:]):
            print(f"  {edges[(a, b)]}: {a} -> {b}")
        print("Move the piece that one side needs down into the other (or into a module "
              "both include) so that the arrows go one way.")
        bad += 1
    if bad:
        print(f"includes: {bad} problem(s).")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
