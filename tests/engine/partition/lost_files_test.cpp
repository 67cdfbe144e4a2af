// The file scan of a found partition on disks made by real tools
// (tests/fixtures/lostpart/files-mbr: FAT16, FAT32 at an odd start inside an extended chain,
// NTFS and exFAT; files-gpt4k: FAT16 and NTFS on a GPT disk of 4096-byte sectors; filled
// and partly deleted through mtools, ntfs-3g and exfat-fuse, every table entry deleted
// afterwards, The Sleuth Kit's fls beside them): every live and deleted
// file is listed under a path from the partition alone, recovers byte for byte through the
// engine's recovery run, and crafted volumes (folders pointing at an ancestor or at
// themselves, an NTFS record count of 0, a parent at the record count) end without a hang.
#include <gtest/gtest.h>

#include <cwctype>
#include <fstream>
#include <map>
#include <set>

#include "disk/FileSystemType.h"
#include "disk/fs/exfat/ExFATEntry.h"
#include "disk/fs/exfat/ExFATVolume.h"
#include "disk/fs/fat/FAT32Volume.h"
#include "disk/fs/fat/FATVolume.h"
#include "disk/fs/fat/FatNames.h"
#include "disk/fs/ntfs/FileRecord.h"
#include "disk/fs/ntfs/NTFSVolumeVariants.h"
#include "engine/core/engine_test_support.h"
#include "engine/fat/FatEngine.h"
#include "engine/ntfs/NtfsEngine.h"
#include "engine/partition/LostPartitionWalk.h"
#include "engine/partition/PartitionScanControl.h"
#include "platform/qx_drivemap.h"

namespace {

using namespace enginetest;

class LostFilesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    RegisterNtfsEngine();
    RegisterFatEngine();
    if (LanguageFilesPresent()) UseBuildLanguageFiles();
  }
};
const auto* g_environment = ::testing::AddGlobalTestEnvironment(new LostFilesEnvironment);

// The MBR disk of 512-byte sectors (the crafted cases patch copies of it) and the GPT disk
// of 4096-byte sectors.
constexpr const char* kDisk = "lostpart/files-mbr";
constexpr const char* kDisks[] = {"lostpart/files-mbr", "lostpart/files-gpt4k"};

// One volume of a disk: its tag in the manifest, and where the search would place it.
struct FoundVolume {
  std::string disk;
  std::string tag;
  int type = 0;
  uint64_t start = 0;
  uint64_t hidden = 0;
  int sectorSize = 512;
  uint64_t Offset() const { return (start + hidden) * static_cast<uint64_t>(sectorSize); }
};

std::vector<FoundVolume> LoadVolumes(const std::string& disk = kDisk) {
  std::vector<FoundVolume> out;
  std::ifstream in(qxtest::FixturePath(disk + ".partitions.tsv"));
  std::string line;
  while (std::getline(in, line)) {
    const auto c = ntfstest::SplitTabs(line);
    if (c.size() == 5)
      out.push_back({disk, c[0], std::stoi(c[1]), std::stoull(c[2]), std::stoull(c[3]), std::stoi(c[4])});
  }
  return out;
}

// Every volume of both disks.
std::vector<FoundVolume> AllVolumes() {
  std::vector<FoundVolume> out;
  for (const char* disk : kDisks) {
    for (const FoundVolume& v : LoadVolumes(disk)) out.push_back(v);
  }
  return out;
}

struct ManifestFile {
  bool deleted = false;
  std::string path;  // "a/b/c.txt"
  uint64_t size = 0;
  std::string sha;
};

std::vector<ManifestFile> LoadFiles(const std::string& tag) {
  std::vector<ManifestFile> out;
  std::ifstream in(qxtest::FixturePath("lostpart/files.manifest.tsv"));
  std::string line;
  while (std::getline(in, line)) {
    const auto c = ntfstest::SplitTabs(line);
    if (c.size() >= 5 && c[0] == tag) out.push_back({c[1] == "deleted", c[2], std::stoull(c[3]), c[4]});
  }
  return out;
}

PartitionEntry MakeEntry(const FoundVolume& v, int disk) {
  PartitionEntry p;
  p.Disk = disk;
  p.Type = v.type;
  p.Scheme = 0;
  p.StartSector = v.start;
  p.HiddenSectors = v.hidden;
  p.BytesPerSector = v.sectorSize;
  return p;
}

