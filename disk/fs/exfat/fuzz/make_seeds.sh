#!/usr/bin/env bash
# Writes the seeds of fuzz_exfat_volume into seeds/ beside this script (xz-compressed images,
# which tools/run-fuzzers.sh unpacks):
#   fresh        a 1 MiB volume as mkfs.exfat makes it (root folder, bitmap, up-case table)
#   fixture      the first 2112 KiB of tests/fixtures/exfat/exfat.img.xz (live and deleted files,
#                folders, fragmented files), cut short as a damaged disk would be
#   backup_only  the fixture with its main boot region zeroed (the RAW reader's case)
#   root_loop    the fixture with the root folder's FAT entry pointing at itself
#   huge_lengths the fixture with every stream extension's lengths set to the largest value
# Needs exfatprogs, xz-utils and python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out="$here/seeds"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
rm -f "$out"/*.xz

truncate -s 1M "$work/fresh"
mkfs.exfat -b 4096 "$work/fresh" >/dev/null  # the default alignment does not fit 1 MiB
xz -dc "$here/../../../../tests/fixtures/exfat/exfat.img.xz" >"$work/fixture"
truncate -s 2112K "$work/fixture"  # boot regions, FAT, the first 16 clusters (root folder and more)

python3 - "$work" <<'PY'
import struct, sys
work = sys.argv[1]
base = bytearray(open(work + "/fixture", "rb").read())
sector = 1 << base[108]
cluster = sector << base[109]
fat_offset = struct.unpack_from("<I", base, 80)[0] * sector
heap_offset = struct.unpack_from("<I", base, 88)[0] * sector
root = struct.unpack_from("<I", base, 96)[0]

img = bytearray(base)
img[0:12 * sector] = bytes(12 * sector)
open(work + "/backup_only", "wb").write(img)

img = bytearray(base)
struct.pack_into("<I", img, fat_offset + 4 * root, root)
open(work + "/root_loop", "wb").write(img)

img = bytearray(base)
start = heap_offset + (root - 2) * cluster
for at in range(start, min(start + cluster, len(img)), 32):
    if img[at] in (0xC0, 0x40):  # stream extension, live or deleted
        struct.pack_into("<Q", img, at + 8, 2**64 - 1)   # valid data length
        struct.pack_into("<Q", img, at + 24, 2**64 - 1)  # data length
open(work + "/huge_lengths", "wb").write(img)
PY

for name in fresh fixture backup_only root_loop huge_lengths; do
  xz -9e -c "$work/$name" >"$out/$name.img.xz"
done
ls -l "$out"
