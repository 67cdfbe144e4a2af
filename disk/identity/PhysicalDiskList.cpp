// Physical disk identification over the drive map.
#include "disk/identity/PhysicalDiskList.h"

#include <cstdio>

#include "platform/qx_blockinfo.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_error.h"
#include "platform/qx_fileio.h"
#include "platform/qx_strings.h"
#include "rawdisk/RawDiskIo.h"

namespace {

constexpr int kIdentifyWords = 256;

// ATA stores a multi-word number with its lowest word first, so the loop starts at the highest
// word and shifts down: words 60 = 0x5678 and 61 = 0x1234 give 0x12345678.
uint64_t MultiWord(const uint16_t* w, int first, int count) {
  uint64_t v = 0;
  for (int i = count - 1; i >= 0; --i) v = (v << 16) | w[first + i];
  return v;
}

// Sectors and SectorSize must be set before this runs. Part MiB are dropped before the division:
// 500107862016 bytes are 476940 whole MiB, shown as about 465.76 GiB.
void SetSizes(DiskIdentity& d) {
  d.Bytes = d.Sectors * d.SectorSize;
  d.SizeGiB = static_cast<float>(static_cast<int32_t>(d.Bytes / 1048576)) * (1.0f / 1024.0f);
}

std::string StripBlanks(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

}  // namespace

std::string GetIdentifyString(const uint16_t* words, int first, int last) {
  std::string s;
  for (int i = first; i <= last; ++i) {
    s.push_back(static_cast<char>(words[i] >> 8));
    s.push_back(static_cast<char>(words[i] & 0xFF));
  }
  while (s.size() > 1 && s.back() == ' ') s.pop_back();
  return s;
}

bool IsIdentifyAccepted(bool commandSucceeded, const uint16_t* words) {
  if (!commandSucceeded) return false;
  for (int i = 27; i <= 46; ++i) {
    const uint8_t hi = static_cast<uint8_t>(words[i] >> 8);
    const uint8_t lo = static_cast<uint8_t>(words[i] & 0xFF);
    // One byte that is neither blank nor zero is enough, so a command that reports success but
    // leaves the buffer zeroed is still refused.
    if ((hi != ' ' && hi != 0) || (lo != ' ' && lo != 0)) return true;
  }
  return false;
}

uint8_t IdentifyDeviceSelect(int n, bool parallelAta) { return parallelAta && (n & 1) ? 0xB0 : 0xA0; }

std::wstring GetDeviceDescription(const std::string& vendor, const std::string& product,
                                  const std::string& revision) {
  // The result is empty when all three texts are, and IdentifyDisk relies on that to put "Hard
  // Disk" in its place.
  std::string text;
  if (!vendor.empty()) text = StripBlanks(vendor);
  if (!product.empty()) text += " " + StripBlanks(product);
  if (!revision.empty()) text += " " + StripBlanks(revision);
  return qx::Utf8ToWide(text);
}

void IdentifyBytesToWords(const uint8_t* bytes, uint16_t* words) {
  for (int i = 0; i < kIdentifyWords; ++i)
    words[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
}

bool PhysicalDiskList::AddIdentity(int n, const uint16_t* w, uint32_t sectorSize) {
  auto d = std::make_unique<DiskIdentity>();
  // ATA texts are ASCII; a byte outside it is kept as its Latin-1 character.
  auto widen = [](const std::string& s) {
    std::wstring out;
    // Without the step through unsigned char, a byte such as 0xE9 would be sign-extended where
    // char is signed.
    for (char c : s) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return out;
  };
  d->Serial = widen(GetIdentifyString(w, 10, 19));
  d->Model = widen(GetIdentifyString(w, 27, 46));
  d->Firmware = widen(GetIdentifyString(w, 23, 26));
  d->DriveIndex = n;
  // Bit 7 is tested first, so it wins when both bits are set.
  d->Kind = (w[0] & 0x80) ? 2 : (w[0] & 0x40) ? 1 : 0;
  // Bit 10 of word 83 announces 48-bit addressing. Words 60-61 hold only the 28-bit count, too
  // small for larger disks.
  d->Sectors = (w[83] & 0x0400) ? MultiWord(w, 100, 4) : MultiWord(w, 60, 2);
  d->SectorSize = sectorSize;
  d->FromIdentify = true;
  SetSizes(*d);
  m_arrDisks.push_back(std::move(d));
  return true;
}

// The fallback entry is built before the device is opened, because both a failed open and a
// refused IDENTIFY need it. Existing entries for n are not looked for, so a second call appends
// another one.
int PhysicalDiskList::IdentifyDisk(int n, int* identified) {
  qx::MappedDisk md;
  if (!qx::CDriveMap::Instance().FindDisk(n, &md)) return 0;
  const qx::SysfsDiskInfo sys = md.isImage ? qx::SysfsDiskInfo() : qx::ReadSysfsDiskInfo(md.devicePath);

  auto fallback = std::make_unique<DiskIdentity>();
  fallback->DriveIndex = n;
  fallback->DevicePath = md.devicePath;
  fallback->IsImage = md.isImage;
  fallback->Removable = md.removable || sys.removable;
  fallback->Usb = sys.usb;
  fallback->Model = GetDeviceDescription(sys.vendor, sys.model, sys.revision);
  fallback->Serial = qx::Utf8ToWide(sys.serial);
  if (fallback->Model.empty()) fallback->Model = L"Hard Disk";

  const qx::FileHandle h = qx::OpenReadOnly(md.devicePath);
  if (h == qx::kInvalidHandle) {
    // Listed with what the system tells without opening it; it cannot be scanned.
    fallback->OpenError = qx::GetLastErrorCode();
    // Zero in OpenError means the disk was opened, so a failed open must never leave it there.
    if (fallback->OpenError == 0) fallback->OpenError = qx::kErrAccessDenied;
    // SectorSize is still its default of 512 here, which keeps the count and Bytes consistent.
    fallback->Sectors = md.length > 0 ? static_cast<uint64_t>(md.length) / 512 : 0;
    SetSizes(*fallback);
    m_arrDisks.push_back(std::move(fallback));
    return 1;
  }
  uint32_t sectorSize = RawDiskIo::ComputeSectorSize(qx::HandleAsPointer(h));
  uint32_t logical = 0;
  if (qx::GetLogicalSectorSize(h, &logical) && logical >= 512) sectorSize = logical;

  uint8_t data[512] = {};
  uint16_t words[kIdentifyWords];
  // The tests run left to right, so IDENTIFY is sent only to real block devices. Otherwise data
  // stays zeroed.
  const bool ok = !md.isImage && qx::IsBlockDeviceHandle(h) && qx::ReadAtaIdentify(h, data);
  IdentifyBytesToWords(data, words);
  if (IsIdentifyAccepted(ok, words)) {
    AddIdentity(n, words, sectorSize);
    DiskIdentity& d = *m_arrDisks.back();
    // AddIdentity knows only the IDENTIFY words, so the path and the bus details are filled in
    // afterwards.
    d.DevicePath = md.devicePath;
    d.Removable = fallback->Removable;
    d.Usb = fallback->Usb;
    if (identified != nullptr) *identified = 1;
  } else {
    int64_t len = 0;
    if (!qx::GetDeviceLength(h, &len) || len < 0) len = md.length;
    fallback->SectorSize = sectorSize;
    // A partial sector at the end is dropped.
    fallback->Sectors = static_cast<uint64_t>(len) / sectorSize;
    SetSizes(*fallback);
    m_arrDisks.push_back(std::move(fallback));
  }
  qx::CloseFileHandle(h);
  return 1;
}

int PhysicalDiskList::IdentifyAllDisks() {
  int identified = 0;
  // One flag serves all drives: IdentifyDisk sets it to 1 or leaves it alone, so a later drive
  // cannot clear it.
  for (const qx::MappedDisk& d : qx::CDriveMap::Instance().Disks()) IdentifyDisk(d.number, &identified);
  return identified;
}

// The list keeps ownership. The pointer survives later additions, since the vector moves only the
// unique_ptrs, but not RemoveAll. With duplicates, the earliest entry is returned.
DiskIdentity* PhysicalDiskList::FindByNumber(int n) const {
  // An entry without a drive number holds -1 and must not match.
  if (n < 0) return nullptr;
  for (const auto& d : m_arrDisks) {
    if (d->DriveIndex == n) return d.get();
  }
  return nullptr;
}

DiskIdentity* PhysicalDiskList::GetAt(size_t index) const {
  return index < m_arrDisks.size() ? m_arrDisks[index].get() : nullptr;
}