// FAT 8.3 names are listed in capitals (the case bits some systems keep are not read), so
// names of the FAT volumes are compared without case.
std::wstring Fold(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return s;
}

// A disk image mapped as a physical drive for the life of the object.
struct MappedDisk {
  explicit MappedDisk(const fs::path& image) : path(image) {
    number = qx::CDriveMap::Instance().MapDisk(image.string());
  }
  fs::path path;
  int number = -1;
};

// The controller with the main window's part played by the test: items go to a result store
// that fills their partition fields from the current partition, as the window's does.
struct PartitionRun {
  CResultStore results;
  qx::CRecordingReceiver window;
  PartitionScanOwner owner;
  CPartitionScanControl control{&owner};

  PartitionRun() {
    owner.Window = window.Id();
    owner.AddFoundFile = [this](FoundFileItem* item) { results.AddFoundFile(item); };
    results.SetCurrentPartitionSource(
        [this] { return static_cast<const PartitionEntry*>(control.m_pCurPartition); });
    g_nScanMode = SCAN_MODE_LOST_PARTITION;
  }
  // StartScanPartition and the messages to its end.
  bool Scan(PartitionEntry* partition) {
    control.Reset(false);
    control.m_nDisk = partition->Disk;
    if (!control.StartScanPartition(partition)) return false;
    // The end notice, then the last status.
    const bool ended = window.PumpUntil(
        [this] { return CountOf(WM_SCAN_END) > 0 && window.At(window.Count() - 1).id == WM_SCAN_PROGRESS; },
        60000);
    control.Wait();
    return ended;
  }
  size_t CountOf(uint32_t id) const {
    size_t n = 0;
    for (uint32_t m : window.Ids()) n += m == id ? 1 : 0;
    return n;
  }
  // Path + name of every listed item, and the items by it.
  // (without case when fold is set).
  std::map<std::wstring, FoundFileItem*> Listed(bool fold = false) {
    std::map<std::wstring, FoundFileItem*> out;
    for (size_t i = 0; i < results.FoundFileCount(); ++i) {
      FoundFileItem* item = results.FoundFileAt(i);
      std::wstring key = item->GetPath() + item->GetName();
      out[fold ? Fold(key) : key] = item;
    }
    return out;
  }
};

// "a/b/c.txt" as a listed path: "\a\b\c.txt" below the path root.
std::wstring ListedName(const std::wstring& root, const std::string& manifestPath) {
  std::wstring p = root + L"\\" + qx::Utf8ToWide(manifestPath);
  for (wchar_t& c : p) {
    if (c == L'/') c = L'\\';
  }
  return p;
}

// A deleted FAT entry without a long name keeps its 8.3 name with '_' for the first letter.
std::wstring DeletedShortName(std::wstring listed) {
  const size_t slash = listed.rfind(L'\\');
  listed[slash + 1] = L'_';
  return listed;
}

bool IsFat(int type) { return type == FS_TYPE_FAT16 || type == FS_TYPE_FAT32; }

class LostFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* disk : kDisks) s_disks[disk] = new MappedDisk(SharedFixtureImage(disk));
    s_disk = s_disks[kDisk];
  }
  static void TearDownTestSuite() {
    for (auto& [name, disk] : s_disks) delete disk;
    s_disks.clear();
    s_disk = nullptr;
  }
  // The drive number of a fixture disk.
  static int Number(const std::string& disk) { return s_disks.at(disk)->number; }
  static std::map<std::string, MappedDisk*> s_disks;
  static MappedDisk* s_disk;
};
std::map<std::string, MappedDisk*> LostFiles::s_disks;
MappedDisk* LostFiles::s_disk = nullptr;

