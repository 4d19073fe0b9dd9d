#!/usr/bin/env bash
# The check of helper names that meet in one unit: a name repeated in the
# anonymous namespaces of one namespace fails and names both files; the
# same name in another namespace, or in a file that compiles alone, passes.
set -euo pipefail
check="$(dirname "$0")/../scripts/check_unity_names.py"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/app/a" "$root/app/b"
printf 'namespace cvt::app::a {\nnamespace {\n\nint read_file() { return 1; }\n}  // namespace\n}\n' >"$root/app/a/one.cpp"
printf 'namespace cvt::app::a {\nnamespace {\nconstexpr int kTwo = 2;\nint read_file(int) { return kTwo; }\n}  // namespace\n}\n' >"$root/app/a/two.cpp"
printf 'namespace cvt::app::b {\nnamespace {\nint read_file() { return 3; }\n}  // namespace\n}\n' >"$root/app/b/three.cpp"
if out=$(python3 "$check" "$root"); then
  echo "a repeated name passed the check"
  exit 1
fi
grep -q '^app/a/one.cpp:4: `read_file` .* app/a/two.cpp:4$' <<<"$out" || { echo "unexpected report: $out"; exit 1; }
printf 'set_source_files_properties(app/a/two.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)\n' >"$root/CMakeLists.txt"
python3 "$check" "$root"
rm "$root/CMakeLists.txt" "$root/app/a/two.cpp"
python3 "$check" "$root"
