// The deep partition search: every boot sector of a disk, with the table gone, on the worker
// thread; its messages, the end of a run and Stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "disk/fs/exfat/ExFATVolume.h"
#include "disk/fs/fat/FAT32Volume.h"
#include "disk/fs/fat/FATVolume.h"
#include "disk/fs/ntfs/NTFSVolumeVariants.h"
#include "engine/partition/PartitionCandidates.h"
#include "engine/partition/PartitionScanControl.h"
#include "search_fixtures.h"
#include "test_support.h"

namespace {

struct Posted {
  uint32_t id = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  int32_t position = 0, total = 0;
  bool showProgress = false;
};

// A stand-in for the file walk: the candidate counts as a partition with files when the
// lost-partition reader of its file system opens at its place.
void OpenReaderWalk(CPartitionScanControl& c) {
  const PartitionEntry* p = c.m_pCurPartition;
  const uint64_t offset = c.GetPartitionOffset();
  bool valid = false;
  switch (p->Type) {
    case FS_TYPE_NTFS:
      valid = CLostNTFSVolume(c.m_nDisk, offset).m_nValid != 0;
      break;
    case FS_TYPE_FAT32:
      valid = CLostFAT32Volume(c.m_nDisk, offset).m_bValid != 0;
      break;
    case FS_TYPE_FAT16:
      valid = CLostFATVolume(c.m_nDisk, offset).m_bValid != 0;
      break;
    case FS_TYPE_EXFAT:
      valid = CLostExFATVolume(c.m_nDisk, offset).m_bValid != 0;
      break;
    default:
      break;
  }
  c.m_nFilesFound = valid ? 1 : 0;
}

struct DeepRun {
  searchtest::MappedFixtureDisk disk;
  PartitionScanOwner owner;
  CPartitionScanControl control{&owner};
  std::mutex lock;
  std::vector<Posted> posted;
  std::vector<const PartitionEntry*> rows;
  qx::CQueueReceiver window{[this](qx::Message& m) -> intptr_t {
    Posted p{m.id, m.wParam, m.lParam};
    if (m.id == WM_SCAN_PROGRESS && m.payload) {
      const auto* r = m.payload.As<ScanProgress>();
      p.position = r->Position;
      p.total = r->Total;
      p.showProgress = r->ShowProgress;
    }
    posted.push_back(p);
    return 0;
  }};

  DeepRun() {
    owner.AddLostPartitionRow = [this](const PartitionEntry* e) {
      std::lock_guard<std::mutex> guard(lock);
      rows.push_back(e);
      return true;
    };
    owner.FindDiskIdentity = [this](int n) -> const DiskIdentity* {
      return n == disk.number ? &disk.identity : nullptr;
    };
    control.SetCandidateWalk(OpenReaderWalk);
  }

  void Aim() {
    control.Reset(false);
    control.SetTargetDisk(disk.number, &disk.identity);
    control.m_hNotifyWnd = window.Id();
  }

  // Runs one search to its end and collects its messages.
  void Run() {
    posted.clear();
    Aim();
    ASSERT_TRUE(control.StartDeepSearch());
    ASSERT_TRUE(control.Wait(120000));
    window.PumpOnce();
  }

  std::vector<const PartitionEntry*> Reported() const {
    std::vector<const PartitionEntry*> out;
    for (const Posted& p : posted)
      if (p.id == WM_LOSTPART_FOUND) out.push_back(reinterpret_cast<const PartitionEntry*>(p.wParam));
    return out;
  }

  // The last three messages of every search, in order.
  void ExpectEndMessages() const {
    ASSERT_GE(posted.size(), 3u);
    const Posted& status = posted[posted.size() - 3];
    EXPECT_EQ(status.id, WM_SCAN_PROGRESS);
    EXPECT_EQ(status.lParam, 0);
    EXPECT_FALSE(status.showProgress);
    EXPECT_EQ(status.position, 0);
    EXPECT_EQ(status.total, 0);
    EXPECT_EQ(posted[posted.size() - 2].id, WM_LOSTPART_SEARCH_END);
    EXPECT_EQ(posted.back().id, WM_SCAN_END);
  }
};

// A disk of sectors x 512 bytes with the given boot sectors written at the given sectors.
bool MakeDisk(const std::filesystem::path& path, uint64_t sectors,
              const std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& boots) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, static_cast<off_t>(sectors * 512)) == 0;
  for (const auto& [sector, bytes] : boots)
    ok = ok && ::pwrite(fd, bytes.data(), 512, static_cast<off_t>(sector * 512)) == 512;
  ::close(fd);
  return ok;
}