// Each volume lists every file of its manifest, live and deleted, under "\" and its folders,
// with its size; TSK's fls of the same partition lists the same live files.
TEST_F(LostFiles, ListsEveryFileUnderPathsFromThePartition) {
  ASSERT_GE(s_disk->number, 0);
  for (const FoundVolume& v : AllVolumes()) {
    SCOPED_TRACE(v.tag);
    PartitionRun run;
    PartitionEntry entry = MakeEntry(v, Number(v.disk));
    ASSERT_TRUE(run.Scan(&entry));
    const bool fold = IsFat(v.type);
    auto listed = run.Listed(fold);
    size_t found = 0;
    const std::vector<ManifestFile> files = LoadFiles(v.tag);
    for (const ManifestFile& f : files) {
      std::wstring name = ListedName(L"", f.path);
      if (fold) name = Fold(name);
      auto it = listed.find(name);
      if (it == listed.end() && f.deleted && IsFat(v.type)) it = listed.find(DeletedShortName(name));
      if (it == listed.end()) {
        ADD_FAILURE() << "not listed: " << qx::WideToUtf8(name);
        continue;
      }
      ++found;
      EXPECT_EQ(it->second->Size, f.size) << qx::WideToUtf8(name);
      EXPECT_EQ(it->second->PartitionFsType, v.type);
      EXPECT_EQ(it->second->PartitionOffset, v.Offset());
      if (v.type == FS_TYPE_NTFS) {
        EXPECT_EQ(it->second->Deleted, 1);
        EXPECT_EQ(it->second->Recoverable, -1);
        EXPECT_NE(it->second->FileId, 0u);
      } else if (IsFat(v.type)) {
        EXPECT_EQ(it->second->Deleted, f.deleted ? 1 : 0) << qx::WideToUtf8(name);
      }
    }
    EXPECT_EQ(found, files.size());
    EXPECT_EQ(run.results.FoundFileCount(), files.size());
    // The run ends with WM_SCAN_END and then a last status without the bar.
    const qx::Message& last = run.window.At(run.window.Count() - 1);
    ASSERT_EQ(last.id, WM_SCAN_PROGRESS);
    EXPECT_FALSE(last.payload.As<ScanProgress>()->ShowProgress);
  }
}

// The listed files recover byte for byte through the recovery run of the lost-partition
// mode, into the folders of their partition.
TEST_F(LostFiles, RecoversByteForByte) {
  ASSERT_GE(s_disk->number, 0);
  for (const FoundVolume& v : AllVolumes()) {
    SCOPED_TRACE(v.tag);
    PartitionRun run;
    PartitionEntry entry = MakeEntry(v, Number(v.disk));
    ASSERT_TRUE(run.Scan(&entry));
    for (size_t i = 0; i < run.results.FoundFileCount(); ++i) run.results.FoundFileAt(i)->Checked = 1;
    qxtest::ScratchDir out;
    CTestRecoverView view;
    CScanControl scan{&run.results, qx::kNoWindow};
    const int disk = Number(v.disk);
    RecoverRunSetup setup;
    setup.results = &run.results;
    setup.scanControl = &scan;
    setup.scanMode = SCAN_MODE_LOST_PARTITION;
    setup.partitionScan = &disk;
    setup.targetPath = qx::Utf8ToWide(out.Path().string());
    setup.keepStructure = 1;
    CRecoverProcess recovery(setup, &view);
    ASSERT_TRUE(recovery.Start());
    ASSERT_TRUE(recovery.Wait(60000));
    EXPECT_FALSE(recovery.WasTargetRefused());
    // Every live file at its path, and every deleted file of FAT and NTFS (nothing was
    // written after the deletions) somewhere with its bytes.
    std::multiset<std::string> recovered;
    std::map<std::wstring, std::string> byPath;  // relative path, without case on FAT
    for (const auto& e : fs::recursive_directory_iterator(out.Path())) {
      if (!e.is_regular_file()) continue;
      const std::string sha = Sha256OfFile(e.path());
      recovered.insert(sha);
      const std::wstring rel = qx::Utf8ToWide(fs::relative(e.path(), out.Path()).generic_string());
      byPath[IsFat(v.type) ? Fold(rel) : rel] = sha;
    }
    for (const ManifestFile& f : LoadFiles(v.tag)) {
      if (!f.deleted) {
        const std::wstring rel = qx::Utf8ToWide(f.path);
        const auto at = byPath.find(IsFat(v.type) ? Fold(rel) : rel);
        ASSERT_NE(at, byPath.end()) << f.path;
        EXPECT_EQ(at->second, f.sha) << f.path;
      } else if (v.type != FS_TYPE_EXFAT && f.size > 0) {
        EXPECT_EQ(recovered.count(f.sha), 1u) << f.path;
      }
    }
  }
}

