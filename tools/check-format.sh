#!/usr/bin/env bash
# Checks that every tracked C and C++ file is formatted as .clang-format says; lists the files
# that differ and exits 1 when any does. Fix one with: clang-format -i FILE (or git clang-format
# for the lines of a change).
#   tools/check-format.sh [clang-format binary]
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${1:-${CLANG_FORMAT:-clang-format}}
command -v "$tool" >/dev/null || { echo "check-format: $tool not found (apt-get install clang-format)" >&2; exit 2; }
mapfile -d '' files < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' '*.hxx' '*.inl')
# One clang-format per file, several at a time; each prints its file's name when it differs.
mapfile -t differ < <(printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "$(nproc 2>/dev/null || echo 2)" sh -c \
    '"$0" --dry-run -Werror --style=file "$1" >/dev/null 2>&1 || echo "$1"' "$tool" | sort)
if [[ ${#differ[@]} -gt 0 ]]; then
  echo "Not formatted as .clang-format says (${#differ[@]} of ${#files[@]} files):"
  printf '  %s\n' "${differ[@]}"
  exit 1
fi
echo "Formatting: all ${#files[@]} C/C++ files as .clang-format says."
