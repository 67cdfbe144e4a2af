// Disk identity from IDENTIFY blocks (checked against what hdparm --Istdin reads from the
// same blocks) and from disk images mapped as physical drives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "disk/identity/PhysicalDiskList.h"
#include "platform/qx_drivemap.h"
#include "test_support.h"

namespace {

// Compares disk identities with two independent sources: hdparm's listing of the same IDENTIFY
// blocks, and the known sizes of image files mapped as physical drives. Recorded blocks are loaded
// as 256 words, passed through the acceptance check and added to a PhysicalDiskList, whose entries
// are then matched field by field with the text HdparmField cuts from the listing. ReadHexBlock
// resizes to 256 words even after a failed count check, so the code under test gets a full block.
// The image test goes through the shared drive map, which must hold the mappings until the disks
// are identified.
std::vector<uint16_t> ReadHexBlock(const std::string& name) {
  std::ifstream in(qxtest::FixturePath("identify/" + name + ".hex"));
  std::vector<uint16_t> w;
  std::string tok;
  while (in >> tok) w.push_back(static_cast<uint16_t>(std::stoul(tok, nullptr, 16)));
  EXPECT_EQ(w.size(), 256u);
  w.resize(256);
  return w;
}

// "Model Number:" and the other fields of hdparm's listing, blanks around cut.
std::string HdparmField(const std::string& name, const std::string& field) {
  // The first line that contains the field wins. A missing field yields an empty text, which the
  // sector check below uses to move on to the older LBA line.
  std::ifstream in(qxtest::FixturePath("identify/" + name + ".hdparm.txt"));
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find(field);
    if (at == std::string::npos) continue;
    std::string v = line.substr(at + field.size());
    v.erase(0, v.find_first_not_of(" \t"));
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    return v;
  }
  return "";
}

std::string Trim(const std::wstring& w) {
  // Each wide character is narrowed to one char, which is enough for the ASCII texts of these
  // blocks.
  std::string s(w.begin(), w.end());
  while (!s.empty() && s.back() == ' ') s.pop_back();
  s.erase(0, std::min(s.find_first_not_of(' '), s.size()));
  return s;
}

struct IdentifyCase {
  const char* name;
  int kind;
  uint64_t bytes;
};

TEST(DiskIdentity, IdentifyBlocksAgreeWithHdparm) {
  for (const IdentifyCase& c :
       {IdentifyCase{"disk48", 1, 1000204886016ull}, IdentifyCase{"cf28", 2, 268435455ull * 512}}) {
    SCOPED_TRACE(c.name);
    const auto w = ReadHexBlock(c.name);
    ASSERT_TRUE(IsIdentifyAccepted(true, w.data()));
    PhysicalDiskList list;
    // Number 4 at list position 0 keeps the drive number and the position apart, so mixing them up
    // would show.
    ASSERT_TRUE(list.AddIdentity(4, w.data(), 512));
    const DiskIdentity& d = *list.GetAt(0);
    EXPECT_EQ(Trim(d.Model), HdparmField(c.name, "Model Number:"));
    EXPECT_EQ(Trim(d.Serial), HdparmField(c.name, "Serial Number:"));
    EXPECT_EQ(Trim(d.Firmware), HdparmField(c.name, "Firmware Revision:"));
    std::string sectors = HdparmField(c.name, "LBA48  user addressable sectors:");
    if (sectors.empty()) sectors = HdparmField(c.name, "LBA    user addressable sectors:");
    EXPECT_EQ(std::to_string(d.Sectors), sectors);
    EXPECT_EQ(d.Kind, c.kind);
    EXPECT_EQ(d.Bytes, c.bytes);
    EXPECT_EQ(d.DriveIndex, 4);
    EXPECT_EQ(list.FindByNumber(4), &d);
  }
  PhysicalDiskList list;
  const auto w = ReadHexBlock("disk48");
  list.AddIdentity(0, w.data(), 512);
  // 1000204886016 bytes are 953869.71 MiB. The fraction is dropped before the division by 1024,
  // giving about 931.513; keeping it would differ by more than the float comparison allows.
  EXPECT_FLOAT_EQ(list.GetAt(0)->SizeGiB, 953869.0f / 1024.0f);
  EXPECT_EQ(list.GetAt(0)->Model, L"WDC WD10EZEX-08WN4A0");
  // A serial of only blanks keeps its first character.
  const auto cf = ReadHexBlock("cf28");
  // One blank is left here, while Trim reduces it to nothing, so the loop above can still match
  // hdparm's empty field.
  EXPECT_EQ(GetIdentifyString(cf.data(), 10, 19), " ");
}

