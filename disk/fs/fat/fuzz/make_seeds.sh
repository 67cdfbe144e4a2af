#!/usr/bin/env bash
# Writes the seeds of fuzz_fat_volumes into seeds/ beside this script (xz-compressed images,
# which tools/run-fuzzers.sh unpacks):
#   fat16         a 4 MiB FAT16 volume (mkfs.vfat, mtools): folders, long and 8.3 names,
#                 files of several clusters, some deleted
#   fat32         the same files on FAT32 (34 MiB, 512-byte clusters), cut after its first
#                 folders' clusters, as a damaged disk would be
#   fat32_backup  fat32 with its boot sector zeroed (the RAW reader reads the backup)
#   fat16_loop    fat16 with the first folder's FAT entry pointing at itself
# Needs dosfstools, mtools, xz-utils and python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out="$here/seeds"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1
mkdir -p "$out" "$work/src/Docs/Old reports" "$work/src/pics"
rm -f "$out"/*.xz
for i in 1 2 3 4 5 6; do
  head -c $((i * 700)) /dev/zero | tr '\0' "$i" >"$work/src/Docs/A long file name number $i.txt"
  head -c $((i * 300)) /dev/zero | tr '\0' x >"$work/src/pics/P$i.BIN"
done
printf 'report\n' >"$work/src/Docs/Old reports/summary.txt"
printf 'root file\n' >"$work/src/README.TXT"

make() {  # make NAME FAT_BITS SIZE CLUSTER_SECTORS
  truncate -s "$3" "$work/$1"
  mkfs.vfat -F "$2" -s "$4" -n SEED "$work/$1" >/dev/null
  mcopy -s -i "$work/$1" "$work/src"/* ::/
  mdel -i "$work/$1" "::/Docs/A long file name number 2.txt" "::/pics/P3.BIN" "::/README.TXT"
  mdeltree -i "$work/$1" "::/Docs/Old reports"
}
make fat16 16 4M 1
make fat32 32 34M 1
truncate -s 640K "$work/fat32"  # reserved sectors, both FATs, the root and first folders

python3 - "$work" <<'PY'
import struct, sys
work = sys.argv[1]
img = bytearray(open(work + "/fat32", "rb").read())
img[0:512] = bytes(512)
open(work + "/fat32_backup", "wb").write(img)

img = bytearray(open(work + "/fat16", "rb").read())
sector = struct.unpack_from("<H", img, 11)[0]
reserved = struct.unpack_from("<H", img, 14)[0]
root_entries = struct.unpack_from("<H", img, 17)[0]
fat_sectors = struct.unpack_from("<H", img, 22)[0]
fats = img[16]
root = (reserved + fats * fat_sectors) * sector
for at in range(root, root + root_entries * 32, 32):
    if img[at] not in (0, 0xE5) and img[at + 11] & 0x10:  # the first live folder
        first = struct.unpack_from("<H", img, at + 26)[0]
        struct.pack_into("<H", img, reserved * sector + 2 * first, first)
        break
open(work + "/fat16_loop", "wb").write(img)
PY

for name in fat16 fat32 fat32_backup fat16_loop; do
  xz -9e -c "$work/$name" >"$out/$name.img.xz"
done
ls -l "$out"
