// Disk enumeration from a made-up sysfs tree and drive map, identification over a fake
// drive transport, and the exported DiskInfo records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/qx_drivemap.h"
#include "platform/qx_fileio.h"
#include "rawdisk/RawDiskIo.h"
#include "rawdisk/smart/AtaSmart.h"
#include "tests/rawdisk/FakeDriveTransport.h"
#include "tests/rawdisk/IdentifyBlock.h"

namespace rawdisk {
namespace {

namespace fs = std::filesystem;
using testing::FakeDriveTransport;
using testing::FakeScsiAnswer;
using testing::IdentifyBlock;
using testing::ScopedDriveTransport;
using testing::TypicalSataDisk;

// Creates missing parent directories, so callers may write attributes in any order. The unnamed
// stream closes at the end of the statement, so the text is on disk before the next step reads or
// links it.
void WriteText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text << "\n";
}

// /sys/class/block of a machine with:
//   sda  SATA disk on an ATA port, partitions sda1 and sda2     -> PhysicalDrive0
//   sdb  disk behind a JMicron USB bridge (usb-storage), sdb1  -> PhysicalDrive1
//   sdc  disk on a UAS interface                               -> PhysicalDrive2
//   sdd  removable USB stick                                    -> PhysicalDrive3
class FakeSysfs {
 public:
  FakeSysfs() {
    // mkdtemp overwrites the X's in place, so the template has to be a writable array rather than
    // a pointer to a literal.
    char templ[] = "/tmp/qxr_sysfs_XXXXXX";
    m_root = mkdtemp(templ);
    const std::string ata = "devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0";
    AddDisk(ata, "sda", "8:0", 1953525168, 0, "ATA", "WDC WD10EALX-009", "1A01");
    AddPartition(ata + "/block/sda", "sda1", "8:1", 2048);
    // sda2 starts right behind sda1: start 2048 plus the fixed 1024000 sectors from AddPartition
    // is 1026048.
    AddPartition(ata + "/block/sda", "sda2", "8:2", 1026048);
    const std::string usb = "devices/pci0000:00/0000:00:14.0/usb2/2-1";
    WriteText(m_root / usb / "idVendor", "152d");
    WriteText(m_root / usb / "idProduct", "2338");
    WriteText(m_root / usb / "product", "USB to ATA/ATAPI Bridge");
    Driver(usb + "/2-1:1.0", "usb-storage");
    const std::string sdb = usb + "/2-1:1.0/host6/target6:0:0/6:0:0:0";
    AddDisk(sdb, "sdb", "8:16", 976773168, 0, "JMicron", "Generic", "0100");
    AddPartition(sdb + "/block/sdb", "sdb1", "8:17", 2048);
    const std::string uas = "devices/pci0000:00/0000:00:14.0/usb3/3-1";
    WriteText(m_root / uas / "idVendor", "174c");
    WriteText(m_root / uas / "idProduct", "55aa");
    Driver(uas + "/3-1:1.0", "uas");
    AddDisk(uas + "/3-1:1.0/host7/target7:0:0/7:0:0:0", "sdc", "8:32", 976773168, 0, "ASMT", "2115", "0");
    const std::string stick = "devices/pci0000:00/0000:00:14.0/usb1/1-2";
    WriteText(m_root / stick / "idVendor", "0781");
    WriteText(m_root / stick / "idProduct", "5567");
    AddDisk(stick + "/1-2:1.0/host8/target8:0:0/8:0:0:0", "sdd", "8:48", 31266816, 1, "SanDisk",
            "Cruzer Blade", "1.00");
    // The single mount is proc on the virtual device 0:21, so none of the made-up partitions
    // counts as mounted.
    WriteText(m_root / "mountinfo", "22 28 0:21 / /proc rw,relatime - proc proc rw");
  }
  ~FakeSysfs() {
    // The error_code overload reports failure without throwing, since an exception leaving a
    // destructor would end the test program. remove_all deletes symlinks without following them,
    // so the driver links that point outside the tree do no harm.
    std::error_code ec;
    fs::remove_all(m_root, ec);
  }
  std::string ClassBlock() const { return (m_root / "class" / "block").string(); }
  std::string MountInfo() const { return (m_root / "mountinfo").string(); }

