/*
 * Checks that a found-file item gives back what it was built from, and what each of its two
 * storage forms may change. One group of tests sends an item through ToSavedRecord and
 * FromSavedRecord, a fixed-size record whose text fields hold UTF-16 units, and compares the
 * result with the source. Another hands heap-allocated items to a CResultStore and reads them back
 * by index, in the order they were added. The rest look at a freshly built item: its defaults, the
 * size rule tied to the file id, and the extra data of the HFS and UDF kinds.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/text_functions.h"
#include "engine/core/FoundFileItem.h"
#include "engine/core/ResultStore.h"
#include "engine/hfs/HfsFoundFileItem.h"
#include "engine/udf/UdfFoundFileItem.h"
#include "platform/qx_strings.h"

namespace {

TEST(FoundFileItem, SizeRuleAtTheFileIdLimit) {
  // 0x1400000000 is the last id that keeps its size. One higher, the constructor sets Size to 0
  // but leaves FileId as given, so the item can still be identified.
  FoundFileItem keeps(L"a.txt", L"C:\\", L"", 1234, 0x1400000000ull);
  EXPECT_EQ(keeps.Size, 1234u);
  FoundFileItem zero(L"a.txt", L"C:\\", L"", 1234, 0x1400000001ull);
  EXPECT_EQ(zero.Size, 0u);
  EXPECT_EQ(zero.FileId, 0x1400000001ull);
  // The size text follows the stored Size, not the 1234 passed in, so a zeroed item also reads as
  // zero.
  EXPECT_EQ(zero.GetSizeText(), FormatSizeText(0));
  EXPECT_EQ(keeps.GetSizeText(), FormatSizeText(1234));
}

TEST(FoundFileItem, ConstructedDefaultsAndNullTexts) {
  FoundFileItem item(nullptr, nullptr, nullptr, 5, 7);
  EXPECT_TRUE(item.GetName().empty());
  EXPECT_TRUE(item.GetPath().empty());
  EXPECT_TRUE(item.GetTimeText().empty());
  EXPECT_TRUE(item.GetTypeText().empty());
  EXPECT_EQ(item.GetDriveLetter(), L'\0');
  // An item counts as deleted from the start; a caller that lists an existing file has to clear
  // the flag itself.
  EXPECT_EQ(item.Deleted, 1);
  EXPECT_EQ(item.Checked, 0);
  EXPECT_EQ(item.Recoverable, 0);
  EXPECT_EQ(item.Encrypted, 0);
  EXPECT_EQ(item.Compressed, 0);
  FoundFileItem onD(L"x", L"D:\\dir\\", L"", 1, 1);
  EXPECT_EQ(onD.GetDriveLetter(), L'D');
  EXPECT_EQ(onD.GetPath(), L"D:\\dir\\");
}

TEST(SavedFileItem, RoundTripKeepsTheSavedFields) {
  FoundFileItem item(L"Ünïcödé 日本.txt", L"E:\\a\\b\\", L"2021-03-04  05:06", 987654321, 4242);
  item.SetTypeText(L"txt");
  // This offset needs more than 32 bits, so a field narrowed on the way through the record would
  // fail the comparison below.
  item.PartitionOffset = 0x123456789ull;
  item.FirstCluster = 77;
  item.Deleted = 0;
  item.Recoverable = 55;
  item.PartitionFsType = 11;
  item.Checked = 1;
  item.Encrypted = 1;
  item.Compressed = 1;
  SavedFileItem rec;
  std::memset(&rec, 0, sizeof rec);
  EXPECT_EQ(item.ToSavedRecord(&rec), 1);
  auto back = FoundFileItem::FromSavedRecord(rec);
  EXPECT_EQ(back->GetName(), item.GetName());
  EXPECT_EQ(back->GetPath(), item.GetPath());
  EXPECT_EQ(back->GetTimeText(), item.GetTimeText());
  EXPECT_EQ(back->GetTypeText(), item.GetTypeText());
  EXPECT_EQ(back->Size, item.Size);
  EXPECT_EQ(back->FileId, item.FileId);
  EXPECT_EQ(back->PartitionOffset, item.PartitionOffset);
  EXPECT_EQ(back->FirstCluster, item.FirstCluster);
  EXPECT_EQ(back->Deleted, item.Deleted);
  EXPECT_EQ(back->Recoverable, item.Recoverable);
  EXPECT_EQ(back->PartitionFsType, item.PartitionFsType);
  EXPECT_EQ(back->GetSizeText(), FormatSizeText(item.Size));
  // These three were set to 1 above and still come back as 0: the selection and the two attribute
  // flags do not survive saving.
  EXPECT_EQ(back->Checked, 0);
  EXPECT_EQ(back->Encrypted, 0);
  EXPECT_EQ(back->Compressed, 0);
  // The record restores a plain item, so fork data or allocation descriptors cannot be expected
  // after loading.
  EXPECT_EQ(dynamic_cast<HfsFoundFileItem*>(back.get()), nullptr);
  EXPECT_EQ(dynamic_cast<UdfFoundFileItem*>(back.get()), nullptr);
  // The numbers sit at their offsets, little-endian.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&rec);
  // 4242 is 0x1092, so the byte at the lowest offset is 0x92. Moving a field would break this
  // check even if the round trip above still passed.
  EXPECT_EQ(bytes[2088], 4242 & 0xFF);
  EXPECT_EQ(bytes[2104], 77);
  EXPECT_EQ(bytes[2112], 55);
}

// Texts of 259 units fit whole with their NUL; longer ones are cut and never spill into the
// next field; a surrogate pair at the cut is not split.
TEST(SavedFileItem, LongTextsAreCutInsideTheirField) {
  struct Case {
    std::wstring name;
    size_t expectUnits;
  };
  // The field has 260 units and the last is the NUL, which leaves 259 for text. The pair would
  // take units 258 and 259, so only its first half would fit; both halves are dropped and 258
  // units remain.
  std::wstring emojiTail = std::wstring(258, L'a') + L"\U0001F600";  // 258 + 2 units
  const Case cases[] = {
      {std::wstring(259, L'n'), 259},
      {std::wstring(260, L'n'), 259},
      {std::wstring(5000, L'n'), 259},
      {emojiTail, 258},
  };
  for (const Case& c : cases) {
    FoundFileItem item(c.name.c_str(), L"C:\\p\\", L"t", 1, 1);
    SavedFileItem rec;
    // The non-zero fill shows that the terminating NUL was written by ToSavedRecord and was not
    // left over from a cleared buffer.
    std::memset(&rec, 0xAB, sizeof rec);
    item.ToSavedRecord(&rec);
    std::wstring name = qx::Utf16LeBytesToWide(rec.Name, sizeof rec.Name, true);
    EXPECT_EQ(qx::Utf16Length(name), c.expectUnits);
    EXPECT_EQ(rec.Name[518], 0);  // the last unit of the field is a NUL
    EXPECT_EQ(rec.Name[519], 0);
    // The path is intact, so even the 5000-unit name stayed within its own field.
    EXPECT_EQ(qx::Utf16LeBytesToWide(rec.Path, sizeof rec.Path, true), L"C:\\p\\");
  }
}

TEST(SavedFileItem, AFieldWithoutNulEndsAtTheFieldEnd) {
  SavedFileItem rec;
  std::memset(&rec, 0, sizeof rec);
  // Only the low byte of each unit is set; the high bytes are zero from the memset. That gives 260
  // units of 'x' with no NUL in the field.
  for (size_t i = 0; i < sizeof rec.Name; i += 2) rec.Name[i] = 'x';
  rec.Path[0] = 'p';
  auto item = FoundFileItem::FromSavedRecord(rec);
  // Reading accepts 260 units, one more than writing produces, and stops before the 'p' of the
  // next field.
  EXPECT_EQ(item->GetName(), std::wstring(260, L'x'));
  EXPECT_EQ(item->GetPath(), L"p");
}

TEST(FoundFileItem, ExtendedForms) {
  HfsForkData fork;
  for (int i = 0; i < 80; ++i) fork.Bytes[i] = static_cast<uint8_t>(i);
  HfsFoundFileItem hfs(L"h", L"C:\\LostFileDir\\", L"", 10, fork);
  EXPECT_EQ(hfs.FileId, 0u);
  EXPECT_EQ(std::memcmp(hfs.GetForkData().Bytes, fork.Bytes, 80), 0);
  UdfFoundFileItem udf(L"u", L"C:\\Deleted\\", L"", 10);
  EXPECT_EQ(udf.GetAllocDescs(), nullptr);
}

}  // namespace

namespace {

// Texts come back exactly as given, whether the time text is the common form (kept in 32
// bits) or anything else, before and after the store takes the item.
TEST(FoundFileItem, TextsComeBackExactly) {
  struct Case {
    const wchar_t* name;
    const wchar_t* path;
    const wchar_t* time;
  };
  // The years 1601 to 5696 are 4096 values, which take 12 bits; month, day, hour and minute take
  // 4, 5, 5 and 6 more, 32 in all. The texts just outside that range or pattern must survive
  // unchanged too.
  const Case cases[] = {
      {L"a.txt", L"C:\\", L"2021-03-04  05:06"},
      {L"b", L"C:\\d\\", L"1601-01-01  00:00"},      // first packed year
      {L"c", L"C:\\d\\", L"5696-12-31  23:59"},      // last packed year
      {L"d", L"C:\\d\\", L"1600-12-31  23:59"},      // before it: kept as text
      {L"e", L"C:\\d\\", L"30827-12-31  23:59"},     // a five-digit year
      {L"f", L"C:\\d\\", L"2021-13-04  05:06"},      // no such month
      {L"g", L"C:\\d\\", L"2021-03-04 05:06"},       // one blank
      {L"h", L"C:\\d\\", L"2021-03-00  24:60"},      // out of range
      {L"i", L"C:\\d\\", L"Mon Mar  4 05:06 2021"},  // a reader's own text
      {L"j", L"C:\\d\\", L""},
      {L"\U0001F600 \u00fc.JPG", L"C:\\\u65e5\u672c\\", L"2000-02-29  12:00"},
      {L"", L"", L""},
  };
  for (const Case& c : cases) {
    FoundFileItem item(c.name, c.path, c.time, 1, 1);
    EXPECT_EQ(item.GetName(), c.name);
    EXPECT_EQ(item.GetPath(), c.path);
    EXPECT_EQ(item.GetTimeText(), c.time) << qx::WideToUtf8(c.time);
    CResultStore store;
    // The store takes over the pointer, so this item has to come from new, and it is read only
    // through FoundFileAt afterwards.
    store.AddFoundFile(new FoundFileItem(c.name, c.path, c.time, 1, 1));
    const FoundFileItem* kept = store.FoundFileAt(0);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->GetName(), c.name);
    EXPECT_EQ(kept->GetPath(), c.path);
    EXPECT_EQ(kept->GetTimeText(), c.time) << qx::WideToUtf8(c.time);
    EXPECT_EQ(kept->GetTypeText(), MakeTypeText(c.name));
    // For the empty path, path[0] is the terminating NUL, which is also the drive letter of an
    // item without a path.
    EXPECT_EQ(kept->GetDriveLetter(), c.path[0]);
  }
}

// A name longer than the record keeps (65535 UTF-16 units) is cut there, never inside a
// surrogate pair.
TEST(FoundFileItem, AnOverlongNameIsCutWhole) {
  // Unit 65535 would be the first half of the pair, so the cut falls back to 65534 units.
  std::wstring name = std::wstring(65534, L'n') + L"\U0001F600";  // 65536 units
  FoundFileItem item(name.c_str(), L"C:\\", L"", 1, 1);
  EXPECT_EQ(item.GetName(), std::wstring(65534, L'n'));
  CResultStore store;
  store.AddFoundFile(new FoundFileItem(name.c_str(), L"C:\\", L"", 1, 1));
  EXPECT_EQ(store.FoundFileAt(0)->GetName(), std::wstring(65534, L'n'));
}

// A saved type text that the name would not give is kept; the usual one follows the name.
TEST(SavedFileItem, TypeTextAsSaved) {
  // The empty text matters as well: it must load as empty and not be replaced by a type derived
  // from the name.
  for (const wchar_t* type : {L"jpg", L"Pictures", L""}) {
    FoundFileItem item(L"x.jpg", L"C:\\", L"", 1, 1);
    item.SetTypeText(type);
    SavedFileItem rec;
    item.ToSavedRecord(&rec);
    EXPECT_EQ(FoundFileItem::FromSavedRecord(rec)->GetTypeText(), type);
  }
}

TEST(FoundFileItem, ExtendedFormsKeepTheirDataInTheStore) {
  HfsForkData fork;
  for (int i = 0; i < 80; ++i) fork.Bytes[i] = static_cast<uint8_t>(200 - i);
  auto descs = std::make_unique<UdfAllocDescCopy>();
  descs->Kind = 1;
  descs->Length = 3;
  descs->Bytes.reset(new uint8_t[3]{7, 8, 9});
  auto* udf = new UdfFoundFileItem(L"u", L"C:\\Deleted\\", L"", 10);
  // The descriptors move into the item before the store receives it; the test does not use this
  // pointer again after AddFoundFile.
  udf->SetAllocDescs(std::move(descs));
  CResultStore store;
  store.AddFoundFile(new HfsFoundFileItem(L"h", L"C:\\LostFileDir\\", L"", 10, fork));
  store.AddFoundFile(udf);
  store.AddFoundFile(new FoundFileItem(L"plain", L"C:\\", L"", 1, 1));
  // Both accessors are called on the base type and return null for an item of another kind, so
  // callers can test for the data without a cast.
  ASSERT_NE(store.FoundFileAt(0)->GetHfsForkData(), nullptr);
  EXPECT_EQ(std::memcmp(store.FoundFileAt(0)->GetHfsForkData()->Bytes, fork.Bytes, 80), 0);
  EXPECT_EQ(store.FoundFileAt(0)->GetUdfAllocDescs(), nullptr);
  const UdfAllocDescCopy* kept = store.FoundFileAt(1)->GetUdfAllocDescs();
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->Kind, 1);
  // The length has to be confirmed before Bytes[2] is read, hence an assertion that ends the test.
  ASSERT_EQ(kept->Length, 3u);
  EXPECT_EQ(kept->Bytes[2], 9);
  EXPECT_EQ(store.FoundFileAt(1)->GetHfsForkData(), nullptr);
  EXPECT_EQ(store.FoundFileAt(2)->GetHfsForkData(), nullptr);
  EXPECT_EQ(store.FoundFileAt(2)->GetUdfAllocDescs(), nullptr);
}

}  // namespace
