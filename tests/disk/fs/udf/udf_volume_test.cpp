// The UDF reader on small images built in memory: opening and the volume descriptors, the
// live directory walk, names and times, extents, read failures and damaged images.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disk/fs/udf/UDFRecords.h"
#include "udf_image.h"

namespace {

using namespace udftest;

TEST(UdfVolume, WalksNestedFoldersWithTheirNamesTimesAndSizes) {
  Image im;
  // Flag 0x02 marks a folder identifier. The names cover the encodings: 8-bit with accented
  // letters, 16-bit, and the last with a first byte of 1, which the decoder turns into an empty
  // name.
  im.Root({Fid(0, 10, Name8(L"a.txt")), Fid(0x02, 20, Name8(L"sub")), Fid(0, 30, Name8(L"R\xE9sum\xE9")),
           Fid(0, 31, Name16(L"\x65E5\x672C")), Fid(0, 32, {1, 'x', 'y'})});
  // 700 bytes need two 512-byte sectors, blocks 11 and 12, so the read-back below also checks that
  // a file is followed past its first sector.
  im.File(10, 11, std::vector<uint8_t>(700, 'a'), 10, Ts{2021, 3, 4, 5, 6});
  im.Directory(20, 21, {Fid(0, 22, Name8(L"inner.bin"))}, 20, Ts{2019, 1, 2, 3, 4});
  im.File(22, 23, std::vector<uint8_t>(100, 'i'), 22);
  im.File(30, 33, {1, 2, 3}, 30);
  im.File(31, 34, {4}, 31);
  im.File(32, 35, {5}, 32);
  CUDFVolume v;
  Collector c;
  ASSERT_TRUE(OpenAndWalk(v, im, c));
  // Four files of the root and one in "sub" make five. The folder itself is not reported as an
  // entry; it shows only in the path of what it holds.
  ASSERT_EQ(c.found.size(), 5u);
  const Found* a = c.Get(L"", L"a.txt");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->size, 700u);
  EXPECT_EQ(a->time, L"2021-03-04 05:06");
  // The folder was given a 2019 time, so the 2018 time expected here shows that a live file does
  // not take its folder's time.
  const Found* inner = c.Get(L"sub\\", L"inner.bin");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->time, L"2018-12-20 09:05");  // one blank between date and time
  EXPECT_NE(c.Get(L"", L"R\xE9sum\xE9"), nullptr);
  EXPECT_NE(c.Get(L"", L"\x65E5\x672C"), nullptr);
  // Compression ID 1 decodes to an empty name, which the walk reports under a safe name.
  EXPECT_EQ(DecodeUdfName(std::vector<uint8_t>{1, 'x', 'y'}), L"");
  EXPECT_NE(c.Get(L"", L"_"), nullptr);
  bool ok = false;
  EXPECT_EQ(ReadBack(v, *a, &ok), std::vector<uint8_t>(700, 'a'));
  EXPECT_TRUE(ok);
}

// Names read from identifiers become file and folder names on the recovery target: they
// never name a parent folder or carry a separator.
TEST(UdfVolume, NamesFromIdentifiersAreSafePathComponents) {
  Image im;
  im.Root({Fid(0x02, 20, Name8(L"..")), Fid(0, 30, Name8(L"a/b")), Fid(0, 31, Name16(L"..\\x")),
           Fid(0x02, 40, Name8(L"."))});
  im.Directory(20, 21, {Fid(0, 22, Name8(L"in.txt"))}, 20);
  im.File(22, 23, {1}, 22);
  im.File(30, 32, {1}, 30);
  im.File(31, 33, {1}, 31);
  im.Directory(40, 41, {Fid(0, 42, Name8(L"x.txt"))}, 40);
  im.File(42, 43, {1}, 42);
  CUDFVolume v;
  Collector c;
  ASSERT_TRUE(OpenAndWalk(v, im, c));
  // One entry for each of the four files. The two renamed folders must still be walked, or in.txt
  // and x.txt would be missing.
  ASSERT_EQ(c.found.size(), 4u);
  for (const Found& f : c.found) {
    EXPECT_EQ(f.name.find_first_of(L"/\\"), std::wstring::npos) << f.name.size();
    EXPECT_NE(f.name, L"..");
    // rfind at position 0 tests only the start of the path, and the find with a leading backslash
    // tests each later component, so a bad folder name is caught at any depth.
    for (const std::wstring bad : {L"..\\", L".\\", L"/"}) {
      EXPECT_NE(f.path.rfind(bad, 0), 0u);
      EXPECT_EQ(f.path.find(L"\\" + bad), std::wstring::npos);
    }
  }
  // Each dot of a dots-only name becomes an underscore: ".." gives "__" and "." gives "_". A
  // separator inside a name is replaced the same way.
  EXPECT_NE(c.Get(L"__\\", L"in.txt"), nullptr);
  EXPECT_NE(c.Get(L"_\\", L"x.txt"), nullptr);
  EXPECT_NE(c.Get(L"", L"a_b"), nullptr);
}

