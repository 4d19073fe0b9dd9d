#!/usr/bin/env bash
# The conventions that need no build: the C++ files as clang-format writes
# them, English identifiers, includes that go down the floors, and helper
# names that files compiled in one unit do not share. Prints
# each fault with its file and line; exits non-zero when any check fails.
set -uo pipefail
cd "$(dirname "$0")/.."
failed=0

# Formatting: the repository's .clang-format, Debian 12's clang-format (14).
fmt=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$fmt" ]; then
  echo "format: clang-format not found (scripts/install-deps.sh installs it)"
  failed=1
else
  files=()
  while IFS= read -r f; do files+=("$f"); done < <(git ls-files '*.cpp' '*.h')
  if ! out=$(printf '%s\0' "${files[@]}" | xargs -0 -n 64 -P "$(nproc)" "$fmt" --dry-run --Werror 2>&1); then
    printf '%s\n' "$out" | grep -E '^[^ ].*: (error|warning):' | sed -E 's/^([^:]+:[0-9]+):.*/\1: not formatted as clang-format writes it/' | sort -u -t: -k1,1 -k2,2n
    echo "format: run clang-format -i on the files above"
    failed=1
  fi
fi

python3 scripts/check_names.py || failed=1
python3 scripts/check_includes.py || failed=1
python3 scripts/check_unity_names.py || failed=1

[ "$failed" -eq 0 ] && echo "check: format, names, includes and unit names pass"
exit "$failed"
