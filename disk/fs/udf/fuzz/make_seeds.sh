#!/usr/bin/env bash
# Regenerates the seeds of fuzz_udf_volume:
#   disk/fs/udf/fuzz/make_seeds.sh VMDIR
# A 1 MiB mkudffs image (512-byte blocks) as mkudffs leaves it, the same with a folder,
# small files and a deleted file written through the Linux udf driver inside the fixture
# VM (VMDIR: where the shared recipe's build_vm.sh built it), and a copy with a damaged
# anchor. Needs udftools, xz-utils and the VM's packages.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)/seeds
vm=$(cd "${1:?VMDIR}" && pwd)
mkdir -p "$here"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
img="$work/udf.img"
truncate -s 1M "$img"
mkudffs --media-type=hd --blocksize=512 --label=SEED "$img" >/dev/null
xz -9 -c "$img" >"$here/empty.img.xz"
cat >"$work/job.sh" <<'EOJ'
set -e
mount -t udf /dev/vda /mnt
mkdir -p /mnt/d/e
echo small >/mnt/d/a.txt
dd if=/dev/zero bs=1024 count=40 2>/dev/null | tr '\0' 'x' >/mnt/d/e/b.bin
echo gone >/mnt/gone.txt
sync; rm /mnt/gone.txt; sync
umount /mnt
EOJ
"$vm/run_vm.sh" "$work/job.sh" "$img" | tr -d '\r' | grep -q '=== job rc=0'
xz -9 -c "$img" >"$here/files.img.xz"
printf '\377' | dd of="$img" bs=1 seek=$((256 * 512 + 4)) conv=notrunc status=none
xz -9 -c "$img" >"$here/bad-anchor.img.xz"