// Kind 3 means that the descriptor area of a file entry holds the data itself. The root is written
// by hand at block 1 so that its identifiers lie inside the entry and no extent has to be read.
TEST(UdfVolume, RootDataEmbeddedInItsFileEntryIsWalked) {
  Image im;
  const std::vector<uint8_t> fids = Cat({Parent(1), Fid(0, 10, Name8(L"e.txt"))});
  im.FileEntry(1, 3, fids.size(), 1, fids);
  im.FileEntry(10, 3, 5, 10, {'h', 'e', 'l', 'l', 'o'});
  CUDFVolume v;
  Collector c;
  ASSERT_TRUE(OpenAndWalk(v, im, c));
  ASSERT_EQ(c.found.size(), 1u);
  EXPECT_EQ(c.found[0].kind, 3);
  // For an embedded file the reported descriptor bytes are the content, so they have to reach the
  // callback unchanged.
  EXPECT_EQ(c.found[0].descs, (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
}

TEST(UdfVolume, LongIdentifiersAreSteppedOverWholeAndSameEntriesReportedOnce) {
  Image im;
  // A 16-bit name of 100 characters after 61 bytes of implementation use: the identifier
  // is 300 bytes long.
  std::wstring longName(100, L'\x4E00');
  // Identifiers 11 and 12 are each listed twice under different names. Entry 11 has a nonzero
  // unique ID, so its second name is dropped. The list is 516 bytes long (40 + 300 + 4 * 44), so
  // "zero2" starts at byte 472 and runs into the directory's second sector.
  im.Root({Fid(0, 10, Name16(longName), 61), Fid(0, 11, Name8(L"next")), Fid(0, 11, Name8(L"again")),
           Fid(0, 12, Name8(L"zero1")), Fid(0, 12, Name8(L"zero2"))});
  // 38 fixed bytes + 61 of implementation use + 201 of name (one compression byte and 100 two-byte
  // characters) = 300, already a multiple of 4. If the step left out any part, the walk would miss
  // "next".
  ASSERT_EQ(Fid(0, 10, Name16(longName), 61).size(), 300u);
  im.File(10, 20, {1}, 10);
  im.File(11, 21, {2}, 11);
  im.File(12, 22, {3}, 0);  // unique ID 0: reported every time it is reached
  CUDFVolume v;
  Collector c;
  ASSERT_TRUE(OpenAndWalk(v, im, c));
  EXPECT_NE(c.Get(L"", longName), nullptr);
  EXPECT_NE(c.Get(L"", L"next"), nullptr);
  EXPECT_EQ(c.Get(L"", L"again"), nullptr);
  EXPECT_NE(c.Get(L"", L"zero1"), nullptr);
  EXPECT_NE(c.Get(L"", L"zero2"), nullptr);
}

// Flag 0x04 marks a deleted identifier. The live walk drops one whose file has size 0, even with a
// descriptor present, whereas ScanDeletedEntries does report such a file when it finds it in freed
// space.
TEST(UdfVolume, DeletedFileInALiveDirectoryNeedsSizeAndDescriptors) {
  Image im;
  im.Root({Fid(0x04, 10, Name8(L"empty")), Fid(0x04, 11, Name8(L"kept"))}, Ts{2020, 2, 2, 2, 2});
  im.FileEntry(10, 0, 0, 10, ShortAd(0, 40));
  im.FileEntry(11, 0, 5000, 11, ShortAd(5000, 41), Ts{2001, 1, 1, 1, 1});
  CUDFVolume v;
  Collector c;
  ASSERT_TRUE(OpenAndWalk(v, im, c));
  ASSERT_EQ(c.found.size(), 1u);
  EXPECT_EQ(c.found[0].name, L"kept");
  EXPECT_EQ(c.found[0].time, L"2020-02-02 02:02");  // the directory's time
}

// Opening checks the descriptors the walk depends on; a damaged one makes it fail.
TEST(UdfVolume, OpenFailsWhenADescriptorIsDamaged) {
  // Each case damages one thing in an otherwise good image, so a failed open can be traced to that
  // check. The text in "what" names the case in a failure message.
  struct Case {
    const char* what;
    std::function<void(Image&)> damage;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"intact", [](Image&) {}, true},
      {"no anchor (2048-byte-block media)", [](Image& im) { std::memset(im.Sector(256), 0, kSector); },
       false},
      {"anchor checksum", [](Image& im) { im.Sector(256)[4] ^= 1; }, false},
      {"anchor location", [](Image& im) { SetTag(im.Sector(256), 2, 257); }, false},
      {"no partition descriptor", [](Image& im) { std::memset(im.Sector(33), 0, kSector); }, false},
      {"partition past the device",
       [](Image& im) {
         // The partition length becomes 2^30 sectors, far more than the image holds. The tag is
         // written again afterwards so that the length, and not a stale tag, is what the open has
         // to refuse.
         PutLe32(im.Sector(33) + 192, 1u << 30);
         SetTag(im.Sector(33), 5, 33);
       },
       false},
      {"no logical volume descriptor", [](Image& im) { std::memset(im.Sector(34), 0, kSector); }, false},
      {"file set tag", [](Image& im) { SetTag(im.Block(0), 257, 0); }, false},
      {"root entry checksum", [](Image& im) { im.Block(1)[4] ^= 1; }, false},
      {"root entry areas larger than its sector",
       [](Image& im) {
         // The 400 bytes declared here for the descriptors follow a 216-byte header: 616 bytes do
         // not fit in a 512-byte sector, and trusting the value would read past the buffer.
         PutLe32(im.Block(1) + 212, 400);
         SetTag(im.Block(1), 266, 1);
       },
       false},
      {"no integrity descriptor (not needed)", [](Image& im) { std::memset(im.Sector(64), 0, kSector); },
       true},
  };
  for (const Case& k : cases) {
    Image im;
    im.Root({Fid(0, 10, Name8(L"f"))});
    im.File(10, 20, {1}, 10);
    k.damage(im);
    CUDFVolume v;
    Collector c;
    // The capture has to be ended before the next case starts another one. The checks in between
    // are EXPECT and not ASSERT, because an early return would leave it running.
    testing::internal::CaptureStderr();
    EXPECT_EQ(OpenAndWalk(v, im, c), k.opens) << k.what;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.found.size(), k.opens ? 1u : 0u) << k.what;
    if (!k.opens) {
      EXPECT_NE(err.find("Corrupted"), std::string::npos) << k.what;
    }
  }
}

