#!/bin/bash
# Deleted-file recovery beside The Sleuth Kit's tsk_recover on the NTFS benchmark image: files
# per second, microseconds and system calls per recovered file, the speed ratio, and whether
# both wrote the same files with the same bytes.
#
#   bench/recover_bench.sh BUILD_DIR [IMAGE]
#
# IMAGE (default: $QXR_NTFS_BENCH_IMAGE) is the NTFS image with deleted files that
# bench/images/make_ntfs_bench_image.sh makes (100,000 files, 20,000 of them deleted); it is
# not made here. Needs tsk_recover (Debian package sleuthkit), strace and GNU time
# (/usr/bin/time). Targets go to a scratch folder in $TMPDIR (or /tmp); each tool runs once to
# warm the page cache, then RUNS times (default 3) and the best time counts. THREADS (default
# "1 4") lists the writer-thread counts of qxscan's recovery to measure.
#
# qxscan recover runs the scan and then the recovery; its own summary gives the recovery's
# time, and the whole run is timed as well. tsk_recover has no separate scan: its whole run
# is compared with both (recovery alone; scan + recovery). Processor time (user + system, all
# threads) is given beside the wall time: on a machine shared with other work it tells what
# each tool spent when waiting for a processor inflates the wall time. System calls per file
# are those of "qxscan recover" less those of "qxscan scan", divided by the files recovered
# (strace -c -f; with several threads the futex calls of the hand-over count too, and
# strace, which slows every call, makes the threads meet on their lock far more often than
# a run without it: "perf stat -e syscalls:sys_enter_futex" counts them undisturbed).
# Small files are created, written and closed in batches through io_uring where the kernel
# has it (io_uring_enter: one call a batch); QXR_NO_IO_URING=1 in the environment measures
# the plain path (open, write and close per file) instead.
set -euo pipefail
build=${1:?usage: recover_bench.sh BUILD_DIR [IMAGE]}
build=$(cd "$build" && pwd)
img=${2:-${QXR_NTFS_BENCH_IMAGE:-}}
[ -n "$img" ] && [ -f "$img" ] || { echo "no image: pass IMAGE or set QXR_NTFS_BENCH_IMAGE" >&2; exit 1; }
img=$(realpath "$img")
qxscan=$build/bin/qxscan
runs=${RUNS:-3}
threads_list=${THREADS:-1 4}
for tool in tsk_recover strace /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
[ -x "$qxscan" ] || { echo "build qxscan in $build first" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/qxr-recover-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
smaller() { [ -z "$1" ] || (($(echo "$2 < $1" | bc -l))); }
# Best of RUNS with $1 writer threads: prints "wall recovery-seconds processor-seconds".
run_qxscan() {
  local best="" bestrec="" bestcpu=""
  for ((i = 0; i <= runs; i++)); do
    rm -rf "$work/q"
    local t0 t1 wall rec cpu
    t0=$(now)
    /usr/bin/time -f "%U %S" -o "$work/q.time" "$qxscan" recover --mode deleted "$img" --to "$work/q" \
      --keep-structure --threads "$1" >"$work/q.out" 2>"$work/q.err" || true
    t1=$(now)
    wall=$(echo "$t1 - $t0" | bc -l)
    rec=$(sed -n 's/.* not attempted, in \([0-9.]*\) s$/\1/p' "$work/q.err" | tail -1)
    cpu=$(awk '{ print $1 + $2 }' "$work/q.time")
    [ "$i" -eq 0 ] && continue  # warm-up
    if smaller "$best" "$wall"; then best=$wall; fi
    if smaller "$bestrec" "$rec"; then bestrec=$rec; fi
    if smaller "$bestcpu" "$cpu"; then bestcpu=$cpu; fi
  done
  echo "$best $bestrec $bestcpu"
}
# Best of RUNS: prints "wall processor-seconds".
run_tsk() {
  local best="" bestcpu=""
  for ((i = 0; i <= runs; i++)); do
    rm -rf "$work/t"
    local t0 t1 wall cpu
    t0=$(now)
    /usr/bin/time -f "%U %S" -o "$work/t.time" tsk_recover "$img" "$work/t" >/dev/null 2>&1
    t1=$(now)
    wall=$(echo "$t1 - $t0" | bc -l)
    cpu=$(awk '{ print $1 + $2 }' "$work/t.time")
    [ "$i" -eq 0 ] && continue
    if smaller "$best" "$wall"; then best=$wall; fi
    if smaller "$bestcpu" "$cpu"; then bestcpu=$cpu; fi
  done
  echo "$best $bestcpu"
}
calls_of() { awk -v n="$2" '$NF == n { print $4 }' "$1"; }
# The calls column of the total row (% time, seconds, usecs/call, calls[, errors], "total").
total_of() { awk '$NF == "total" { print $4 }' "$1"; }

read -r twall tcpu < <(run_tsk)
tskfiles=$(find "$work/t" -type f | wc -l)
printf 'image                      %s\n' "$img"
printf 'machine                    %s processors, load average %s\n' "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf 'tsk_recover                %.3f s  %.0f files/s  %.1f us/file  (processor time %.2f s)\n' \
  "$twall" "$(echo "$tskfiles / $twall" | bc -l)" "$(echo "$twall * 1000000 / $tskfiles" | bc -l)" "$tcpu"

strace -f -c -o "$work/scan.strace" "$qxscan" scan --mode deleted "$img" >/dev/null 2>&1
scancalls=$(total_of "$work/scan.strace")
for threads in $threads_list; do
  read -r qwall qrec qcpu < <(run_qxscan "$threads")
  files=$(sed -n 's/.*; \([0-9]*\) recovered, .*/\1/p' "$work/q.err" | tail -1)
  # The same files with the same bytes as tsk_recover wrote.
  if diff -r -q "$work/t" "$work/q" >/dev/null; then same=yes; else same=NO; fi
  rm -rf "$work/q"
  strace -f -c -o "$work/recover.strace" "$qxscan" recover --mode deleted "$img" --to "$work/q" \
    --keep-structure --threads "$threads" >/dev/null 2>&1 || true
  reccalls=$(total_of "$work/recover.strace")
  printf '\nqxscan, %s writer thread(s): %s files recovered (tsk_recover %s), identical trees: %s\n' \
    "$threads" "$files" "$tskfiles" "$same"
  printf '  recovery alone           %.3f s  %.0f files/s  %.1f us/file\n' \
    "$qrec" "$(echo "$files / $qrec" | bc -l)" "$(echo "$qrec * 1000000 / $files" | bc -l)"
  printf '  scan + recovery          %.3f s  %.0f files/s  %.1f us/file  (processor time %.2f s)\n' \
    "$qwall" "$(echo "$files / $qwall" | bc -l)" "$(echo "$qwall * 1000000 / $files" | bc -l)" "$qcpu"
  printf '  ratio to tsk_recover     %.2fx recovery alone, %.2fx scan + recovery, %.2fx processor time\n' \
    "$(echo "$twall / $qrec" | bc -l)" "$(echo "$twall / $qwall" | bc -l)" "$(echo "$tcpu / $qcpu" | bc -l)"
  printf '  system calls per file    %.2f  (recover %s - scan %s over %s files)\n' \
    "$(echo "($reccalls - $scancalls) / $files" | bc -l)" "$reccalls" "$scancalls" "$files"
  for name in openat write close pread64 io_uring_enter futex mkdir newfstatat getdents64 statfs; do
    a=$(calls_of "$work/recover.strace" "$name")
    b=$(calls_of "$work/scan.strace" "$name")
    printf '    %-12s %.2f\n' "$name" "$(echo "(${a:-0} - ${b:-0}) / $files" | bc -l)"
  done
done
