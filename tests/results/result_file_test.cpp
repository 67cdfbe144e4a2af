// Saved scan results: the writer's layout, round trips of every mode through the writer and
// the reader, hand-built and damaged files for the reader, and the device paths it opens.
#include "results/result_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/codec/lzss.h"
#include "engine/core/ResultStore.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_strings.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Saves found items from a CResultStore to a file, reads them back into a second store and
// compares the two, then repeats the load on files with changed bytes. A load has a fixed order:
// read the header, open the device it names, then decode the records with the key made from the
// program folder. The device is a scratch image that the drive map offers as volume Q: and as disk
// 12. Further tests cover the device path forms, the split of records over threads, and the
// request built from the window's state.
const std::wstring kFolderA = L"/opt/qxrecovery";
const std::wstring kFolderB = L"/home/user/QXRecovery-2";

std::unique_ptr<FoundFileItem> MakeItem(int i) {
  const std::wstring name = L"file " + std::to_wstring(i) + (i % 3 == 0 ? L".jpg" : L".txt");
  auto item =
      std::make_unique<FoundFileItem>(name.c_str(), (L"Q:\\dir" + std::to_wstring(i % 4) + L"\\").c_str(),
                                      L"2024-03-05  14:07", 1000u + i, 40u + i);
  item->Deleted = i % 2;
  item->Recoverable = 100 - i;
  item->FirstCluster = 7u * i;
  item->PartitionFsType = 7;
  item->PartitionOffset = 1048576;
  return item;
}

RawFoundItem MakeRaw(int i) {
  // Zeroed first, so the bytes behind the short name and extension are zero rather than leftover
  // memory when whole records are written and compared.
  RawFoundItem r{};
  r.PluginIndex = i % 3;
  r.Start = 4096u * i;
  r.Offset = 512;
  r.Size = 2000u + i;
  std::snprintf(r.Name, sizeof r.Name, "find%04d.jpg", i);
  r.Valid = 1;
  // Half of the records carry a check mark, which a deep-scan file has to bring back.
  r.Checked = i % 2;
  std::snprintf(r.Extension, sizeof r.Extension, "jpg");
  return r;
}

// Items are appended in index order. Starting from an empty store, FoundFileAt(i) is therefore the
// item made from i, which later tests rely on when they change or expect a certain one.
void FillFiles(CResultStore* store, int n) {
  for (int i = 0; i < n; ++i) store->AddFoundFile(MakeItem(i));
}

// An image file of the given size standing in for a device.
fs::path MakeImage(const fs::path& dir, const char* name, uint64_t size) {
  fs::path p = dir / name;
  // resize_file needs an existing file, so an empty one is created first; growing it fills it with
  // zero bytes.
  std::ofstream(p).close();
  fs::resize_file(p, size);
  return p;
}

std::vector<uint8_t> Bytes(const fs::path& p) { return qxtest::ReadFileBytes(p); }
void WriteBytes(const fs::path& p, const std::vector<uint8_t>& b) {
  // Truncation matters because the damaged copies may be shorter than the file they replace; old
  // bytes would otherwise remain at the end.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
// Reads a little-endian number without checking bounds, so at + 3 must lie inside the vector. The
// top byte is cast before its shift because a value from 0x80 up would not fit a signed int there.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
// The inverse of U32: 0x7FFFFFFF is stored as FF FF FF 7F.
void PutU32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Gives each test its own folder, a 3 MiB image and a result file path. The drive map is shared by
// the whole process, so SetUp maps Q: and disk 12 anew to the image of the current test.
class ResultFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image = MakeImage(dir.Path(), "volume.img", 3 * 1048576);
    ASSERT_TRUE(qx::CDriveMap::Instance().MapVolume(L'Q', image.string()));
    // The number handed back must be 12, as the disk paths below are built with it.
    ASSERT_EQ(qx::CDriveMap::Instance().MapDisk(image.string(), 12), 12);
    file = (dir / "result.srf").string();
  }
  ResultSaveRequest Request(int mode) {
    ResultSaveRequest r;
    r.Mode = mode;
    r.DevicePath = mode == SCAN_MODE_LOST_PARTITION ? MakeDiskDevicePath(12) : MakeVolumeDevicePath(L"Q:\\");
    // The real size of the image has to be stored, because a load compares it with the device and
    // reports WrongDisk when they differ.
    r.DeviceSize = fs::file_size(image);
    r.Key = MakeResultFileKey(kFolderA);
    return r;
  }
  // Reads the header, opens the device and loads the records into into.
  ResultFileStatus Load(CResultStore* into, ResultLoadCounts* counts = nullptr,
                        const std::wstring& folder = kFolderA) {
    // The first step that fails ends the load with its status, so a bad header never leads to a
    // device being opened.
    ScanResultHeader h;
    ResultFileStatus s = ReadScanResultHeader(file, &h);
    if (s != ResultFileStatus::Ok) return s;
    qx::FileHandle dev = qx::kInvalidHandle;
    s = OpenResultDevice(h, h.Mode != SCAN_MODE_LOST_PARTITION, &dev, nullptr);
    if (s != ResultFileStatus::Ok) return s;
    // From here on the handle is left to the store; Load does not close it, even when reading the
    // records fails.
    into->SetDeepScanDevice(dev);
    return LoadScanResultRecords(file, h, MakeResultFileKey(folder), into, nullptr, nullptr, counts);
  }

  qxtest::ScratchDir dir;
  fs::path image;
  std::string file;
};