 private:
  // The link may dangle: its target need not exist on the test machine, and the driver name can be
  // read from the link text alone. The interface directory is made first because creating a link
  // does not create its parents.
  void Driver(const std::string& rel, const std::string& name) {
    fs::create_directories(m_root / rel);
    fs::create_directory_symlink(fs::path("/bus/usb/drivers") / name, m_root / rel / "driver");
  }
  void Block(const std::string& dir, const std::string& name, const std::string& dev, int64_t sectors) {
    const fs::path p = m_root / dir;
    WriteText(p / "dev", dev);
    WriteText(p / "size", std::to_string(sectors));
    WriteText(p / "uevent", "DEVNAME=" + name);
    fs::create_directories(m_root / "class" / "block");
    // The target is relative to class/block, so "../.." leads back to the root of the tree and sda
    // resolves to devices/.../block/sda. Resolving the link therefore exposes the ATA or USB
    // ancestors of the disk. A name used twice would make this call throw.
    fs::create_directory_symlink(fs::path("../..") / dir, m_root / "class" / "block" / name);
  }
  void AddDisk(const std::string& device, const std::string& name, const std::string& dev, int64_t sectors,
               int removable, const std::string& vendor, const std::string& model, const std::string& rev) {
    WriteText(m_root / device / "vendor", vendor);
    WriteText(m_root / device / "model", model);
    WriteText(m_root / device / "rev", rev);
    const std::string dir = device + "/block/" + name;
    Block(dir, name, dev, sectors);
    WriteText(m_root / dir / "removable", std::to_string(removable));
    // Seen from <device>/block/sda, "../.." is <device>, where vendor, model and rev were written.
    // Block must run first, because it creates the directory that holds this link.
    fs::create_directory_symlink(fs::path("../.."), m_root / dir / "device");
  }
  void AddPartition(const std::string& diskDir, const std::string& name, const std::string& dev,
                    int64_t start) {
    const std::string dir = diskDir + "/" + name;
    Block(dir, name, dev, 1024000);
    WriteText(m_root / dir / "partition", "1");
    WriteText(m_root / dir / "start", std::to_string(start));
  }
  fs::path m_root;
};

// The number a fake drive holds in its first byte.
uint8_t DriveOf(qx::FileHandle h) {
  uint8_t sector[512] = {};
  uint32_t got = 0;
  qx::ReadHandleAt(h, 0, sector, sizeof sector, &got);
  // A short or failed read gives 0xFF, which lies outside the drive numbers 0 to 3 and so cannot
  // be taken for a real drive.
  return got == sizeof sector ? sector[0] : 0xFF;
}

// Member order matters, because destruction runs in reverse: smart goes before the map it points
// to, and scope goes before the fake transport whose address it holds.
class EnumerationTest : public ::testing::Test {
 protected:
  FakeSysfs sys;
  qx::CDriveMap map;
  FakeDriveTransport fake;
  ScopedDriveTransport scope{&fake};
  CAtaSmart smart;

