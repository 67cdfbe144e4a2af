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
# clang-format over batches of files, several batches at a time (one process per file costs
# far more than the formatting); a file that differs is named in its "code should be
# clang-formatted" errors. Each batch prints its names in one short write, so batches running
# side by side do not mix their lines.
batch() {
  "$tool" --dry-run -Werror --style=file "$@" 2>&1 >/dev/null |
    sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u
}
export -f batch
export tool
mapfile -t differ < <(printf '%s\0' "${files[@]}" |
  xargs -0 -n 25 -P "$(nproc 2>/dev/null || echo 2)" bash -c 'batch "$@"' batch | sort -u)
if [[ ${#differ[@]} -gt 0 ]]; then
  echo "Not formatted as .clang-format says (${#differ[@]} of ${#files[@]} files):"
  printf '  %s\n' "${differ[@]}"
  exit 1
fi
echo "Formatting: all ${#files[@]} C/C++ files as .clang-format says."
