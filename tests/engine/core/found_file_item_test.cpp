#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/text_functions.h"
#include "engine/core/FoundFileItem.h"
#include "engine/hfs/HfsFoundFileItem.h"
#include "engine/udf/UdfFoundFileItem.h"
#include "platform/qx_strings.h"

namespace {

TEST(FoundFileItem, SizeRuleAtTheFileIdLimit) {
  FoundFileItem keeps(L"a.txt", L"C:\\", L"", 1234, 0x1400000000ull);
  EXPECT_EQ(keeps.Size, 1234u);
  FoundFileItem zero(L"a.txt", L"C:\\", L"", 1234, 0x1400000001ull);
  EXPECT_EQ(zero.Size, 0u);
  EXPECT_EQ(zero.FileId, 0x1400000001ull);
  EXPECT_EQ(zero.SizeText, FormatSizeText(0));
  EXPECT_EQ(keeps.SizeText, FormatSizeText(1234));
}

TEST(FoundFileItem, ConstructedDefaultsAndNullTexts) {
  FoundFileItem item(nullptr, nullptr, nullptr, 5, 7);
  EXPECT_TRUE(item.Name.empty());
  EXPECT_TRUE(item.Path.empty());
  EXPECT_TRUE(item.TimeText.empty());
  EXPECT_TRUE(item.TypeText.empty());
  EXPECT_EQ(item.GetDriveLetter(), L'\0');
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
  item.TypeText = L"txt";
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
  EXPECT_EQ(back->Name, item.Name);
  EXPECT_EQ(back->Path, item.Path);
  EXPECT_EQ(back->TimeText, item.TimeText);
  EXPECT_EQ(back->TypeText, item.TypeText);
  EXPECT_EQ(back->Size, item.Size);
  EXPECT_EQ(back->FileId, item.FileId);
  EXPECT_EQ(back->PartitionOffset, item.PartitionOffset);
  EXPECT_EQ(back->FirstCluster, item.FirstCluster);
  EXPECT_EQ(back->Deleted, item.Deleted);
  EXPECT_EQ(back->Recoverable, item.Recoverable);
  EXPECT_EQ(back->PartitionFsType, item.PartitionFsType);
  EXPECT_EQ(back->SizeText, FormatSizeText(item.Size));
  EXPECT_EQ(back->Checked, 0);
  EXPECT_EQ(back->Encrypted, 0);
  EXPECT_EQ(back->Compressed, 0);
  EXPECT_EQ(dynamic_cast<HfsFoundFileItem*>(back.get()), nullptr);
  EXPECT_EQ(dynamic_cast<UdfFoundFileItem*>(back.get()), nullptr);
  // The numbers sit at their offsets, little-endian.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&rec);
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
    std::memset(&rec, 0xAB, sizeof rec);
    item.ToSavedRecord(&rec);
    std::wstring name = qx::Utf16LeBytesToWide(rec.Name, sizeof rec.Name, true);
    EXPECT_EQ(qx::Utf16Length(name), c.expectUnits);
    EXPECT_EQ(rec.Name[518], 0);  // the last unit of the field is a NUL
    EXPECT_EQ(rec.Name[519], 0);
    EXPECT_EQ(qx::Utf16LeBytesToWide(rec.Path, sizeof rec.Path, true), L"C:\\p\\");
  }
}

TEST(SavedFileItem, AFieldWithoutNulEndsAtTheFieldEnd) {
  SavedFileItem rec;
  std::memset(&rec, 0, sizeof rec);
  for (size_t i = 0; i < sizeof rec.Name; i += 2) rec.Name[i] = 'x';
  rec.Path[0] = 'p';
  auto item = FoundFileItem::FromSavedRecord(rec);
  EXPECT_EQ(item->Name, std::wstring(260, L'x'));
  EXPECT_EQ(item->Path, L"p");
}

TEST(FoundFileItem, ExtendedForms) {
  HfsForkData fork;
  for (int i = 0; i < 80; ++i) fork.Bytes[i] = static_cast<uint8_t>(i);
  HfsFoundFileItem hfs(L"h", L"C:\\LostFileDir\\", L"", 10, fork);
  EXPECT_EQ(hfs.FileId, 0u);
  EXPECT_EQ(std::memcmp(hfs.ForkData.Bytes, fork.Bytes, 80), 0);
  UdfFoundFileItem udf(L"u", L"C:\\Deleted\\", L"", 10);
  EXPECT_EQ(udf.AllocDescs, nullptr);
}

}  // namespace