TEST_F(ResultFileTest, HeaderAndRecordsOfAModeThreeFile) {
  CResultStore store;
  FillFiles(&store, 3);
  ASSERT_EQ(WriteScanResultFile(file, Request(SCAN_MODE_REMOVABLE), store, nullptr, nullptr),
            ResultFileStatus::Ok);
  const std::vector<uint8_t> b = Bytes(file);
  ASSERT_GT(b.size(), 541u);
  // The fields follow each other without gaps: 9 bytes of tag ending in the mode digit, 520 bytes
  // of UTF-16 path from 9, the 8-byte device size at 529, the 4-byte count at 537 and the first
  // record's length at 541. The bytes of that record start at 545.
  EXPECT_EQ(std::string(b.begin(), b.begin() + 9), "qxr000003");
  EXPECT_EQ(qx::Utf16LeBytesToWide(&b[9], 520, true), L"\\\\.\\Q:");
  // The path has 6 characters, or 12 bytes, so byte 9 + 12 is the first one after it.
  EXPECT_EQ(b[9 + 12], 0);  // zero-filled after the text
  uint64_t size = 0;
  std::memcpy(&size, &b[529], 8);
  EXPECT_EQ(size, fs::file_size(image));
  EXPECT_EQ(U32(b, 537), 3u);
  // Record 0: unscrambled with the first key byte and unpacked, it is the item's saved form.
  const uint32_t length = U32(b, 541);
  // An assertion, since the next line builds its range from this length.
  ASSERT_LE(length, 21200u);
  std::vector<uint8_t> packed(b.begin() + 545, b.begin() + 545 + length);
  // One key byte covers the whole record.
  for (uint8_t& c : packed) c ^= static_cast<uint8_t>(kFolderA[0]);
  SavedFileItem saved{};
  qx::LzssCodec codec;
  // The return value is the unpacked length, so this shows that a full 2120-byte record came out.
  ASSERT_EQ(codec.DecodeBuffer(packed.data(), length, reinterpret_cast<uint8_t*>(&saved), sizeof saved),
            2120u);
  EXPECT_EQ(qx::Utf16LeBytesToWide(saved.Name, 520, true), L"file 0.jpg");
  EXPECT_EQ(qx::Utf16LeBytesToWide(saved.TypeText, 520, true), L"jpg");
  EXPECT_EQ(saved.Size, 1000u);
}

