// The UDF deleted-entry scan on images built in memory: identifiers no live directory
// reaches, deleted directories, progress, stop, and unreadable blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "udf_image.h"

namespace {

using namespace udftest;

// A live tree with one file, plus identifiers in freed space at block 200: a deleted file
// (size 0, one descriptor), an orphan file not marked deleted, a deleted directory with a
// file, an identifier whose name decodes empty, and the live file again.
Image ScanImage() {
  Image im;
  im.Root({Fid(0, 10, Name8(L"live.txt"))}, Ts{2015, 5, 5, 5, 5});
  im.File(10, 11, {1, 2, 3}, 10);
  im.Data(200,
          Cat({Fid(0x04, 20, Name8(L"gone.txt")), Fid(0, 21, Name8(L"orphan.txt")),
               Fid(0x06, 30, Name8(L"olddir")), Fid(0x04, 40, {1, 'n'}), Fid(0, 10, Name8(L"live.txt"))}));
  im.FileEntry(20, 0, 0, 20, ShortAd(0, 50));
  im.File(21, 22, std::vector<uint8_t>(900, 'o'), 21, Ts{2011, 11, 11, 11, 11});
  // The deleted directory's data lies after its identifier: met first, the identifier
  // walks it (data met first would report its files directly under "Deleted\").
  im.Directory(30, 250, {Fid(0, 32, Name8(L"inside.txt"))}, 30);
  im.File(32, 33, {9}, 32);
  im.File(40, 41, {7}, 40);
  return im;
}

void Scan(CUDFVolume& v, const Image& im, Collector& c,
          std::function<uint32_t(int64_t, uint32_t)> fail = nullptr) {
  OpenAndWalk(v, im, c, std::move(fail));
  v.ScanDeletedEntries();
}

TEST(UdfScan, FindsEntriesNoLiveDirectoryReaches) {
  const Image im = ScanImage();
  CUDFVolume v;
  Collector c;
  Scan(v, im, c);
  const Found* gone = c.Get(L"Deleted\\", L"gone.txt");
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->size, 0u);
  EXPECT_EQ(gone->time, L"2015-05-05 05:05");  // the root's time
  const Found* orphan = c.Get(L"Deleted\\", L"orphan.txt");
  ASSERT_NE(orphan, nullptr);
  EXPECT_EQ(orphan->time, L"2011-11-11 11:11");  // its own time
  bool ok = false;
  EXPECT_EQ(ReadBack(v, *orphan, &ok), std::vector<uint8_t>(900, 'o'));
  EXPECT_TRUE(ok);
  EXPECT_NE(c.Get(L"Deleted\\olddir\\", L"inside.txt"), nullptr);
  EXPECT_EQ(c.Count(L"live.txt"), 1u);  // reported by the walk only
  EXPECT_EQ(c.Count(L"n"), 0u);         // compression ID 1: empty name
  EXPECT_EQ(c.found.size(), 4u);
}

TEST(UdfScan, StopAtOnceReadsNoBlock) {
  const Image im = ScanImage();
  CUDFVolume v;
  Collector c;
  OpenAndWalk(v, im, c);
  const size_t live = c.found.size();
  c.stopAfter = 0;
  c.stopCalls = 0;
  v.ScanDeletedEntries();
  EXPECT_TRUE(c.positions.empty());
  EXPECT_EQ(c.found.size(), live);
}

// Progress counts from the partition's first sector against its length, so it never goes
// past the total.
TEST(UdfScan, ProgressIsRelativeToThePartitionStart) {
  const Image im = ScanImage();
  CUDFVolume v;
  Collector c;
  Scan(v, im, c);
  ASSERT_EQ(c.totals, std::vector<uint64_t>{im.length});
  ASSERT_FALSE(c.positions.empty());
  EXPECT_EQ(c.positions.front(), 0u);
  for (uint64_t p : c.positions) EXPECT_LT(p, im.length);
  EXPECT_EQ(c.positions.size(), (im.length + 127) / 128);
}

// A chain of identifiers ends at the end of its 64 KiB block; the next block starts a new
// search (the second half of an identifier cut at the block's end is not parsed).
TEST(UdfScan, ChainEndsAtTheEndOfItsBlock) {
  Image im;
  im.Root({});
  // Block 127 is the last sector of the partition's first 64 KiB block; the second
  // identifier of its chain begins there and runs into the next block.
  im.Data(127, Fid(0, 20, Name8(L"first")));
  const std::vector<uint8_t> cut = Fid(0, 21, Name8(std::wstring(200, L'x')));
  std::memcpy(im.Block(127) + 400, cut.data(), cut.size());
  im.Data(129, Fid(0, 22, Name8(L"second")));
  im.File(20, 30, {1}, 20);
  im.File(21, 31, {1}, 21);
  im.File(22, 32, {1}, 22);
  CUDFVolume v;
  Collector c;
  Scan(v, im, c);
  EXPECT_EQ(c.Count(L"first"), 1u);
  EXPECT_EQ(c.Count(L"second"), 1u);
  EXPECT_EQ(c.Count(std::wstring(200, L'x')), 0u);
}

// An unreadable block is reported and read sector by sector; what an earlier block left in
// the buffer is never scanned again.
TEST(UdfScan, UnreadableBlockIsNotScannedFromAStaleBuffer) {
  Image im;
  im.Root({});
  // File entries at blocks 3 and 4 end the root's chain before block 5.
  im.Data(5, Fid(0, 3, Name8(L"once")));        // in the first block
  im.Data(130, Fid(0, 4, Name8(L"readable")));  // in the second block, whose sector 128 fails
  im.FileEntry(3, 0, 3, 0, ShortAd(3, 40));     // unique ID 0: reported each time it is met
  im.FileEntry(4, 0, 3, 21, ShortAd(3, 41));
  const int64_t bad = int64_t{im.start + 128} * kSector;
  CUDFVolume v;
  Collector c;
  testing::internal::CaptureStderr();
  Scan(v, im, c,
       [bad](int64_t off, uint32_t len) { return off <= bad && bad < off + int64_t{len} ? 5u : 0u; });
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Unreadable"), std::string::npos);
  EXPECT_EQ(c.Count(L"once"), 1u);
  EXPECT_EQ(c.Count(L"readable"), 1u);
  EXPECT_GE(v.GetReadErrorCount(), 2u);  // the block and its bad sector
}

TEST(UdfScan, UnopenedVolumeScansNothing) {
  CUDFVolume v;
  Collector c;
  v.m_pCallback = &c;
  v.ScanDeletedEntries();
  EXPECT_TRUE(c.positions.empty());
  EXPECT_TRUE(c.found.empty());
  CUDFVolume none;
  none.ScanDeletedEntries();  // no callback: returns at once
}

}  // namespace
