#!/bin/bash
# Deleted-file recovery beside The Sleuth Kit's tsk_recover on the NTFS benchmark image: files
# per second, system calls per recovered file, the speed ratio, and whether both wrote the
# same files with the same bytes.
#
#   bench/recover_bench.sh BUILD_DIR [IMAGE]
#
# IMAGE (default: $QXR_NTFS_BENCH_IMAGE) is the NTFS image with deleted files that the image
# script of the benchmarks makes (100,000 files, 20,000 of them deleted); it is not made here.
# Needs tsk_recover (Debian package sleuthkit) and strace. Targets go to a scratch folder in
# $TMPDIR (or /tmp); each tool runs once to warm the page cache, then RUNS times (default 3)
# and the best time counts.
#
# qxscan recover runs the scan and then the recovery; its own summary gives the recovery's
# time, and the whole run is timed as well. tsk_recover has no separate scan: it is compared
# with both. System calls per file are those of "qxscan recover" less those of "qxscan scan",
# divided by the files recovered (strace -c -f).
set -euo pipefail
build=${1:?usage: recover_bench.sh BUILD_DIR [IMAGE]}
build=$(cd "$build" && pwd)
img=${2:-${QXR_NTFS_BENCH_IMAGE:-}}
[ -n "$img" ] && [ -f "$img" ] || { echo "no image: pass IMAGE or set QXR_NTFS_BENCH_IMAGE" >&2; exit 1; }
img=$(realpath "$img")
qxscan=$build/bin/qxscan
runs=${RUNS:-3}
for tool in tsk_recover strace; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
[ -x "$qxscan" ] || { echo "build qxscan in $build first" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/qxr-recover-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
# best of RUNS: prints "wall recovery-seconds" (qxscan) or "wall" (tsk)
run_qxscan() {
  local best="" bestrec=""
  for ((i = 0; i <= runs; i++)); do
    rm -rf "$work/q"
    local t0 t1
    t0=$(now)
    "$qxscan" recover --mode deleted "$img" --to "$work/q" --keep-structure >"$work/q.out" 2>"$work/q.err" || true
    t1=$(now)
    local wall rec
    wall=$(echo "$t1 - $t0" | bc -l)
    rec=$(sed -n 's/.* not attempted, in \([0-9.]*\) s$/\1/p' "$work/q.err" | tail -1)
    [ "$i" -eq 0 ] && continue  # warm-up
    if [ -z "$best" ] || (($(echo "$wall < $best" | bc -l))); then best=$wall; fi
    if [ -z "$bestrec" ] || (($(echo "$rec < $bestrec" | bc -l))); then bestrec=$rec; fi
  done
  echo "$best $bestrec"
}
run_tsk() {
  local best=""
  for ((i = 0; i <= runs; i++)); do
    rm -rf "$work/t"
    local t0 t1 wall
    t0=$(now)
    tsk_recover "$img" "$work/t" >/dev/null 2>&1
    t1=$(now)
    wall=$(echo "$t1 - $t0" | bc -l)
    [ "$i" -eq 0 ] && continue
    if [ -z "$best" ] || (($(echo "$wall < $best" | bc -l))); then best=$wall; fi
  done
  echo "$best"
}

read -r qwall qrec < <(run_qxscan)
twall=$(run_tsk)
files=$(sed -n 's/.*; \([0-9]*\) recovered, .*/\1/p' "$work/q.err" | tail -1)
tskfiles=$(find "$work/t" -type f | wc -l)

# System calls: the recovery's less the scan's.
strace -f -c -o "$work/scan.strace" "$qxscan" scan --mode deleted "$img" >/dev/null 2>&1
rm -rf "$work/q"
strace -f -c -o "$work/recover.strace" "$qxscan" recover --mode deleted "$img" --to "$work/q" --keep-structure \
  >/dev/null 2>&1 || true

calls_of() { awk -v n="$2" '$NF == n { print $4 }' "$1"; }
scancalls=$(awk '$NF == "total" { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+$/ && $i + 0 > 100) { print $i; exit } }' "$work/scan.strace")
reccalls=$(awk '$NF == "total" { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+$/ && $i + 0 > 100) { print $i; exit } }' "$work/recover.strace")

# The same files with the same bytes as tsk_recover wrote.
if diff -r -q "$work/t" "$work/q" >/dev/null; then same=yes; else same=NO; fi

printf 'image                      %s\n' "$img"
printf 'files recovered            qxscan %s, tsk_recover %s, identical trees: %s\n' "$files" "$tskfiles" "$same"
printf 'qxscan recovery alone      %.3f s  %.0f files/s\n' "$qrec" "$(echo "$files / $qrec" | bc -l)"
printf 'qxscan scan + recovery     %.3f s  %.0f files/s\n' "$qwall" "$(echo "$files / $qwall" | bc -l)"
printf 'tsk_recover                %.3f s  %.0f files/s\n' "$twall" "$(echo "$tskfiles / $twall" | bc -l)"
printf 'ratio to tsk_recover       %.2fx (recovery alone), %.2fx (scan + recovery)\n' \
  "$(echo "$twall / $qrec" | bc -l)" "$(echo "$twall / $qwall" | bc -l)"
printf 'system calls per file      %.2f  (recover %s - scan %s over %s files)\n' \
  "$(echo "($reccalls - $scancalls) / $files" | bc -l)" "$reccalls" "$scancalls" "$files"
for name in openat write close pread64 lseek newfstatat mkdir statfs; do
  a=$(calls_of "$work/recover.strace" "$name"); b=$(calls_of "$work/scan.strace" "$name")
  printf '  %-12s %.2f\n' "$name" "$(echo "(${a:-0} - ${b:-0}) / $files" | bc -l)"
done
