// The records that cross the plug-in boundary, the plug-in table and the bitmap record.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "plugins/sdk/PluginBitmap.h"
#include "plugins/sdk/PluginInterface.h"
#include "plugins/sdk/PluginTable.h"

namespace {

// Pins down what both sides of the plug-in boundary must agree on: record sizes and field offsets,
// the rules for preparing and accepting a RawFileInfo, the plug-in table and the bitmap record. A
// host prepares a record, a plug-in fills it, and the result counts only if flags and fields
// agree. The expected numbers are written out so that a changed layout fails here.
TEST(PluginInterface, RecordsHaveTheirByteLayouts) {
  RawFileInfo info{};
  const auto* base = reinterpret_cast<const uint8_t*>(&info);
  EXPECT_EQ(sizeof(RawFileInfo), 312u);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&info.Size) - base, 8);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&info.Extension) - base, 16);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&info.Valid) - base, 40);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&info.Title) - base, 44);
  EXPECT_EQ(sizeof(info.Title), 261u);
  EXPECT_EQ(sizeof(SignatureRecord), 260u);
  EXPECT_EQ(sizeof(PluginBitmap), 32u);
  // The version carries the read window's layout version.
  EXPECT_EQ(kPluginAbiVersion & 0xFFFF, static_cast<int32_t>(kDiskMappingPointerAbiVersion));
}

TEST(PluginInterface, PrepareRawFileInfoZeroesAndMarksTheTitle) {
  RawFileInfo info;
  // The nonzero fill shows that the preparation clears old contents, up to the last of the 312
  // bytes, Reserved305[6].
  std::memset(&info, 0x77, sizeof(info));
  PrepareRawFileInfo(&info, true);
  EXPECT_EQ(info.HeaderByte, 0x38);
  EXPECT_EQ(info.Flags, 0);
  EXPECT_EQ(info.Title[0], 0);
  EXPECT_EQ(info.Reserved305[6], 0);
  PrepareRawFileInfo(&info, false);
  // The cast matters where char is signed: 0xDD would then compare as -35.
  EXPECT_EQ(static_cast<uint8_t>(info.Title[0]), 0xDD);
}

TEST(PluginInterface, AcceptanceNeedsResultFlagAndValid) {
  RawFileInfo info{};
  info.Flags = kRawInfoHasValid;
  info.Valid = 1;
  EXPECT_TRUE(IsRawFileInfoAccepted(1, info));
  EXPECT_FALSE(IsRawFileInfoAccepted(0, info));
  info.Valid = 0;
  EXPECT_FALSE(IsRawFileInfoAccepted(1, info));
  info.Valid = 1;
  // Other flags do not stand in for kRawInfoHasValid, even with Valid set to 1.
  info.Flags = kRawInfoHasSize | kRawInfoHasExtension;
  EXPECT_FALSE(IsRawFileInfoAccepted(1, info));
}

TEST(PluginInterface, BoundedTextNeverReadsPastTheField) {
  char field[21];
  std::memset(field, 'x', sizeof(field));
  // A field without a terminator yields its full size, 21, instead of reading on.
  EXPECT_EQ(BoundedTextLength(field, sizeof(field)), 21u);
  field[3] = '\0';
  EXPECT_EQ(BoundedTextLength(field, sizeof(field)), 3u);
  EXPECT_EQ(BoundedTextLength(nullptr, 5), 0u);
}

TEST(PluginTable, ListsTheSamePluginsAsTheBuild) {
  std::vector<std::string> names;
  std::stringstream csv(QXR_FORMAT_PLUGIN_NAMES_CSV);
  for (std::string name; std::getline(csv, name, ',');) names.push_back(name);
  // Stops here on a mismatch, because the loop below indexes the table by position in the list.
  // The order has to match as well.
  ASSERT_EQ(names.size(), kFormatPluginCount);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], kFormatPlugins[i].Name) << i;
}

TEST(PluginTable, RowsOfTheImagePlugins) {
  const auto* gif = FindFormatPluginByName("fmt_gif");
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(gif->Tag, "FILE_TYPE_GIF");
  EXPECT_EQ(gif->IsFileSigSimple, 0);
  const auto* ico = FindFormatPluginByTag("FILE_TYPE_ICON");
  ASSERT_NE(ico, nullptr);
  EXPECT_EQ(ico->Name, "fmt_ico");
  EXPECT_EQ(ico->Signature.Length, 4);
  EXPECT_EQ(FindFormatPluginByName("fmt_iso")->SignatureOffset, 0x8000u);
  EXPECT_EQ(FindFormatPluginByTag("FILE_TYPE_SWF6")->Name, "fmt_swf");
  EXPECT_EQ(FindFormatPluginByTag("FILE_TYPE_PNG"), nullptr);
  // Every tag fits 21 bytes with its terminator.
  for (const auto& row : kFormatPlugins) EXPECT_LE(row.Tag.size(), 20u) << row.Name;
}

TEST(PluginBitmapRecord, MadeZeroedAndRefusedBeyondTheCap) {
  PluginBitmap* b = CreatePluginBitmap(3, 2);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->RecordSize, sizeof(PluginBitmap));
  // Four bytes per pixel: 3 * 4 = 12 per row, and two rows make 24.
  EXPECT_EQ(b->Stride, 12);
  EXPECT_EQ(b->PixelBytes, 24u);
  for (uint64_t i = 0; i < b->PixelBytes; ++i) EXPECT_EQ(b->Pixels[i], 0);
  DeletePluginBitmap(b);
  // Deleting null is allowed, so callers need no check after a refused creation.
  DeletePluginBitmap(nullptr);
  EXPECT_EQ(CreatePluginBitmap(0, 5), nullptr);
  EXPECT_EQ(CreatePluginBitmap(-1, 5), nullptr);
  EXPECT_EQ(CreatePluginBitmap(1 << 14, (1 << 12) + 1), nullptr);  // one row past 2^26 pixels
}

}  // namespace
