// exFAT directory entries: kinds by type byte, names of entry sets, times, set fields.
#include <gtest/gtest.h>

#include <vector>

#include "disk/fs/exfat/ExFATEntry.h"
#include "exfat_image.h"

namespace {

std::vector<uint8_t> Entry(uint8_t type, uint16_t attributes = 0) {
  std::vector<uint8_t> e(32, 0);
  e[0] = type;
  exfattest::PutU16(e, 4, attributes);
  return e;
}

TEST(ExFatEntry, Kinds) {
  struct Case {
    uint8_t type;
    uint16_t attr;
    int kind;
  } cases[] = {
      {0x00, 0, EXFAT_ENTRY_END},
      {0x01, 0, EXFAT_ENTRY_NOT_IN_USE},
      {0x7F, 0, EXFAT_ENTRY_NOT_IN_USE},
      {0x80, 0, EXFAT_ENTRY_INVALID},
      {0x81, 0, EXFAT_ENTRY_BITMAP},
      {0x82, 0, EXFAT_ENTRY_UPCASE},
      {0x83, 0, EXFAT_ENTRY_LABEL},
      {0x03, 0, EXFAT_ENTRY_LABEL},
      {0x84, 0, EXFAT_ENTRY_CRITICAL_PRIMARY},
      {0x86, 0, EXFAT_ENTRY_CRITICAL_PRIMARY},
      {0x9F, 0, EXFAT_ENTRY_CRITICAL_PRIMARY},
      {0x85, 0x10, EXFAT_ENTRY_DIRECTORY},
      {0x85, 0x20, EXFAT_ENTRY_FILE},
      {0x05, 0x10, EXFAT_ENTRY_DELETED_DIRECTORY},
      {0x05, 0x20, EXFAT_ENTRY_DELETED_FILE},
      {0xA0, 0, EXFAT_ENTRY_VOLUME_GUID},
      {0xA1, 0, EXFAT_ENTRY_TEXFAT_PADDING},
      {0xA2, 0, EXFAT_ENTRY_TYPE_A2},
      {0xA3, 0, EXFAT_ENTRY_BENIGN_PRIMARY},
      {0xBF, 0, EXFAT_ENTRY_BENIGN_PRIMARY},
      {0xC0, 0, EXFAT_ENTRY_STREAM},
      {0xC1, 0, EXFAT_ENTRY_NAME},
      {0xC2, 0, EXFAT_ENTRY_TYPE_C2},
      {0xC3, 0, EXFAT_ENTRY_CRITICAL_SECONDARY},
      {0xDF, 0, EXFAT_ENTRY_CRITICAL_SECONDARY},
      {0x40, 0, EXFAT_ENTRY_DELETED_STREAM},
      {0x41, 0, EXFAT_ENTRY_DELETED_NAME},
      {0xE0, 0, EXFAT_ENTRY_BENIGN_SECONDARY},
      {0xFF, 0, EXFAT_ENTRY_BENIGN_SECONDARY},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyExFATEntry(Entry(c.type, c.attr)), c.kind) << int{c.type};
  // The codes the scans compare are fixed numbers.
  EXPECT_EQ(EXFAT_ENTRY_FILE, 287);
  EXPECT_EQ(EXFAT_ENTRY_DELETED_FILE, 288);
  EXPECT_EQ(EXFAT_ENTRY_BENIGN_SECONDARY, 2048);
  EXPECT_EQ(ClassifyExFATEntry(std::vector<uint8_t>(16, 0x85)), EXFAT_ENTRY_INVALID);  // not a whole entry
}

TEST(ExFatEntry, NamesOfSets) {
  // 40 characters over three name entries, also when the set is deleted.
  const std::u16string longName = u"A file name of forty characters, exactly";
  ASSERT_EQ(longName.size(), 40u);
  auto live = exfattest::EntrySet(longName, false, false, 3, 10, 100);
  EXPECT_EQ(GetExFATEntryName(live, GetExFATSecondaryCount(live)),
            L"A file name of forty characters, exactly");
  auto deleted = exfattest::EntrySet(u"Fotograf\u00EDa \u65E5\u672C.jpg", true, false, 1, 10, 100);
  EXPECT_EQ(GetExFATEntryName(deleted, GetExFATSecondaryCount(deleted)), L"Fotograf\u00EDa \u65E5\u672C.jpg");

  // A live name entry after a deleted one is read as well.
  auto mixed = exfattest::EntrySet(u"abcdefghijklmnoXYZ", true, false, 1, 10, 100);
  mixed[3 * 32] = 0xC1;
  EXPECT_EQ(GetExFATEntryName(mixed, GetExFATSecondaryCount(mixed)), L"abcdefghijklmnoXYZ");
  // A name entry whose first character is 0 adds nothing; the walk goes on.
  auto gap = exfattest::EntrySet(u"abcdefghijklmnoXYZ", false, false, 1, 10, 100);
  exfattest::PutU16(gap, 2 * 32 + 2, 0);
  EXPECT_EQ(GetExFATEntryName(gap, GetExFATSecondaryCount(gap)), L"XYZ");
  // An entry of another type ends the name.
  auto stop = exfattest::EntrySet(u"abcdefghijklmnoXYZ", false, false, 1, 10, 100);
  stop[3 * 32] = 0xE0;
  EXPECT_EQ(GetExFATEntryName(stop, GetExFATSecondaryCount(stop)), L"abcdefghijklmno");
  // Secondary count below 2: no name entries.
  EXPECT_EQ(GetExFATEntryName(live, 1), L"");
  // A count larger than the range reads only what the range holds.
  EXPECT_EQ(GetExFATEntryName(std::span<const uint8_t>(live.data(), 3 * 32), 200), L"A file name of ");
  EXPECT_EQ(GetExFATEntryName({}, 5), L"");
}

TEST(ExFatEntry, TimeAndFields) {
  auto set = exfattest::EntrySet(u"x", false, false, 3, 0x1234, 0x123456789ULL, 0x4A21, 0x8C20);
  EXPECT_EQ(FormatExFATTime(set), L"2017-01-01  17:33");
  EXPECT_EQ(FormatExFATTime({}), L"");
  EXPECT_EQ(GetExFATSecondaryCount(set), 2);
  EXPECT_EQ(GetExFATGeneralSecondaryFlags(set), 3);
  EXPECT_EQ(GetExFATFirstCluster(set), 0x1234u);
  EXPECT_EQ(GetExFATValidDataLength(set), 0x123456789ULL);
  // Fields outside the range read as 0.
  std::span<const uint8_t> primaryOnly(set.data(), 32);
  EXPECT_EQ(GetExFATFirstCluster(primaryOnly), 0u);
  EXPECT_EQ(GetExFATValidDataLength(primaryOnly), 0u);
  EXPECT_EQ(GetExFATSecondaryCount({}), 0);
}

}  // namespace
