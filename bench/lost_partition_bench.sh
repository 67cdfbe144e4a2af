#!/bin/bash
# Deep partition search beside TestDisk's deeper search, on one 4 GiB disk image with three
# lost partitions: partitions found by each, wall and processor time, and the time ratio.
#
#   bench/lost_partition_bench.sh BUILD_DIR [IMAGE]
#
# Without IMAGE the script makes one in a scratch folder ($TMPDIR or /tmp): a sparse 4 GiB
# disk laid out by sfdisk with a FAT32, an NTFS and a FAT16 partition of 1 GiB each, made by
# their mkfs tools and filled with a few files through mtools and ntfscp, then the MBR
# zeroed, so that neither tool has a table to start from. Each tool runs once to warm the
# page cache, then RUNS times (default 3); the best time counts.
# Needs fdisk (sfdisk), dosfstools, mtools, ntfs-3g (mkntfs, ntfscp), testdisk, GNU time.
set -euo pipefail
build=${1:?usage: lost_partition_bench.sh BUILD_DIR [IMAGE]}
build=$(cd "$build" && pwd)
driver=$build/bench/bench_lost_partition
runs=${RUNS:-3}
[ -x "$driver" ] || { echo "build bench_lost_partition in $build first" >&2; exit 1; }
for tool in testdisk /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/qxr-lostpart-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

img=${2:-}
if [ -z "$img" ]; then
  for tool in sfdisk mkfs.vfat mcopy mkntfs ntfscp; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
  done
  img=$work/disk.img
  GiB=$((1024 * 1024 * 1024))
  truncate -s $((4 * GiB)) "$img"
  sfdisk -q "$img" <<'T'
label: dos
start=2048, size=2097152, type=c
start=2099200, size=2097152, type=7
start=4196352, size=2097152, type=6
T
  mkdir -p "$work/files"
  for i in $(seq 1 20); do head -c $((i * 3000 + 17)) /dev/urandom >"$work/files/file$i.bin"; done
  part=$work/part.img
  export MTOOLS_SKIP_CHECK=1
  truncate -s $((2097152 * 512)) "$part"
  mkfs.vfat -F 32 -h 2048 -n BENCHFAT32 "$part" >/dev/null
  mcopy -i "$part" "$work"/files/* ::/
  dd if="$part" of="$img" bs=1M seek=1 conv=notrunc,sparse status=none
  rm -f "$part"; truncate -s $((2097152 * 512)) "$part"
  mkntfs -q -F -f -p 2099200 -L BENCHNTFS "$part" >/dev/null 2>&1
  for f in "$work"/files/*; do ntfscp -q "$part" "$f" "$(basename "$f")" >/dev/null 2>&1; done
  dd if="$part" of="$img" bs=512 seek=2099200 conv=notrunc,sparse status=none
  rm -f "$part"; truncate -s $((2097152 * 512)) "$part"
  mkfs.vfat -F 16 -h 4196352 -n BENCHFAT16 "$part" >/dev/null
  mcopy -i "$part" "$work"/files/* ::/
  dd if="$part" of="$img" bs=512 seek=4196352 conv=notrunc,sparse status=none
  rm -f "$part"
  dd if=/dev/zero of="$img" bs=512 count=1 conv=notrunc status=none
fi
img=$(realpath "$img")
echo "image: $img ($(du -h --apparent-size "$img" | cut -f1), three partitions, table zeroed)"

# best_of COMMAND...: runs it once to warm up, then $runs times; prints the best wall and
# processor seconds of the runs, and leaves the last run's output in $work/out.
best_of() {
  "$@" >"$work/out" 2>&1 || true
  local best_wall="" best_cpu=""
  for _ in $(seq 1 "$runs"); do
    /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >"$work/out" 2>&1 || true
    read -r wall user sys < <(tail -n 1 "$work/time")  # after a "Command exited" line
    cpu=$(echo "$user + $sys" | bc)
    if [ -z "$best_wall" ] || (($(echo "$wall < $best_wall" | bc))); then best_wall=$wall; best_cpu=$cpu; fi
  done
  echo "$best_wall $best_cpu"
}

# TestDisk: Intel table, "analyze" (its quick search), then "search" (the deeper search); its
# log shows one search_part() pass for each. The log is written in the working folder
# (testdisk appends to its log; the last block counts.)
read -r td_wall td_cpu < <(best_of env -C "$work" testdisk /log /cmd "$img" partition_i386,analyze,search)
# The partitions TestDisk lists after its last search: the rows (" 1 * FAT32 ...") of the
# log's last interface_write() block.
td_rows() { awk '/^interface_write\(\)/ { n = 0; delete rows; next } /^ *[0-9]+ [*PLE] / { rows[++n] = $0 } END { for (i = 1; i <= n; i++) print rows[i] }' "$work/testdisk.log"; }
td_found=$(td_rows | wc -l)
[ "$(grep -c '^search_part()' "$work/testdisk.log")" -ge 2 ] || echo "warning: TestDisk ran no deeper search" >&2

read -r qx_wall qx_cpu < <(best_of "$driver" "$img")
qx_line=$(cat "$work/out")
qx_found=$(echo "$qx_line" | awk '{ print $2 }')
read -r qr_wall qr_cpu < <(best_of "$driver" "$img" --accept readable)
qr_found=$(awk '{ print $2 }' "$work/out")

printf '%-38s %8s %10s %10s\n' "tool" "found" "wall s" "cpu s"
printf '%-38s %8s %10s %10s\n' "TestDisk deeper search" "$td_found" "$td_wall" "$td_cpu"
printf '%-38s %8s %10s %10s\n' "deep search (file walks)" "$qx_found" "$qx_wall" "$qx_cpu"
printf '%-38s %8s %10s %10s\n' "deep search (readable volumes)" "$qr_found" "$qr_wall" "$qr_cpu"
ratio() { if (($(echo "$2 > 0" | bc))); then echo "scale=2; $1 / $2" | bc; else echo "-"; fi; }
echo "time ratio TestDisk / deep search: $(ratio "$td_wall" "$qx_wall") (file walks), $(ratio "$td_wall" "$qr_wall") (readable volumes)"
echo "deep search: $qx_line"
td_rows | sed 's/^/testdisk:/'
