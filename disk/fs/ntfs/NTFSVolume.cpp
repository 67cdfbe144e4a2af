#include "disk/fs/ntfs/NTFSVolume.h"

#include <cwctype>
#include <vector>

#include "common/trace.h"
#include "disk/fs/ntfs/FileRecord.h"
#include "disk/fs/ntfs/NTFSAttr.h"
#include "disk/fs/ntfs/ntfs_bytes.h"
#include "disk/fs/ntfs/ntfs_limits.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_error.h"
#include "rawdisk/RawDiskIo.h"

namespace {

bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Size of a file record or an index block from its signed clusters-per-unit byte: a
// positive value counts clusters, a negative one is a power of two of bytes. Zero when
// the result is not a power of two within the record size range.
uint32_t DecodeUnitSize(uint8_t raw, uint32_t clusterSize) {
  const int v = static_cast<int8_t>(raw);
  uint64_t size = 0;
  if (v > 0) {
    size = static_cast<uint64_t>(v) * clusterSize;
  } else if (-v < 32) {
    size = uint64_t{1} << -v;
  }
  if (!IsPowerOfTwo(size) || size < ntfs_limits::kMinRecordSize || size > ntfs_limits::kMaxRecordSize)
    return 0;
  return static_cast<uint32_t>(size);
}

}  // namespace

bool HasNtfsOemId(const uint8_t* sector, size_t size) {
  return CByteView(sector, size).Equals(3, "NTFS    ", 8);
}

bool DecodeNtfsBootSector(const uint8_t* sector, size_t size, bool rawDefaults, NtfsBootGeometry* out) {
  CByteView boot(sector, size);
  if (!out || !boot.Has(0, 512)) return false;

  // Bytes per sector (offset 11).
  uint32_t bytesPerSector = boot.GetU16LE(11);
  if (rawDefaults && bytesPerSector == 0) bytesPerSector = 512;
  if (!IsPowerOfTwo(bytesPerSector) || bytesPerSector < ntfs_limits::kMinBytesPerSector ||
      bytesPerSector > ntfs_limits::kMaxBytesPerSector) {
    return false;
  }

  // Sectors per cluster (offset 13): a count up to 128; larger byte values are negative
  // powers of two (0xF4 = 2^12 sectors), the form of clusters above 64 KiB.
  const uint8_t spc = boot.GetU8(13);
  uint64_t clusterSize = 0;
  if (spc <= 0x80) {
    clusterSize = uint64_t{spc} * bytesPerSector;
  } else if (256 - spc <= 21) {
    clusterSize = (uint64_t{1} << (256 - spc)) * bytesPerSector;
  }
  if (rawDefaults && clusterSize == 0) clusterSize = 4096;
  if (!IsPowerOfTwo(clusterSize) || clusterSize < bytesPerSector ||
      clusterSize > ntfs_limits::kMaxClusterSize) {
    return false;
  }

  // Clusters per file record (offset 64) and per index block (offset 68), signed.
  const uint32_t recordSize = DecodeUnitSize(boot.GetU8(64), static_cast<uint32_t>(clusterSize));
  const uint32_t indexBlockSize = DecodeUnitSize(boot.GetU8(68), static_cast<uint32_t>(clusterSize));
  if (recordSize == 0 || indexBlockSize == 0) return false;

  // MFT cluster number (offset 48); its byte offset must stay a seekable position.
  const uint64_t mftCluster = boot.GetU64LE(48);
  if (mftCluster > ntfs_limits::kMaxDeviceOffset / clusterSize) return false;

  out->bytesPerSector = static_cast<uint16_t>(bytesPerSector);
  out->clusterSize = static_cast<uint32_t>(clusterSize);
  out->fileRecordSize = recordSize;
  out->indexBlockSize = indexBlockSize;
  out->mftOffset = mftCluster * clusterSize;
  return true;
}

