// Damaged compound files: each damage gives an error value (or a listing without the
// entries behind a broken link), never a crash, a hang or a read outside the image.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "compound_test_util.h"

namespace {

using namespace qx;
using cfbtest::GetLe32;
using cfbtest::PutLe32;
using cfbtest::StreamBytes;

// The sector size of version 3. The offset helpers below build on it, so they fit version-3 images
// and not the 4096-byte sectors of version 4.
constexpr size_t kSector = 512;
// The header fills the first 512 bytes and sector numbers start after it, hence the + 1: sector 0
// lies at 512 and sector 3 at 2048. The cast comes before the addition so that a large sector
// number cannot wrap in 32 bits.
size_t SectorOffset(uint32_t sector) { return (static_cast<size_t>(sector) + 1) * kSector; }

// A small version-3 image: "UI" in 10 regular sectors, "Message" in the mini stream, and a
// storage "Sub" holding "Leaf". Entries are numbered in the order they were added.
struct Sample {
  // The image stays undamaged; each test edits a copy of it. The fields below hold sector numbers
  // read from this image, except messageStart, which counts 64-byte mini sectors.
  std::vector<uint8_t> image;
  uint32_t fatSector = 0;
  uint32_t dirStart = 0;
  uint32_t miniFatStart = 0;
  uint32_t uiStart = 0;
  uint32_t messageStart = 0;
  uint32_t rootStart = 0;
  static constexpr uint32_t kRoot = 0, kUi = 1, kMessage = 2, kSub = 3, kLeaf = 4;

