/*
 * Checks the result store that a scan fills and a page reads. Items are added by pointer or by
 * value, then read back by index, in batches or by their checked mark, and the lists can be
 * cleared and filled again. Each test builds its own store, but the scan mode is a global that
 * AddFoundFile looks at, so a test that changes it has to put it back. One test appends and reads
 * from two threads; the others run on one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/ResultStore.h"

namespace {

// The type is the lower-cased text after the last dot, and "unknow" when that text is empty, too
// long, or holds a space or a backslash. Six letters pass and seven do not. Length counts in
// UTF-16 units: the four emoji make 8 and are refused, although four characters would fit.
TEST(ResultStore, TypeTextOfNames) {
  struct Case {
    const wchar_t* name;
    const wchar_t* type;
  };
  const Case cases[] = {
      {L"README", L"unknow"},   {L"photo.JPG", L"jpg"},
      {L"x.abcdef", L"abcdef"}, {L"x.abcdefg", L"unknow"},
      {L"x.", L"unknow"},       {L"a.tar.gz", L"gz"},
      {L"a.b c", L"unknow"},    {L"dir.d\\file", L"unknow"},
      {L".bashrc", L"bashrc"},  {L"x.\U0001F600\U0001F600\U0001F600\U0001F600", L"unknow"},  // 8 UTF-16 units
  };
  for (const Case& c : cases) EXPECT_EQ(MakeTypeText(c.name), c.type) << c.name;
}

TEST(ResultStore, AddTakesOverAndWakesThePageOnce) {
  CResultStore store;
  int wakes = 0;
  store.SetFirstItemHandler([&] { ++wakes; });
  store.AddFoundFile(new FoundFileItem(L"a.PNG", L"C:\\", L"", 1, 1));
  // A null item is ignored: it adds no entry, so the count below is 2 after three calls.
  store.AddFoundFile(nullptr);
  store.AddFoundFile(std::make_unique<FoundFileItem>(L"b", L"C:\\", L"", 2, 2));
  EXPECT_EQ(wakes, 1);
  ASSERT_EQ(store.FoundFileCount(), 2u);
  EXPECT_EQ(store.FoundFileAt(0)->GetTypeText(), L"png");
  EXPECT_EQ(store.FoundFileAt(1)->GetTypeText(), L"unknow");
  // An index equal to the count gives null, so a reader may probe one past the end.
  EXPECT_EQ(store.FoundFileAt(2), nullptr);
  store.ClearFoundFiles();
  EXPECT_EQ(store.FoundFileCount(), 0u);
  store.AddFoundFile(new FoundFileItem(L"c", L"C:\\", L"", 2, 2));
  EXPECT_EQ(wakes, 2);  // the first item of the emptied list wakes the page again
}

TEST(ResultStore, LostPartitionItemsGetTheirPartition) {
  CResultStore store;
  PartitionEntry part;
  part.Type = 7;
  part.StartSector = 2048;
  part.HiddenSectors = 63;
  part.BytesPerSector = 4096;
  store.SetCurrentPartitionSource([&] { return &part; });
  // The mode counts at the moment of adding: "a" goes in before the switch and keeps a zero type
  // and offset, while "b" takes them from the current partition.
  g_nScanMode = SCAN_MODE_DELETED;
  store.AddFoundFile(new FoundFileItem(L"a", L"C:\\", L"", 1, 1));
  g_nScanMode = SCAN_MODE_LOST_PARTITION;
  store.AddFoundFile(new FoundFileItem(L"b", L"C:\\", L"", 1, 1));
  g_nScanMode = SCAN_MODE_DELETED;
  EXPECT_EQ(store.FoundFileAt(0)->PartitionFsType, 0);
  EXPECT_EQ(store.FoundFileAt(0)->PartitionOffset, 0u);
  EXPECT_EQ(store.FoundFileAt(1)->PartitionFsType, 7);
  // The offset is in bytes: start and hidden sectors are summed, then multiplied by the sector
  // size, here 2111 * 4096 = 8646656.
  EXPECT_EQ(store.FoundFileAt(1)->PartitionOffset, (2048u + 63u) * 4096u);
}

TEST(ResultStore, CheckedFilesAndTheEncryptedFlag) {
  CResultStore store;
  for (int i = 0; i < 5; ++i) store.AddFoundFile(new FoundFileItem(L"f", L"C:\\", L"", 1, i));
  std::vector<FoundFileItem*> out;
  // Starts at 9 so that the 0 expected below proves the call writes the flag even when no file is
  // checked.
  int anyEncrypted = 9;
  EXPECT_FALSE(store.GetCheckedFiles(&out, &anyEncrypted));
  EXPECT_EQ(anyEncrypted, 0);
  store.FoundFileAt(1)->Checked = 1;
  store.FoundFileAt(3)->Checked = 1;
  EXPECT_TRUE(store.GetCheckedFiles(&out, &anyEncrypted));
  EXPECT_EQ(anyEncrypted, 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]->FileId, 1u);
  EXPECT_EQ(out[1]->FileId, 3u);
  store.FoundFileAt(3)->Encrypted = 1;
  out.clear();
  store.GetCheckedFiles(&out, &anyEncrypted);
  EXPECT_EQ(anyEncrypted, 1);
}

// The feed reads the growing tail by index while a scan thread appends.
TEST(ResultStore, ReadingWhileAScanAppends) {
  CResultStore store;
  constexpr int kItems = 20000;
  std::thread scan([&] {
    for (int i = 0; i < kItems; ++i) store.AddFoundFile(new FoundFileItem(L"f.txt", L"C:\\", L"", 1, i));
  });
  size_t fed = 0;
  std::vector<FoundFileItem*> batch;
  while (fed < static_cast<size_t>(kItems)) {
    batch.clear();
    // The index moves on by the number of items copied, so a round that finds nothing new adds 0
    // and the loop asks again from the same place.
    fed += store.CopyFoundFiles(fed, 5002, &batch);
    for (size_t i = 0; i < batch.size(); ++i) ASSERT_EQ(batch[i]->GetTypeText(), L"txt");
  }
  scan.join();
  for (size_t i = 0; i < store.FoundFileCount(); ++i) ASSERT_EQ(store.FoundFileAt(i)->FileId, i);
}

// Pointers handed out stay put while the lists grow past many chunks; each folder path is
// kept once.
TEST(ResultStore, PointersStayValidWhileTheListsGrow) {
  CResultStore store;
  constexpr size_t kItems = 20000;  // several chunks
  store.AddFoundFile(new FoundFileItem(L"first.txt", L"C:\\a\\", L"2020-01-02  03:04", 5, 0));
  FoundFileItem* first = store.FoundFileAt(0);
  RawFoundItem raw{};
  raw.Size = 77;
  // Sixteen bytes are the 15 characters of the name and its closing zero.
  std::memcpy(raw.Name, "File0000001.jpg", 16);
  store.AddRawFoundItem(raw);
  RawFoundItem* firstRaw = store.RawFoundItemAt(0);
  for (size_t i = 1; i < kItems; ++i) {
    const wchar_t* folder = i % 3 == 0 ? L"C:\\a\\" : i % 3 == 1 ? L"C:\\b\\" : L"C:\\a\\b\\";
    store.AddFoundFile(new FoundFileItem((L"f" + std::to_wstring(i)).c_str(), folder, L"", i, i));
    // The same local item is changed and added again; the store keeps a copy of each, which the
    // Start values read back below confirm.
    raw.Start = i;
    store.AddRawFoundItem(raw);
  }
  ASSERT_EQ(store.FoundFileCount(), kItems);
  ASSERT_EQ(store.RawFoundItemCount(), kItems);
  EXPECT_EQ(store.FoundFileAt(0), first);
  EXPECT_EQ(first->GetName(), L"first.txt");
  EXPECT_EQ(first->GetTimeText(), L"2020-01-02  03:04");
  EXPECT_EQ(store.RawFoundItemAt(0), firstRaw);
  EXPECT_EQ(RawItemName(*firstRaw), "File0000001.jpg");
  for (size_t i = 1; i < kItems; ++i) {
    ASSERT_EQ(store.FoundFileAt(i)->FileId, i);
    ASSERT_EQ(store.FoundFileAt(i)->GetName(), L"f" + std::to_wstring(i));
    ASSERT_EQ(uint64_t{store.RawFoundItemAt(i)->Start}, i);
  }
  // Items 3 and 19998 divide by 3 and so share the first item's folder; 4 and 1 both leave 1, and
  // 2 has the nested folder.
  EXPECT_EQ(store.FoundFileAt(3)->GetFolder(), first->GetFolder());
  EXPECT_EQ(store.FoundFileAt(19998)->GetFolder(), first->GetFolder());
  EXPECT_EQ(store.FoundFileAt(4)->GetFolder(), store.FoundFileAt(1)->GetFolder());
  EXPECT_NE(store.FoundFileAt(2)->GetFolder(), first->GetFolder());
  EXPECT_EQ(store.FoundFileAt(2)->GetPath(), L"C:\\a\\b\\");
}

// Clearing a large list returns at once; the list is empty and takes new items at once.
TEST(ResultStore, ClearingALargeListAndStartingAgain) {
  auto store = std::make_unique<CResultStore>();
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 50000; ++i) store->AddFoundFile(new FoundFileItem(L"x.bin", L"C:\\d\\", L"", 1, i));
    RawFoundItem raw{};
    for (int i = 0; i < 50000; ++i) store->AddRawFoundItem(raw);
    store->ClearFoundFiles();
    store->ClearRawFoundItems();
    EXPECT_EQ(store->FoundFileCount(), 0u);
    EXPECT_EQ(store->RawFoundItemCount(), 0u);
    EXPECT_EQ(store->FoundFileAt(0), nullptr);
    store->AddFoundFile(new FoundFileItem(L"y.txt", L"C:\\e\\", L"", 2, 7));
    ASSERT_EQ(store->FoundFileCount(), 1u);
    EXPECT_EQ(store->FoundFileAt(0)->GetPath(), L"C:\\e\\");
    store->ClearFoundFiles();
  }
  store.reset();  // frees what the worker still holds (the sanitizer build sees leaks)
}

// The store keeps the row's own pointer, so reading it back gives p itself, and a null row is not
// counted.
TEST(ResultStore, LostPartitionRows) {
  CResultStore store;
  auto* p = new PartitionEntry;
  p->Type = 11;
  store.AddLostPartitionRow(p);
  store.AddLostPartitionRow(nullptr);
  ASSERT_EQ(store.LostPartitionCount(), 1u);
  EXPECT_EQ(store.LostPartitionAt(0), p);
  store.ClearLostPartitions();
  EXPECT_EQ(store.LostPartitionCount(), 0u);
}

}  // namespace
