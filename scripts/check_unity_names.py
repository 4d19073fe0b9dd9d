#!/usr/bin/env python3
"""Names declared in a file's anonymous namespace that another file of the
same target declares too.

The libraries and test programs compile eight files to a unit
(cvt_batch_sources): two files that each keep a helper of the same name in
their anonymous namespace then meet in one translation unit, and the build
breaks, or worse, one helper quietly serves the other file. Which files share
a unit changes whenever a file is added, so a name must be unique in its whole
target. Files that compile alone (SKIP_UNITY_BUILD_INCLUSION) are left out.

Usage: check_unity_names.py [ROOT]. Prints each repeated name with the files
that declare it; exits 1 when there is any.
"""

import re
import sys
from pathlib import Path

# Each batched target: its folder, and the files of the folder it leaves out.
TARGETS = [
    ("clip_core", "clip-core", []),
    ("corvanta_app", "app", [r"/main\.cpp$", r"/hosts/window(_off|_loader)?\.cpp$"]),
    ("unit_tests", "tests/unit", []),
    ("integration_tests", "tests/integration", []),
]

IDENT = re.compile(r"[A-Za-z_]\w*")
KEYWORDS = {
    "const", "constexpr", "static", "inline", "auto", "void", "return", "struct", "class", "enum", "union",
    "typename", "template", "noexcept", "override", "final", "operator", "unsigned", "signed", "int", "long",
    "short", "char", "bool", "float", "double", "thread_local", "volatile", "mutable", "explicit", "consteval",
    "constinit", "extern", "decltype", "requires",
}


def strip_code(text):
    """The text with comments, string and character literals blanked, lines kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^()\\\s]{0,16})\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + "\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # a digit separator
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def strip_template_heads(head):
    while True:
        m = re.match(r"\s*template\s*<", head)
        if not m:
            return head
        depth, j = 1, m.end()
        while j < len(head) and depth:
            depth += {"<": 1, ">": -1}.get(head[j], 0)
            j += 1
        head = head[j:]


def declared_name(head):
    """The name a namespace-level declaration introduces, or None."""
    head = strip_template_heads(head).strip()
    if not head or head.startswith(("namespace", "static_assert", "friend", "extern", "#")) or "operator" in head:
        return None
    m = re.match(r"(?:struct|class|union|enum(?:\s+class|\s+struct)?)\s+(?:\[\[[^\]]*\]\]\s*)?(\w+)", head)
    if m:
        return m.group(1)
    m = re.match(r"using\s+(\w+)\s*=", head)
    if m:
        return m.group(1)
    if head.startswith("using"):
        return None
    # Up to the first top-level '(' (a function, or an object built by a
    # constructor call) or '=' / '[' / '{' (an object).
    depth = 0
    for k, ch in enumerate(head):
        if ch in "<":
            depth += 1
        elif ch == ">":
            depth = max(0, depth - 1)
        elif depth == 0 and ch in "(=[":
            head = head[:k]
            break
    head = head.rstrip()
    m = re.search(r"(::)?\s*([A-Za-z_]\w*)$", head)
    if not m or m.group(1) or m.group(2) in KEYWORDS:
        return None
    # A lone word is a type or a macro use, not a declaration.
    if len(IDENT.findall(head)) < 2:
        return None
    return m.group(2)


def enclosing(stack):
    """The named namespaces around the innermost anonymous one, as written."""
    inner = len(stack) - 1 - stack[::-1].index("anon")
    return "::".join(e[3:] for e in stack[:inner] if e and e.startswith("ns:"))


def anonymous_names(text):
    """(namespace, name, line) of every declaration at the top of an
    anonymous namespace, namespace being the named one around it."""
    code = strip_code(text)
    names = []
    stack = []  # per open brace: "anon", a named namespace's name, or None
    stmt_start = 0
    depths = []
    for i, ch in enumerate(code):
        if ch == "{":
            head = code[stmt_start:i]
            is_anon = re.search(r"\bnamespace\s*$", head) is not None
            named = re.search(r"\bnamespace\s+([\w:]+)\s*$", head)
            if depths and len(stack) == depths[-1] and not is_anon:
                name = declared_name(head)
                if name:
                    names.append((enclosing(stack), name, code.count("\n", 0, i) + 1))
            stack.append("anon" if is_anon else ("ns:" + named.group(1) if named else None))
            if is_anon:
                depths.append(len(stack))
            stmt_start = i + 1
        elif ch == "}":
            if stack:
                if stack[-1] == "anon":
                    depths.pop()
                stack.pop()
            stmt_start = i + 1
        elif ch == ";":
            if depths and len(stack) == depths[-1]:
                name = declared_name(code[stmt_start:i])
                if name:
                    names.append((enclosing(stack), name, code.count("\n", 0, i) + 1))
            stmt_start = i + 1
        elif ch == "#" and (i == 0 or code[i - 1] == "\n"):
            stmt_start = i  # a preprocessor line never declares; skipped at its end
        elif ch == "\n" and code[stmt_start:stmt_start + 1] == "#":
            stmt_start = i + 1
    return names


def alone_files(root):
    """Files some CMakeLists.txt compiles outside the batches."""
    alone = set()
    for cm in root.rglob("CMakeLists.txt"):
        if "build" in cm.relative_to(root).parts[0]:
            continue
        text = cm.read_text(encoding="utf-8")
        for block in re.findall(r"set_source_files_properties\(([^)]*SKIP_UNITY_BUILD_INCLUSION\s+ON)", text):
            for word in block.split():
                if word.endswith(".cpp"):
                    alone.add((cm.parent / word).resolve())
    return alone


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent).resolve()
    alone = alone_files(root)
    faults = 0
    for target, folder, excluded in TARGETS:
        seen = {}
        for path in sorted((root / folder).rglob("*.cpp")):
            rel = path.relative_to(root).as_posix()
            if path.resolve() in alone or any(re.search(p, "/" + rel) for p in excluded):
                continue
            first = {}
            for namespace, name, line in anonymous_names(path.read_text(encoding="utf-8")):
                first.setdefault((namespace, name), line)
            for name, line in first.items():
                seen.setdefault(name, []).append(f"{rel}:{line}")
        for (namespace, name), places in sorted(seen.items()):
            if len(places) > 1:
                faults += 1
                where = f"namespace {namespace}" if namespace else "the global namespace"
                print(f"{places[0]}: `{name}` in an anonymous namespace of {where} is declared again in {target} at "
                      + ", ".join(places[1:]))
    if faults:
        print("unity names: give each helper a name no other file of its target uses, or share one helper "
              "(files of a target compile eight to a unit)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
