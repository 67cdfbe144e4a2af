#!/bin/sh
# Runs drive_probe inside the fixture VM against three emulated disks: an IDE disk on the
# PIIX controller, a SATA disk on an AHCI controller (both answer ATA commands through the
# kernel's SCSI/ATA translation) and a USB mass-storage disk (no ATA behind it), and copies
# what they answered (IDENTIFY and SMART blocks, the probe's report, hdparm's reading of each
# IDENTIFY block) to OUT. The qemu_*.bin files beside this script are the blocks of one run
# (sata: PhysicalDrive0, ide: PhysicalDrive1, see probe_report.txt); the USB disk answers
# no ATA command (CHECK CONDITION, illegal request).
#
# usage: run_drive_probe.sh OUT [WORK]
#   needs: qemu-system-x86 busybox-static kmod cpio, and the tree built in build/default
#   KERNEL_DEB=path.deb seeds the kernel package instead of downloading it.
set -e
OUT=$(mkdir -p "$1" && cd "$1" && pwd)
WORK=${2:-/tmp/qxr-drive-vm}
SRC=$(cd "$(dirname "$0")/../../.." && pwd)
mkdir -p "$WORK"; cd "$WORK"
if [ -n "$KERNEL_DEB" ] && [ ! -d kroot ]; then dpkg-deb -x "$KERNEL_DEB" kroot; fi
sh "$SRC/../../shared/testdata/build_vm.sh" "$WORK" >/dev/null 2>&1 || sh /work/shared/testdata/build_vm.sh "$WORK" >/dev/null
KV=$(ls kroot/lib/modules)
M=kroot/lib/modules/$KV
MODS="libata ata_piix ahci sd_mod sg xhci-pci usb-storage uas"
for m in $MODS; do
  for f in $(grep -E "/$m.ko:" $M/modules.dep | tr -d ':'); do
    mkdir -p initrd/lib/modules/$KV/$(dirname $f); cp $M/$f initrd/lib/modules/$KV/$f; done; done
depmod -b "$PWD/initrd" "$KV"
sed -i "s|^for m in virtio_pci|for m in $MODS virtio_pci|" initrd/init
(cd initrd && find . | cpio -o -H newc 2>/dev/null | gzip -1 > ../initrd.gz)

# The probe, with the shared libraries it needs beside it.
rm -rf share; mkdir -p share/lib share/out
g++ -std=c++20 -O1 -I"$SRC" -I"$SRC/tests" "$SRC/tests/rawdisk/vm/drive_probe.cpp" "$SRC"/rawdisk/*.cpp \
  "$SRC"/rawdisk/smart/*.cpp -Wl,--start-group "$SRC/build/default/platform/libqxr_platform.a" "$SRC/build/default/platform/libqxr_platform_io.a" -Wl,--end-group -lelf -luring -lpthread -o share/drive_probe
for l in $(ldd share/drive_probe | awk '/=>/{print $3} /ld-linux/{print $1}'); do cp -L "$l" share/lib/; done
cat > share/job.sh <<'EOJ'
sleep 5
ls /dev/sd* > /share/out/devices.txt 2>&1
/share/lib/ld-linux-x86-64.so.2 --library-path /share/lib /share/drive_probe /share/out > /share/out/probe.txt 2>&1
EOJ

# Disks with known bytes at their start.
for d in ide ahci usb; do
  head -c 1048576 /dev/urandom > $d.img; truncate -s 64M $d.img
done
timeout 300 qemu-system-x86_64 -m 512 -smp 1 -nographic -no-reboot -kernel vmlinuz -initrd initrd.gz \
  -append "console=ttyS0 quiet panic=-1" \
  -drive file=ide.img,format=raw,if=none,id=d0 \
  -device ide-hd,drive=d0,bus=ide.0,model="QXR PROBE IDE DISK",serial=QXRIDE0001,rotation_rate=7200 \
  -device ahci,id=ahci0 -drive file=ahci.img,format=raw,if=none,id=d1,discard=unmap \
  -device ide-hd,drive=d1,bus=ahci0.0,model="QXR PROBE SATA SSD",serial=QXRSATA002,rotation_rate=1,discard_granularity=512 \
  -device qemu-xhci -drive file=usb.img,format=raw,if=none,id=d2 -device usb-storage,drive=d2,serial=QXRUSB0003 \
  -virtfs local,path="$WORK/share",mount_tag=share,security_model=none,id=share > vm.log 2>&1 || true
cp share/out/* "$OUT"/
# hdparm's reading of each IDENTIFY block, as a second opinion.
if command -v hdparm >/dev/null; then
  for f in "$OUT"/identify_pd*.bin; do
    python3 -c "import sys; d=open(sys.argv[1],'rb').read(); print(' '.join('%04x' % (d[i] | d[i+1] << 8) for i in range(0, 512, 2)))" "$f" \
      | hdparm --Istdin > "${f%.bin}.hdparm.txt" 2>&1 || true
  done
fi
cat "$OUT/probe.txt"