// Calls GetExtent and GetAllocatedSize directly on hand-made descriptor records. The volume is
// opened first because the results depend on where the partition starts and how long it is.
TEST(UdfVolume, ExtentsOfEachDescriptorKind) {
  Image im;
  im.Root({});
  CUDFVolume v;
  ASSERT_TRUE(v.OpenHandle(im.Handle(), 0));
  struct Case {
    const char* what;
    uint16_t kind;
    std::vector<uint8_t> area;
    int n;
    bool ok;
    uint32_t first, end;
  };
  // Descriptors count blocks from the partition's start, while GetExtent answers with device
  // sectors, hence the added start. The expected end is the first sector plus the length in bytes:
  // 5000 bytes at block 40 give s + 40 + 5000.
  const uint32_t s = im.start;
  const std::vector<Case> cases = {
      {"short, second extent", 0, Cat({ShortAd(1000, 5), ShortAd(5000, 40)}), 1, true, s + 40, s + 40 + 5000},
      {"long, first block at byte 4", 1, Cat({LongAd(512, 7), LongAd(512, 9)}), 0, true, s + 7, s + 7 + 512},
      {"long, first block at byte 20", 1, Cat({LongAd(512, 7), LongAd(512, 9)}), 1, true, s + 9, s + 9 + 512},
      {"extended, first block at byte 12", 2, ExtAd(600, 11), 0, true, s + 11, s + 11 + 600},
      {"top two bits are the extent type", 0, ShortAd(0x40000000u | 512, 5), 0, true, s + 5, s + 5 + 512},
      {"index past the descriptors", 0, ShortAd(512, 5), 1, false, 0, 0},
      {"embedded data", 3, ShortAd(512, 5), 0, false, 0, 0},
      {"reserved kind", 5, ShortAd(512, 5), 0, false, 0, 0},
      {"extent past the partition", 0, ShortAd(4096, im.length - 2), 0, false, 0, 0},
  };
  for (const Case& k : cases) {
    // The record only points at the bytes of the case's area, so that vector must outlive the
    // calls made with it.
    UdfDescriptorRecord rec{k.kind, static_cast<uint32_t>(k.area.size()), k.area.data()};
    uint32_t first = 0, end = 0;
    EXPECT_EQ(v.GetExtent(rec, &first, &end, k.n), k.ok) << k.what;
    if (k.ok) {
      EXPECT_EQ(first, k.first) << k.what;
      EXPECT_EQ(end, k.end) << k.what;
    }
  }
  // sizeIn and sizeOut are one in-out argument. Kinds 0, 1 and 2 set it to their descriptor size
  // of 8, 16 or 20 bytes; for kind 6 the caller's value is used, and 0 there gives a sum of 0.
  struct SizeCase {
    uint16_t kind;
    std::vector<uint8_t> area;
    uint32_t sizeIn, sizeOut, sum;
  };
  // Each length is rounded to the next sector boundary above it, so an exact multiple gains a
  // whole sector: 1000 gives 1024, 1024 gives 1536, 512 gives 1024.
  const std::vector<SizeCase> sizes = {
      {0, Cat({ShortAd(1000, 1), ShortAd(1024, 2)}), 0, 8, 1024 + 1536},
      {1, LongAd(0x40000000u | 512, 1), 0, 16, 1024},
      {2, ExtAd(1, 1), 0, 20, 512},
      {3, ShortAd(1000, 1), 0, 0, 0},
      {6, ShortAd(1000, 1), 8, 8, 1024},
      {6, ShortAd(1000, 1), 0, 0, 0},
  };
  for (const SizeCase& k : sizes) {
    UdfDescriptorRecord rec{k.kind, static_cast<uint32_t>(k.area.size()), k.area.data()};
    uint32_t size = k.sizeIn;
    EXPECT_EQ(v.GetAllocatedSize(rec, &size), k.sum) << k.kind;
    EXPECT_EQ(size, k.sizeOut) << k.kind;
  }
}