// Every mode that has a form: what is written comes back, in order, with its fields.
TEST_F(ResultFileTest, RoundTripOfEveryMode) {
  for (int mode : {SCAN_MODE_DELETED, SCAN_MODE_FORMATTED, SCAN_MODE_REMOVABLE, SCAN_MODE_LOST_PARTITION}) {
    SCOPED_TRACE(mode);
    CResultStore store;
    // Each mode writes to the same path, so a save also has to replace the file of the mode before
    // it.
    FillFiles(&store, 40);
    // A type text that differs from the one the name gives is kept.
    store.FoundFileAt(5)->SetTypeText(L"Picture");
    ASSERT_EQ(WriteScanResultFile(file, Request(mode), store, nullptr, nullptr), ResultFileStatus::Ok);
    CResultStore loaded;
    ResultLoadCounts counts;
    ASSERT_EQ(Load(&loaded, &counts), ResultFileStatus::Ok);
    EXPECT_EQ(counts.Kept, 40u);
    ASSERT_EQ(loaded.FoundFileCount(), 40u);
    for (size_t i = 0; i < 40; ++i) {
      const FoundFileItem* a = store.FoundFileAt(i);
      const FoundFileItem* b = loaded.FoundFileAt(i);
      EXPECT_EQ(b->GetName(), a->GetName());
      EXPECT_EQ(b->GetPath(), a->GetPath());
      EXPECT_EQ(b->GetTimeText(), a->GetTimeText());
      EXPECT_EQ(b->GetTypeText(), a->GetTypeText());
      EXPECT_EQ(b->Size, a->Size);
      EXPECT_EQ(b->FileId, a->FileId);
      EXPECT_EQ(b->Deleted, a->Deleted);
      EXPECT_EQ(b->Recoverable, a->Recoverable);
      EXPECT_EQ(b->FirstCluster, a->FirstCluster);
      EXPECT_EQ(b->PartitionFsType, a->PartitionFsType);
      EXPECT_EQ(b->PartitionOffset, a->PartitionOffset);
      // Compared with 0 and not with the source item: loaded files start unchecked in these modes,
      // unlike the deep-scan records below.
      EXPECT_EQ(b->Checked, 0);
    }
    EXPECT_EQ(loaded.FoundFileAt(5)->GetTypeText(), L"Picture");
  }
  for (uint32_t kind : {kResultSourceVolume, kResultSourceDisk, kResultSourceImage}) {
    SCOPED_TRACE(kind);
    CResultStore store;
    for (int i = 0; i < 25; ++i) store.AddRawFoundItem(MakeRaw(i));
    ResultSaveRequest r = Request(SCAN_MODE_DEEP);
    r.SourceKind = kind;
    // Each source kind goes with its own path form: a numbered disk, a volume letter, or for an
    // image its plain file path.
    r.DevicePath = kind == kResultSourceDisk     ? MakeDiskDevicePath(12)
                   : kind == kResultSourceVolume ? MakeVolumeDevicePath(L"Q:\\")
                                                 : qx::Utf8ToWide(image.string());
    ASSERT_EQ(WriteScanResultFile(file, r, store, nullptr, nullptr), ResultFileStatus::Ok);
    ScanResultHeader h;
    ASSERT_EQ(ReadScanResultHeader(file, &h), ResultFileStatus::Ok);
    EXPECT_EQ(h.SourceKind, kind);
    EXPECT_EQ(h.DevicePath, r.DevicePath);
    CResultStore loaded;
    ASSERT_EQ(Load(&loaded), ResultFileStatus::Ok);
    ASSERT_EQ(loaded.RawFoundItemCount(), 25u);
    for (size_t i = 0; i < 25; ++i) {
      // Byte for byte, check marks included.
      EXPECT_EQ(std::memcmp(loaded.RawFoundItemAt(i), store.RawFoundItemAt(i), sizeof(RawFoundItem)), 0) << i;
    }
  }
}

// The same items saved by two installations in different folders: same header and lengths,
// different record bytes; each reads only its own.
TEST_F(ResultFileTest, TheKeyComesFromTheProgramFolder) {
  CResultStore store;
  FillFiles(&store, 8);
  ResultSaveRequest a = Request(SCAN_MODE_DELETED);
  ResultSaveRequest b = a;
  b.Key = MakeResultFileKey(kFolderB);
  ASSERT_EQ(WriteScanResultFile(file, a, store, nullptr, nullptr), ResultFileStatus::Ok);
  const std::vector<uint8_t> fileA = Bytes(file);
  ASSERT_EQ(WriteScanResultFile(file, b, store, nullptr, nullptr), ResultFileStatus::Ok);
  const std::vector<uint8_t> fileB = Bytes(file);
  ASSERT_EQ(fileA.size(), fileB.size());
  // The first 545 bytes are the header and the first record's length. None of them depends on the
  // key.
  EXPECT_TRUE(std::equal(fileA.begin(), fileA.begin() + 545, fileB.begin()));
  EXPECT_NE(fileA, fileB);
  // Read with the other key: reported as unreadable, not loaded as zero items.
  CResultStore loaded;
  // The file on disk is the one written last, with the key of the second folder, and it is read
  // here with that of the first.
  EXPECT_EQ(Load(&loaded, nullptr, kFolderA), ResultFileStatus::Unreadable);
  EXPECT_EQ(loaded.FoundFileCount(), 0u);
  EXPECT_EQ(std::wstring(ResultFileMessageKey(ResultFileStatus::Unreadable)), L"ResultFileOtherKey");
  // Without a folder there is no key, and the writer answers an empty key with NoKey.
  EXPECT_TRUE(MakeResultFileKey(L"").empty());
}

