// Registration of the HFS+ scan, writer and probe (see HfsEngine.h).
#include "engine/hfs/HfsEngine.h"

#include <memory>
#include <string>

#include "disk/FileSystemType.h"
#include "disk/fs/hfsplus/HFSPlusVolume.h"
#include "disk/volumes/VolumeList.h"
#include "engine/core/RecoverFile.h"
#include "engine/core/ScanControl.h"
#include "engine/hfs/HfsScan.h"
#include "engine/hfs/RecoverFileHfs.h"

// Links the HFS+ code to the engine through function pointers handed over at registration. The
// probe builds a one-character ASCII string from the letter and reports whether a temporary reader
// opens it; zero and values above 0x7F are refused before the narrowing cast.
bool ProbeHfsPlusVolume(wchar_t letter) {
  if (letter == 0 || letter > 0x7F) return false;
  const char text[2] = {static_cast<char>(letter), '\0'};
  CHFSPlusVolume volume;
  return volume.OpenVolume(text);
}

void RegisterHfsEngine() {
  CScanControl::SetVolumeScan(L"HFS Plus", [](CScanControl& s, const std::wstring&) { ScanHfsPlus(s); });
  SetRecoverFileFactory(FS_TYPE_HFSPLUS, [](qx::WindowId owner) -> std::unique_ptr<CRecoverFile> {
    return std::make_unique<CRecoverFileHFS>(owner);
  });
  SetHfsPlusProbe(&ProbeHfsPlusVolume);
}
