#!/bin/bash
# Deleted-file recovery beside The Sleuth Kit's tsk_recover on a benchmark image (NTFS or
# FAT32): files per second, microseconds and system calls per recovered file, the speed
# ratio, and whether both wrote the same files with the same bytes.
#
#   bench/recover_bench.sh BUILD_DIR [IMAGE]
#
# IMAGE (default: $QXR_NTFS_BENCH_IMAGE) is an image with deleted files that
# bench/images/make_ntfs_bench_image.sh (100,000 files, 20,000 of them deleted) or
# bench/images/make_fat_bench_image.sh (50,000 files, 10,000 deleted) makes; it is not made
# here. Needs tsk_recover (Debian package sleuthkit), strace and GNU time (/usr/bin/time).
# Targets go to a scratch folder in $TMPDIR (or /tmp); each tool runs once to warm the page
# cache, then RUNS times (default 3), the runs of the tools interleaved; the best and the
# median time are given. THREADS (default "1 4") lists the writer-thread counts of qxscan's
# recovery to measure.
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
#
# The trees are compared byte for byte; where they differ only in the letter case of names
# (tsk_recover shows FAT short names with the lower-case flags that Windows also honours,
# qxscan lists them as stored), that is said.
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
# The best and the median of the numbers on standard input.
best_median() { sort -g | awk '{ v[NR] = $1 } END { printf "%s %s\n", v[1], v[int((NR + 1) / 2)] }'; }
# One run of qxscan recover with $1 writer threads into $work/q: appends
# "wall recovery-seconds processor-seconds" to $work/q$1.runs.
run_qxscan() {
  rm -rf "$work/q"
  local t0 t1
  t0=$(now)
  /usr/bin/time -f "%U %S" -o "$work/q.time" "$qxscan" recover --mode deleted "$img" --to "$work/q" \
    --keep-structure --threads "$1" >"$work/q.out" 2>"$work/q.err" || true
  t1=$(now)
  echo "$(echo "$t1 - $t0" | bc -l) $(sed -n 's/.* not attempted, in \([0-9.]*\) s$/\1/p' "$work/q.err" | tail -1)" \
    "$(awk '{ print $1 + $2 }' "$work/q.time")" >>"$work/q$1.runs"
}
# One run of tsk_recover into $work/t: appends "wall processor-seconds" to $work/t.runs.
run_tsk() {
  rm -rf "$work/t"
  local t0 t1
  t0=$(now)
  /usr/bin/time -f "%U %S" -o "$work/t.time" tsk_recover "$img" "$work/t" >/dev/null 2>&1
  t1=$(now)
  echo "$(echo "$t1 - $t0" | bc -l) $(awk '{ print $1 + $2 }' "$work/t.time")" >>"$work/t.runs"
}
# The files of a tree with their digests, one a line, sorted; with "fold", names lower-cased.
tree_list() {
  (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum) |
    if [ "${2:-}" = fold ]; then awk '{ $2 = tolower($2); print }'; else cat; fi | sort
}
same_trees() {
  if diff -r -q "$1" "$2" >/dev/null; then
    echo yes
  elif diff -q <(tree_list "$1" fold) <(tree_list "$2" fold) >/dev/null; then
    echo "yes, apart from the letter case of names"
  else
    echo NO
  fi
}
calls_of() { awk -v n="$2" '$NF == n { print $4 }' "$1"; }
# The calls column of the total row (% time, seconds, usecs/call, calls[, errors], "total").
total_of() { awk '$NF == "total" { print $4 }' "$1"; }

# Warm-up, then the runs of both tools interleaved.
run_tsk
for threads in $threads_list; do run_qxscan "$threads"; done
rm -f "$work"/*.runs
for ((i = 0; i < runs; i++)); do
  run_tsk
  for threads in $threads_list; do run_qxscan "$threads"; done
done
read -r twall twallmed < <(cut -d' ' -f1 "$work/t.runs" | best_median)
read -r tcpu tcpumed < <(cut -d' ' -f2 "$work/t.runs" | best_median)
tskfiles=$(find "$work/t" -type f | wc -l)
printf 'image                      %s\n' "$img"
printf 'machine                    %s processors, load average %s\n' "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf 'tsk_recover                best %.3f s, median %.3f s  %.0f files/s  %.1f us/file  (processor time best %.2f s, median %.2f s)\n' \
  "$twall" "$twallmed" "$(echo "$tskfiles / $twall" | bc -l)" "$(echo "$twall * 1000000 / $tskfiles" | bc -l)" \
  "$tcpu" "$tcpumed"

strace -f -c -o "$work/scan.strace" "$qxscan" scan --mode deleted "$img" >/dev/null 2>&1
scancalls=$(total_of "$work/scan.strace")
for threads in $threads_list; do
  read -r qwall qwallmed < <(cut -d' ' -f1 "$work/q$threads.runs" | best_median)
  read -r qrec qrecmed < <(cut -d' ' -f2 "$work/q$threads.runs" | best_median)
  read -r qcpu qcpumed < <(cut -d' ' -f3 "$work/q$threads.runs" | best_median)
  run_qxscan "$threads"
  files=$(sed -n 's/.*; \([0-9]*\) recovered, .*/\1/p' "$work/q.err" | tail -1)
  # The same files with the same bytes as tsk_recover wrote.
  same=$(same_trees "$work/t" "$work/q")
  rm -rf "$work/q"
  strace -f -c -o "$work/recover.strace" "$qxscan" recover --mode deleted "$img" --to "$work/q" \
    --keep-structure --threads "$threads" >/dev/null 2>&1 || true
  reccalls=$(total_of "$work/recover.strace")
  printf '\nqxscan, %s writer thread(s): %s files recovered (tsk_recover %s), identical trees: %s\n' \
    "$threads" "$files" "$tskfiles" "$same"
  printf '  recovery alone           best %.3f s, median %.3f s  %.0f files/s  %.1f us/file\n' \
    "$qrec" "$qrecmed" "$(echo "$files / $qrec" | bc -l)" "$(echo "$qrec * 1000000 / $files" | bc -l)"
  printf '  scan + recovery          best %.3f s, median %.3f s  %.0f files/s  %.1f us/file  (processor time best %.2f s, median %.2f s)\n' \
    "$qwall" "$qwallmed" "$(echo "$files / $qwall" | bc -l)" "$(echo "$qwall * 1000000 / $files" | bc -l)" \
    "$qcpu" "$qcpumed"
  printf '  ratio to tsk_recover     best: %.2fx recovery alone, %.2fx scan + recovery, %.2fx processor time\n' \
    "$(echo "$twall / $qrec" | bc -l)" "$(echo "$twall / $qwall" | bc -l)" "$(echo "$tcpu / $qcpu" | bc -l)"
  printf '                           medians: %.2fx recovery alone, %.2fx scan + recovery, %.2fx processor time\n' \
    "$(echo "$twallmed / $qrecmed" | bc -l)" "$(echo "$twallmed / $qwallmed" | bc -l)" \
    "$(echo "$tcpumed / $qcpumed" | bc -l)"
  printf '  system calls per file    %.2f  (recover %s - scan %s over %s files)\n' \
    "$(echo "($reccalls - $scancalls) / $files" | bc -l)" "$reccalls" "$scancalls" "$files"
  for name in openat write close pread64 io_uring_enter futex mkdir newfstatat getdents64 statfs; do
    a=$(calls_of "$work/recover.strace" "$name")
    b=$(calls_of "$work/scan.strace" "$name")
    printf '    %-12s %.2f\n' "$name" "$(echo "(${a:-0} - ${b:-0}) / $files" | bc -l)"
  done
done
