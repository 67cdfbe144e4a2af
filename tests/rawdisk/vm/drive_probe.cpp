// Drive probe: runs the drive command transports and the pass-through reads against the
// real disks of a machine (the fixture VM's emulated IDE, AHCI and USB disks) and writes
// what they answered. Not part of the build; run_drive_probe.sh builds and runs it.
//
// usage: drive_probe OUTDIR
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/qx_drivemap.h"
#include "platform/qx_error.h"
#include "platform/qx_fileio.h"
#include "rawdisk/RawDiskIo.h"
#include "rawdisk/smart/AtaSmart.h"

using rawdisk::CAtaSmart;
using rawdisk::DiskSmartRecord;

// Prints one section per mapped disk and dumps its identify and SMART sectors as .bin files into
// the output directory. Where it can, it fetches the same data by two routes and prints whether
// they agree: identify through the 16-byte and the 12-byte pass-through, SCSI reads against pread.
// A failed step shows up as its printed result and the run goes on to exit code 0, so success has
// to be read from the text. The output directory must already exist, because a dump that can't be
// opened is skipped silently.
static void Save(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
}

// ATA identify text keeps the first character of each 16-bit word in the high byte, so the bytes
// "EQ" read as "QE". Offsets count bytes (word 27 is 54), and length must be even or the last pair
// reaches one byte past the field.
static std::string AtaText(const uint8_t* id, int from, int length) {
  std::string s;
  for (int i = 0; i < length; i += 2) {
    s += static_cast<char>(id[from + i + 1]);
    s += static_cast<char>(id[from + i]);
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

int main(int argc, char** argv) {
  const std::string out = argc > 1 ? argv[1] : ".";
  for (const qx::MappedDisk& disk : qx::CDriveMap::Instance().Disks()) {
    const int n = disk.number;
    std::printf("== PhysicalDrive%d %s\n", n, disk.devicePath.c_str());
    CAtaSmart smart;
    uint8_t id[512] = {};
    const int pd = smart.DoIdentifyDevicePd(n, 0xA0, id);
    std::printf("identify ata-pass-through(16): %d model=\"%s\" serial=\"%s\" firmware=\"%s\"\n", pd,
                AtaText(id, 54, 40).c_str(), AtaText(id, 20, 20).c_str(), AtaText(id, 46, 8).c_str());
    if (pd) Save(out + "/identify_pd" + std::to_string(n) + ".bin", id, sizeof id);
    uint8_t sat[512] = {};
    const int sa = smart.DoIdentifyDeviceSat(n, 0xA0, sat, rawdisk::CMD_TYPE_SAT);
    std::printf("identify ata-pass-through(12): %d same=%d (last error %u)\n", sa,
                sa && std::memcmp(id, sat, 512) == 0, qx::GetLastErrorCode());

    DiskSmartRecord r;
    r.Model = L"";
    const int data = smart.GetSmartAttributePd(n, 0xA0, &r);
    const int thr = smart.GetSmartThresholdPd(n, 0xA0, &r);
    std::printf("smart read data: %d attributes=%u thresholds: %d\n", data, r.AttributeCount, thr);
    if (data) Save(out + "/smart_data_pd" + std::to_string(n) + ".bin", r.SmartReadData, 512);
    if (thr) Save(out + "/smart_thresholds_pd" + std::to_string(n) + ".bin", r.SmartReadThreshold, 512);
    for (uint32_t i = 0; i < r.AttributeCount; ++i) {
      const auto& a = r.Attribute[i];
      // Raw bytes are stored lowest first and printed highest first: 10 27 00 00 00 00 shows as
      // 000000002710, which is 10000.
      std::printf("  id %3u cur %3u worst %3u thr %3u raw %02X%02X%02X%02X%02X%02X\n", a.Id, a.CurrentValue,
                  a.WorstValue, r.Threshold[i].ThresholdValue, a.RawValue[5], a.RawValue[4], a.RawValue[3],
                  a.RawValue[2], a.RawValue[1], a.RawValue[0]);
    }
    std::printf("temperature=%d power-on hours=%d power cycles=%d\n", r.Temperature, r.MeasuredPowerOnHours,
                r.PowerOnCount);
    DiskSmartRecord viaSat;
    viaSat.CommandType = rawdisk::CMD_TYPE_SAT;
    std::printf("smart read data through ata-pass-through(12): %d\n",
                smart.GetSmartAttributeSat(n, 0xA0, &viaSat));

    const qx::FileHandle h = qx::OpenReadOnly(disk.devicePath);
    void* hp = qx::HandleAsPointer(h);
    std::vector<uint8_t> viaScsi(8192, 0), plain(8192, 0);
    // Four 512-byte sectors from sector 2 are the 2048 bytes at offset 1024. Comparing the whole
    // zeroed 8192-byte buffers also catches bytes written past the requested length.
    const bool rs = RawDiskIo::ReadSector(hp, viaScsi.data(), 2, 4);
    const bool pr = pread(h, plain.data(), 2048, 1024) == 2048;
    std::printf("read(10) sectors 2-5: %d same as pread=%d\n", rs, rs && pr && viaScsi == plain ? 1 : 0);
    // ReadFile_SCSI takes no offset, so the handle position sets the start. Bytes 1000 to 3999
    // begin inside sector 1 and end inside sector 7, which exercises both unaligned edges.
    qx::SeekHandle(h, 1000, qx::SeekOrigin::Begin, nullptr);
    // Cleared so that data left from the sector read can't make this comparison pass.
    std::fill(viaScsi.begin(), viaScsi.end(), 0);
    const int rf = RawDiskIo::ReadFile_SCSI(hp, viaScsi.data(), 3000);
    // pread leaves the position alone, so the one printed below is what ReadFile_SCSI left.
    const bool pr2 = pread(h, plain.data(), 3000, 1000) == 3000;
    std::printf("pass-through read 3000 bytes at 1000: %d same=%d position=%lld\n", rf,
                rf && pr2 && std::memcmp(viaScsi.data(), plain.data(), 3000) == 0,
                static_cast<long long>(qx::GetHandlePosition(h)));
    uint32_t mask = 0, maxTransfer = 0;
    const int am = RawDiskIo::GetAlignMaskFromDevice(hp, &mask, &maxTransfer);
    std::printf("align mask: %d mask=%u max transfer=%u\n", am, mask, maxTransfer);
    std::fflush(stdout);
    RawDiskIo::DeviceSupportsTrim(hp, 1);
    qx::CloseFileHandle(h);
  }
  return 0;
}