TEST(UdfVolume, DirectoryExtentLengthsUseTheirLow30Bits) {
  Image im;
  im.Root({Fid(0, 10, Name8(L"f"))});
  im.File(10, 20, {1}, 10);
  // The root's one extent: type "allocated and recorded" is 0, but set the top bits to 01.
  const std::vector<uint8_t> fids = Cat({Parent(1), Fid(0, 10, Name8(L"f"))});
  // Replaces the root's entry but keeps the identifiers that Root wrote at block 2. They take 80
  // bytes; with the type bits left in, the length would read as 1 GiB + 80 and the directory could
  // not be loaded.
  im.FileEntry(1, 0, fids.size(), 1, ShortAd(0x40000000u | static_cast<uint32_t>(fids.size()), 2));
  CUDFVolume v;
  Collector c;
  ASSERT_TRUE(OpenAndWalk(v, im, c));
  EXPECT_EQ(c.found.size(), 1u);
}

TEST(UdfVolume, ReadSectorsReportsFailedAndShortReads) {
  Image im(1024);
  im.Root({});
  CUDFVolume v;
  // The callback gets the byte offset and length of a read and returns an error code, 0 for
  // success. Here only a read starting exactly at sector 500 fails.
  ASSERT_TRUE(v.OpenHandle(im.Handle([](int64_t off, uint32_t) { return off == 500 * 512 ? 23u : 0u; }), 0));
  std::vector<uint8_t> buf(1024, 0xAA);
  EXPECT_TRUE(v.ReadSectors(400, 1024, buf.data()));
  EXPECT_FALSE(v.ReadSectors(500, 512, buf.data()));
  EXPECT_FALSE(v.ReadSectors(1023, 1024, buf.data()));  // runs past the device's end
  // One for the failing sector and one for the read past the end. The open and the good read must
  // add nothing to the count.
  EXPECT_EQ(v.GetReadErrorCount(), 2u);
  CUDFVolume closed;
  EXPECT_FALSE(closed.ReadSectors(0, 512, buf.data()));
}

