#!/bin/sh
# Runs "disk-info" (RawDiskIo::GetDiskInfo, as qxscan prints it) inside the fixture VM over
# an IDE disk on the PIIX controller, a SATA disk on an AHCI controller and a USB
# mass-storage disk, and prints what it reported. Uses the VM that run_drive_probe.sh
# builds in WORK (run that first).
#
# usage: run_disk_info.sh [WORK]
set -e
WORK=${1:-/tmp/qxr-drive-vm}
SRC=$(cd "$(dirname "$0")/../../.." && pwd)
cd "$WORK"
rm -rf share; mkdir -p share/lib share/out
printf '#include "tools/qxscan/qxscan_diskinfo.h"\nint main() { return RunDiskInfoCommand(0, nullptr); }\n' > share/main.cpp
g++ -std=c++20 -O1 -I"$SRC" share/main.cpp "$SRC/tools/qxscan/qxscan_diskinfo.cpp" "$SRC"/rawdisk/*.cpp \
  "$SRC"/rawdisk/smart/*.cpp -Wl,--start-group "$SRC/build/default/platform/libqxr_platform.a" \
  "$SRC/build/default/platform/libqxr_platform_io.a" -Wl,--end-group -lelf -luring -lpthread -o share/disk_info
for l in $(ldd share/disk_info | awk '/=>/{print $3} /ld-linux/{print $1}'); do cp -L "$l" share/lib/; done
cat > share/job.sh <<'EOJ'
sleep 5
QXR_DISKINFO_TRACE=1 /share/lib/ld-linux-x86-64.so.2 --library-path /share/lib /share/disk_info > /share/out/disk_info.txt 2> /share/out/disk_info_trace.txt
EOJ
timeout 300 qemu-system-x86_64 -m 512 -smp 1 -nographic -no-reboot -kernel vmlinuz -initrd initrd.gz \
  -append "console=ttyS0 quiet panic=-1" \
  -drive file=ide.img,format=raw,if=none,id=d0 \
  -device ide-hd,drive=d0,bus=ide.0,model="QXR PROBE IDE DISK",serial=QXRIDE0001,rotation_rate=7200 \
  -device ahci,id=ahci0 -drive file=ahci.img,format=raw,if=none,id=d1,discard=unmap \
  -device ide-hd,drive=d1,bus=ahci0.0,model="QXR PROBE SATA SSD",serial=QXRSATA002,rotation_rate=1,discard_granularity=512 \
  -device qemu-xhci -drive file=usb.img,format=raw,if=none,id=d2 -device usb-storage,drive=d2,serial=QXRUSB0003 \
  -virtfs local,path="$WORK/share",mount_tag=share,security_model=none,id=share > vm.log 2>&1 || true
cat share/out/disk_info.txt