  void SetUp() override {
    // Must precede the refresh, so that a value inherited from the shell cannot influence the map
    // built next.
    unsetenv("QXR_DRIVE_MAP");
    // The map and smart are given the same class/block directory, so drive numbers from one refer
    // to the same disks in the other.
    map.RefreshFrom(sys.ClassBlock(), sys.MountInfo());
    smart.SysClassBlock = sys.ClassBlock();
    smart.DiskSource = &map;
    // Each fake drive holds its number in its first byte; it answers IDENTIFY only to the
    // command its path carries: ATA PASS-THROUGH(16) on the ATA port, the JMicron block
    // behind the JMicron bridge, ATA PASS-THROUGH(12) on the UAS interface.
    const uint8_t kinds[] = {0x85, 0xDF, 0xA1, 0x00};
    for (int n = 0; n < 4; ++n) fake.drives[n] = std::vector<uint8_t>(4096, static_cast<uint8_t>(n));
    // kinds is captured by copy because the handler is called after SetUp has returned and its
    // locals are gone.
    fake.onScsi = [kinds](qx::FileHandle h, ScsiRequest* r) {
      const uint8_t first = DriveOf(h);
      FakeScsiAnswer a;
      // The whole command block is searched because the IDENTIFY opcode 0xEC has no common offset:
      // it is byte 14 in ATA PASS-THROUGH(16) but byte 9 in ATA PASS-THROUGH(12).
      const bool identify = std::memchr(r->cdb, 0xEC, r->cdbLength) != nullptr;
      // The range test has to come before kinds[first], or the 0xFF of a failed read would index
      // past the array. The zero entry means that drive 3 identifies itself to no command.
      if (identify && first < 4 && r->cdb[0] == kinds[first] && kinds[first] != 0) {
        IdentifyBlock b = TypicalSataDisk();
        // Word 82 set to zero keeps SMART reading out of this test. The serial differs per drive
        // because all the blocks share one model, and equal model and serial would fall under the
        // duplicate rule and leave one record.
        b.Word(82, 0).Serial("SERIAL-" + std::to_string(first));
        a.data = b.Vector();
      } else {
        a.status = kScsiStatusCheckCondition;
        // Illegal request with code 0x20 is the standard reply to an unknown operation code, so a
        // wrong pass-through command fails as it would on a device that lacks it.
        a.sense = testing::FixedSense(kSenseIllegalRequest, 0x20, 0);
      }
      return FakeDriveTransport::Apply(a, r);
    };
  }
};

TEST_F(EnumerationTest, DisksWithTheirBusesIdsAndLetters) {
  // Starts at a value that is neither 0 nor 1, so the check below proves that Init wrote it.
  int changed = -1;
  smart.Init(1, 0, &changed, 0, 0);
  EXPECT_EQ(changed, 1);
  ASSERT_EQ(smart.vars.size(), 3u);

  const DiskSmartRecord& sata = smart.vars[0];
  EXPECT_EQ(sata.PhysicalDriveId, 0);
  EXPECT_EQ(sata.CommandType, CMD_TYPE_PHYSICAL_DRIVE);
  EXPECT_EQ(sata.Interface, L"Serial ATA");
  // The system's text is cut to the 16 characters of a SCSI product field, so it lacks the final
  // BA0 of the IDENTIFY model. The vendor text "ATA" is not put in front of it.
  EXPECT_EQ(sata.WmiModel, L"WDC WD10EALX-009");
  // 1953525168 sectors of 512 bytes make 1000204 decimal megabytes; the expected figure is 49
  // lower.
  EXPECT_EQ(sata.DiskSizeWmi, 1000155);
  EXPECT_EQ(sata.TotalDiskSize, 1000155u);
  EXPECT_EQ(sata.DriveMap, L"C: D:");
  // Bit 0 stands for A, so C is 0x04 and D is 0x08, together 0x0C.
  EXPECT_EQ(sata.DriveLetterMap, 0x0Cu);
  EXPECT_NE(sata.PnpDeviceId.find(L"ATA1/HOST0"), std::wstring::npos);

  const DiskSmartRecord& bridged = smart.vars[1];
  EXPECT_EQ(bridged.PhysicalDriveId, 1);
  EXPECT_EQ(bridged.CommandType, CMD_TYPE_JMICRON);
  EXPECT_EQ(bridged.Interface, L"USB (Serial ATA)");
  EXPECT_EQ(bridged.InterfaceType, INTERFACE_TYPE_USB);
  EXPECT_EQ(bridged.UsbVendorId, 0x152D);
  EXPECT_EQ(bridged.UsbProductId, 0x2338);
  EXPECT_EQ(bridged.UsbDeviceName, L"USB to ATA/ATAPI Bridge");
  // Unlike the disk on the ATA port, this one has its vendor and model texts joined with a blank.
  EXPECT_EQ(bridged.WmiModel, L"JMicron Generic");
  EXPECT_EQ(bridged.DriveMap, L"E:");  // a USB hard disk's volume is a fixed one

  const DiskSmartRecord& uas = smart.vars[2];
  EXPECT_EQ(uas.CommandType, CMD_TYPE_SAT);
  EXPECT_EQ(uas.Interface, L"UASP (Serial ATA)");
  EXPECT_EQ(uas.InterfaceType, INTERFACE_TYPE_UASP);

  // The removable stick was not sent a command.
  for (int n : fake.opened) EXPECT_NE(n, 3);
  EXPECT_EQ(fake.OpenHandles(), 0u);

  // Nothing changed: the same list again.
  smart.Init(1, 0, &changed, 0, 0);
  // The variable still held 1 from the first run, so 0 shows that Init writes the result in the
  // unchanged case too.
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(smart.vars.size(), 3u);
  // Drop disks without attributes (none of these has SMART data).
  smart.Init(0, 0, nullptr, 0, 1);
  EXPECT_TRUE(smart.vars.empty());
}

TEST_F(EnumerationTest, UnswappedStringsAreTurnedRound) {
  // The ATA-port disk stores its texts unswapped: the system's model matches the
  // unswapped reading, so the record takes it.
  fake.onScsi = [](qx::FileHandle h, ScsiRequest* r) {
    const uint8_t first = DriveOf(h);
    FakeScsiAnswer a;
    // Only drive 0 answers here, and only to ATA PASS-THROUGH(16), which leaves a single record to
    // check.
    if (first == 0 && r->cdb[0] == 0x85 && r->cdb[14] == 0xEC) {
      IdentifyBlock b = TypicalSataDisk();
      b.Word(82, 0);
      // Bytes 20 to 93 are words 10 to 46, which hold serial, firmware and model. ATA stores such
      // texts with the two bytes of a word exchanged; exchanging them again leaves plain order,
      // which a normal reading would turn into "DW CDW01..." instead of "WDC WD10...".
      for (int i = 20; i < 94; i += 2) std::swap(b.bytes[i], b.bytes[i + 1]);
      a.data = b.Vector();
    } else {
      a.status = kScsiStatusCheckCondition;
      a.sense = testing::FixedSense(kSenseIllegalRequest, 0x20, 0);
    }
    return FakeDriveTransport::Apply(a, r);
  };
  smart.Init(1, 0, nullptr, 0, 0);
  ASSERT_EQ(smart.vars.size(), 1u);
  EXPECT_EQ(smart.vars[0].Model, L"WDC WD10EALX-009BA0");
  EXPECT_EQ(smart.vars[0].SerialNumber, L"WD-WCAV12345678");
  EXPECT_EQ(smart.vars[0].ModelSerial, L"WDC WD10EALX-009BA0WD-WCAV12345678");
}

// One exported attribute entry with the raw bytes 01..06 and reserved byte 07.
DiskInfoAttribute ExportOne(int vendor, int rawValues8) {
  CAtaSmart smart;
  DiskSmartRecord r;
  r.DiskVendorId = vendor;
  r.IsRawValues8 = rawValues8;
  // In order: id, two flag bytes, current value 95 (0x5F), worst value 90 (0x5A), six raw bytes
  // and the reserved byte.
  const uint8_t entry[12] = {0xE7, 0x32, 0x00, 95, 90, 1, 2, 3, 4, 5, 6, 7};
  std::memcpy(&r.Attribute[0], entry, 12);
  r.Threshold[0].Id = 0xE7;
  r.Threshold[0].ThresholdValue = 10;
  // The export goes by this count; a record left at its default yields no attributes, as the last
  // test shows.
  r.AttributeCount = 1;
  smart.vars.push_back(r);
  const std::vector<DiskInfo> out = ExportDisks(smart);
  EXPECT_EQ(out.size(), 1u);
  // ASSERT macros need a function returning void, so the size check above does not stop on
  // failure, and the empty list is handled here before out[0] is touched.
  return out.empty() ? DiskInfoAttribute{} : out[0].Attributes.at(0);
}

TEST(DiskInfoExport, AttributeLayoutsByVendorSet) {
  struct Case {
    const char* name;
    int vendor, raw8;
    uint8_t cur, worst, thr;
    // Raw bytes are read little-endian, and the layouts differ in where they begin and end. Entry
    // bytes 5 to 10 give 0x060504030201, and adding byte 11 puts 07 on top. Starting at byte 3
    // brings in 5F and 5A as the lowest bytes; starting at byte 4 and running to byte 11 brings in
    // 5A alone. A value absorbed into the raw number is expected as 0 in its own field.
    uint64_t raw;
  } cases[] = {
      {"general", SSD_VENDOR_GENERAL, 0, 95, 90, 10, 0x0000060504030201ull},
      {"SandForce: seven raw bytes", SSD_VENDOR_SANDFORCE, 0, 95, 90, 10, 0x0007060504030201ull},
      {"Indilinx: raw from the current value", SSD_VENDOR_INDILINX, 0, 0, 0, 0, 0x0605040302015A5Full},
      {"JMicron 60x: eight raw bytes from the worst value", SSD_VENDOR_JMICRON, 1, 95, 0, 0,
       0x070605040302015Aull},
      {"JMicron 61x: the general layout", SSD_VENDOR_JMICRON, 0, 95, 90, 10, 0x0000060504030201ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The two JMicron cases share one vendor and differ only in raw8, so the vendor alone does not
    // settle the layout.
    const DiskInfoAttribute a = ExportOne(c.vendor, c.raw8);
    EXPECT_EQ(a.Id, 0xE7);
    EXPECT_EQ(a.CurrentValue, c.cur);
    EXPECT_EQ(a.WorstValue, c.worst);
    EXPECT_EQ(a.ThresholdValue, c.thr);
    EXPECT_EQ(a.RawValue, c.raw);
  }
}

TEST(DiskInfoExport, DiskWithoutAttributesKeepsItsLayoutFlags) {
  for (int vendor : {SSD_VENDOR_GENERAL, SSD_VENDOR_INDILINX}) {
    CAtaSmart smart;
    DiskSmartRecord r;
    r.DiskVendorId = vendor;
    r.Model = L"M";
    smart.vars.push_back(r);
    const std::vector<DiskInfo> out = ExportDisks(smart);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].Attributes.empty());
    // The flags follow from the vendor set and not from the entries, so they must be right even
    // when the attribute list is empty.
    EXPECT_EQ(out[0].HasWorstValue, vendor != SSD_VENDOR_INDILINX);
    EXPECT_EQ(out[0].HasThresholdValue, vendor != SSD_VENDOR_INDILINX);
    EXPECT_EQ(out[0].Model, L"M");
    EXPECT_EQ(out[0].DiskStatus, 0);
  }
}

}  // namespace
}  // namespace rawdisk