TEST(ResultDevicePaths, Forms) {
  EXPECT_EQ(MakeVolumeDevicePath(L"D:\\"), L"\\\\.\\D:");
  const std::wstring guid = L"{0f3c6a52-1d2e-4b7a-9c3d-5e6f70819203}\\";
  // The prefix has 10 characters and the GUID with its braces 38, so cutting at 48 drops just the
  // closing backslash.
  EXPECT_EQ(MakeVolumeDevicePath(guid), (L"\\\\?\\Volume" + guid).substr(0, 48));
  EXPECT_EQ(MakeVolumeDevicePath(guid).size(), 48u);
  EXPECT_EQ(MakeVolumeDevicePath(L""), L"");
  // Every digit of the drive number is kept.
  EXPECT_EQ(MakeDiskDevicePath(12), L"\\\\.\\PhysicalDrive12");
  EXPECT_EQ(ParseDiskDevicePath(L"\\\\.\\PhysicalDrive12"), 12);
  EXPECT_EQ(ParseDiskDevicePath(L"\\\\.\\PhysicalDrive3"), 3);
  // Missing digits or anything after them give -1 rather than 0, because 0 is a valid disk number.
  EXPECT_EQ(ParseDiskDevicePath(L"\\\\.\\PhysicalDrive"), -1);
  EXPECT_EQ(ParseDiskDevicePath(L"\\\\.\\PhysicalDrive1x"), -1);
  // The letter comes back in upper case. Text after the colon makes the path something other than
  // a volume, and the result is 0.
  EXPECT_EQ(ParseVolumeLetterPath(L"\\\\.\\d:"), L'D');
  EXPECT_EQ(ParseVolumeLetterPath(L"\\\\.\\D:\\x"), 0);
  EXPECT_EQ(ParseVolumeGuidPath(L"\\\\?\\Volume{abc}"), L"{abc}");
}

// What the window's save asks for, mode by mode.
// Records of a batch are coded in equal runs, one per slice; the reader and writer find
// record j at j % per of slice j / per, so every record must lie in exactly that place.
TEST(ResultCodingSlices, EveryIndexOnceWhereTheRunLengthSaysItIs) {
  struct Case {
    size_t n;
    unsigned slices;
  };
  // The run length is n divided by the slices, rounded up. 17 records in 4 slices give (17 + 3) /
  // 4 = 5, so the slices hold 5, 5, 5 and 2. 3 records in 8 slices give 1, which leaves five
  // slices without work.
  for (const Case c : {Case{0, 4}, Case{1, 8}, Case{3, 8}, Case{16, 4}, Case{17, 4}, Case{1000, 1}}) {
    // The counters are atomic because the slices may run on several threads at once. The callback
    // only counts; the checks follow once RunInSlices has returned.
    std::vector<std::atomic<int>> seen(c.n);
    std::vector<std::atomic<int>> wrongSlice(c.slices);
    const size_t per = RunInSlices(c.n, c.slices, [&](unsigned t, size_t from, size_t to) {
      for (size_t j = from; j < to; ++j) {
        ++seen[j];
        if (j / ((c.n + c.slices - 1) / c.slices) != t) ++wrongSlice[t];
      }
    });
    SCOPED_TRACE(std::to_string(c.n) + " in " + std::to_string(c.slices));
    EXPECT_EQ(per, c.n == 0 ? 0u : (c.n + c.slices - 1) / c.slices);
    for (size_t j = 0; j < c.n; ++j) EXPECT_EQ(seen[j].load(), 1) << j;
    for (unsigned t = 0; t < c.slices; ++t) EXPECT_EQ(wrongSlice[t].load(), 0) << t;
  }
  EXPECT_GE(ResultCodingThreads(), 1u);
  EXPECT_LE(ResultCodingThreads(), 8u);
}

