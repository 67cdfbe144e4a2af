// Size texts and comparisons of the partition and volume records.
#include <cwchar>
#include <cwctype>

#include "disk/PartitionEntry.h"
#include "disk/VolumeEntry.h"
#include "platform/qx_drivemap.h"

namespace {

// bytes -> whole MiB as a 32-bit number, then GiB as a 32-bit float: rows show MiB below
// 1 GiB, GiB with two decimals above.
std::wstring SizeText(uint64_t bytes, const wchar_t* mibFormat, const wchar_t* gibFormat) {
  // The division drops any part of a MiB, so a size below 1048576 bytes shows as 0.
  const int32_t mib = static_cast<int32_t>(bytes / 1048576);
  const float g = static_cast<float>(mib) * (1.0f / 1024.0f);
  wchar_t buf[64];
  // 1023 MiB stays below 1 and prints as a whole number; 1536 MiB gives 1.5 and prints as "1.50"
  // with the GiB unit.
  if (g < 1.0f)
    std::swprintf(buf, 64, mibFormat, mib);
  else
    std::swprintf(buf, 64, gibFormat, static_cast<double>(g));
  return buf;
}

}  // namespace

std::wstring PartitionEntry::GetSizeText() const {
  // A count of zero, or one with its top bit set, gives an empty text instead of a size.
  if (SectorCount == 0 || static_cast<int64_t>(SectorCount) < 0) return {};
  return SizeText(static_cast<uint64_t>(static_cast<uint32_t>(BytesPerSector)) * SectorCount, L"%d MB",
                  L"%.02f GB");
}

std::wstring VolumeEntry::GetTotalSizeText() const {
  // The cast on the first factor makes the whole product 64-bit: 1048576 clusters of 8 sectors of
  // 512 bytes give "4.00G".
  return SizeText(static_cast<uint64_t>(TotalClusters) * BytesPerSector * SectorsPerCluster, L"%dM",
                  L"%.02fG");
}

std::wstring VolumeEntry::GetFreeSizeText() const {
  return SizeText(static_cast<uint64_t>(FreeClusters) * BytesPerSector * SectorsPerCluster, L"%dM",
                  L"%.02fG");
}

// Orders by lower-cased characters and returns -1, 0 or 1. When one text begins with the other,
// the shorter sorts first: "c:" comes before "C:\".
int VolumeEntry::CompareRoot(const std::wstring& text) const {
  const size_t n = Root.size() < text.size() ? Root.size() : text.size();
  for (size_t i = 0; i < n; ++i) {
    const wint_t a = std::towlower(static_cast<wint_t>(Root[i]));
    const wint_t b = std::towlower(static_cast<wint_t>(text[i]));
    if (a != b) return a < b ? -1 : 1;
  }
  if (Root.size() == text.size()) return 0;
  return Root.size() < text.size() ? -1 : 1;
}

bool VolumeEntry::GetPartitionInformation(PartitionInformation* out) const {
  qx::MappedVolume v;
  // The empty test must precede Root[0], the only character used for the lookup. On failure out is
  // left untouched.
  if (Root.empty() || out == nullptr || !qx::CDriveMap::Instance().FindVolume(Root[0], &v)) return false;
  *out = PartitionInformation();
  out->StartingOffset = v.offsetOnDisk;
  out->PartitionLength = v.length;
  // Counted in 512-byte units whatever the volume's sector size: an offset of 1048576 gives 2048.
  // Larger counts are held at UINT32_MAX instead of wrapping.
  const int64_t hidden = v.offsetOnDisk / 512;
  out->HiddenSectors = hidden > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(hidden);
  // Set to 1 only when the drive map supplies a file system name.
  out->RecognizedPartition = v.fsName.empty() ? 0 : 1;
  return true;
}