// A directory whose data cannot be read is reported and nothing of a stale buffer is
// walked; the rest of the tree still is.
TEST(UdfVolume, UnreadableDirectoryIsReportedAndSkipped) {
  Image im;
  // The unreadable folder comes first, so finding ok.txt proves that the walk went on after the
  // failure.
  im.Root({Fid(0x02, 20, Name8(L"bad")), Fid(0, 10, Name8(L"ok.txt"))});
  im.Directory(20, 21, {Fid(0, 22, Name8(L"lost.txt"))}, 20);
  im.File(22, 23, {1}, 22);
  im.File(10, 11, {1}, 10);
  const int64_t badPos = int64_t{im.start + 21} * kSector;
  CUDFVolume v;
  Collector c;
  testing::internal::CaptureStderr();
  // Fails any read that covers the bad sector, whatever its start or size, so the test does not
  // depend on how the reader splits its requests.
  ASSERT_TRUE(OpenAndWalk(v, im, c, [badPos](int64_t off, uint32_t len) {
    return off <= badPos && badPos < off + int64_t{len} ? 5u : 0u;
  }));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Unreadable"), std::string::npos);
  ASSERT_EQ(c.found.size(), 1u);
  EXPECT_EQ(c.found[0].name, L"ok.txt");
  EXPECT_GE(v.GetReadErrorCount(), 1u);
}

