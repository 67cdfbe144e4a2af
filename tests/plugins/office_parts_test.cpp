// The office plug-in's measuring code over fake devices that count and fail its reads: the
// FAT is read once per candidate, sectors behind the caller's window are read through a
// window of the plug-in's own, and a failed read refuses the candidate without touching the
// caller's reader.
#include <gtest/gtest.h>

#include <vector>

#include "office_test_builder.h"
#include "platform/qx_fakedevice.h"
#include "plugins/fmt_office/OfficeCompound.h"
#include "plugins/sdk/PluginInterface.h"

namespace {

using namespace officetest;

// FAT sectors far apart behind an 8 KiB window (one listed by a DIFAT sector), the directory
// further still.
std::vector<uint8_t> SpreadFile() {
  CompoundBuilder b;
  std::vector<uint32_t> fat = {0};
  for (uint32_t i = 1; i < 110; ++i) fat.push_back(2000 + i);
  fat[1] = 6000;
  b.SetFatSectors(fat, {6001});
  b.Chain({9000});
  PutU32(b.Header(), 48, 9000);
  b.Entry(9000, 0, u"Root Entry", 5, kEnd, 0);
  b.Entry(9000, 1, u"VisioDocument", 2, 0, 0);
  return b.Build();
}

struct Measured {
  int32_t result = 0;
  RawFileInfo info{};
  int64_t position = -1;
  uint32_t lastError = 0;
};

Measured Measure(qx::FileHandle device, int64_t window) {
  Measured out;
  CDiskMappingPointer reader(device, 0, 0, window);
  reader.SeekTo(0);
  reader.LastError = 0;
  PrepareRawFileInfo(&out.info, false);
  out.result = office::FillOfficeInfo(&reader, &out.info);
  out.position = reader.GetPosition();
  out.lastError = reader.LastError;
  return out;
}

TEST(OfficeParts, EachFatSectorIsReadFromTheDeviceOnce) {
  const auto bytes = SpreadFile();
  const int64_t fatAt = (6000 + 1) * 512;
  int fatReads = 0;
  qx::FakeDeviceSpec spec;
  spec.bytes = bytes;
  spec.onRead = [&](int64_t offset, uint32_t length) {
    if (offset <= fatAt && fatAt < offset + static_cast<int64_t>(length)) ++fatReads;
  };
  const qx::FileHandle device = qx::CreateFakeDeviceHandle(std::move(spec));
  fatReads = 0;
  const Measured m = Measure(device, 8192);
  qx::CloseFileHandle(device);
  ASSERT_EQ(m.result, 1);
  EXPECT_EQ(std::string(m.info.Extension), "vsd");
  EXPECT_EQ(fatReads, 1);
  EXPECT_EQ(m.position, 0);
}

TEST(OfficeParts, AnUnreadableSectorRefusesTheCandidateAndLeavesTheCallersReaderAlone) {
  const auto bytes = SpreadFile();
  struct Row {
    const char* what;
    uint32_t sector;
  } rows[] = {{"DIFAT sector", 6001}, {"FAT sector", 6000}, {"directory sector", 9000}};
  for (const Row& row : rows) {
    const int64_t bad = (int64_t{row.sector} + 1) * 512;
    const qx::FileHandle device = qx::CreateFakeDeviceWithBadSector(bytes, bad);
    const Measured m = Measure(device, 8192);
    qx::CloseFileHandle(device);
    EXPECT_EQ(m.result, 0) << row.what;
    EXPECT_EQ(m.info.Flags, 0) << row.what;
    EXPECT_EQ(m.position, 0) << row.what;
    EXPECT_EQ(m.lastError, 0u) << row.what;
  }
  // The same file with no bad sector is measured (the FAT's last entry in use is the
  // directory's, 9000).
  const qx::FileHandle good = qx::CreateFakeDeviceWithBadSector(bytes, int64_t{1} << 40);
  const Measured m = Measure(good, 8192);
  qx::CloseFileHandle(good);
  ASSERT_EQ(m.result, 1);
  EXPECT_EQ(m.info.Size, uint64_t{9002} * 512);
}

}  // namespace
