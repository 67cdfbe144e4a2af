#!/bin/sh
# Runs every plug-in fuzz target for a while, seeded with the sample files of the plug-in
# tests. Usage: run_plugin_fuzzers.sh BUILD_DIR [SECONDS_EACH] [PARALLEL]
# BUILD_DIR is a clang build configured with -DQXR_BUILD_FUZZ=ON and the targets built
# (cmake --build BUILD_DIR --target qxr_plugin_fuzzers). Findings land in BUILD_DIR/fuzz/findings.
set -eu
build=$1
seconds=${2:-90}
parallel=${3:-3}
here=$(cd "$(dirname "$0")" && pwd)
fixtures="$here/../../tests/fixtures/plugins"
work="$build/fuzz/work"
mkdir -p "$work" "$build/fuzz/findings"

# Seeds: each sample behind the 3 control bytes (window/box byte, candidate offset 0), once
# with a natural-size box and once with the 140 x 100 box.
seed_dir() {
  dir="$work/seeds-$1"
  rm -rf "$dir"
  mkdir -p "$dir"
  for f in "$fixtures"/$2; do
    name=$(basename "$f")
    { printf '\010\000\000'; cat "$f"; } > "$dir/$name.box"
    { printf '\011\000\000'; cat "$f"; } > "$dir/$name.natural"
  done
  echo "$dir"
}

run() {
  target=$1
  seeds=$2
  corpus="$work/corpus-$target"
  mkdir -p "$corpus"
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 -max_len=65536 \
    -artifact_prefix="$build/fuzz/findings/$target-" "$corpus" "$seeds" > "$work/$target.log" 2>&1 &&
    echo "$target: clean ($(grep -c '' "$work/$target.log") log lines)" ||
    echo "$target: FINDING, see $work/$target.log"
}

jpg=$(seed_dir jpg 'jpg_*.jpg')
gif=$(seed_dir gif 'gif_*.gif')
ico=$(seed_dir ico 'ico_*.ico')
psd=$(seed_dir psd 'psd_*.psd')

set --
for t in jpg_raw_info:$jpg jpg_thumbnail:$jpg jpg_preview:$jpg gif_check:$gif gif_raw_info:$gif \
         gif_thumbnail:$gif gif_preview:$gif ico_raw_info:$ico ico_thumbnail:$ico ico_preview:$ico \
         psd_raw_info:$psd psd_thumbnail:$psd psd_preview:$psd; do
  set -- "$@" "$t"
done
running=0
for pair in "$@"; do
  run "fuzz_fmt_${pair%%:*}" "${pair#*:}" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait
    running=0
  fi
done
wait
