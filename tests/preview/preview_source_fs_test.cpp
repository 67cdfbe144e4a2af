// Found files of a real FAT16 image (made by mkfs.fat and mtools, files deleted through them)
// read for the preview through their volume's reader: whole, or no more than the view shows.
#include <gtest/gtest.h>

#include "common/ScanMode.h"
#include "engine/fat/fat_engine_test_support.h"
#include "fixture_support.h"
#include "plugins/sdk/MemoryStream.h"
#include "preview/preview_source.h"
#include "preview/preview_text.h"

namespace {

using namespace fatenginetest;
using qxpreview::PreviewSource;

const auto* g_environment = ::testing::AddGlobalTestEnvironment(new FatEngineEnvironment);

TEST(PreviewSourceFat, DeletedFilesReadThroughTheirVolume) {
  auto run = RunScan(SharedFixtureImage("fat/fat16"), L"FAT", L'P');
  ASSERT_GT(run->results.FoundFileCount(), 0u);
  int checked = 0;
  for (const auto& entry : Manifest("fat/fat16")) {
    if (entry.size == 0 || entry.state != "deleted") continue;
    const std::string name = entry.path.substr(entry.path.rfind('/') + 1);
    // Items listed under their long names (8.3-only names read back in another form).
    const FoundFileItem* found = FindItem(run->results, qx::Utf8ToWide(name));
    if (found == nullptr) continue;
    auto* item = const_cast<FoundFileItem*>(found);

    PreviewSource whole;
    whole.m_nScanMode = SCAN_MODE_DELETED;
    whole.m_pItem = item;
    whole.m_pVolume = &run->volume;
    auto stream = whole.OpenStream(0);
    ASSERT_NE(stream, nullptr) << entry.path;
    EXPECT_EQ(qxtest::Sha256Hex(stream->GetData()), entry.sha256) << entry.path;

    // The volume found by the item's drive letter, and a read bounded by the hex page.
    PreviewSource byLetter;
    byLetter.m_nScanMode = SCAN_MODE_DELETED;
    byLetter.m_pItem = item;
    VolumeEntry* volume = &run->volume;
    byLetter.m_fnFindVolume = [volume](wchar_t letter) -> std::shared_ptr<VolumeEntry> {
      if (letter != L'P') return {};
      return std::shared_ptr<VolumeEntry>(volume, [](VolumeEntry*) {});
    };
    auto head = byLetter.OpenStream(qxpreview::kHexDumpBytes);
    ASSERT_NE(head, nullptr) << entry.path;
    const size_t want = std::min<size_t>(entry.size, qxpreview::kHexDumpBytes);
    ASSERT_EQ(static_cast<size_t>(head->GetSize()), want) << entry.path;
    EXPECT_TRUE(std::equal(head->GetData().begin(), head->GetData().end(), stream->GetData().begin()));
    ++checked;
  }
  EXPECT_GE(checked, 3);
}

}  // namespace