TEST(ResultSaveRequestTest, FromTheWindowState) {
  const std::wstring root = L"E:\\";
  struct Case {
    const char* what;
    ResultSaveState state;
    ResultFileStatus want;
    std::wstring path;
  };
  // The base states are complete, and each failing variant is a copy with one field changed, so
  // its status can have only that cause. VolumeRoot is a pointer, so root must outlive the states;
  // null means that no volume is chosen.
  ResultSaveState vol;
  vol.ScanMode = SCAN_MODE_DELETED;
  vol.VolumeRoot = &root;
  vol.VolumeFileSystem = L"NTFS";
  vol.VolumeLength = 5000;
  ResultSaveState hfs = vol;
  hfs.VolumeFileSystem = L"HFS Plus";
  ResultSaveState udf = vol;
  udf.VolumeFileSystem = L"UDF";
  ResultSaveState recycle;
  recycle.ScanMode = SCAN_MODE_RECYCLE_BIN;
  ResultSaveState noVolume = vol;
  noVolume.VolumeRoot = nullptr;
  ResultSaveState lost;
  lost.ScanMode = SCAN_MODE_LOST_PARTITION;
  lost.PartitionDiskNumber = 12;
  lost.HasPartitionDisk = true;
  lost.PartitionDiskBytes = 1 << 20;
  lost.HasCurrentPartition = true;
  ResultSaveState lostNoPart = lost;
  lostNoPart.HasCurrentPartition = false;
  ResultSaveState lostNoSize = lost;
  // All bits set marks a size that could not be found out, and a save without a device size is
  // refused.
  lostNoSize.PartitionDiskBytes = UINT64_MAX;
  ResultSaveState deepDisk;
  deepDisk.ScanMode = SCAN_MODE_DEEP;
  deepDisk.DeepSourceKind = kResultSourceDisk;
  deepDisk.DeepDiskNumber = 12;
  deepDisk.DeepDiskKnown = true;
  ResultSaveState deepUnknownDisk = deepDisk;
  // The disk number stays 12; the flag alone decides whether it counts.
  deepUnknownDisk.DeepDiskKnown = false;
  ResultSaveState deepImage;
  deepImage.ScanMode = SCAN_MODE_DEEP;
  deepImage.DeepSourceKind = kResultSourceImage;
  deepImage.DeepImagePath = L"/img/disk.img";
  ResultSaveState deepImageAllowed = deepImage;
  // An image is accepted as a source only when the caller asks for it.
  deepImageAllowed.AllowImageSource = true;
  ResultSaveState none;
  const Case cases[] = {
      {"volume", vol, ResultFileStatus::Ok, L"\\\\.\\E:"},
      {"hfs", hfs, ResultFileStatus::UnsupportedFs, L""},
      {"udf", udf, ResultFileStatus::UnsupportedFs, L""},
      {"recycle bin", recycle, ResultFileStatus::RecycleBinResult, L""},
      {"no volume", noVolume, ResultFileStatus::NoDevice, L""},
      {"lost partition", lost, ResultFileStatus::Ok, L"\\\\.\\PhysicalDrive12"},
      {"no current partition", lostNoPart, ResultFileStatus::NoDevice, L""},
      {"disk size all ones", lostNoSize, ResultFileStatus::NoDevice, L""},
      {"deep disk 12", deepDisk, ResultFileStatus::Ok, L"\\\\.\\PhysicalDrive12"},
      {"deep disk not listed", deepUnknownDisk, ResultFileStatus::NoDevice, L""},
      {"deep image", deepImage, ResultFileStatus::ImageSource, L""},
      {"deep image, qxscan", deepImageAllowed, ResultFileStatus::Ok, L"/img/disk.img"},
      {"no mode", none, ResultFileStatus::BadMode, L""},
  };
  for (const Case& c : cases) {
    ResultSaveRequest r;
    EXPECT_EQ(BuildResultSaveRequest(c.state, &r), c.want) << c.what;
    // The path is compared only for accepted requests; a refused one promises nothing about r.
    if (c.want == ResultFileStatus::Ok) {
      EXPECT_EQ(r.DevicePath, c.path) << c.what;
    }
  }
  EXPECT_EQ(std::wstring(ResultFileMessageKey(ResultFileStatus::RecycleBinResult)),
            L"NoSupportSaveRecycleResult");
}

// Failures of the writer leave no file and never count as success.
TEST_F(ResultFileTest, WriterFailuresLeaveNoFile) {
  CResultStore store;
  FillFiles(&store, 5);
  // A record that cannot be formed fails the save.
  ResultSaveRequest r = Request(SCAN_MODE_DELETED);
  // Records are formed on several threads: the third item fails, whichever thread forms it.
  r.FormRecord = [](const FoundFileItem& item, SavedFileItem* out) {
    // Takes the place of the normal forming step and reports failure for one name only. For the
    // other items it passes on the result of ToSavedRecord, where 1 means success.
    return item.GetName() != L"file 2.txt" && item.ToSavedRecord(out) == 1;
  };
  EXPECT_EQ(WriteScanResultFile(file, r, store, nullptr, nullptr), ResultFileStatus::RecordFailed);
  // No save in this test succeeds, so a file found at this path could only be the remains of a
  // failed one.
  EXPECT_FALSE(fs::exists(file));
  // A stop at the first record.
  std::atomic<int> stop{1};
  EXPECT_EQ(WriteScanResultFile(file, Request(SCAN_MODE_DELETED), store, &stop, nullptr),
            ResultFileStatus::Stopped);
  EXPECT_FALSE(fs::exists(file));
  // A stop after two records, from the progress.
  stop = 0;
  auto stopAfterTwo = [&stop](uint32_t done, uint32_t) {
    // Two of the five records are done here, so the writer has to look at the flag again after a
    // progress call and remove what it has written so far.
    if (done == 2) stop = 1;
  };
  EXPECT_EQ(WriteScanResultFile(file, Request(SCAN_MODE_DELETED), store, &stop, stopAfterTwo),
            ResultFileStatus::Stopped);
  EXPECT_FALSE(fs::exists(file));
  // Nothing to write, no mode-4 form, no key, a path that does not fit.
  CResultStore empty;
  EXPECT_EQ(WriteScanResultFile(file, Request(SCAN_MODE_DELETED), empty, nullptr, nullptr),
            ResultFileStatus::NoItems);
  EXPECT_EQ(WriteScanResultFile(file, Request(SCAN_MODE_RECYCLE_BIN), store, nullptr, nullptr),
            ResultFileStatus::RecycleBinResult);
  ResultSaveRequest noKey = Request(SCAN_MODE_DELETED);
  noKey.Key.clear();
  EXPECT_EQ(WriteScanResultFile(file, noKey, store, nullptr, nullptr), ResultFileStatus::NoKey);
  ResultSaveRequest longPath = Request(SCAN_MODE_DELETED);
  // One slash and 259 letters make 260 characters, or 520 bytes. That fills the header field
  // completely and leaves no room for the closing NUL, so 259 characters is the longest path that
  // fits.
  longPath.DevicePath = L"/" + std::wstring(259, L'a');
  EXPECT_EQ(WriteScanResultFile(file, longPath, store, nullptr, nullptr),
            ResultFileStatus::DevicePathTooLong);
  EXPECT_FALSE(fs::exists(file));
  // A folder that does not exist.
  EXPECT_EQ(WriteScanResultFile((dir / "no" / "x.srf").string(), Request(SCAN_MODE_DELETED), store, nullptr,
                                nullptr),
            ResultFileStatus::CannotCreate);
}

