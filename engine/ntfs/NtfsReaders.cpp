// NTFS reader openers and raw MFT record reads (see NtfsReaders.h).
#include "engine/ntfs/NtfsReaders.h"

#include "disk/fs/ntfs/FileRecord.h"
#include "disk/fs/ntfs/NTFSAttr.h"
#include "disk/fs/ntfs/NTFSVolume.h"
#include "disk/fs/ntfs/NTFSVolumeVariants.h"
#include "platform/qx_fileio.h"
#include "platform/qx_thread.h"

namespace {

// Chooses which NTFS reader a scan or recovery gets, and reads MFT records through such a reader.
// The replaceable openers sit in one locked process-wide value; each open call works on its own
// copy, so no opener runs while the lock is held.
qx::LockedValue<NtfsReaderOpeners> g_openers;

NtfsReaderOpeners CurrentOpeners() { return g_openers.Get(); }

}  // namespace

void SetNtfsReaderOpeners(NtfsReaderOpeners openers) { g_openers.Set(std::move(openers)); }

std::unique_ptr<CNTFSVolume> OpenNtfsVolumeReader(const wchar_t* root) {
  NtfsReaderOpeners o = CurrentOpeners();
  if (o.openVolume) {
    // A replacement that returns null falls through to the standard reader, which keeps the result
    // non-null.
    if (auto reader = o.openVolume(root)) return reader;
  }
  return std::make_unique<CNTFSVolume>(root);
}

std::unique_ptr<CNTFSVolume> OpenRawNtfsReader(wchar_t driveLetter) {
  NtfsReaderOpeners o = CurrentOpeners();
  if (o.openRaw) {
    if (auto reader = o.openRaw(driveLetter)) return reader;
  }
  return std::make_unique<CRAWNTFSVolume>(driveLetter);
}

std::unique_ptr<CNTFSVolume> OpenLostNtfsReader(int diskNumber, uint64_t partitionOffset) {
  NtfsReaderOpeners o = CurrentOpeners();
  if (o.openLost) {
    if (auto reader = o.openLost(diskNumber, partitionOffset)) return reader;
  }
  return std::make_unique<CLostNTFSVolume>(diskNumber, partitionOffset);
}

std::unique_ptr<uint8_t[]> ReadNtfsMftRecordBytes(CNTFSVolume* volume, uint64_t recordNumber) {
  if (volume == nullptr) return nullptr;
  const uint32_t size = volume->m_dwFileRecordSize;
  // Keeps recordNumber * size below from wrapping to a wrong, low offset.
  if (size == 0 || recordNumber > UINT64_MAX / size) return nullptr;
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
  const uint64_t offset = recordNumber * size;
  uint32_t got = 0;
  CAttrBase* mftData = volume->m_pMftDataAttr;
  if (mftData != nullptr && offset < mftData->GetDataSize(nullptr)) {
    if (mftData->ReadData(&offset, bytes.get(), size, &got) && got == size) return bytes;
    // No fallback to the contiguous guess here: inside the $MFT's data that could return another
    // record's bytes.
    return nullptr;
  }
  if (volume->m_ullMftOffset > UINT64_MAX - offset) return nullptr;
  if (!volume->ReadVolumeBytes(volume->m_ullMftOffset + offset, bytes.get(), size, &got) || got != size) {
    return nullptr;
  }
  return bytes;
}

uint64_t GetScanRecordCount(CNTFSVolume* volume) {
  if (volume == nullptr) return 0;
  uint64_t count = volume->GetRecordCount();
  int64_t length = 0;
  if (volume->m_dwFileRecordSize != 0 && qx::GetDeviceLength(volume->m_hVolume, &length) && length > 0) {
    // With 1024-byte records, a 1 GiB device caps the count at 1048576. When the length cannot be
    // had, the count stays uncapped.
    uint64_t fits = static_cast<uint64_t>(length) / volume->m_dwFileRecordSize;
    if (count > fits) count = fits;
  }
  return count;
}