TEST(DiskIdentity, IdentifyAcceptedOnlyWithSuccessAndModel) {
  const auto good = ReadHexBlock("disk48");
  const auto noModel = ReadHexBlock("nomodel");
  const std::vector<uint16_t> zeros(256, 0);
  EXPECT_TRUE(IsIdentifyAccepted(true, good.data()));
  EXPECT_FALSE(IsIdentifyAccepted(false, good.data()));  // the command failed
  EXPECT_FALSE(IsIdentifyAccepted(true, noModel.data()));
  EXPECT_FALSE(IsIdentifyAccepted(true, zeros.data()));
}

TEST(DiskIdentity, DeviceSelectForOddDrivesOnParallelAtaOnly) {
  struct Case {
    int n;
    bool pata;
    uint8_t want;
  };
  // The two values differ in bit 0x10, the device bit: drive 3 is odd and gives 0xA0 + 0x10 =
  // 0xB0, while drive 1 off parallel ATA stays at 0xA0.
  for (const Case& c : {Case{0, true, 0xA0}, Case{1, true, 0xB0}, Case{3, true, 0xB0}, Case{1, false, 0xA0},
                        Case{2, false, 0xA0}}) {
    EXPECT_EQ(IdentifyDeviceSelect(c.n, c.pata), c.want) << c.n << " " << c.pata;
  }
}

TEST(DiskIdentity, DescriptionTexts) {
  EXPECT_EQ(GetDeviceDescription("ATA     ", "Samsung SSD 860", "1B6Q"), L"ATA SamsungSSD860 1B6Q");
  // Blanks inside a part are removed. An empty first part still leaves its separator in front, but
  // an empty last part leaves none behind.
  EXPECT_EQ(GetDeviceDescription("", "QEMU HARDDISK", ""), L" QEMUHARDDISK");
  EXPECT_EQ(GetDeviceDescription("", "", ""), L"");
}

TEST(DiskIdentity, ImageMappedAsDisk) {
  qxtest::ScratchDir dir;
  const auto img = dir / "disk.img";
  qxtest::WriteFileBytes(img, std::vector<uint8_t>(3 * 1024 * 1024));
  const auto gone = dir / "gone.img";
  qxtest::WriteFileBytes(gone, std::vector<uint8_t>(4096));
  auto& map = qx::CDriveMap::Instance();
  ASSERT_EQ(map.MapDisk(img.string(), 220), 220);
  ASSERT_EQ(map.MapDisk(gone.string(), 221), 221);
  // The file is removed only after mapping, so drive 221 is known to the map but cannot be opened.
  std::filesystem::remove(gone);

  PhysicalDiskList list;
  // An arbitrary start value shows that the call leaves the output alone.
  int identified = 7;
  EXPECT_EQ(list.IdentifyDisk(220, &identified), 1);
  EXPECT_EQ(identified, 7);                           // no IDENTIFY from an image
  EXPECT_EQ(list.IdentifyDisk(222, &identified), 0);  // no such drive
  EXPECT_EQ(list.IdentifyDisk(221, &identified), 1);
  // The map is shared by the whole process; the list keeps its own results, so the checks below
  // need no mapping.
  map.Clear();

  ASSERT_EQ(list.GetCount(), 2u);
  const DiskIdentity* d = list.FindByNumber(220);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Model, L"Hard Disk");
  EXPECT_EQ(d->Kind, 0);
  EXPECT_TRUE(d->Serial.empty());
  EXPECT_TRUE(d->Firmware.empty());
  // 3 MiB at 2048 sectors of 512 bytes per MiB make 6144 sectors.
  EXPECT_EQ(d->Sectors, 3u * 2048);
  EXPECT_EQ(d->Bytes, 3u * 1024 * 1024);
  EXPECT_TRUE(d->IsImage);
  EXPECT_EQ(d->OpenError, 0u);
  // A drive that cannot be opened is listed, with the reason it cannot be scanned.
  const DiskIdentity* g = list.FindByNumber(221);
  ASSERT_NE(g, nullptr);
  EXPECT_NE(g->OpenError, 0u);
  EXPECT_EQ(list.FindByNumber(-1), nullptr);
  EXPECT_EQ(list.GetAt(2), nullptr);
}

}  // namespace
