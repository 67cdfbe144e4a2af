// fmt_outlook: recognition and length of PST/OST mail stores and DBX mail folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "plugin_test_support.h"

namespace outlooktest {

using qxtest::Concat;
using qxtest::Filler;
using qxtest::Fixture;

const CPluginModule& Outlook() { return qxtest::LoadBuiltPlugin("fmt_outlook"); }

// Writes little-endian, so 460 (0x1CC) becomes CC 01 00 00. Going through at() makes an offset
// beyond the fixture throw instead of writing past the buffer.
void PutU32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(v >> (8 * i));
}
void PutU64(std::vector<uint8_t>* b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b->at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(v >> (8 * i));
}

TEST(OutlookPlugin, StoresAreMeasuredAtOffsetZeroAndBehindAnOddPrefix) {
  const struct {
    const char* name;
    const char* extension;
  } samples[] = {{"outlook_ansi.pst", "pst"}, {"outlook_unicode.pst", "pst"}, {"outlook_folder.dbx", "dbx"}};
  for (const auto& s : samples) {
    SCOPED_TRACE(s.name);
    const auto sample = Fixture(s.name);
    qxtest::ExpectCarvedAlike(Outlook(), sample, sample.size(), s.extension);
  }
}

// Each row starts from a fresh fixture with one thing altered, so a refusal can be put down to
// that change. The end-of-file field is 4 bytes at 168 in the ANSI store and 8 bytes at 184 in the
// Unicode one; the folder's size is 4 bytes at 124.
TEST(OutlookPlugin, SizeFieldsOutOfRangeRefuse) {
  auto ansiSmall = Fixture("outlook_ansi.pst");
  PutU32(&ansiSmall, 168, 460);
  auto unicodeSmall = Fixture("outlook_unicode.pst");
  PutU64(&unicodeSmall, 184, 512);
  auto dbxSmall = Fixture("outlook_folder.dbx");
  PutU32(&dbxSmall, 124, 100);
  auto ansiPastDevice = Fixture("outlook_ansi.pst");
  PutU32(&ansiPastDevice, 168, 0x50000000);
  auto classId = Fixture("outlook_folder.dbx");  // the class id is recognised but not measured
  const uint8_t id[16] = {0x9C, 0xCB, 0xCB, 0x8D, 0x13, 0x75, 0xD2, 0x11,
                          0x91, 0x58, 0x00, 0xC0, 0x4F, 0x79, 0x56, 0xA4};
  std::memcpy(classId.data(), id, 16);
  // The 4096 zero bytes keep the buffer readable well past the signature. The joined vector is a
  // temporary that lives until the whole expression ends, so the pointer holds for the call.
  EXPECT_TRUE(qxtest::SignatureMatches(Outlook(), Concat({classId, std::vector<uint8_t>(4096)}).data()));
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
  } rows[] = {{"ANSI end 460", ansiSmall},
              {"Unicode end 512", unicodeSmall},
              {"DBX size 100", dbxSmall},
              {"ANSI end past the device", ansiPastDevice},
              {"class id", classId}};
  for (const auto& row : rows) {
    EXPECT_FALSE(qxtest::MeasureAt(Outlook(), Concat({row.bytes, Filler(4096, 1)}), 0).Accepted) << row.what;
  }
  // A store cut short by the device's end is refused as well.
  const auto store = Fixture("outlook_unicode.pst");
  // No filler follows the store, because one more byte of any value would make the device long
  // enough again.
  EXPECT_FALSE(
      qxtest::MeasureAt(Outlook(), std::vector<uint8_t>(store.begin(), store.end() - 1), 0).Accepted);
}

// A sparse file of the given length holding bytes at offset; the reader measures there.
qxtest::MeasureResult MeasureOnLargeDevice(const std::vector<uint8_t>& bytes, int64_t offset,
                                           int64_t length) {
  qxtest::ScratchDir dir;
  const std::string path = (dir / "large.img").string();
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  EXPECT_GE(fd, 0);
  // Writing at an offset past the end of the new file leaves a hole before the bytes, which takes
  // no disk space and reads as zeros.
  EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  // Extending comes after the write and adds another hole, so a device of several GiB costs little
  // more than the fixture. The length also sets exactly where the device ends, which the
  // one-byte-short case relies on.
  EXPECT_EQ(::ftruncate(fd, length), 0);
  ::close(fd);
  qxtest::MeasureResult out;
  const qx::FileHandle handle = qx::OpenReadOnly(path);
  {
    // The inner block destroys the reader before the handle it was built on is closed.
    CDiskMappingPointer reader(handle, 0, 0, 1 << 20);
    EXPECT_EQ(reader.SeekTo(offset), 1);
    // The info has to be prepared before the plug-in fills it in, and acceptance is then judged
    // from the return value and the info together.
    PrepareRawFileInfo(&out.Info, true);
    out.Result = CallGetRawFileInfo(Outlook().GetFunction<GetRawFileInfoProc>(kExportGetRawFileInfo), &reader,
                                    &out.Info);
    out.Accepted = IsRawFileInfoAccepted(out.Result, out.Info);
  }
  qx::CloseFileHandle(handle);
  return out;
}

TEST(OutlookPlugin, StoresOfAGibibyteAndMoreAreFoundUpToTheirHeadersSize) {
  // An ANSI store whose end-of-file field says 0x50000000 and a Unicode store of 5 GiB, on a
  // device large enough for them: found whole. One byte more than the device holds refuses.
  const int64_t at = 512 * 3;
  auto ansi = Fixture("outlook_ansi.pst");
  PutU32(&ansi, 168, 0x50000000);
  // The device ends exactly where the store does: 1536 + 1342177280 bytes.
  auto m = MeasureOnLargeDevice(ansi, at, at + 0x50000000);
  EXPECT_TRUE(m.Accepted);
  EXPECT_EQ(m.Size(), 0x50000000u);
  EXPECT_EQ(m.Extension(), "pst");

  auto unicode = Fixture("outlook_unicode.pst");
  // The shift is done in 64 bits because 5 GiB (5368709120) does not fit in 32, and the Unicode
  // store's 8-byte field can hold it.
  const uint64_t five = uint64_t{5} << 30;
  PutU64(&unicode, 184, five);
  m = MeasureOnLargeDevice(unicode, at, at + static_cast<int64_t>(five));
  EXPECT_TRUE(m.Accepted);
  EXPECT_EQ(m.Size(), five);
  EXPECT_FALSE(MeasureOnLargeDevice(unicode, at, at + static_cast<int64_t>(five) - 1).Accepted);

  auto folder = Fixture("outlook_folder.dbx");
  // 3 GiB is above the largest signed 32-bit value, so a size passed through a signed int would
  // turn negative and fail here.
  PutU32(&folder, 124, 0xC0000000u);
  m = MeasureOnLargeDevice(folder, 0, 0xC0000000u);
  EXPECT_TRUE(m.Accepted);
  EXPECT_EQ(m.Size(), 0xC0000000u);
}

}  // namespace outlooktest