// Damaged trees end in a partial list, never a hang or a crash.
TEST(UdfVolume, DamagedTreesGivePartialLists) {
  struct Case {
    const char* what;
    std::function<void(Image&)> build;
    std::vector<std::wstring> expect;
  };
  const std::vector<Case> cases = {
      {"file entry with a bad checksum",
       [](Image& im) {
         im.Root({Fid(0, 10, Name8(L"bad")), Fid(0, 11, Name8(L"good"))});
         im.File(10, 20, {1}, 10);
         im.Block(10)[4] ^= 0x55;
         im.File(11, 21, {1}, 11);
       },
       {L"good"}},
      {"identifier with a bad checksum ends the directory",
       [](Image& im) {
         im.Root({Fid(0, 11, Name8(L"good")), Fid(0, 10, Name8(L"bad")), Fid(0, 12, Name8(L"after"))});
         im.File(10, 20, {1}, 10);
         im.File(11, 21, {1}, 11);
         im.File(12, 22, {1}, 12);
         // Flips bits in the checksum byte of the third identifier's tag. The position of the next
         // identifier follows from the lengths in this one, so "after" is lost although its file
         // entry is good.
         im.Block(2)[84 + 4] ^= 0x55;  // after the parent entry (40 bytes) and "good" (44)
       },
       {L"good"}},
      {"directory data past the volume",
       [](Image& im) {
         im.Root({Fid(0x02, 20, Name8(L"far")), Fid(0, 11, Name8(L"good"))});
         // Block 0x7FFFFFF0 lies about 1 TiB into the partition, and its byte offset does not fit
         // in 32 bits.
         im.FileEntry(20, 0, 2048, 20, ShortAd(2048, 0x7FFFFFF0));
         im.File(11, 21, {1}, 11);
       },
       {L"good"}},
      {"directory of 1 GiB",
       [](Image& im) {
         im.Root({Fid(0x02, 20, Name8(L"huge")), Fid(0, 11, Name8(L"good"))});
         // 0x3FFFFFFF is the largest length that the low 30 bits can hold. Two such extents claim
         // almost 2 GiB in a small image; the folder must yield nothing and the walk must still
         // reach "good".
         im.FileEntry(20, 0, 0x3FFFFFFF, 20, Cat({ShortAd(0x3FFFFFFF, 3), ShortAd(0x3FFFFFFF, 3)}));
         im.File(11, 21, {1}, 11);
       },
       {L"good"}},
      {"file entry past the partition",
       [](Image& im) {
         im.Root({Fid(0, 0x7FFFFFFF, Name8(L"far")), Fid(0, 11, Name8(L"good"))});
         im.File(11, 21, {1}, 11);
       },
       {L"good"}},
      {"directories that loop (unique ID 0)",
       [](Image& im) {
         // The folder lists itself and the root, and the root lists itself. With unique ID 0 the
         // check for entries already seen cannot stop this. "f" has ID 0 as well and would be
         // listed again on every pass, so a single "f" shows that its folder was walked once.
         im.Root({Fid(0x02, 20, Name8(L"a")), Fid(0x02, 1, Name8(L"root-again"))});
         im.Directory(
             20, 21, {Fid(0x02, 20, Name8(L"self")), Fid(0x02, 1, Name8(L"up")), Fid(0, 22, Name8(L"f"))}, 0);
         im.File(22, 23, {1}, 0);
       },
       {L"f"}},
  };
  for (const Case& k : cases) {
    Image im;
    k.build(im);
    CUDFVolume v;
    Collector c;
    testing::internal::CaptureStderr();
    // The walk still succeeds, because the volume descriptors and the root's file entry are intact
    // and the damage lies below them.
    EXPECT_TRUE(OpenAndWalk(v, im, c)) << k.what;
    testing::internal::GetCapturedStderr();
    std::vector<std::wstring> names;
    for (const Found& f : c.found) names.push_back(f.name);
    // Comparing whole lists also catches an extra, repeated or reordered name.
    EXPECT_EQ(names, k.expect) << k.what;
  }
}

TEST(UdfVolume, DeepDirectoryChainIsCut) {
  Image im(4096);
  im.Root({Fid(0x02, 10, Name8(L"d"))});
  // Folder i has its entry at block 10 + 2i and its data one block later, and names the next
  // folder. The last pair is 308 and 309, clear of the shared file at block 400.
  for (uint32_t i = 0; i < 150; ++i) {
    const uint32_t fe = 10 + 2 * i;
    im.Directory(fe, fe + 1, {Fid(0x02, fe + 2, Name8(L"d")), Fid(0, 400, Name8(L"f"))}, 0);
  }
  // Unique ID 0 lets this one file be reported from every folder that lists it, so the number of
  // finds equals the number of folders walked.
  im.File(400, 401, {1}, 0);
  CUDFVolume v;
  Collector c;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(OpenAndWalk(v, im, c));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("too deep"), std::string::npos);
  // Without a depth limit there would be 150 finds. The range proves that the chain is cut without
  // tying the test to the exact limit.
  EXPECT_LE(c.found.size(), 130u);
  EXPECT_GE(c.found.size(), 100u);
}

}  // namespace