  // A FAT sector holds 512 / 4 = 128 links, so this is right for k below 128 while the image has a
  // single FAT sector. The 15 or so sectors of the sample stay well inside that.
  size_t FatEntry(uint32_t k) const { return SectorOffset(fatSector) + 4 * k; }
  size_t MiniFatEntry(uint32_t k) const { return SectorOffset(miniFatStart) + 4 * k; }
  // An entry takes 128 bytes, so four fit in a sector. Entry 4 (Leaf) therefore lies in the second
  // directory sector, and the plain multiplication reaches it only because the two directory
  // sectors are adjacent.
  size_t Entry(uint32_t id) const { return SectorOffset(dirStart) + 128 * id; }
};

// Builds the image with the real writer and then reads the start sectors back out of it, so that
// the damage cases need no fixed offsets. The order of the AddStream calls matters: it gives the
// entries the numbers in kUi to kLeaf, and "Sub/Leaf" creates "Sub" just before "Leaf". EXPECT is
// used because ASSERT cannot return from a function with a result.
Sample MakeSample() {
  CCompoundWriter writer;
  EXPECT_EQ(writer.AddStream(L"UI", StreamBytes(5000, 1)), CompoundError::kOk);
  EXPECT_EQ(writer.AddStream(L"Message", StreamBytes(300, 2)), CompoundError::kOk);
  EXPECT_EQ(writer.AddStream(L"Sub/Leaf", StreamBytes(100, 3)), CompoundError::kOk);
  Sample s;
  EXPECT_EQ(writer.Build(&s.image), CompoundError::kOk);
  // The first DIFAT slot in the header names the first FAT sector, which here is the only one.
  s.fatSector = GetLe32(s.image, kCfbOffHeaderDifat);
  s.dirStart = GetLe32(s.image, kCfbOffFirstDirSector);
  s.miniFatStart = GetLe32(s.image, kCfbOffFirstMiniFatSector);
  s.uiStart = GetLe32(s.image, s.Entry(Sample::kUi) + kCfbDirOffStartSector);
  // At 300 bytes "Message" is below the 4096-byte cutoff, so its start field is an index into the
  // mini FAT and must go through MiniFatEntry, not FatEntry.
  s.messageStart = GetLe32(s.image, s.Entry(Sample::kMessage) + kCfbDirOffStartSector);
  // The root entry's start field is the first regular sector of the mini stream, in which the
  // small streams are stored.
  s.rootStart = GetLe32(s.image, s.Entry(Sample::kRoot) + kCfbDirOffStartSector);
  return s;
}

// One edit of the sample and the two results it must give. A case whose openResult is kOk must
// name a stream, because the test then passes the pointer to ReadStream; the other cases leave it
// null and stop after the open.
struct DamageCase {
  const char* name;
  std::function<void(const Sample&, std::vector<uint8_t>*)> damage;
  CompoundError openResult;
  const wchar_t* stream = nullptr;  // read after a successful open
  CompoundError readResult = CompoundError::kOk;
};

// The cases run from the header through the directory to single streams. "UI" fills 10 sectors
// (5000 / 512, rounded up), so the link at uiStart + 4 leaves its fifth sector and breaks the
// chain halfway. The two cuts differ in which check stops them: with uiStart at 5, the cut at
// uiStart + 8 leaves 7268 bytes, enough for a 5000-byte stream but not for its last sector, while
// the cut at uiStart + 3 leaves 4708, less than the stream's own size.
const DamageCase kDamages[] = {
    {"empty file", [](const Sample&, std::vector<uint8_t>* b) { b->clear(); }, CompoundError::kTooSmall},
    {"truncated header", [](const Sample&, std::vector<uint8_t>* b) { b->resize(100); }, CompoundError::kTooSmall},
    {"bad signature", [](const Sample&, std::vector<uint8_t>* b) { (*b)[3] = 0; }, CompoundError::kBadSignature},
    {"big-endian byte order mark", [](const Sample&, std::vector<uint8_t>* b) { (*b)[28] = 0xFF; },
     CompoundError::kBadHeader},
    {"unknown major version", [](const Sample&, std::vector<uint8_t>* b) { (*b)[kCfbOffMajorVersion] = 5; },
     CompoundError::kBadVersion},
    {"version 3 with 4096-byte sectors", [](const Sample&, std::vector<uint8_t>* b) { (*b)[kCfbOffSectorShift] = 12; },
     CompoundError::kBadSectorShift},
    {"bad sector shift", [](const Sample&, std::vector<uint8_t>* b) { (*b)[kCfbOffSectorShift] = 10; },
     CompoundError::kBadSectorShift},
    {"huge sector shift", [](const Sample&, std::vector<uint8_t>* b) { (*b)[kCfbOffSectorShift] = 40; },
     CompoundError::kBadSectorShift},
    {"bad mini sector shift", [](const Sample&, std::vector<uint8_t>* b) { (*b)[kCfbOffMiniSectorShift] = 7; },
     CompoundError::kBadSectorShift},
    {"other mini stream cutoff", [](const Sample&, std::vector<uint8_t>* b) { PutLe32(b, kCfbOffMiniCutoff, 8192); },
     CompoundError::kBadHeader},
    {"no FAT sectors", [](const Sample&, std::vector<uint8_t>* b) { PutLe32(b, kCfbOffFatSectorCount, 0); },
     CompoundError::kBadFat},
    {"more FAT sectors than the file holds",
     [](const Sample&, std::vector<uint8_t>* b) { PutLe32(b, kCfbOffFatSectorCount, 0x10000); }, CompoundError::kBadFat},
    {"FAT sector beyond the end",
     [](const Sample&, std::vector<uint8_t>* b) { PutLe32(b, kCfbOffHeaderDifat, 5000); }, CompoundError::kBadFat},
    {"directory chain loops back",
     [](const Sample& s, std::vector<uint8_t>* b) { PutLe32(b, s.FatEntry(s.dirStart + 1), s.dirStart); },
     CompoundError::kChainLoop},
    {"directory sector links to itself",
     [](const Sample& s, std::vector<uint8_t>* b) { PutLe32(b, s.FatEntry(s.dirStart), s.dirStart); },
     CompoundError::kChainLoop},
    {"directory beyond the end",
     [](const Sample&, std::vector<uint8_t>* b) { PutLe32(b, kCfbOffFirstDirSector, 9999); },
     CompoundError::kChainOutOfRange},
    {"directory at a free sector",
     [](const Sample&, std::vector<uint8_t>* b) { PutLe32(b, kCfbOffFirstDirSector, kCfbFreeSector); },
     CompoundError::kChainOutOfRange},
    {"first entry is no root",
     [](const Sample& s, std::vector<uint8_t>* b) { (*b)[s.Entry(0) + kCfbDirOffType] = 2; },
     CompoundError::kBadDirectory},
    {"stream size beyond the file",
     [](const Sample& s, std::vector<uint8_t>* b) { PutLe32(b, s.Entry(Sample::kUi) + kCfbDirOffSize, 0x7FFFFFF0); },
     CompoundError::kOk, L"UI", CompoundError::kStreamTooLarge},
    {"stream chain loops back",
     [](const Sample& s, std::vector<uint8_t>* b) { PutLe32(b, s.FatEntry(s.uiStart + 4), s.uiStart); },
     CompoundError::kOk, L"UI", CompoundError::kChainLoop},
    {"stream chain ends early",
     [](const Sample& s, std::vector<uint8_t>* b) { PutLe32(b, s.FatEntry(s.uiStart + 4), kCfbEndOfChain); },
     CompoundError::kOk, L"UI", CompoundError::kChainOutOfRange},
    {"stream chain runs into a free sector",
     [](const Sample& s, std::vector<uint8_t>* b) { PutLe32(b, s.FatEntry(s.uiStart + 4), kCfbFreeSector); },
     CompoundError::kOk, L"UI", CompoundError::kChainOutOfRange},
    {"file cut inside a stream's last sectors",
     [](const Sample& s, std::vector<uint8_t>* b) { b->resize(SectorOffset(s.uiStart + 8) + 100); },
     CompoundError::kOk, L"UI", CompoundError::kChainOutOfRange},
    {"file cut shorter than a stream",
     [](const Sample& s, std::vector<uint8_t>* b) { b->resize(SectorOffset(s.uiStart + 3) + 100); },
     CompoundError::kOk, L"UI", CompoundError::kStreamTooLarge},
    {"small stream still readable in a cut file",
     [](const Sample& s, std::vector<uint8_t>* b) { b->resize(SectorOffset(s.uiStart + 3) + 100); },
     CompoundError::kOk, L"Message", CompoundError::kOk},
    {"mini chain loops back",
     [](const Sample& s, std::vector<uint8_t>* b) { PutLe32(b, s.MiniFatEntry(s.messageStart + 2), s.messageStart); },
     CompoundError::kOk, L"Message", CompoundError::kChainLoop},
    {"mini sector beyond the mini stream",
     [](const Sample& s, std::vector<uint8_t>* b) { PutLe32(b, s.Entry(Sample::kMessage) + kCfbDirOffStartSector, 1000); },
     CompoundError::kOk, L"Message", CompoundError::kChainOutOfRange},
    {"mini stream larger than the file",
     [](const Sample& s, std::vector<uint8_t>* b) { PutLe32(b, s.Entry(0) + kCfbDirOffSize, 0x7FFFFFF0); },
     CompoundError::kOk, L"Message", CompoundError::kStreamTooLarge},
    {"regular stream unaffected by a broken mini stream",
     [](const Sample& s, std::vector<uint8_t>* b) { PutLe32(b, s.Entry(0) + kCfbDirOffSize, 0x7FFFFFF0); },
     CompoundError::kOk, L"UI", CompoundError::kOk},
    {"mini stream shorter than its stream",
     [](const Sample& s, std::vector<uint8_t>* b) { PutLe32(b, s.Entry(0) + kCfbDirOffSize, 64); },
     CompoundError::kOk, L"Message", CompoundError::kStreamTooLarge},
    {"mini stream starts beyond the end",
     [](const Sample& s, std::vector<uint8_t>* b) { PutLe32(b, s.Entry(0) + kCfbDirOffStartSector, 9999); },
     CompoundError::kOk, L"Message", CompoundError::kChainOutOfRange},
    {"mini FAT beyond the end",
     [](const Sample&, std::vector<uint8_t>* b) { PutLe32(b, kCfbOffFirstMiniFatSector, 9999); },
     CompoundError::kOk, L"Message", CompoundError::kChainOutOfRange},
    {"name length field too large",
     [](const Sample& s, std::vector<uint8_t>* b) {
       (*b)[s.Entry(Sample::kUi) + kCfbDirOffNameLength] = 0xFF;
       (*b)[s.Entry(Sample::kUi) + kCfbDirOffNameLength + 1] = 0xFF;
     },
     CompoundError::kOk, L"UI", CompoundError::kOk},
};

// Applies each damage to a fresh copy, opens it, and reads the named stream if the open succeeds.
// Damage to one stream's data must not fail the open; it shows up when that stream is read.
TEST(CompoundDamage, EachDamageGivesItsError) {
  const Sample sample = MakeSample();
  for (const auto& c : kDamages) {
    SCOPED_TRACE(c.name);
    // A copy per case keeps the damages from adding up. The sample itself is also handed to the
    // edit, which takes its offsets from there.
    std::vector<uint8_t> image = sample.image;
    c.damage(sample, &image);
    CCompoundFile file;
    // The second OpenBytes runs only when the comparison fails, to put the error into the message.
    // A failed ASSERT ends the whole test, so the later cases are then not tried.
    ASSERT_EQ(file.OpenBytes(image), c.openResult) << CompoundErrorText(file.OpenBytes(image));
    if (c.openResult != CompoundError::kOk) {
      EXPECT_FALSE(file.IsOpen());
      continue;
    }
    std::vector<uint8_t> data;
    EXPECT_EQ(file.ReadStream(c.stream, &data), c.readResult);
    if (c.readResult != CompoundError::kOk) {
      // A failed read must hand back no bytes, not even the sectors it had collected before it met
      // the broken link.
      EXPECT_TRUE(data.empty());
    }
  }
}

// One 32-bit link field of one directory entry, overwritten with a bad value. The field is the
// offset inside the 128-byte entry, and the value is an entry number.
struct LinkDamage {
  const char* name;
  uint32_t entry;
  size_t field;
  uint32_t value;
  size_t listed;        // entries reachable afterwards (the sample has 5)
  const wchar_t* gone;  // a path no longer found, or null
};

TEST(CompoundDamage, BrokenDirectoryLinksAreCountedAndSkipped) {
  const Sample sample = MakeSample();
  CCompoundFile clean;
  ASSERT_EQ(clean.OpenBytes(sample.image), CompoundError::kOk);
  // The root, "UI", "Message", "Sub" and "Leaf".
  ASSERT_EQ(clean.ListEntries().size(), 5u);
  // "UI" is a leaf of the root's tree (the shortest name): its sibling links are empty.
  const CompoundEntry* ui = clean.FindEntry(L"UI");
  ASSERT_NE(ui, nullptr);
  // The cases below overwrite these two links. Because they are empty, no real entry is lost with
  // them and the listing must still have all five. If "UI" had siblings below it, the expected
  // counts would be wrong.
  ASSERT_EQ(ui->uLeft, kCfbNoStream);
  ASSERT_EQ(ui->uRight, kCfbNoStream);
  // The child link of "Sub" is the only way to "Leaf", so replacing it leaves 5 - 1 = 4 entries.
  // Two directory sectors have room for entries 0 to 7, of which 0 to 4 are used: 7 is therefore a
  // valid index to an unused entry, and 5000 is out of range. The root's uChild is the top of the
  // sibling tree in which "UI" hangs.
  const LinkDamage cases[] = {
      {"sibling links to itself", Sample::kUi, kCfbDirOffLeft, Sample::kUi, 5, nullptr},
      {"sibling links to the root", Sample::kUi, kCfbDirOffRight, 0, 5, nullptr},
      {"sibling links to its parent", Sample::kUi, kCfbDirOffRight, clean.ListEntries()[0].uChild, 5,
       nullptr},
      {"sibling link out of range", Sample::kUi, kCfbDirOffRight, 5000, 5, nullptr},
      {"storage's child is the root", Sample::kSub, kCfbDirOffChild, 0, 4, L"Sub/Leaf"},
      {"storage holds itself", Sample::kSub, kCfbDirOffChild, Sample::kSub, 4, L"Sub/Leaf"},
      {"link to an unused entry", Sample::kSub, kCfbDirOffChild, 7, 4, L"Sub/Leaf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = sample.image;
    PutLe32(&image, sample.Entry(c.entry) + c.field, c.value);
    CCompoundFile file;
    ASSERT_EQ(file.OpenBytes(image), CompoundError::kOk);
    // A bad link does not fail the open. It is counted, and the walk goes on with what else it can
    // reach.
    EXPECT_GE(file.GetDamagedLinkCount(), 1u);
    EXPECT_EQ(file.ListEntries().size(), c.listed);
    if (c.gone) {
      EXPECT_EQ(file.FindEntry(c.gone), nullptr);
    }
    std::vector<uint8_t> data;
    // "UI" must stay readable in all cases, including those that damage its own sibling links,
    // since its start sector and size are untouched.
    EXPECT_EQ(file.ReadStream(L"UI", &data), CompoundError::kOk);
  }
}

// The writer accepts a path five storages deeper than the cap, and the reader cuts it while
// opening. The same name can be used at each level because names need to differ only within one
// storage.
TEST(CompoundDamage, NestingDeeperThanTheCapIsCut) {
  CCompoundWriter writer;
  std::wstring path;
  for (uint32_t i = 0; i < kCfbMaxStorageDepth + 5; ++i) path += L"d/";
  ASSERT_EQ(writer.AddStream(path + L"deep", {1}), CompoundError::kOk);
  std::vector<uint8_t> image;
  ASSERT_EQ(writer.Build(&image), CompoundError::kOk);
  CCompoundFile file;
  ASSERT_EQ(file.OpenBytes(image), CompoundError::kOk);
  // The root is not counted against the cap, hence the 1 +. The storages below the cap and the
  // stream at the bottom are not listed.
  EXPECT_EQ(file.ListEntries().size(), 1u + kCfbMaxStorageDepth);
  EXPECT_EQ(file.FindEntry(path + L"deep"), nullptr);
  EXPECT_GE(file.GetDamagedLinkCount(), 1u);
}

// 8 MiB is 16384 data sectors, and at 128 links per FAT sector these alone need 128 FAT sectors.
// The header lists 109, so the rest go into a DIFAT sector, which has 127 slots and a link to the
// next one.
TEST(CompoundDamage, DifatLoopsAndHoles) {
  CCompoundWriter writer;
  ASSERT_EQ(writer.AddStream(L"Big", StreamBytes(8 * 1024 * 1024, 5)), CompoundError::kOk);
  std::vector<uint8_t> clean;
  ASSERT_EQ(writer.Build(&clean), CompoundError::kOk);
  const uint32_t fatCount = GetLe32(clean, kCfbOffFatSectorCount);
  const uint32_t difat = GetLe32(clean, kCfbOffFirstDifatSector);
  // The edits below rely on there being exactly one DIFAT sector.
  ASSERT_EQ(GetLe32(clean, kCfbOffDifatSectorCount), 1u);
  CCompoundFile file;
  ASSERT_EQ(file.OpenBytes(clean), CompoundError::kOk);

  // A FAT count that needs a second DIFAT sector, whose link points back to the first.
  std::vector<uint8_t> image = clean;
  // The file already needs at least one slot of the DIFAT sector. With 127 more FAT sectors
  // claimed, the need is at least 128 slots, one more than the sector has, so the reader must
  // follow its link.
  PutLe32(&image, kCfbOffFatSectorCount, fatCount + 127);
  // The last four bytes of a DIFAT sector are its link to the next, here at offset 508.
  PutLe32(&image, SectorOffset(difat) + kSector - 4, difat);
  EXPECT_EQ(file.OpenBytes(image), CompoundError::kBadDifat);
  // The same count with the chain ending after the first DIFAT sector.
  image = clean;
  PutLe32(&image, kCfbOffFatSectorCount, fatCount + 127);
  EXPECT_EQ(file.OpenBytes(image), CompoundError::kBadDifat);
  // The first DIFAT sector beyond the end of the file.
  image = clean;
  // The FAT count is left as it was, so the chain is still needed and the reader has to follow the
  // bad start.
  PutLe32(&image, kCfbOffFirstDifatSector, 0x00FFFFFF);
  EXPECT_EQ(file.OpenBytes(image), CompoundError::kBadDifat);
}

TEST(CompoundDamage, Version4HeaderSectorMustBeWhole) {
  CCompoundWriter writer(4);
  ASSERT_EQ(writer.AddStream(L"UI", {1, 2}), CompoundError::kOk);
  std::vector<uint8_t> image;
  ASSERT_EQ(writer.Build(&image), CompoundError::kOk);
  // In version 4 the header takes a full 4096-byte sector. 4000 bytes hold all the header fields
  // but leave that sector 96 bytes short.
  image.resize(4000);
  CCompoundFile file;
  EXPECT_EQ(file.OpenBytes(image), CompoundError::kTooSmall);
}

// Random damage to the structural sectors and random cuts: whatever the reader says, it
// answers, and every stream it lists either reads whole or gives an error.
TEST(CompoundDamage, RandomDamageNeverCrashes) {
  const Sample sample = MakeSample();
  // Edits stay in front of the first "UI" sector, because changing bytes of stream data would not
  // test the parser.
  const size_t structural = SectorOffset(sample.uiStart);  // header, FAT, directory, mini areas
  // The fixed seed gives the same damage on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  size_t opened = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> image = sample.image;
    if (round % 10 == 9) {
      // One round in ten cuts the file instead of editing it. The + 1 lets the length be anything
      // from 0 up to the full size.
      image.resize(rng() % (image.size() + 1));
    } else {
      int edits = 1 + static_cast<int>(rng() % 6);
      for (int k = 0; k < edits; ++k) {
        size_t at = rng() % structural;
        uint32_t kind = rng() % 4;
        // A quarter of the edits write 0xFF and a quarter 0x00, the bytes that make up end marks,
        // free marks and zero links; the others write a random byte.
        image[at] = kind == 0 ? 0xFF : kind == 1 ? 0x00 : static_cast<uint8_t>(rng());
      }
    }
    CCompoundFile file;
    // An error is a valid answer here. Only files that open go on to the checks below.
    if (file.OpenBytes(image) != CompoundError::kOk) continue;
    ++opened;
    ASSERT_LE(file.ListEntries().size(), 5u + 3u);  // at most every entry of the directory sectors
    for (const CompoundEntry& e : file.ListEntries()) {
      if (!e.IsStream()) continue;
      std::vector<uint8_t> data;
      if (file.ReadStream(e.strPath, &data) == CompoundError::kOk) {
        // A successful read must give the full size stated in the entry. The next check bounds it
        // by the image, so a forged size cannot pass as data.
        ASSERT_EQ(data.size(), e.ullSize);
        ASSERT_LE(data.size(), image.size());
      }
    }
  }
  // Without this the test would also pass if the reader refused every damaged image and the checks
  // in the loop never ran.
  EXPECT_GT(opened, 100u);  // the damage left many files readable enough to walk
}

}  // namespace