std::vector<uint8_t> BootSector(const char* name) {
  std::vector<uint8_t> b = qxtest::ReadFileBytes(qxtest::FixturePath(std::string("bootsectors/") + name));
  b.resize(512);
  return b;
}

TEST(DeepSearchTest, FindsEveryFileSystemWithTheTableGone) {
  DeepRun r;
  ASSERT_TRUE(r.disk.Open("mbr-zeroed", 512));
  r.Run();
  const auto expected = searchtest::ReadExpected(qxtest::FixturePath("lostpart/mbr-zeroed.expected.tsv"));
  // Backup boot sectors (FAT32 sector 6, exFAT sector 12, the NTFS last sector) are the same
  // volumes again and add nothing.
  ASSERT_EQ(r.control.GetFoundPartitionCount(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const PartitionEntry& p = *r.control.GetFoundPartition(i);
    EXPECT_EQ(p.Type, expected[i].Type) << i;
    EXPECT_EQ(p.StartSector + p.HiddenSectors, expected[i].Boot) << i;
    EXPECT_EQ(p.SectorCount, expected[i].Sectors) << i;
    EXPECT_EQ(p.Name, expected[i].Label) << i;
    EXPECT_EQ(p.Disk, r.disk.number);
    EXPECT_EQ(p.Scheme, 0);
  }
  // The logical FAT16 volume counts its hidden sectors from its own table.
  EXPECT_EQ(r.control.GetFoundPartition(1)->StartSector, 206848u);
  EXPECT_EQ(r.control.GetFoundPartition(1)->HiddenSectors, 2048u);
  // Each accepted candidate is announced, listed and numbered in turn.
  const std::vector<const PartitionEntry*> reported = r.Reported();
  ASSERT_EQ(reported.size(), expected.size());
  for (size_t i = 0; i < reported.size(); ++i) EXPECT_EQ(reported[i], r.control.GetFoundPartition(i));
  EXPECT_EQ(r.rows, reported);
  EXPECT_EQ(r.control.m_nNameCounter, static_cast<int>(expected.size()) + 1);
  r.ExpectEndMessages();
  // Idle again, reporting to the owner.
  EXPECT_TRUE(r.control.m_bStop.load());
  EXPECT_EQ(r.control.m_nReportMode.load(), 1);
  EXPECT_EQ(r.control.m_bDeepSearchRunning.load(), 0);
  EXPECT_TRUE(r.control.m_strPathRoot.empty());
}

TEST(DeepSearchTest, KnownPartitionsAreNoCandidates) {
  DeepRun r;
  ASSERT_TRUE(r.disk.Open("mbr-lost", 512));
  r.Run();
  // The table still holds the FAT32 and the second FAT16 volume: the chain's FAT16, its
  // exFAT and the NTFS volume remain.
  std::vector<uint64_t> boots;
  for (size_t i = 0; i < r.control.GetFoundPartitionCount(); ++i) {
    const PartitionEntry* p = r.control.GetFoundPartition(i);
    boots.push_back(p->StartSector + p->HiddenSectors);
  }
  EXPECT_EQ(boots, (std::vector<uint64_t>{208896, 473088, 944128}));
}

TEST(DeepSearchTest, ASecondSearchReportsTheEntriesFoundBefore) {
  DeepRun r;
  ASSERT_TRUE(r.disk.Open("mbr-zeroed", 512));
  r.Run();
  const std::vector<const PartitionEntry*> first = r.Reported();
  r.Run();
  EXPECT_EQ(r.Reported(), first);
  EXPECT_EQ(r.control.GetFoundPartitionCount(), first.size());
  EXPECT_EQ(r.rows.size(), first.size());  // rows only for new entries
}

TEST(DeepSearchTest, ExaminesTheLastPartialChunk) {
  DeepRun r;
  // 63 + 65536 sectors make one whole chunk; 100 more are the last, partial one.
  const uint64_t sectors = 63 + 65536 + 100;
  ASSERT_TRUE(MakeDisk(r.disk.dir / "tail.img", sectors,
                       {{100, BootSector("fat16-mkfs.bin")},
                        {63 + 65536 + 50, BootSector("fat16-mkfs.bin")},
                        {sectors - 1, BootSector("fat32-mkfs.bin")}}));
  r.disk.number = qx::CDriveMap::Instance().MapDisk((r.disk.dir / "tail.img").string());
  r.disk.identity.DriveIndex = r.disk.number;
  r.disk.identity.Sectors = sectors;
  r.control.SetCandidateWalk([](CPartitionScanControl& c) { c.m_nFilesFound = 1; });
  r.Run();
  std::vector<uint64_t> boots;
  for (size_t i = 0; i < r.control.GetFoundPartitionCount(); ++i) {
    const PartitionEntry* p = r.control.GetFoundPartition(i);
    boots.push_back(p->StartSector + p->HiddenSectors);
  }
  EXPECT_EQ(boots, (std::vector<uint64_t>{100, 63 + 65536 + 50, sectors - 1}));
  r.ExpectEndMessages();
}

TEST(DeepSearchTest, DroppedCandidatesAreNeverUsedAfterwards) {
  DeepRun r;
  const uint64_t sectors = 4096;
  ASSERT_TRUE(MakeDisk(r.disk.dir / "drop.img", sectors,
                       {{100, BootSector("fat16-mkfs.bin")},
                        {200, BootSector("fat16-mkfs.bin")},
                        {300, BootSector("fat16-mkfs.bin")},
                        {400, BootSector("fat16-mkfs.bin")}}));
  r.disk.number = qx::CDriveMap::Instance().MapDisk((r.disk.dir / "drop.img").string());
  r.disk.identity.DriveIndex = r.disk.number;
  r.disk.identity.Sectors = sectors;
  // Candidates at 100 and 400 (the last one) have no files; the walk sees the folder number in use.
  std::vector<int> numbers;
  r.control.SetCandidateWalk([&numbers](CPartitionScanControl& c) {
    numbers.push_back(c.m_nNameCounter);
    EXPECT_EQ(c.m_pCurPartition->Type, FS_TYPE_FAT16);
    const uint64_t boot = c.m_pCurPartition->StartSector + c.m_pCurPartition->HiddenSectors;
    c.m_nFilesFound = (boot == 100 || boot == 400) ? 0 : 1;
  });
  r.Run();
  EXPECT_EQ(numbers, (std::vector<int>{1, 1, 2, 3}));
  ASSERT_EQ(r.control.GetFoundPartitionCount(), 2u);
  // The current partition is a found entry (or none), never a record that was dropped.
  const PartitionEntry* current = r.control.m_pCurPartition;
  EXPECT_TRUE(current == nullptr || current == r.control.GetFoundPartition(0) ||
              current == r.control.GetFoundPartition(1));
  EXPECT_EQ(r.Reported().size(), 2u);
}

TEST(DeepSearchTest, CraftedBootSectorsNeverHangOrCrash) {
  DeepRun r;
  ASSERT_TRUE(r.disk.Open("mbr-zeroed", 512));
  // Into the NTFS volume's free space: a copy of a FAT16 boot sector whose hidden sectors
  // lie beyond the disk's start, one whose volume runs far past the disk's end, and an NTFS
  // boot sector with a $MFT far away.
  const std::filesystem::path image = r.disk.identity.DevicePath;
  std::vector<uint8_t> farHidden = BootSector("fat16-mkfs.bin");
  const uint32_t hidden = 0x7FFFFFFF;
  std::memcpy(&farHidden[0x1C], &hidden, 4);
  std::vector<uint8_t> pastEnd = BootSector("fat32-mkfs.bin");
  const uint32_t huge = 0xFFFFFFF0;
  std::memcpy(&pastEnd[0x20], &huge, 4);
  std::vector<uint8_t> ntfs = BootSector("ntfs.bin");
  const uint64_t farMft = 0x00FFFFFFFFFFFFFFull;
  std::memcpy(&ntfs[0x30], &farMft, 8);
  const int fd = ::open(image.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, farHidden.data(), 512, 1200000ll * 512), 512);
  ASSERT_EQ(::pwrite(fd, pastEnd.data(), 512, 1250000ll * 512), 512);
  ASSERT_EQ(::pwrite(fd, ntfs.data(), 512, 1300000ll * 512), 512);
  ::close(fd);
  r.Run();
  // The five real volumes are still found, in place; whatever the crafted ones gave lies
  // at their own sectors.
  std::vector<uint64_t> boots;
  for (size_t i = 0; i < r.control.GetFoundPartitionCount(); ++i) {
    const PartitionEntry* p = r.control.GetFoundPartition(i);
    boots.push_back(p->StartSector + p->HiddenSectors);
  }
  for (uint64_t boot : {2048ull, 208896ull, 473088ull, 739328ull, 944128ull})
    EXPECT_NE(std::find(boots.begin(), boots.end(), boot), boots.end()) << boot;
  for (uint64_t boot : boots) EXPECT_LT(boot, r.disk.identity.Sectors);
  r.ExpectEndMessages();
}

