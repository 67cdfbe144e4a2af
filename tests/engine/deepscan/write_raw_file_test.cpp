// Writing a deep-scan find, and the result store's deep-scan list.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "deepscan_test_support.h"
#include "engine/core/EngineMessages.h"
#include "engine/core/ResultStore.h"
#include "engine/deepscan/WriteRawFile.h"
#include "platform/qx_error.h"
#include "platform/qx_messages.h"
#include "rawdisk/RawDiskIo.h"

namespace {

namespace fs = std::filesystem;

// Splits an absolute position into the start of its sector and the rest within it: 1000 becomes
// Start 512 and Offset 488. Their sum is the first byte of the find.
RawFoundItem Item(uint64_t start, uint64_t size) {
  RawFoundItem item{};
  item.Start = start - start % 512;
  item.Offset = start % 512;
  item.Size = size;
  item.Valid = 1;
  return item;
}

// The caller keeps at + n within v.size(); beyond that the iterators would be invalid.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t at, size_t n) {
  return std::vector<uint8_t>(v.begin() + static_cast<long>(at), v.begin() + static_cast<long>(at + n));
}

struct FakeDevice {
  qx::FileHandle handle;
  explicit FakeDevice(qx::FakeDeviceSpec spec) : handle(qx::CreateFakeDeviceHandle(std::move(spec))) {}
  ~FakeDevice() { qx::CloseFileHandle(handle); }
};

qx::FakeDeviceSpec Spec(const std::vector<uint8_t>& bytes) {
  qx::FakeDeviceSpec spec;
  spec.data = bytes;
  return spec;
}

TEST(WriteRawFile, StartsAtTheExactFirstByteOfAnUnalignedFind) {
  qxtest::ScratchDir dir;
  const std::vector<uint8_t> bytes = qxtest::OffsetBytes(64 * 1024);
  FakeDevice device(Spec(bytes));
  // The starts cover a sector boundary, the middle of a sector and the last byte of one (4607).
  // The longest find ends at 4607 + 20000 = 24607, well inside the 64 KiB device, so every write
  // can be complete.
  for (uint64_t start : {uint64_t{512}, uint64_t{1000}, uint64_t{4096 + 511}}) {
    for (uint64_t size : {uint64_t{1}, uint64_t{511}, uint64_t{1000}, uint64_t{20000}}) {
      const RawFoundItem item = Item(start, size);
      // The same target is written twelve times without being removed. The write of 1 byte that
      // follows one of 20000 therefore also shows that old contents do not remain behind the new
      // end.
      const fs::path out = dir / "out.bin";
      const RawWriteOutcome r =
          WriteRawFileEx(device.handle, out.wstring(), &item, 0, qx::kNoWindow, nullptr);
      ASSERT_EQ(r.Status, RawWriteStatus::Written) << start << " " << size;
      EXPECT_EQ(qxtest::ReadFileBytes(out), Slice(bytes, start, size)) << start << " " << size;
    }
  }
}