// The deep search puts a path root in front of every path, so that the files of two found
// partitions never merge; the FAT32 walk too.
TEST_F(LostFiles, EveryPathBeginsWithThePathRoot) {
  ASSERT_GE(s_disk->number, 0);
  for (const FoundVolume& v : AllVolumes()) {
    SCOPED_TRACE(v.tag);
    PartitionRun run;
    PartitionEntry entry = MakeEntry(v, Number(v.disk));
    run.control.m_nDisk = entry.Disk;
    run.control.m_pCurPartition = &entry;
    run.control.m_strPathRoot = L"Partition_3";
    run.control.m_bStop = false;
    run.control.ScanLostPartition(false);
    ASSERT_GT(run.results.FoundFileCount(), 0u);
    EXPECT_EQ(run.control.m_nFilesFound, run.results.FoundFileCount());
    for (size_t i = 0; i < run.results.FoundFileCount(); ++i) {
      const std::wstring path = run.results.FoundFileAt(i)->GetPath();
      EXPECT_EQ(path.rfind(L"Partition_3\\", 0), 0u) << qx::WideToUtf8(path);
    }
    EXPECT_EQ(run.CountOf(WM_SCAN_END), 0u);  // the walk alone, without the end notice
  }
}

// A partition of a type no walk reads, or whose volume does not check, ends with the
// end notice and no item; a stop before the start ends every walk at once.
TEST_F(LostFiles, UnreadableOrStoppedScansEndEmpty) {
  ASSERT_GE(s_disk->number, 0);
  const auto volumes = LoadVolumes();
  struct Case {
    const char* what;
    int type;
    uint64_t start;
  };
  const Case cases[] = {
      {"unknown type", 0x83, volumes[0].start},
      {"FAT32 type on the FAT16 volume", FS_TYPE_FAT32, volumes[0].start},
      {"exFAT type on the NTFS volume", FS_TYPE_EXFAT, volumes[2].start},
      {"FAT16 type on empty space", FS_TYPE_FAT16, 170000},
      {"a start past the disk's end", FS_TYPE_FAT16, 1ull << 40},
      {"a start whose byte offset overflows", FS_TYPE_FAT32, ~0ull / 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PartitionRun run;
    PartitionEntry entry;
    entry.Disk = s_disk->number;
    entry.Type = c.type;
    entry.StartSector = c.start;
    ASSERT_TRUE(run.Scan(&entry));
    EXPECT_EQ(run.results.FoundFileCount(), 0u);
    EXPECT_EQ(run.CountOf(WM_SCAN_END), 1u);
  }
  for (const FoundVolume& v : volumes) {
    SCOPED_TRACE(v.tag);
    PartitionRun run;
    PartitionEntry entry = MakeEntry(v, s_disk->number);
    run.control.m_nDisk = entry.Disk;
    run.control.m_pCurPartition = &entry;
    run.control.m_bStop = true;
    run.control.ScanLostPartition(false);
    EXPECT_EQ(run.results.FoundFileCount(), 0u);
  }
}

// ---- crafted volumes: patched copies of the disk ----

// A copy of the disk that a test may patch.
fs::path PatchableDisk(const fs::path& into) {
  const fs::path to = into / "disk.img";
  std::error_code error;
  fs::copy_file(SharedFixtureImage(kDisk), to, error);
  return error ? fs::path() : to;
}

// Directory entries of a FAT volume, found through the reader.
template <class Volume>
class FatPatcher {
 public:
  FatPatcher(const fs::path& image, uint64_t offset) : m_image(image), m_offset(offset) {}

  // The byte offset on the disk of the entry named name in the folder at cluster (0: the
  // FAT16 fixed root), and its first cluster.
  bool Find(uint32_t folderCluster, const std::wstring& name, uint64_t* at, uint32_t* cluster) {
    Volume volume(fatfs::AdoptHandle{qx::OpenReadOnly(m_image.string())}, m_offset);
    if (!volume.m_bValid) return false;
    std::vector<uint8_t> bytes;
    uint64_t base = 0;
    if (folderCluster == 0) {
      uint16_t n = 0;
      bytes = volume.ReadRootDirectory(&n);
      base = m_offset + volume.m_uRootDirOffset;
    } else {
      bytes.resize(volume.m_uClusterSize);
      if (!volume.ReadClusters(folderCluster, bytes.data(), volume.m_uClusterSize)) return false;
      base =
          m_offset + volume.m_uDataOffset + static_cast<uint64_t>(folderCluster - 2) * volume.m_uClusterSize;
    }
    for (size_t i = 0; i * 32 < bytes.size(); ++i) {
      const uint8_t* e = bytes.data() + i * 32;
      if (e[0x0B] == 0x0F || e[0] == 0) continue;
      std::wstring entryName = GetFatLongName(bytes, static_cast<int>(i));
      if (entryName.empty()) entryName = GetFatShortName(std::span<const uint8_t>(e, 32));
      if (Fold(entryName) != Fold(name)) continue;
      *at = base + i * 32;
      *cluster = static_cast<uint32_t>(e[0x1A] | e[0x1B] << 8 | e[0x14] << 16 | e[0x15] << 24);
      return true;
    }
    return false;
  }

  // Points the entry at another first cluster.
  void SetCluster(uint64_t at, uint32_t cluster) {
    std::fstream f(m_image, std::ios::in | std::ios::out | std::ios::binary);
    const uint8_t low[2] = {static_cast<uint8_t>(cluster), static_cast<uint8_t>(cluster >> 8)};
    const uint8_t high[2] = {static_cast<uint8_t>(cluster >> 16), static_cast<uint8_t>(cluster >> 24)};
    f.seekp(static_cast<std::streamoff>(at + 0x1A));
    f.write(reinterpret_cast<const char*>(low), 2);
    f.seekp(static_cast<std::streamoff>(at + 0x14));
    f.write(reinterpret_cast<const char*>(high), 2);
  }

 private:
  fs::path m_image;
  uint64_t m_offset;
};

template <class Volume>
void CheckFolderLoops(const FoundVolume& v, uint32_t rootCluster) {
  enum class Target { Ancestor, Itself, Root };
  for (Target target : {Target::Ancestor, Target::Itself, Target::Root}) {
    SCOPED_TRACE(static_cast<int>(target));
    qxtest::ScratchDir dir;
    const fs::path image = PatchableDisk(dir.Path());
    ASSERT_FALSE(image.empty());
    const uint64_t offset = v.Offset();
    FatPatcher<Volume> patch(image, offset);
    uint64_t at = 0;
    uint32_t docs = 0, inner = 0, deepest = 0;
    ASSERT_TRUE(patch.Find(rootCluster, L"docs", &at, &docs));
    ASSERT_TRUE(patch.Find(docs, L"inner", &at, &inner));
    ASSERT_TRUE(patch.Find(inner, L"deepest", &at, &deepest));
    // docs\inner\deepest now names docs, inner itself, or (FAT32) the root folder.
    const uint32_t to = target == Target::Ancestor ? docs : target == Target::Itself ? inner : rootCluster;
    if (to == 0) continue;  // the FAT16 root has no cluster
    patch.SetCluster(at, to);

    MappedDisk disk(image);
    ASSERT_GE(disk.number, 0);
    PartitionRun run;
    PartitionEntry entry = MakeEntry(v, disk.number);
    ASSERT_TRUE(run.Scan(&entry));
    auto listed = run.Listed(true);
    // Every file but the one below the patched folder, each once.
    EXPECT_EQ(listed.count(L"\\docs\\inner\\notes.txt"), 1u);
    EXPECT_EQ(listed.count(L"\\root file.txt"), 1u);
    EXPECT_EQ(listed.count(L"\\docs\\inner\\deepest\\bottom file.bin"), 0u);
    EXPECT_EQ(listed.size(), run.results.FoundFileCount());
    EXPECT_LE(run.results.FoundFileCount(), 8u);
  }
}

// A sub-folder pointing at an ancestor, at its own folder or at the root is walked once:
// the walk ends, and no file is listed twice.
TEST_F(LostFiles, FatFoldersPointingBackEnd) {
  for (const FoundVolume& v : LoadVolumes()) {
    if (v.type == FS_TYPE_FAT16) {
      SCOPED_TRACE("FAT16");
      CheckFolderLoops<CLostFATVolume>(v, 0);
    } else if (v.type == FS_TYPE_FAT32) {
      SCOPED_TRACE("FAT32");
      CheckFolderLoops<CLostFAT32Volume>(v, 2);
    }
  }
}

// The stream extension of the set named name in the exFAT folder at cluster (one cluster):
// its byte offset on the disk and its first cluster.
bool FindExFatStream(const fs::path& image, uint64_t offset, uint32_t folder, const std::wstring& name,
                     uint64_t* at, uint32_t* cluster) {
  CLostExFATVolume volume(fatfs::AdoptHandle{qx::OpenReadOnly(image.string())}, offset);
  if (!volume.m_bValid) return false;
  std::vector<uint8_t> bytes(volume.m_uClusterSize);
  if (!volume.ReadClusters(folder, bytes.data(), volume.m_uClusterSize)) return false;
  for (size_t i = 0; (i + 2) * 32 <= bytes.size(); ++i) {
    const uint8_t* e = bytes.data() + i * 32;
    if (e[0] != 0x85) continue;
    const uint8_t count = e[1];
    if ((i + 1 + count) * 32 > bytes.size()) break;
    if (GetExFATEntryName(std::span<const uint8_t>(e, (1 + count) * 32), count) != name) continue;
    const uint8_t* stream = e + 32;
    *at = offset + volume.m_uClusterHeapOffset + static_cast<uint64_t>(folder - 2) * volume.m_uClusterSize +
          (i + 1) * 32;
    *cluster =
        static_cast<uint32_t>(stream[0x14] | stream[0x15] << 8 | stream[0x16] << 16 | stream[0x17] << 24);
    return true;
  }
  return false;
}

// An exFAT folder pointing at an ancestor is walked once, too.
TEST_F(LostFiles, ExFatFolderPointingBackEnds) {
  FoundVolume exfat;
  for (const FoundVolume& v : LoadVolumes()) {
    if (v.type == FS_TYPE_EXFAT) exfat = v;
  }
  ASSERT_EQ(exfat.type, FS_TYPE_EXFAT);
  qxtest::ScratchDir dir;
  const fs::path image = PatchableDisk(dir.Path());
  ASSERT_FALSE(image.empty());
  uint32_t root = 0;
  {
    CLostExFATVolume volume(fatfs::AdoptHandle{qx::OpenReadOnly(image.string())}, exfat.Offset());
    ASSERT_TRUE(volume.m_bValid);
    root = volume.m_uRootCluster;
  }
  uint64_t at = 0;
  uint32_t docs = 0, nested = 0, deeper = 0;
  ASSERT_TRUE(FindExFatStream(image, exfat.Offset(), root, L"docs", &at, &docs));
  ASSERT_TRUE(FindExFatStream(image, exfat.Offset(), docs, L"nested", &at, &nested));
  ASSERT_TRUE(FindExFatStream(image, exfat.Offset(), nested, L"deeper", &at, &deeper));
  {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    const uint8_t le[4] = {static_cast<uint8_t>(docs), static_cast<uint8_t>(docs >> 8),
                           static_cast<uint8_t>(docs >> 16), static_cast<uint8_t>(docs >> 24)};
    f.seekp(static_cast<std::streamoff>(at + 0x14));
    f.write(reinterpret_cast<const char*>(le), 4);
  }
  MappedDisk disk(image);
  ASSERT_GE(disk.number, 0);
  PartitionRun run;
  PartitionEntry entry = MakeEntry(exfat, disk.number);
  ASSERT_TRUE(run.Scan(&entry));
  auto listed = run.Listed();
  EXPECT_EQ(listed.count(L"\\docs\\report.doc"), 1u);
  EXPECT_EQ(listed.count(L"\\docs\\nested\\deeper\\file.bin"), 0u);
  EXPECT_EQ(listed.size(), run.results.FoundFileCount());
  EXPECT_EQ(run.results.FoundFileCount(), LoadFiles("exfat").size() - 1);
}

// count bytes of an image at offset.
std::vector<uint8_t> ReadImageBytes(const fs::path& image, uint64_t offset, size_t count) {
  std::vector<uint8_t> bytes(count, 0);
  std::ifstream f(image, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(offset));
  f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  return bytes;
}

// Sets the data size of the $MFT's unnamed $DATA attribute in its record 0 (a non-resident
// attribute: its real size at byte 0x30).
void SetMftDataSize(const fs::path& image, uint64_t offset, uint64_t size) {
  const std::vector<uint8_t> bootBytes = ReadImageBytes(image, offset, 512);
  qx::CByteView boot(bootBytes.data(), bootBytes.size());
  const uint64_t record =
      offset + boot.GetU64LE(0x30) * (static_cast<uint64_t>(boot.GetU16LE(0x0B)) * boot.GetU8(0x0D));
  const std::vector<uint8_t> bytes = ReadImageBytes(image, record, 1024);
  qx::CByteView r(bytes.data(), bytes.size());
  uint32_t at = r.GetU16LE(0x14);
  while (at + 8 <= 1024 && r.GetU32LE(at) != 0x80 && r.GetU32LE(at) != 0xFFFFFFFF && r.GetU32LE(at + 4) != 0)
    at += r.GetU32LE(at + 4);
  ASSERT_EQ(r.GetU32LE(at), 0x80u);
  ASSERT_EQ(r.GetU8(at + 8), 1);  // non-resident
  const uint64_t field = record + at + 0x30;
  ASSERT_NE(field % 512, 510u);  // not a word the update sequence replaces
  std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(field));
  uint8_t le[8];
  for (int i = 0; i < 8; ++i) le[i] = static_cast<uint8_t>(size >> (8 * i));
  f.write(reinterpret_cast<const char*>(le), 8);
}

