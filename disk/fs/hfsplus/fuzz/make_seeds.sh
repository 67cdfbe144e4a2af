#!/usr/bin/env bash
# Regenerates the seeds of fuzz_hfsplus_volume:
#   disk/fs/hfsplus/fuzz/make_seeds.sh
# The HFS+ fixture of the reader tests (an xorriso-made volume), a copy whose catalog root
# node's first child pointer points at the root itself, and a copy with a damaged volume
# header signature. Needs xz-utils and python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
mkdir -p "$here/seeds"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
xz -dc "$root/tests/fixtures/hfsplus/hfsplus.img.xz" >"$work/h.img"
cp "$root/tests/fixtures/hfsplus/hfsplus.img.xz" "$here/seeds/xorriso.img.xz"
python3 - "$work/h.img" "$work/loop.img" <<'EOP'
import struct, sys
d = bytearray(open(sys.argv[1], 'rb').read())
bs = struct.unpack('>I', d[1024 + 40:1024 + 44])[0]
cat = struct.unpack('>I', d[1024 + 272 + 16:1024 + 272 + 20])[0] * bs
root, = struct.unpack('>I', d[cat + 14 + 2:cat + 14 + 6])
ns, = struct.unpack('>H', d[cat + 14 + 18:cat + 14 + 20])
node = cat + root * ns
off, = struct.unpack('>H', d[node + ns - 2:node + ns])
klen, = struct.unpack('>H', d[node + off:node + off + 2])
struct.pack_into('>I', d, node + off + 2 + klen, root)
open(sys.argv[2], 'wb').write(d)
EOP
xz -9 -c "$work/loop.img" >"$here/seeds/root-loop.img.xz"
printf 'XX' | dd of="$work/h.img" bs=1 seek=1024 conv=notrunc status=none
xz -9 -c "$work/h.img" >"$here/seeds/bad-signature.img.xz"
