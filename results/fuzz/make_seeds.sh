#!/usr/bin/env bash
# Makes the seeds of fuzz_result_file: result files written by qxscan from the committed
# fixtures (a FAT16 deleted-file scan and a deep scan), and a copy of each with its third
# record damaged. qxscan runs from /tmp/qxr-seeds/bin, the folder whose key the fuzz target
# uses.
#   results/fuzz/make_seeds.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: make_seeds.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
bin=/tmp/qxr-seeds/bin
rm -rf /tmp/qxr-seeds
mkdir -p "$bin" "$here/seeds"
cp "$build/bin/qxscan" "$bin/"
cp -r "$build/bin/type" "$bin/"
chmod -R go-w /tmp/qxr-seeds
xz -dc "$top/tests/fixtures/fat/fat16.img.xz" >/tmp/qxr-seeds/fat16.img
xz -dc "$top/tests/fixtures/deepscan/deepscan.img.xz" >/tmp/qxr-seeds/deep.img
"$bin/qxscan" scan --mode deleted /tmp/qxr-seeds/fat16.img --save "$here/seeds/deleted.srf" >/dev/null
"$bin/qxscan" scan --mode deep /tmp/qxr-seeds/deep.img --save "$here/seeds/deep.srf" >/dev/null
# The third record's first packed byte flipped.
python3 - "$here/seeds" <<'PY'
import struct, sys
for name, at in (("deleted", 541), ("deep", 545)):
    data = bytearray(open(f"{sys.argv[1]}/{name}.srf", "rb").read())
    for _ in range(2):
        at += 4 + struct.unpack_from("<I", data, at)[0]
    data[at + 4] ^= 0xFF
    open(f"{sys.argv[1]}/{name}-damaged.srf", "wb").write(data)
PY
rm -rf /tmp/qxr-seeds
