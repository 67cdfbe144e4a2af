// Registration of the NTFS scans and writer (see NtfsEngine.h).
#include "engine/ntfs/NtfsEngine.h"

#include <memory>
#include <string>

#include "disk/FileSystemType.h"
#include "engine/core/RecoverFile.h"
#include "engine/core/ScanControl.h"
#include "engine/ntfs/NtfsScan.h"
#include "engine/ntfs/RecoverFileNtfs.h"

// Links the NTFS code to the engine's lookup tables: each scan entry builds a CNtfsScan on the
// calling controller for that one run, and the factory makes a new writer per call.
void RegisterNtfsEngine() {
  CScanControl::SetVolumeScan(
      L"NTFS", [](CScanControl& s, const std::wstring& limit) { CNtfsScan(s).ScanNtfs(limit.c_str()); });
  // The raw scan takes no folder limit, so the limit is dropped.
  CScanControl::SetVolumeScan(L"NTFS_RAW",
                              [](CScanControl& s, const std::wstring&) { CNtfsScan(s).ScanNtfsRaw(); });

  SetRecoverFileFactory(FS_TYPE_NTFS, [](qx::WindowId owner) -> std::unique_ptr<CRecoverFile> {
    return std::make_unique<CRecoverFileNTFS>(owner);
  });
}