TEST(WriteRawFile, InvalidItemsCreateNothing) {
  qxtest::ScratchDir dir;
  FakeDevice device(Spec(std::vector<uint8_t>(4096, 1)));
  const fs::path out = dir / "none.bin";
  RawFoundItem zero = Item(0, 0);
  RawFoundItem invalid = Item(0, 100);
  invalid.Valid = 0;
  RawFoundItem negative = Item(0, 1);
  // All bits set is -1 when read as a signed 64-bit number. The other fields stay valid, so the
  // size alone causes the refusal.
  negative.Size = ~uint64_t{0};
  const RawFoundItem* items[] = {nullptr, &zero, &invalid, &negative};
  for (const RawFoundItem* item : items) {
    EXPECT_EQ(WriteRawFileEx(device.handle, out.wstring(), item, 0, qx::kNoWindow, nullptr).Status,
              RawWriteStatus::InvalidItem);
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST(WriteRawFile, AnUnreadableSectorIsFilledAndTheRestKeepsItsPlace) {
  qxtest::ScratchDir dir;
  const std::vector<uint8_t> bytes = qxtest::OffsetBytes(32 * 1024);
  qx::FakeDeviceSpec spec = Spec(bytes);
  // Fails every read that touches byte 8192, whatever its length. A loss of just 512 bytes is
  // possible only if the sectors around it are obtained by reads that leave this one out.
  spec.failRead = [](int64_t offset, uint32_t length) -> uint32_t {
    return (offset <= 8192 && 8192 < offset + length) ? static_cast<uint32_t>(qx::kErrCrc) : 0u;
  };
  FakeDevice device(spec);
  const RawFoundItem item = Item(5000, 10000);
  const fs::path out = dir / "bad.bin";
  const RawWriteOutcome r = WriteRawFileEx(device.handle, out.wstring(), &item, 0, qx::kNoWindow, nullptr);
  EXPECT_EQ(r.Status, RawWriteStatus::Incomplete);
  EXPECT_EQ(r.UnreadBytes, 512u);
  std::vector<uint8_t> expected = Slice(bytes, 5000, 10000);
  // The sector at device offset 8192 lies 8192 - 5000 = 3192 bytes into the find. The expected
  // bytes are filled by the same function the engine offers, so the test does not depend on the
  // pattern itself.
  RawDiskIo::FillBadBlocks(expected.data() + (8192 - 5000), 512);
  EXPECT_EQ(qxtest::ReadFileBytes(out), expected);
}

TEST(WriteRawFile, AFindRunningPastTheDeviceEndIsWrittenAsFarAsTheDeviceGoes) {
  qxtest::ScratchDir dir;
  const std::vector<uint8_t> bytes = qxtest::OffsetBytes(3000);  // no sector multiple
  FakeDevice device(Spec(bytes));
  const RawFoundItem item = Item(2048, 5000);
  const fs::path out = dir / "cut.bin";
  const RawWriteOutcome r = WriteRawFileEx(device.handle, out.wstring(), &item, 0, qx::kNoWindow, nullptr);
  EXPECT_EQ(r.Status, RawWriteStatus::Incomplete);
  // The device has 3000 - 2048 = 952 bytes of the find, one whole sector and 440 bytes of a
  // partial one. The other 4048 count as unread, and the file ends at 952 instead of being padded
  // to the full size.
  EXPECT_EQ(r.UnreadBytes, 5000u - 952u);
  EXPECT_EQ(qxtest::ReadFileBytes(out), Slice(bytes, 2048, 952));
}

TEST(WriteRawFile, AVanishedDeviceRemovesTheTargetAndAsksTheRunToStop) {
  qxtest::ScratchDir dir;
  qx::CRecordingReceiver dialog;
  qx::FakeDeviceSpec spec = Spec(std::vector<uint8_t>(8192, 7));
  // Unlike the CRC error, which costs one filled sector, this code ends the whole write: the
  // target is removed and the dialog gets a single WM_RECOVER_ERROR.
  spec.failRead = [](int64_t, uint32_t) -> uint32_t { return qx::kErrFileInvalid; };
  FakeDevice device(spec);
  const RawFoundItem item = Item(512, 1000);
  const fs::path out = dir / "gone.bin";
  const RawWriteOutcome r = WriteRawFileEx(device.handle, out.wstring(), &item, 0, dialog.Id(), nullptr);
  EXPECT_EQ(r.Status, RawWriteStatus::DeviceLost);
  EXPECT_EQ(r.Error, static_cast<uint32_t>(qx::kErrFileInvalid));
  EXPECT_FALSE(fs::exists(out));
  // Messages have to be pumped in before they can be counted.
  dialog.PumpOnce();
  ASSERT_EQ(dialog.Count(), 1u);
  EXPECT_EQ(dialog.At(0).id, WM_RECOVER_ERROR);
  EXPECT_EQ(dialog.At(0).wParam, 0u);

  // A closed handle: the same.
  EXPECT_EQ(WriteRawFileEx(qx::kInvalidHandle, out.wstring(), &item, 0, qx::kNoWindow, nullptr).Status,
            RawWriteStatus::DeviceLost);
  EXPECT_FALSE(fs::exists(out));
}

// A sparse image file of size bytes with marks every MiB, as a device.
struct SparseImage {
  fs::path path;
  qx::FileHandle handle = qx::kInvalidHandle;
  // Each mark is its own device offset, so a mark read from a copy tells where it came from.
  // ftruncate leaves the space between marks as holes that read as zero. Declare the image after
  // its ScratchDir, so that the handle is closed before the directory goes.
  SparseImage(const fs::path& p, uint64_t size) : path(p) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    for (uint64_t at = 0; at + 8 <= size; at += 1 << 20)
      EXPECT_EQ(::pwrite(fd, &at, 8, static_cast<off_t>(at)), 8);
    ::close(fd);
    // Opened only after the writing descriptor is closed, and for reading only, as the source of a
    // recovery.
    handle = qx::OpenReadOnly(p.string());
  }
  ~SparseImage() { qx::CloseFileHandle(handle); }
};

// Pumps first, then keeps only the progress values in order of arrival. The receiver still holds
// all its messages afterwards, so a test can look through them for other ids.
std::vector<uintptr_t> ProgressValues(qx::CRecordingReceiver& dialog) {
  dialog.PumpOnce();
  std::vector<uintptr_t> values;
  for (size_t i = 0; i < dialog.Count(); ++i) {
    if (dialog.At(i).id == WM_RECOVER_PROGRESS) values.push_back(dialog.At(i).wParam);
  }
  return values;
}

// A piece is 0x1900000 bytes, or 25 MiB. The value sent is in thousandths and already counts the
// piece about to be written: 25 of 26 MiB gives 961 after rounding down, and 25 of 100 MiB gives
// 250.
TEST(WriteRawFile, LargeFindsGoInPiecesWithProgressBeforeEachFullPiece) {
  qxtest::ScratchDir dir;
  constexpr uint64_t kMiB = 1 << 20;
  // The finds start at byte 512, so the largest one, of 100 MiB, needs a device slightly longer
  // than that.
  SparseImage image(dir / "device.img", 101 * kMiB);
  struct Case {
    uint64_t size;
    std::vector<uintptr_t> progress;
  } cases[] = {
      {0x1900000, {}},                // exactly one piece: one write, no message
      {0x1A00000, {961}},             // 26 MiB: one full piece announced, then 1 MiB
      {100 * kMiB, {250, 500, 750}},  // the last piece goes without a message
  };
  for (const Case& c : cases) {
    qx::CRecordingReceiver dialog;
    const RawFoundItem item = Item(512, c.size);
    const fs::path out = dir / "big.bin";
    ASSERT_EQ(WriteRawFileEx(image.handle, out.wstring(), &item, 0, dialog.Id(), nullptr).Status,
              RawWriteStatus::Written);
    EXPECT_EQ(fs::file_size(out), c.size);
    EXPECT_EQ(ProgressValues(dialog), c.progress) << c.size;
    // Spot checks: the marks of the image keep their places in the copy.
    std::ifstream in(out, std::ios::binary);
    // Device offset mark is file offset mark - 512, and the mark at 0 lies before the find. The
    // bound keeps all 8 bytes inside the copy. For 100 MiB the marks at 1, 17, 33, 49, 65, 81 and
    // 97 MiB put at least one in each of the four pieces.
    for (uint64_t mark = kMiB; mark + 8 <= c.size + 512; mark += 16 * kMiB) {
      uint64_t value = 0;
      in.seekg(static_cast<std::streamoff>(mark - 512));
      in.read(reinterpret_cast<char*>(&value), 8);
      EXPECT_EQ(value, mark);
    }
    fs::remove(out);
  }
}

TEST(WriteRawFile, StopBetweenPiecesRemovesTheTargetWithoutAnErrorMessage) {
  qxtest::ScratchDir dir;
  qx::CRecordingReceiver dialog;
  // Declared before the device because the read callback holds a reference to it.
  std::atomic<int> stop{0};
  // The user presses Stop while the first piece is being read: the second piece is not begun.
  qx::FakeDeviceSpec spec = Spec(std::vector<uint8_t>(27 << 20, 0x5C));
  spec.onRead = [&](int64_t, uint32_t) { stop.store(1); };
  FakeDevice device(spec);
  const RawFoundItem item = Item(0, 0x1A00000);
  const fs::path out = dir / "stopped.bin";
  const RawWriteOutcome r = WriteRawFileEx(device.handle, out.wstring(), &item, 0, dialog.Id(), &stop);
  EXPECT_EQ(r.Status, RawWriteStatus::Stopped);
  EXPECT_FALSE(fs::exists(out));
  // The message for the first piece goes out before its read sets the flag, so 961 still arrives
  // although nothing is kept.
  EXPECT_EQ(ProgressValues(dialog), (std::vector<uintptr_t>{961}));
  for (size_t i = 0; i < dialog.Count(); ++i) EXPECT_NE(dialog.At(i).id, WM_RECOVER_ERROR);
}

TEST(WriteRawFile, TheTargetNeverReplacesTheSourceOrFollowsALink) {
  qxtest::ScratchDir dir;
  SparseImage image(dir / "device.img", 1 << 20);
  // The link points to a file that does not exist. Following it would create elsewhere.bin, which
  // is what the last check looks for.
  fs::create_symlink(dir / "elsewhere.bin", dir / "link.bin");
  const RawFoundItem item = Item(0, 100);
  EXPECT_EQ(
      WriteRawFileEx(image.handle, (dir / "link.bin").wstring(), &item, 0, qx::kNoWindow, nullptr).Status,
      RawWriteStatus::TargetNotCreated);
  EXPECT_FALSE(fs::exists(dir / "elsewhere.bin"));
}

// ---- The result store's deep-scan list ----

TEST(ResultStoreRawItems, ListCheckedItemsFirstItemHandlerAndDeviceLifetime) {
  CResultStore store;
  int firstItems = 0;
  // The handler runs when an item enters an empty list, not on every add: once for the first three
  // items, and again for the first one after a clear.
  store.SetFirstItemHandler([&] { ++firstItems; });
  for (int i = 0; i < 3; ++i) {
    // Handed over by raw pointer; the test does not delete it. The pointers collected in checked
    // are used only before the list is cleared.
    auto* item = new RawFoundItem{};
    item->Size = static_cast<uint64_t>(i + 1);
    item->Checked = i != 1;
    store.AddRawFoundItem(item);
  }
  // A null item is ignored: it neither raises the count nor calls the handler.
  store.AddRawFoundItem(nullptr);
  EXPECT_EQ(firstItems, 1);
  EXPECT_EQ(store.RawFoundItemCount(), 3u);
  EXPECT_EQ(store.RawFoundItemAt(3), nullptr);
  std::vector<RawFoundItem*> checked;
  EXPECT_TRUE(store.GetCheckedRawItems(&checked));
  ASSERT_EQ(checked.size(), 2u);
  // Items 0 and 2 are checked, with sizes 1 and 3, so a 3 in second place shows that the list
  // order is kept.
  EXPECT_EQ(uint64_t{checked[1]->Size}, 3u);

  // The device: a new one closes the old; clearing the finds closes the last.
  const qx::FileHandle a = qx::CreateFakeDeviceHandle(Spec({1, 2}));
  const qx::FileHandle b = qx::CreateFakeDeviceHandle(Spec({3, 4}));
  // The store takes over the handles, so the test closes neither. A negative position marks a
  // closed handle, while an open one that has not been read stands at 0.
  store.SetDeepScanDevice(a);
  store.SetDeepScanDevice(b);
  EXPECT_LT(qx::GetHandlePosition(a), 0);  // closed
  EXPECT_EQ(qx::GetHandlePosition(b), 0);
  store.ClearRawFoundItems();
  EXPECT_EQ(store.RawFoundItemCount(), 0u);
  EXPECT_EQ(store.GetDeepScanDevice(), qx::kInvalidHandle);
  EXPECT_LT(qx::GetHandlePosition(b), 0);
  store.AddRawFoundItem(new RawFoundItem{});
  EXPECT_EQ(firstItems, 2);
}

}  // namespace