// Damaged files: each row changes a good five-record file and says what the reader does.
TEST_F(ResultFileTest, DamagedFiles) {
  CResultStore store;
  FillFiles(&store, 5);
  ASSERT_EQ(WriteScanResultFile(file, Request(SCAN_MODE_DELETED), store, nullptr, nullptr),
            ResultFileStatus::Ok);
  const std::vector<uint8_t> good = Bytes(file);
  // Offsets of the records' stored lengths.
  std::vector<size_t> at;
  // A record is a 4-byte length followed by that many bytes, so each step of 4 + length lands on
  // the next length. The walk has to end with five offsets, or the rows below would change the
  // wrong bytes.
  for (size_t p = 541; p < good.size(); p += 4 + U32(good, p)) at.push_back(p);
  ASSERT_EQ(at.size(), 5u);

  struct Row {
    const char* what;
    std::function<void(std::vector<uint8_t>*)> change;
    ResultFileStatus want;
    size_t items;
  };
  // What is lost depends on where the damage lies. A bad length hides every record after it: at
  // the third one two items remain, at the first one none do and the file is refused. Bad content
  // costs only its own record, as the next length is still found. A cut to 539 bytes ends inside
  // the count at 537. A count above the real number does no harm, since reading ends with the
  // file.
  const Row rows[] = {
      {"good", [](std::vector<uint8_t>*) {}, ResultFileStatus::Ok, 5},
      {"mode digit 0", [](std::vector<uint8_t>* b) { (*b)[8] = '0'; }, ResultFileStatus::BadHeader, 0},
      {"mode digit 7", [](std::vector<uint8_t>* b) { (*b)[8] = '7'; }, ResultFileStatus::BadHeader, 0},
      {"mode digit 4", [](std::vector<uint8_t>* b) { (*b)[8] = '4'; }, ResultFileStatus::ModeNotLoadable, 0},
      {"header of 5 bytes", [](std::vector<uint8_t>* b) { b->resize(5); }, ResultFileStatus::BadHeader, 0},
      {"header without count", [](std::vector<uint8_t>* b) { b->resize(539); }, ResultFileStatus::BadHeader,
       0},
      {"empty file", [](std::vector<uint8_t>* b) { b->clear(); }, ResultFileStatus::BadHeader, 0},
      {"huge first length", [](std::vector<uint8_t>* b) { PutU32(b, 541, 0xFFFFFFF0u); },
       ResultFileStatus::WrongDataFile, 0},
      {"third length huge", [&at](std::vector<uint8_t>* b) { PutU32(b, at[2], 0x7FFFFFFFu); },
       ResultFileStatus::Ok, 2},
      {"third record damaged", [&at](std::vector<uint8_t>* b) { (*b)[at[2] + 4] ^= 0xFF; },
       ResultFileStatus::Ok, 4},
      {"third length zero",
       [&at](std::vector<uint8_t>* b) {
         // the record's bytes stay: the next "length" is read inside them, so the rest is lost
         PutU32(b, at[2], 0);
       },
       ResultFileStatus::Ok, 2},
      {"count larger than the records", [](std::vector<uint8_t>* b) { PutU32(b, 537, 1000000); },
       ResultFileStatus::Ok, 5},
      {"count 0xFFFFFFFF", [](std::vector<uint8_t>* b) { PutU32(b, 537, 0xFFFFFFFFu); }, ResultFileStatus::Ok,
       5},
      {"last record cut", [](std::vector<uint8_t>* b) { b->resize(b->size() - 3); }, ResultFileStatus::Ok, 4},
      {"count 0", [](std::vector<uint8_t>* b) { PutU32(b, 537, 0); }, ResultFileStatus::Ok, 0},
      {"device path without NUL",
       [](std::vector<uint8_t>* b) {
         // Fills all 260 characters of the path field, bytes 9 to 528, so no NUL is left to end
         // the text.
         for (size_t i = 9; i < 529; i += 2) (*b)[i] = 'A', (*b)[i + 1] = 0;
       },
       ResultFileStatus::DeviceRefused, 0},
      {"device of another size", [](std::vector<uint8_t>* b) { (*b)[529] ^= 1; }, ResultFileStatus::WrongDisk,
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Every row starts from the good bytes, so changes do not add up.
    std::vector<uint8_t> b = good;
    row.change(&b);
    WriteBytes(file, b);
    CResultStore loaded;
    EXPECT_EQ(Load(&loaded), row.want);
    EXPECT_EQ(loaded.FoundFileCount(), row.items);
  }
  // The kept records of the damaged-third-record file are the others, in order.
  std::vector<uint8_t> b = good;
  b[at[2] + 4] ^= 0xFF;
  WriteBytes(file, b);
  CResultStore loaded;
  ResultLoadCounts counts;
  // Packs both progress arguments into one number: index 4 of 5 records becomes 405. This works
  // while the total stays below 100.
  std::vector<uint32_t> seen;
  ScanResultHeader h;
  ASSERT_EQ(ReadScanResultHeader(file, &h), ResultFileStatus::Ok);
  ASSERT_EQ(LoadScanResultRecords(
                file, h, MakeResultFileKey(kFolderA), &loaded, nullptr,
                [&seen](uint32_t i, uint32_t n) { seen.push_back(i * 100 + n); }, &counts),
            ResultFileStatus::Ok);
  // Read counts the damaged record as well; Kept leaves it out.
  EXPECT_EQ(counts.Read, 5u);
  EXPECT_EQ(counts.Kept, 4u);
  EXPECT_EQ(seen, (std::vector<uint32_t>{5, 105, 205, 305, 405}));  // the progress runs to the end
  // Item 2 was dropped, so item 3 has moved up to index 2.
  EXPECT_EQ(loaded.FoundFileAt(2)->GetName(), L"file 3.jpg");
}

// A stop ends the load before the next record.
TEST_F(ResultFileTest, StopEndsTheLoad) {
  CResultStore store;
  FillFiles(&store, 10);
  ASSERT_EQ(WriteScanResultFile(file, Request(SCAN_MODE_DELETED), store, nullptr, nullptr),
            ResultFileStatus::Ok);
  // No device is opened here: reading the records needs only the file, its header and the key.
  ScanResultHeader h;
  ASSERT_EQ(ReadScanResultHeader(file, &h), ResultFileStatus::Ok);
  std::atomic<int> stop{0};
  CResultStore loaded;
  EXPECT_EQ(LoadScanResultRecords(
                file, h, MakeResultFileKey(kFolderA), &loaded, &stop,
                [&stop](uint32_t i, uint32_t) {
                  if (i == 3) stop = 1;
                },
                nullptr),
            ResultFileStatus::Stopped);
  // The stop is raised at index 3, when at most the records 0 to 3 can have been added. The limit
  // leaves open whether the progress call comes before or after adding a record.
  EXPECT_LE(loaded.FoundFileCount(), 4u);
}

// Mode 5: a record whose deleted flag is neither 0 nor 1 makes the whole file invalid.
TEST_F(ResultFileTest, LostPartitionRecordWithABadDeletedFlag) {
  CResultStore store;
  FillFiles(&store, 6);
  // The writer stores the value as it is; only the reader checks it. Items 0 to 3 are good and
  // come first, yet the store has to end up empty, so they must not remain in it after the
  // failure.
  store.FoundFileAt(4)->Deleted = 2;
  ASSERT_EQ(WriteScanResultFile(file, Request(SCAN_MODE_LOST_PARTITION), store, nullptr, nullptr),
            ResultFileStatus::Ok);
  CResultStore loaded;
  EXPECT_EQ(Load(&loaded), ResultFileStatus::WrongDataFile);
  EXPECT_EQ(loaded.FoundFileCount(), 0u);
}

// Mode 6: a source kind above 2 is refused; a hostile record's texts end inside their fields.
TEST_F(ResultFileTest, DeepScanFileChecks) {
  CResultStore store;
  RawFoundItem r = MakeRaw(1);
  // Every byte is filled, so neither text has a closing NUL. The accessors must end the text
  // themselves instead of running on into the next field.
  std::memset(r.Name, 'A', sizeof r.Name);
  std::memset(r.Extension, 'B', sizeof r.Extension);
  store.AddRawFoundItem(r);
  ResultSaveRequest req = Request(SCAN_MODE_DEEP);
  ASSERT_EQ(WriteScanResultFile(file, req, store, nullptr, nullptr), ResultFileStatus::Ok);
  CResultStore loaded;
  ASSERT_EQ(Load(&loaded), ResultFileStatus::Ok);
  ASSERT_EQ(loaded.RawFoundItemCount(), 1u);
  EXPECT_EQ(RawItemName(*loaded.RawFoundItemAt(0)), std::string(259, 'A'));
  EXPECT_EQ(RawItemExtension(*loaded.RawFoundItemAt(0)), std::string(20, 'B'));
  std::vector<uint8_t> b = Bytes(file);
  // In a deep-scan file the four bytes after the tag hold the source kind, where the other modes
  // have the device path. The kinds end at 2, so 3 is the first value refused.
  PutU32(&b, 9, 3);
  WriteBytes(file, b);
  ScanResultHeader h;
  EXPECT_EQ(ReadScanResultHeader(file, &h), ResultFileStatus::BadSourceKind);
}

// The device path of a file is outside input: only a device form the drive map resolves or
// an existing regular image file is opened.
TEST_F(ResultFileTest, DevicePathsThatAreNotOpened) {
  const fs::path folder = dir / "folder";
  fs::create_directory(folder);
  const fs::path fifo = dir / "fifo";
  // Opening a FIFO for reading normally waits until a writer appears, so it has to be refused
  // before it is opened or the test would hang.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path link = dir / "link-to-proc";
  // The link has a harmless-looking path in the scratch folder, so it can be refused only by
  // looking at what it leads to.
  fs::create_symlink("/proc/self/environ", link);
  struct Row {
    std::wstring path;
    ResultFileStatus want;
  };
  // Two kinds of failure are kept apart. DeviceRefused means that the path is not a form or file
  // type that may be opened. DeviceOpenFailed means that the form is accepted but nothing is
  // behind it, as with disk 250, which is not mapped, or the missing image.
  const Row rows[] = {
      {qx::Utf8ToWide(image.string()), ResultFileStatus::Ok},
      {qx::Utf8ToWide(folder.string()), ResultFileStatus::DeviceRefused},
      {qx::Utf8ToWide(fifo.string()), ResultFileStatus::DeviceRefused},
      {L"/proc/self/environ", ResultFileStatus::DeviceRefused},
      {L"/proc/self/mem", ResultFileStatus::DeviceRefused},
      {L"/sys/kernel/notes", ResultFileStatus::DeviceRefused},
      {qx::Utf8ToWide(link.string()), ResultFileStatus::DeviceRefused},
      {L"/dev/null", ResultFileStatus::DeviceRefused},
      {L"relative/volume.img", ResultFileStatus::DeviceRefused},
      {L"C:\\dir\\file.img", ResultFileStatus::DeviceRefused},
      {L"\\\\.\\PhysicalDrive250", ResultFileStatus::DeviceOpenFailed},
      {L"\\\\.\\Q:", ResultFileStatus::Ok},
      {L"\\\\.\\PhysicalDrive12", ResultFileStatus::Ok},
      {qx::Utf8ToWide((dir / "missing.img").string()), ResultFileStatus::DeviceOpenFailed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(qx::WideToUtf8(row.path));
    // The header is made by hand, so no result file is needed to try a path.
    ScanResultHeader h;
    h.Mode = SCAN_MODE_DEEP;
    h.DevicePath = row.path;
    qx::FileHandle dev = qx::kInvalidHandle;
    EXPECT_EQ(OpenResultDevice(h, false, &dev, nullptr), row.want);
    // A handle is handed out only together with Ok; after a failure dev must still be invalid,
    // leaving the caller nothing to close.
    EXPECT_EQ(dev != qx::kInvalidHandle, row.want == ResultFileStatus::Ok);
    // No store takes over the handle here as in Load, so the test closes it itself.
    if (dev != qx::kInvalidHandle) qx::CloseFileHandle(dev);
  }
}

}  // namespace
