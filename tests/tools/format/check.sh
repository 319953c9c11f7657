#!/usr/bin/env bash
# tools/format --check on a source written against the tree's style (it must
# fail and name that file) and on the same source formatted (it must pass,
# and not be named beside the other).
#   check.sh <source tree> <work folder>
set -euo pipefail
tree="$1"
work="$2"
if ! command -v clang-format >/dev/null 2>&1; then
  echo "clang-format is not installed: skipped"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"
cp "$tree/.clang-format" "$work/"
printf 'int  twice( int x ){\nreturn x*2;}\n' >"$work/unformatted.cpp"
clang-format "$work/unformatted.cpp" >"$work/formatted.cpp"

status=0
output="$("$tree/tools/format" --check "$work/unformatted.cpp" "$work/formatted.cpp" 2>&1)" || status=$?
printf '%s\n' "$output"
if [ "$status" -ne 1 ]; then
  echo "FAIL: tools/format --check exited $status on an unformatted file, not 1"
  exit 1
fi
if ! grep -q "^  .*/unformatted\.cpp$" <<<"$output"; then
  echo "FAIL: tools/format --check did not name the unformatted file"
  exit 1
fi
if grep -q "/formatted\.cpp$" <<<"$output"; then
  echo "FAIL: tools/format --check named the formatted file"
  exit 1
fi
if ! "$tree/tools/format" --check "$work/formatted.cpp"; then
  echo "FAIL: tools/format --check refused a formatted file"
  exit 1
fi
echo "tools/format --check refuses and names the unformatted file only"
