#!/usr/bin/env bash
# The project's two set-up commands (see README.md):
#   ./qxr.sh run    install what is missing, build, start QXRecovery
#   ./qxr.sh test   install what is missing, build, run every test through ctest
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
cd "$top"
jobs=$(nproc 2>/dev/null || echo 2)

case "${1:-}" in
  run)
    tools/install-deps.sh
    cmake --preset release >/dev/null
    cmake --build build/release -j "$jobs"
    exec build/release/bin/QXRecovery "${@:2}"
    ;;
  test)
    tools/install-deps.sh
    cmake --preset default >/dev/null
    cmake --build build/default -j "$jobs"
    rm -rf build/default/Testing/gtest/skipped
    rc=0
    (cd build/default && ctest --output-on-failure -j "$jobs" "${@:2}") || rc=$?
    tools/print-skipped.sh build/default
    exit $rc
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
