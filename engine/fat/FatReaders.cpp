// Openers of the FAT-family readers (see FatReaders.h).
#include "engine/fat/FatReaders.h"

#include "platform/qx_thread.h"

namespace {

// Opens the readers of FAT16, FAT32 and exFAT volumes by root, drive letter or physical disk. Each
// opener first asks the function installed in g_opener for a device handle and builds the reader
// over it; without a valid handle the reader's own constructor opens the device. The result is not
// null either way, so callers check the reader's m_bValid instead.
qx::LockedValue<FatDeviceOpener> g_opener;

// The handle the opener gives for the request, or kInvalidHandle.
qx::FileHandle OpenThroughOpener(const FatDeviceRequest& request) {
  // The call runs on a local copy, so replacing the opener meanwhile does not change the function
  // being run. No opener counts as no handle.
  const FatDeviceOpener opener = g_opener.Get();
  return opener ? opener(request) : qx::kInvalidHandle;
}

FatDeviceRequest RootRequest(const wchar_t* root) {
  FatDeviceRequest r;
  r.kind = FatDeviceRequest::Kind::Root;
  // A null root is sent as an empty one, since a string cannot be built from null.
  r.root = root ? root : L"";
  return r;
}

FatDeviceRequest LetterRequest(wchar_t letter) {
  FatDeviceRequest r;
  r.kind = FatDeviceRequest::Kind::DriveLetter;
  r.driveLetter = letter;
  return r;
}

FatDeviceRequest DiskRequest(int disk) {
  FatDeviceRequest r;
  r.kind = FatDeviceRequest::Kind::PhysicalDrive;
  r.diskNumber = disk;
  return r;
}

// The drive letter a normal reader keeps for a root: its first character, a blank for a
// volume GUID.
wchar_t LetterOfRoot(const wchar_t* root) {
  if (root == nullptr || root[0] == L'\0') return 0;
  // "D:\" gives D, while a root starting with a brace gives the blank.
  return root[0] == L'{' ? L' ' : root[0];
}

// A reader of type T over the opener's handle for a root, or one that opens the root.
template <class T>
std::unique_ptr<T> OpenByRoot(const wchar_t* root) {
  qx::FileHandle h = OpenThroughOpener(RootRequest(root));
  if (h == qx::kInvalidHandle) return std::make_unique<T>(root);
  auto reader = std::make_unique<T>(fatfs::AdoptHandle{h});
  // The constructor that takes a handle is not told the root, so the letter is set here; the exFAT
  // walk builds its root text from it.
  reader->m_chDriveLetter = LetterOfRoot(root);
  return reader;
}

// As OpenByRoot, but the letter is kept as given, with no blank for a volume GUID.
template <class Raw>
std::unique_ptr<Raw> OpenByLetter(wchar_t letter) {
  qx::FileHandle h = OpenThroughOpener(LetterRequest(letter));
  if (h == qx::kInvalidHandle) return std::make_unique<Raw>(letter);
  auto reader = std::make_unique<Raw>(fatfs::AdoptHandle{h});
  reader->m_chDriveLetter = letter;
  return reader;
}

template <class Lost>
std::unique_ptr<Lost> OpenByDisk(int disk, uint64_t offset) {
  qx::FileHandle h = OpenThroughOpener(DiskRequest(disk));
  if (h == qx::kInvalidHandle) return std::make_unique<Lost>(disk, offset);
  // The handle covers the whole disk, so the offset of the volume is still needed.
  auto reader = std::make_unique<Lost>(fatfs::AdoptHandle{h}, offset);
  reader->m_nDriveNumber = disk;
  return reader;
}

}  // namespace

// Affects readers opened from now on; an empty opener makes them open their devices themselves
// again.
void SetFatDeviceOpener(FatDeviceOpener opener) { g_opener.Set(std::move(opener)); }

std::unique_ptr<CFAT32Volume> OpenFat32Reader(const wchar_t* root) { return OpenByRoot<CFAT32Volume>(root); }
std::unique_ptr<CFAT32Volume> OpenRawFat32Reader(wchar_t letter) {
  return OpenByLetter<CRAWFAT32Volume>(letter);
}
std::unique_ptr<CFAT32Volume> OpenLostFat32Reader(int disk, uint64_t offset) {
  return OpenByDisk<CLostFAT32Volume>(disk, offset);
}

std::unique_ptr<CFATVolume> OpenFat16Reader(const wchar_t* root) { return OpenByRoot<CFATVolume>(root); }
std::unique_ptr<CFATVolume> OpenRawFat16Reader(wchar_t letter) { return OpenByLetter<CRAWFATVolume>(letter); }
std::unique_ptr<CFATVolume> OpenLostFat16Reader(int disk, uint64_t offset) {
  return OpenByDisk<CLostFATVolume>(disk, offset);
}

std::unique_ptr<CExFATVolume> OpenExFatReader(const wchar_t* root) { return OpenByRoot<CExFATVolume>(root); }
std::unique_ptr<CExFATVolume> OpenRawExFatReader(wchar_t letter) {
  return OpenByLetter<CRAWExFATVolume>(letter);
}
std::unique_ptr<CExFATVolume> OpenLostExFatReader(int disk, uint64_t offset) {
  return OpenByDisk<CLostExFATVolume>(disk, offset);
}