TEST(DeepSearchTest, StopJoinsTheWorker) {
  DeepRun r;
  ASSERT_TRUE(r.disk.Open("mbr-zeroed", 512));
  std::atomic<bool> entered{false};
  r.control.SetCandidateWalk([&entered](CPartitionScanControl& c) {
    entered = true;
    while (!c.IsStopped()) {
      c.WaitWhilePaused();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  r.Aim();
  ASSERT_TRUE(r.control.StartDeepSearch());
  EXPECT_FALSE(r.control.StartDeepSearch());  // one run at a time
  while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  r.control.Pause();
  EXPECT_EQ(r.control.m_bPaused.load(), 1);
  // Stop wakes the paused worker and returns once it has ended.
  EXPECT_TRUE(r.control.Stop());
  EXPECT_FALSE(r.control.IsRunning());
  EXPECT_EQ(r.control.m_bPaused.load(), 0);
  r.window.PumpOnce();
  EXPECT_EQ(r.control.GetFoundPartitionCount(), 0u);
  r.ExpectEndMessages();
}

TEST(DeepSearchTest, AStopFromTheWorkerItselfDoesNotWaitForItself) {
  DeepRun r;
  ASSERT_TRUE(r.disk.Open("mbr-zeroed", 512));
  r.control.SetCandidateWalk([](CPartitionScanControl& c) {
    EXPECT_FALSE(c.Stop());  // asks for the stop, cannot join itself
    c.Reset(true);
  });
  r.Run();
  EXPECT_EQ(r.control.GetFoundPartitionCount(), 0u);
  r.ExpectEndMessages();
}

TEST(DeepSearchTest, EndsAtOnceWithoutADisk) {
  struct Case {
    const char* what;
    uint64_t sectors;
    bool aimed;
  };
  const Case cases[] = {
      {"no disk record", 0, false}, {"no sectors", 0, true}, {"fewer than 63 sectors", 62, true}};
  for (const Case& c : cases) {
    DeepRun r;
    ASSERT_TRUE(MakeDisk(r.disk.dir / "small.img", 62, {{10, BootSector("fat16-mkfs.bin")}}));
    r.disk.number = qx::CDriveMap::Instance().MapDisk((r.disk.dir / "small.img").string());
    r.disk.identity.DriveIndex = r.disk.number;
    r.disk.identity.Sectors = c.sectors;
    r.Aim();
    if (!c.aimed) r.control.SetTargetDisk(r.disk.number, nullptr);
    ASSERT_TRUE(r.control.StartDeepSearch()) << c.what;
    ASSERT_TRUE(r.control.Wait(10000)) << c.what;
    r.window.PumpOnce();
    EXPECT_EQ(r.posted.size(), 3u) << c.what;
    r.ExpectEndMessages();
    EXPECT_EQ(r.control.GetFoundPartitionCount(), 0u) << c.what;
  }
}

TEST(DeepSearchTest, PercentNeverPassesAHundred) {
  EXPECT_EQ(lostpart::DeepSearchPercent(0, 0), 0);
  EXPECT_DOUBLE_EQ(lostpart::DeepSearchPercent(50, 200), 25);
  EXPECT_EQ(lostpart::DeepSearchPercent(63 + 65536, 65536), 100);
  EXPECT_EQ(lostpart::DeepSearchPercent(UINT64_MAX, 1), 100);
}

}  // namespace