std::wstring CNTFSVolume::FormRootPath(const wchar_t* root) {
  if (!root || root[0] == L'\0') return std::wstring();
  if (root[0] == L'{') {
    std::wstring path = L"\\\\?\\Volume" + std::wstring(root);
    // The whole device name is 48 characters: a backslash after the brace falls away.
    if (path.size() > 48) path.resize(48);
    return path;
  }
  return std::wstring(L"\\\\.\\") + root[0] + L":";
}

CNTFSVolume::CNTFSVolume(const wchar_t* root) {
  const std::wstring path = FormRootPath(root);
  if (path.empty()) return;
  if (OpenVolume(path)) LoadMftRecord();
}

CNTFSVolume::CNTFSVolume(wchar_t driveLetter) {
  if (!std::iswalpha(static_cast<wint_t>(driveLetter))) return;
  if (OpenVolume(std::wstring(L"\\\\.\\") + driveLetter + L":")) LoadMftRecord();
}

CNTFSVolume::~CNTFSVolume() {
  delete m_pMftRecord;  // deletes its attributes, the $MFT data attribute among them
  m_pMftRecord = nullptr;
  m_pMftDataAttr = nullptr;
  CloseVolume();
}

void CNTFSVolume::CloseVolume() {
  if (m_hVolume != qx::kInvalidHandle) qx::CloseFileHandle(m_hVolume);
  m_hVolume = qx::kInvalidHandle;
}

bool CNTFSVolume::OpenVolume(const std::wstring& devicePath) {
  m_hVolume = qx::OpenDeviceForRead(devicePath);
  if (m_hVolume == qx::kInvalidHandle) return false;

  std::vector<uint8_t> boot(ntfs_limits::kBootReadSize, 0);
  uint32_t got = 0;
  const bool ok = qx::ReadFromHandle(m_hVolume, boot.data(), ntfs_limits::kBootReadSize, &got);
  if (!ok || got < ntfs_limits::kBootReadSize) {
    const uint32_t err = qx::GetLastErrorCode();
    DebugPrint(L"Read boot sector error: %d, sec size is %d\n", static_cast<int>(err),
               static_cast<int>(RawDiskIo::ComputeSectorSize(qx::HandleAsPointer(m_hVolume))));
    CloseVolume();
    return false;
  }
  if (!HasNtfsOemId(boot.data(), boot.size()) || !TakeGeometry(boot.data(), boot.size(), false)) {
    CloseVolume();
    return false;
  }
  return true;
}

bool CNTFSVolume::TakeGeometry(const uint8_t* sector, size_t size, bool rawDefaults) {
  NtfsBootGeometry g;
  if (!DecodeNtfsBootSector(sector, size, rawDefaults, &g)) return false;
  m_wBytesPerSector = g.bytesPerSector;
  m_dwClusterSize = g.clusterSize;
  m_dwFileRecordSize = g.fileRecordSize;
  m_dwIndexBlockSize = g.indexBlockSize;
  m_ullMftOffset = g.mftOffset;
  return true;
}

int CNTFSVolume::SetAttrCallback(uint32_t type, AttrCallback callback) {
  if (type < 16 || type > 271) return 0;
  m_pfnAttrCallbacks[type / 16 - 1] = callback;
  return 1;
}

void CNTFSVolume::ClearAttrCallbacks() {
  for (auto& cb : m_pfnAttrCallbacks) cb = nullptr;
}

AttrCallback CNTFSVolume::GetAttrCallback(uint32_t typeIndex) const {
  return typeIndex < kNtfsAttrTypeSlots ? m_pfnAttrCallbacks[typeIndex] : nullptr;
}

bool CNTFSVolume::ReadVolumeBytes(uint64_t volumeOffset, void* dest, uint32_t length, uint32_t* got) {
  return NtfsReadDevice(m_hVolume, GetPartitionOffset(), volumeOffset, dest, length, got);
}