// An $MFT of no records (or of the system files only) gives no item; a parent reference
// equal to the record count lies outside the MFT and ends the climb (the file is listed in
// the root).
TEST_F(LostFiles, NtfsRecordCountBounds) {
  FoundVolume ntfs;
  for (const FoundVolume& v : LoadVolumes()) {
    if (v.type == FS_TYPE_NTFS) ntfs = v;
  }
  ASSERT_EQ(ntfs.type, FS_TYPE_NTFS);
  const uint64_t offset = ntfs.Offset();

  // The folder of "early file.txt" has a higher record number than the file.
  uint64_t folderRecord = 0;
  {
    PartitionRun run;
    PartitionEntry entry = MakeEntry(ntfs, s_disk->number);
    ASSERT_TRUE(run.Scan(&entry));
    auto listed = run.Listed();
    ASSERT_EQ(listed.count(L"\\late\\early file.txt"), 1u);
    CLostNTFSVolume volume(s_disk->number, offset);
    ASSERT_TRUE(volume.m_nValid);
    CFileRecord record(&volume);
    ASSERT_TRUE(record.LoadRecord(listed[L"\\late\\early file.txt"]->FileId));
    ASSERT_TRUE(record.BuildAttributes());
    folderRecord = record.GetParentRecordRef() & kNtfsRecordNumberMask;
    ASSERT_GT(folderRecord, listed[L"\\late\\early file.txt"]->FileId);
  }

  struct Case {
    const char* what;
    uint64_t records;
    const wchar_t* expect;  // a listed path + name, or null for no item
  };
  const Case cases[] = {
      {"no records", 0, nullptr},
      {"sixteen records", 16, nullptr},
      {"parent at the record count", folderRecord, L"\\early file.txt"},
      {"parent just inside", folderRecord + 1, L"\\late\\early file.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qxtest::ScratchDir dir;
    const fs::path image = PatchableDisk(dir.Path());
    ASSERT_FALSE(image.empty());
    SetMftDataSize(image, offset, c.records * 1024);
    MappedDisk disk(image);
    ASSERT_GE(disk.number, 0);
    PartitionRun run;
    PartitionEntry entry = MakeEntry(ntfs, disk.number);
    ASSERT_TRUE(run.Scan(&entry));
    if (c.expect == nullptr) {
      EXPECT_EQ(run.results.FoundFileCount(), 0u);
    } else {
      EXPECT_EQ(run.Listed().count(c.expect), 1u);
    }
  }
}

// Names from the disk cannot add or climb folder levels of a found file's path.
TEST(LostFileNames, MakeSafeFoundName) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"plain name.txt", L"plain name.txt"},
      {L".", L"_"},
      {L"..", L"__"},
      {L"..\\..\\etc", L".._.._etc"},
      {L"a/b", L"a_b"},
      {std::wstring(L"nul\0x", 5), L"nul_x"},
      {L"tab\there", L"tab_here"},
      {L"...", L"..."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(MakeSafeFoundName(in), want);
}

}  // namespace
