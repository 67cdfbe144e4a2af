// The device lists and the scan controls as plain logic: row texts, the order of the rows,
// the scan source a row or an image file gives, what a refresh keeps alive, which starts are
// available, and the progress throttle and texts.
#include "app/device_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/scan_control_ui.h"
#include "app_test_support.h"
#include "common/ScanMode.h"
#include "engine/core/ScanControl.h"
#include "platform/qx_strings.h"
#include "platform/qx_time.h"

namespace {

using namespace qxapp;

// Builds a volume entry with 8 × 512 = 4096 bytes per cluster, so the size texts follow from the
// two cluster counts. The defaults, 250 free of 1000, make it 75% used. It comes back as a shared
// reference, which lets a test decide who keeps the entry alive.
VolumeRef MakeVolume(const wchar_t* root, const wchar_t* fs, uint32_t total = 1000, uint32_t free = 250) {
  auto v = std::make_shared<VolumeEntry>();
  v->Root = root;
  v->Label = L"Data";
  v->FileSystem = fs;
  v->SectorsPerCluster = 8;
  v->BytesPerSector = 512;
  v->TotalClusters = total;
  v->FreeClusters = free;
  return v;
}

// The number given here is what later shows up as the N of "HDN" in a row name and as the disk
// number of a scan source.
DiskRef MakeDisk(int number, const wchar_t* model, float gib) {
  auto d = std::make_shared<DiskIdentity>();
  d->DriveIndex = number;
  d->Model = model;
  d->SizeGiB = gib;
  return d;
}

// ---- row texts ----

TEST(DeviceRows, UsedShareOfAVolume) {
  // The share is cut, not rounded: with 1 of 3 clusters free, 2/3 is 66.67 and gives 66. A
  // percentage of -1 stands for "unknown" and makes the text function return the caller's word
  // instead of a number.
  const struct {
    uint32_t total, free;
    int percent;
    const wchar_t* text;
  } cases[] = {
      {1000, 250, 75, L"75%"},
      {3, 1, 66, L"66%"},
      {10, 0, 100, L"100%"},
      {10, 10, 0, L"0%"},
      // No clusters (a volume the system does not size): unknown, not a division by zero.
      {0, 0, -1, L"Unknown"},
      // More free clusters than clusters: unknown, not a negative share.
      {10, 20, -1, L"Unknown"},
  };
  for (const auto& c : cases) {
    const VolumeRef v = MakeVolume(L"C:\\", L"NTFS", c.total, c.free);
    EXPECT_EQ(GetVolumeUsedPercent(*v), c.percent) << c.total << "/" << c.free;
    EXPECT_EQ(MakeUsedPercentText(GetVolumeUsedPercent(*v), L"Unknown"), c.text) << c.total << "/" << c.free;
  }
}

TEST(DeviceRows, Texts) {
  // 262144 clusters × 4096 bytes = 1,073,741,824 bytes.
  const VolumeRef v = MakeVolume(L"E:\\", L"exFAT", 262144, 131072);  // 1 GiB, half free
  EXPECT_EQ(MakeVolumeRowName(*v), L"Data (E:\\)");
  // The expected text takes both sizes from the entry's own methods, so this checks the order of
  // the parts, free size before total, and not how a size is written.
  EXPECT_EQ(MakeVolumeRowInfo(*v, L"%s  %s free of %s"),
            L"exFAT  " + v->GetFreeSizeText() + L" free of " + v->GetTotalSizeText());
  // A format from the language file that does not fit is shown, not run.
  EXPECT_EQ(MakeVolumeRowInfo(*v, L"%d %n"), L"%d %n");
  // The size is rounded to whole gigabytes here, 465.76 to 466, unlike the used share, which is
  // cut.
  EXPECT_EQ(MakeDiskRowName(*MakeDisk(1, L"QEMU HARDDISK", 465.76f)), L"HD1: QEMU HARDDISK (466 GB)");

  const struct {
    int type;
    const wchar_t* suffix;
  } types[] = {{6, L"FAT"}, {7, L"NTFS"}, {11, L"FAT32"}, {-7, L"exFAT"}, {0x83, L""}};
  // Each type number picks the suffix after the size. One without a suffix, 0x83, still keeps the
  // space after the closing bracket, so that row name ends in a space.
  for (const auto& t : types) {
    PartitionEntry p;
    p.Name = L"Old";
    p.Type = t.type;
    p.SectorCount = 2048;  // 1 MB
    EXPECT_EQ(MakeLostPartitionRowName(p), L"Old (" + p.GetSizeText() + L") " + t.suffix) << t.type;
  }
}

// ---- the rows of the lists ----

TEST(DeviceRows, ListOrders) {
  // The raw list holds two different cases: G: has no readable file system and no size, while H:
  // has a file system name although it sits among the raw volumes. The row builders treat the two
  // differently.
  VolumeList volumes;
  volumes.FixedVolumes = {MakeVolume(L"C:\\", L"NTFS"), MakeVolume(L"D:\\", L"FAT32")};
  volumes.RemovableVolumes = {MakeVolume(L"F:\\", L"exFAT")};
  volumes.RawVolumes = {MakeVolume(L"G:\\", L"RAW", 0, 0), MakeVolume(L"H:\\", L"HFS Plus")};
  const std::vector<DiskRef> disks = {MakeDisk(0, L"A", 1), MakeDisk(1, L"B", 2)};

  // Flattens rows into one string so that a whole order is compared at once. The kind is tested
  // first because a disk row is read through its disk and the others through their volume. A space
  // follows each row, hence the trailing space in the expected texts.
  auto roots = [](const DeviceListRows& rows) {
    std::wstring out;
    for (const auto& r : rows.Rows) {
      out += r.RowKind == DeviceListRow::Kind::kDisk ? L"HD" + std::to_wstring(r.Disk->DriveIndex)
                                                     : r.Volume->Root;
      out += L" ";
    }
    return out;
  };
  // H: joins the fixed volumes because its file system is named; G:, still RAW, is left out.
  EXPECT_EQ(roots(BuildFixedVolumeRows(volumes)), L"C:\\ D:\\ H:\\ ");
  // Fixed volumes come first, then removable ones; neither entry of the raw list appears here.
  EXPECT_EQ(roots(BuildAllVolumeRows(volumes)), L"C:\\ D:\\ F:\\ ");
  EXPECT_EQ(roots(BuildRemovableVolumeRows(volumes)), L"F:\\ ");
  // Disks lead, then fixed, removable and raw volumes. G: is included, since a deep scan target
  // needs no known file system.
  EXPECT_EQ(roots(BuildDeepScanTargetRows(disks, volumes)), L"HD0 HD1 C:\\ D:\\ F:\\ G:\\ H:\\ ");
  const DeviceListRows all = BuildAllVolumeRows(volumes);
  EXPECT_EQ(all.Generation, volumes.Generation());
  // Index 2 is the last of three rows. One past the end and -1, the index of an empty selection,
  // both give null, so a caller can pass a list's selection straight in but must check the result.
  EXPECT_EQ(all.VolumeAt(2)->Root, L"F:\\");
  EXPECT_EQ(all.VolumeAt(3), nullptr);
  EXPECT_EQ(all.VolumeAt(-1), nullptr);
  EXPECT_EQ(BuildDeepScanTargetRows(disks, volumes).VolumeAt(0), nullptr);  // a disk row
}

// A refresh builds new entries; whatever still holds an old one keeps it whole, and the
// generation tells that it is from an older list.
TEST(DeviceRows, RefreshKeepsTheEntriesThatAreHeld) {
  // Counts the enumerations so that the file system tells which one made an entry: FAT32 from the
  // first, exFAT from the second.
  int refreshes = 0;
  SetDeviceEnumerator([&](VolumeList& volumes, PhysicalDiskList&) {
    ++refreshes;
    volumes.RemoveAll();
    volumes.RemovableVolumes.push_back(MakeVolume(L"F:\\", refreshes == 1 ? L"FAT32" : L"exFAT"));
  });
  CDeviceLists lists;
  lists.Refresh();
  DeviceListRows rows = BuildRemovableVolumeRows(lists.Volumes());
  VolumeRef selected = rows.VolumeAt(0);
  ScanSource source;
  source.Volume = selected;
  // A weak reference does not count as a holder, so it can report when the last real one lets go.
  // The holders are the list itself, the rows, the selection and the scan source.
  std::weak_ptr<VolumeEntry> watch = selected;
  const uint64_t before = lists.Generation();

  // The enumerator empties the list before filling it, so the list drops its reference to the old
  // entry and the other three remain.
  lists.RefreshVolumes();
  EXPECT_GT(lists.Generation(), before);
  EXPECT_NE(rows.Generation, lists.Generation());
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(source.Volume->FileSystem, L"FAT32");  // the old entry, unchanged
  EXPECT_EQ(rows.VolumeAt(0)->FileSystem, L"FAT32");
  EXPECT_EQ(lists.Volumes().RemovableVolumes[0]->FileSystem, L"exFAT");
  // Once nothing holds it, it goes.
  rows = BuildRemovableVolumeRows(lists.Volumes());
  // The rows have just been rebuilt from the new list, so these two references are the last ones
  // to the old entry.
  selected.reset();
  source.Volume.reset();
  EXPECT_TRUE(watch.expired());
  // The enumerator captured a local counter by reference, so it must be removed before this
  // function returns.
  SetDeviceEnumerator(nullptr);
}

// ---- the scan source ----

TEST(ScanSourceChoice, DeepScanTargetRows) {
  // The null disk keeps its place as row 1, so the indexes below are 0 for disk 4, 1 for the
  // missing record and 2 for C:.
  VolumeList volumes;
  volumes.FixedVolumes = {MakeVolume(L"C:\\", L"NTFS")};
  DeviceListRows rows = BuildDeepScanTargetRows({MakeDisk(4, L"A", 1), nullptr}, volumes);
  ASSERT_EQ(rows.Rows.size(), 3u);

  const struct {
    const char* what;
    ScanSource before;
    int index;
    TargetChoice result;
    int kind;
    int disk;
    const wchar_t* volume;
  } cases[] = {
      {"disk row", {}, 0, TargetChoice::kChosen, kSourceDisk, 4, nullptr},
      // The disk's record is missing: the disk chosen before must not be scanned instead.
      {"disk row without its record",
       {kSourceDisk, nullptr, 3, L""},
       1,
       TargetChoice::kRecordMissing,
       kSourceDisk,
       3,
       nullptr},
      {"volume row", {}, 2, TargetChoice::kChosen, kSourceVolume, 0, L"C:\\"},
      // A volume chosen after an image file is the source, not the image.
      {"volume row after an image",
       {kSourceImage, nullptr, 0, L"/tmp/disk.img"},
       2,
       TargetChoice::kChosen,
       kSourceVolume,
       0,
       L"C:\\"},
      {"no row",
       {kSourceImage, nullptr, 0, L"/tmp/disk.img"},
       3,
       TargetChoice::kNoSelection,
       kSourceImage,
       0,
       nullptr},
      {"no selection", {}, -1, TargetChoice::kNoSelection, kSourceVolume, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from its own earlier source. When nothing can be chosen, the expected kind
    // and disk are those from before: with the record missing, disk 3 stays in the source and only
    // the result tells the caller not to start.
    ScanSource s = c.before;
    EXPECT_EQ(ChooseDeepScanTarget(rows, c.index, &s), c.result);
    EXPECT_EQ(s.Kind, c.kind);
    EXPECT_EQ(s.DiskNumber, c.disk);
    if (c.volume) {
      ASSERT_TRUE(s.Volume);
      EXPECT_EQ(s.Volume->Root, c.volume);
    }
    // Choosing a volume has to clear an image path left from an earlier choice.
    if (c.kind == kSourceVolume && c.result == TargetChoice::kChosen) {
      EXPECT_TRUE(s.ImagePath.empty());
    }
  }

  // Into the controller: the kind, the held volume's address, the disk or the image path.
  CScanControl scan(nullptr, qx::kNoWindow);
  ScanSource image;
  ChooseImageSource(L"/data/card.img", &image);
  ApplyScanSource(image, scan);
  EXPECT_EQ(scan.m_nTargetKind, 0);
  EXPECT_EQ(scan.m_strTargetPath, L"/data/card.img");
  EXPECT_EQ(scan.m_pTargetVolume, nullptr);
  ScanSource volume;
  ASSERT_EQ(ChooseDeepScanTarget(rows, 2, &volume), TargetChoice::kChosen);
  // The same controller is used again, so this also covers the change from an image, kind 0, to a
  // volume, kind 1.
  ApplyScanSource(volume, scan);
  EXPECT_EQ(scan.m_nTargetKind, 1);
  // The controller gets the bare address of the entry, not a share in it, so the scan source has
  // to stay alive while the controller uses it.
  EXPECT_EQ(scan.m_pTargetVolume, volume.Volume.get());
  scan.m_pTargetVolume = nullptr;
}

TEST(ScanSourceChoice, ImagePathFromTheDialog) {
  // 5 + 300 = 305 characters.
  const std::wstring longFolder = L"/tmp/" + std::wstring(300, L'd');
  const struct {
    const char* what;
    std::wstring folder;
    std::vector<std::wstring> names;
    std::wstring path;
  } cases[] = {
      {"one file", L"/images", {L"card.img"}, L"/images/card.img"},
      {"folder with its separator", L"/images/", {L"card.img"}, L"/images/card.img"},
      {"Windows folder", L"D:\\images", {L"card.img"}, L"D:\\images\\card.img"},
      {"three files: the last", L"/images", {L"a.img", L"b.img", L"c.img"}, L"/images/c.img"},
      // A folder longer than 259 characters is kept whole.
      {"long folder", longFolder, {L"card.img"}, longFolder + L"/card.img"},
      {"nothing chosen", L"/images", {}, L""},
  };
  for (const auto& c : cases) {
    // The separator follows the folder's own style, a backslash for a Windows folder, and is not
    // doubled when the folder already ends with one. Without names the result is empty, not the
    // bare folder.
    EXPECT_EQ(JoinChosenImagePath(c.folder, c.names), c.path) << c.what;
  }
  // The dialog's buffer: a single path with the offset of its name, or the folder and names
  // separated by NUL characters and ended by two.
  const std::wstring single = std::wstring(L"/images/card.img") + L'\0' + L'\0';
  // "/images/" has 8 characters, so the name starts at offset 8. The NULs are appended one at a
  // time because building a string from a literal stops at the first NUL.
  EXPECT_EQ(ImagePathFromOpenFileBuffer(single, 8), L"/images/card.img");
  std::wstring multi = longFolder;
  multi += L'\0';
  // Taken after the folder's NUL, so the offset is 306 and the character before it is a NUL; in
  // the single form above that character is the slash.
  const size_t offset = multi.size();
  for (const wchar_t* n : {L"a.img", L"b.img", L"c.img"}) {
    multi += n;
    multi += L'\0';
  }
  multi += L'\0';
  EXPECT_EQ(ImagePathFromOpenFileBuffer(multi, offset), longFolder + L"/c.img");
  // Offset 0 leaves no room for a folder, and an empty buffer has no character at offset 3; both
  // give an empty path.
  EXPECT_EQ(ImagePathFromOpenFileBuffer(multi, 0), L"");
  EXPECT_EQ(ImagePathFromOpenFileBuffer(L"", 3), L"");
}

// ---- can a start run ----

TEST(ScanAvailabilityOfModes, EachModeAndFileSystem) {
  // The scan table is static and shared with other tests, so the present entries are kept here and
  // put back at the end.
  const CScanControl::VolumeScanFn ntfs = CScanControl::GetVolumeScan(L"NTFS");
  const CScanControl::VolumeScanFn hfs = CScanControl::GetVolumeScan(L"HFS Plus");
  // Empty bodies are enough: availability depends on whether a scan is registered, and this test
  // runs none.
  CScanControl::SetVolumeScan(L"NTFS", [](CScanControl&, const std::wstring&) {});
  CScanControl::SetVolumeScan(L"HFS Plus", nullptr);
  // The "without its scan" cases below hold only while no body is registered for these two modes,
  // so that is required first.
  const bool hadFormatted = CScanControl::HasScanBody(CScanControl::ScanBody::Formatted);
  const bool hadRecycle = CScanControl::HasScanBody(CScanControl::ScanBody::RecycleBin);
  ASSERT_FALSE(hadFormatted);
  ASSERT_FALSE(hadRecycle);
  CScanControl::SetScanBody(CScanControl::ScanBody::Deep, [](CScanControl&) {});

  const VolumeRef ntfsVolume = MakeVolume(L"C:\\", L"NTFS");
  const VolumeRef hfsVolume = MakeVolume(L"D:\\", L"HFS Plus");
  const VolumeRef extVolume = MakeVolume(L"E:\\", L"ext4");
  // The two flags are whether the file system is known and whether lost partitions can be scanned.
  // For the formatted mode an unknown file system is reported ahead of the missing scan, as the
  // ext4 case shows. The recycle bin, deep and lost partition modes are judged without a volume.
  const struct {
    const char* what;
    int mode;
    const VolumeEntry* volume;
    bool known;
    bool partitions;
    ScanAvailability result;
  } cases[] = {
      {"deleted, NTFS", SCAN_MODE_DELETED, ntfsVolume.get(), true, false, ScanAvailability::kAvailable},
      {"removable, NTFS", SCAN_MODE_REMOVABLE, ntfsVolume.get(), true, false, ScanAvailability::kAvailable},
      {"deleted, HFS+ without its scan", SCAN_MODE_DELETED, hfsVolume.get(), true, false,
       ScanAvailability::kNotYet},
      {"deleted, ext4", SCAN_MODE_DELETED, extVolume.get(), false, false,
       ScanAvailability::kUnknownFileSystem},
      {"deleted, no volume", SCAN_MODE_DELETED, nullptr, false, false, ScanAvailability::kUnknownFileSystem},
      {"formatted without its scan", SCAN_MODE_FORMATTED, ntfsVolume.get(), true, false,
       ScanAvailability::kNotYet},
      {"formatted, ext4", SCAN_MODE_FORMATTED, extVolume.get(), false, false,
       ScanAvailability::kUnknownFileSystem},
      {"recycle bin without its scan", SCAN_MODE_RECYCLE_BIN, nullptr, false, false,
       ScanAvailability::kNotYet},
      {"deep scan", SCAN_MODE_DEEP, nullptr, false, false, ScanAvailability::kAvailable},
      {"lost partition without its scan", SCAN_MODE_LOST_PARTITION, nullptr, false, false,
       ScanAvailability::kNotYet},
      {"lost partition", SCAN_MODE_LOST_PARTITION, nullptr, false, true, ScanAvailability::kAvailable},
      {"no mode", 0, ntfsVolume.get(), true, false, ScanAvailability::kNotYet},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckScanAvailability(c.mode, c.volume, c.known, c.partitions), c.result) << c.what;
  }
  // Removing the body turns the same deep scan request from available to not yet, so the answer
  // follows the table at the time of the call.
  CScanControl::SetScanBody(CScanControl::ScanBody::Deep, nullptr);
  EXPECT_EQ(CheckScanAvailability(SCAN_MODE_DEEP, nullptr, false, false), ScanAvailability::kNotYet);
  CScanControl::SetVolumeScan(L"NTFS", ntfs);
  CScanControl::SetVolumeScan(L"HFS Plus", hfs);
}

// ---- progress ----

TEST(ScanProgressView, ThrottleOnTheMonotonicClock) {
  // One throttle runs through all the steps, so their order matters. A plain report needs more
  // than 1000 ms since the last one that set the clock. The panel change at 5600 does not set it:
  // 6001 − 5000 = 1001 is shown, while 6001 − 5600 = 401 would have been dropped. After that, 6100
  // is only 99 ms on.
  CProgressThrottle t;
  const struct {
    uint64_t now;
    bool changes;
    bool shown;
  } steps[] = {
      {5000, false, true},   // the first report
      {5500, false, false},  // 500 ms later: dropped
      {6000, false, false},  // exactly 1000 ms: still dropped
      {5600, true, true},    // shows or hides the panel: always shown...
      {6001, false, true},   // ...and leaves the clock alone
      {6100, false, false},
  };
  for (const auto& s : steps) EXPECT_EQ(t.Admit(s.changes, s.now), s.shown) << s.now;
  // Without the reset, 6200 would be 199 ms after the last shown report and be dropped; afterwards
  // the next report counts as the first.
  t.Reset();
  EXPECT_TRUE(t.Admit(false, 6200));
  // The clock never goes back.
  const uint64_t a = qx::GetTickCount64();
  const uint64_t b = qx::GetTickCount64();
  // Equal values are allowed, because both reads can fall within the same tick.
  EXPECT_LE(a, b);
}

TEST(ScanProgressView, BarValueAndText) {
  // The bar runs from 0 to 1000 and is cut: 7 × 1000 / 2000 = 3.5 gives 3, while the text keeps
  // two decimals, 0.35%. Positions outside the range are held at its ends, and a total of 0 gives
  // 0 instead of a division. An empty remaining time is replaced by 99:99:99 in the "Time left"
  // format; any other text is inserted as it is, without that prefix.
  const struct {
    int32_t position, total;
    const wchar_t* remain;
    int value;
    const wchar_t* text;
  } cases[] = {
      {0, 0, L"", 0, L"0.00% done    Time left: 99:99:99"},
      {1, 3, L"00:01:05", 333, L"33.33% done    00:01:05"},
      {500, 500, L"00:00:00", 1000, L"100.00% done    00:00:00"},
      {7, 2000, L"01:00:00", 3, L"0.35% done    01:00:00"},
      {-5, 10, L"x", 0, L"0.00% done    x"},
      {30, 10, L"x", 1000, L"100.00% done    x"},
  };
  for (const auto& c : cases) {
    ScanProgress p;
    p.Position = c.position;
    p.Total = c.total;
    p.RemainTime = c.remain;
    EXPECT_EQ(GetProgressBarValue(c.position, c.total), c.value) << c.position << "/" << c.total;
    EXPECT_EQ(MakeProgressText(p, L"Time left: %s", L"%s done    %s"), c.text)
        << Narrow(MakeProgressText(p, L"Time left: %s", L"%s done    %s"));
  }
}

}  // namespace
