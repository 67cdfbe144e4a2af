// The bytes of one found item for the previewer: a file-system item is read through the
// reader of its volume's file system (CRecoverFile::ReadToStream), a deep-scan find straight
// from the scanned device from its first byte on. Every read is bounded: the caller names the
// most it will show, and a deep-scan find is never read past kRawPreviewCap.
//
// Nothing here uses Qt.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "disk/VolumeEntry.h"
#include "engine/core/FoundFileItem.h"
#include "engine/deepscan/RawFoundItem.h"
#include "platform/qx_fileio.h"

class CMemoryStream;

namespace qxpreview {

// The most a deep-scan find is read for a preview (100 MiB).
constexpr uint64_t kRawPreviewCap = 100ull * 1024 * 1024;

// A deep-scan find with the device it was found on (what the preview and media windows hold).
struct PreviewRawOwner {
  const RawFoundItem* Item = nullptr;
  qx::FileHandle Device = qx::kInvalidHandle;  // read only by positioned reads
  bool IsDevice = false;                       // a disk or volume device rather than an image file
};

// The file-system code of the reader for an item: by the item's partition type in the
// lost-partition mode, else by the volume's file-system name (compared exactly). 0 when no
// reader serves it (for example "ReFS").
int PreviewReaderCode(int scanMode, const FoundFileItem* item, const VolumeEntry* volume);

class PreviewSource {
 public:
  // Every member starts empty; the caller fills what its mode needs.
  std::wstring m_strExtension;         // cache of GetExtension
  FoundFileItem* m_pItem = nullptr;    // a file-system item (not in the deep-scan mode)
  VolumeEntry* m_pVolume = nullptr;    // its volume; may be null
  const int* m_pPartitions = nullptr;  // the found partitions (the lost-partition mode)
  int m_nScanMode = 0;
  const PreviewRawOwner* m_pRawOwner = nullptr;  // the deep-scan mode: the find and its device
  // Finds the volume of a drive letter when none was given (the main window's volume list).
  std::function<std::shared_ptr<VolumeEntry>(wchar_t letter)> m_fnFindVolume;

  // ".jpg" for an item named a.jpg; empty without a dot. For a deep-scan find, "." and the
  // extension its plug-in gave. Cached.
  std::wstring GetExtension();
  bool IsImageExtension();
  bool IsTextExtension();

  // At most limit bytes of the item (0: the whole file; for a deep-scan find at most
  // kRawPreviewCap), or null when nothing can be read. The stream's position is at its end.
  std::unique_ptr<CMemoryStream> OpenStream(uint64_t limit);

 private:
  std::unique_ptr<CMemoryStream> OpenRawStream(uint64_t limit) const;
  std::shared_ptr<VolumeEntry> m_volumeHold;  // keeps a looked-up volume alive
};

// The extension tests on a ready extension (with its dot; any case).
bool IsPreviewImageExtension(const std::wstring& extension);
bool IsPreviewTextExtension(const std::wstring& extension);
// The last "." of a name and what follows; empty when there is none.
std::wstring ExtensionOfName(const std::wstring& name);

}  // namespace qxpreview
