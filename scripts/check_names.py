#!/usr/bin/env python3
"""Fails on a Spanish word in a C++ or JavaScript identifier.

String literals (C++ raw strings and JS template literals included), regular
expression literals and comments are dropped first: Spanish belongs in the
texts the user reads and in the wire's keys, not in the code's own names. Each
identifier is split on snake_case and camelCase and each part is looked up in
scripts/spanish-words.txt. The names the wire protocol or the page's
documented names fix are listed whole in scripts/spanish-exceptions.txt.

Usage: check_names.py [FILE...]   (default: every tracked C++ and JS file)
"""
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CPP_EXT = (".cpp", ".h", ".hpp", ".cc")
JS_EXT = (".js", ".mjs")


def read_list(path):
    words = set()
    for line in path.read_text(encoding="utf-8").splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            words.add(line)
    return words


IDENT = re.compile(r"[A-Za-z_$][A-Za-z0-9_$]*")
CPP_RAW = re.compile(r'(?:u8|[uUL])?R"([^()\\\s]{0,16})\(')
# A slash after one of these starts a regular expression, not a division.
JS_REGEX_AFTER = set("(,=:[!&|?{};+-*%<>~^") | {""}
JS_REGEX_KEYWORDS = {"return", "typeof", "case", "do", "else", "in", "of", "new", "delete", "void", "throw", "yield", "await"}


def skip_quoted(src, i, quote):
    """Index just past the literal that opens at src[i] with `quote`."""
    i += 1
    n = len(src)
    while i < n:
        c = src[i]
        if c == "\\":
            i += 2
            continue
        if c == quote or (c == "\n" and quote != "`"):
            return i + 1
        i += 1
    return n


def skip_template(src, i):
    """Index just past the JS template literal opening at src[i]; the
    expressions inside ${...} are dropped with it."""
    i += 1
    n = len(src)
    while i < n:
        c = src[i]
        if c == "\\":
            i += 2
            continue
        if c == "`":
            return i + 1
        if c == "$" and i + 1 < n and src[i + 1] == "{":
            i = skip_braces(src, i + 2)
            continue
        i += 1
    return n


def skip_braces(src, i):
    depth = 1
    n = len(src)
    while i < n and depth:
        c = src[i]
        if c in "'\"":
            i = skip_quoted(src, i, c)
            continue
        if c == "`":
            i = skip_template(src, i)
            continue
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
        i += 1
    return i


def code_identifiers(src, js):
    """Yields (line, identifier) for every identifier outside literals and comments."""
    i = 0
    n = len(src)
    line = 1
    prev = ""  # last significant token, for telling a regex from a division
    while i < n:
        c = src[i]
        if c == "\n":
            line += 1
            i += 1
            continue
        if c.isspace():
            i += 1
            continue
        start = i
        if src.startswith("//", i):
            j = src.find("\n", i)
            i = n if j < 0 else j
        elif src.startswith("/*", i):
            j = src.find("*/", i + 2)
            i = n if j < 0 else j + 2
        elif not js and (m := CPP_RAW.match(src, i)) and (i == 0 or not (src[i - 1].isalnum() or src[i - 1] == "_")):
            end = src.find(")" + m.group(1) + '"', m.end())
            i = n if end < 0 else end + len(m.group(1)) + 2
            prev = "lit"
        elif c in "'\"":
            i = skip_quoted(src, i, c)
            prev = "lit"
        elif js and c == "`":
            i = skip_template(src, i)
            prev = "lit"
        elif js and c == "/" and (prev in JS_REGEX_AFTER or prev in JS_REGEX_KEYWORDS):
            j = i + 1
            in_class = False
            while j < n and src[j] != "\n":
                if src[j] == "\\":
                    j += 2
                    continue
                if src[j] == "[":
                    in_class = True
                elif src[j] == "]":
                    in_class = False
                elif src[j] == "/" and not in_class:
                    j += 1
                    break
                j += 1
            while j < n and src[j].isalpha():
                j += 1
            i = j
            prev = "lit"
        elif c.isdigit() or (c == "." and i + 1 < n and src[i + 1].isdigit()):
            # pp-number: digit separators (1'000) and suffixes belong to it
            j = i + 1
            while j < n and (src[j].isalnum() or src[j] in "._'" or (src[j] in "+-" and src[j - 1] in "eEpP")):
                j += 1
            i = j
            prev = "num"
        elif m := IDENT.match(src, i):
            word = m.group(0)
            yield line, word
            i = m.end()
            prev = word
        else:
            i += 1
            prev = c
        line += src.count("\n", start, i) if i > start + 1 else 0


def parts(identifier):
    out = []
    for chunk in re.split(r"[_$]+", identifier):
        # HTTPServer -> HTTP Server; consultarManifiesto -> consultar Manifiesto
        out += re.findall(r"[A-Z]+(?=[A-Z][a-z])|[A-Z]?[a-z]+|[A-Z]+|[0-9]+", chunk)
    return [p.lower() for p in out]


def tracked_files():
    out = subprocess.run(
        ["git", "ls-files", "--", "*.cpp", "*.h", "*.hpp", "*.cc", "*.js", "*.mjs"],
        cwd=ROOT, check=True, capture_output=True, text=True).stdout
    return [f for f in out.splitlines() if not f.startswith("node_modules/")]


def main(argv):
    words = read_list(ROOT / "scripts/spanish-words.txt")
    allowed = read_list(ROOT / "scripts/spanish-exceptions.txt")
    files = argv or tracked_files()
    bad = 0
    for rel in files:
        path = ROOT / rel
        if not path.is_file():
            continue
        js = rel.endswith(JS_EXT)
        src = path.read_text(encoding="utf-8", errors="replace")
        seen = set()
        for line, ident in code_identifiers(src, js):
            if ident in allowed or (line, ident) in seen:
                continue
            hits = [p for p in parts(ident) if p in words]
            if hits:
                seen.add((line, ident))
                print(f"{rel}:{line}: '{ident}' is Spanish ({', '.join(hits)})")
                bad += 1
    if bad:
        print(f"names: {bad} Spanish identifier(s). Rename them to English; a name the wire protocol "
              "or the page's documented names fix goes in scripts/spanish-exceptions.txt "
              "(see CONTRIBUTING.md, Names).")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
