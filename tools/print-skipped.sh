#!/usr/bin/env bash
# Lists the tests that skipped themselves in the last ctest run of a build, with their
# reasons (cmake/run_gtest.py writes them); prints nothing when none did.
#   tools/print-skipped.sh BUILD_DIR
set -euo pipefail
dir="${1:?usage: print-skipped.sh BUILD_DIR}/Testing/gtest/skipped"
shopt -s nullglob
files=("$dir"/*.txt)
[[ ${#files[@]} -eq 0 ]] && exit 0
echo "Skipped tests ($(cat "${files[@]}" | wc -l)):"
sed 's/^/  /' "${files[@]}"
