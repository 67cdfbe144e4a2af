// Registration of the FAT-family scans and writers (see FatEngine.h).
#include "engine/fat/FatEngine.h"

#include <memory>
#include <string>

#include "disk/FileSystemType.h"
#include "engine/core/RecoverFile.h"
#include "engine/core/ScanControl.h"
#include "engine/fat/FatScan.h"
#include "engine/fat/RecoverFileFat.h"

// Fills two tables: volume scans keyed by name, and file writers keyed by file system type. Each
// scan entry builds a CFatScan over the controller it is given, just for that call, so whatever
// must outlive the scan has to be stored in the controller.
void RegisterFatEngine() {
  CScanControl::SetVolumeScan(
      L"FAT32", [](CScanControl& s, const std::wstring& limit) { CFatScan(s).ScanFat32(limit.c_str()); });
  CScanControl::SetVolumeScan(
      L"FAT", [](CScanControl& s, const std::wstring& limit) { CFatScan(s).ScanFat(limit.c_str()); });
  CScanControl::SetVolumeScan(
      L"exFAT", [](CScanControl& s, const std::wstring& limit) { CFatScan(s).ScanExFat(limit.c_str()); });
  // The raw scan methods take no start folder, so the limit text is dropped for the three "_RAW"
  // names.
  CScanControl::SetVolumeScan(L"FAT32_RAW",
                              [](CScanControl& s, const std::wstring&) { CFatScan(s).ScanFat32Raw(); });
  CScanControl::SetVolumeScan(L"FAT_RAW",
                              [](CScanControl& s, const std::wstring&) { CFatScan(s).ScanFatRaw(); });
  CScanControl::SetVolumeScan(L"exFAT_RAW",
                              [](CScanControl& s, const std::wstring&) { CFatScan(s).ScanExFatRaw(); });

  // Each call makes a new writer for the owner window, and the caller owns it.
  SetRecoverFileFactory(FS_TYPE_FAT32, [](qx::WindowId owner) -> std::unique_ptr<CRecoverFile> {
    return std::make_unique<CRecoverFileFAT32>(owner);
  });
  SetRecoverFileFactory(FS_TYPE_FAT16, [](qx::WindowId owner) -> std::unique_ptr<CRecoverFile> {
    return std::make_unique<CRecoverFileFAT16>(owner);
  });
  SetRecoverFileFactory(FS_TYPE_EXFAT, [](qx::WindowId owner) -> std::unique_ptr<CRecoverFile> {
    return std::make_unique<CRecoverFileExFAT>(owner);
  });
}
