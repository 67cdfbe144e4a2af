// Recognising and measuring Windows PE programs.
#include "plugins/fmt_exe/ExeMeasure.h"

#include <algorithm>
#include <cstring>

namespace exe {
namespace {

// Recognises a PE program and works out where it ends, since its headers hold no total file
// length. FillProgramInfo goes from the DOS header to the PE header, has ReadPeHeaders and
// ReadSection decode the tables, and raises one running maximum with the ends of the parts it
// finds. Offsets in the headers count from the program's start, so start is added only for
// positions on the device. The header readers work on plain bytes and also serve the icon search.
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint16_t kCertificateRevision1 = 0x0100;
constexpr uint16_t kCertificateRevision2 = 0x0200;

// The u32 at device offset position, read through the reader; false past the device's end.
bool ReadDeviceU32(CDiskMappingPointer* reader, int64_t position, uint32_t* value) {
  // The range is tested before the seek, so all 4 bytes must lie on the device. The reader is left
  // moved; FillProgramInfo's guard puts it back.
  if (position < 0 || position + 4 > reader->TotalLength || reader->SeekTo(position) == 0 ||
      reader->LastError != 0) {
    return false;
  }
  return ViewReaderBytes(reader, 4).GetU32LE(0, value);
}

// The end of the certificate table when one is declared and its first entry looks like one
// (WIN_CERTIFICATE: dwLength u32 within the table, wRevision 1.0 or 2.0); 0 otherwise.
uint64_t CertificateTableEnd(CDiskMappingPointer* reader, int64_t start, const PeHeaders& headers) {
  if (headers.CertificateOffset == 0 || headers.CertificateSize < 8) return 0;
  // Widened to 64 bits so that two large u32 fields cannot wrap to a small end that would pass the
  // limit.
  const uint64_t end = uint64_t{headers.CertificateOffset} + headers.CertificateSize;
  if (end > kMaxProgramSize) return 0;
  uint32_t lengthAndRevision[2] = {0, 0};
  const int64_t at = start + headers.CertificateOffset;
  if (!ReadDeviceU32(reader, at, &lengthAndRevision[0]) ||
      !ReadDeviceU32(reader, at + 4, &lengthAndRevision[1])) {
    return 0;
  }
  // The low half of the second u32 is wRevision, the high half the certificate type: 0x00020200
  // gives 0x0200, revision 2.0.
  const uint16_t revision = static_cast<uint16_t>(lengthAndRevision[1]);
  if (lengthAndRevision[0] < 8 || lengthAndRevision[0] > headers.CertificateSize ||
      (revision != kCertificateRevision1 && revision != kCertificateRevision2)) {
    return 0;
  }
  return end;
}

}  // namespace

uint32_t ReadNewHeaderOffset(const CByteView& dos) {
  uint32_t lfanew = 0;
  // The reserved fields at 28 and 40 must be zero. A refused header and a stored offset of 0 both
  // give 0, so callers need only one test.
  if (!dos.Has(0, kDosHeaderBytes) || !dos.IsZero(28, 8) || !dos.IsZero(40, 20) ||
      !dos.GetU32LE(60, &lfanew)) {
    return 0;
  }
  return lfanew;
}

bool ReadPeHeaders(const CByteView& pe, PeHeaders* h) {
  if (!pe.Equals(0, "PE\0\0", 4) || !pe.GetU16LE(6, &h->NumberOfSections) ||
      !pe.GetU32LE(12, &h->PointerToSymbolTable) || !pe.GetU32LE(16, &h->NumberOfSymbols) ||
      !pe.GetU16LE(20, &h->SizeOfOptionalHeader) || !pe.GetU16LE(22, &h->Characteristics)) {
    return false;
  }
  // The whole section table must lie in pe, so later ReadSection calls on the same bytes do not
  // run out partway.
  if (h->NumberOfSections > kMaxSections ||
      !pe.Has(0, kCoffHeaderBytes + h->SizeOfOptionalHeader + kSectionBytes * h->NumberOfSections)) {
    return false;
  }
  // The certificate directory, when the optional header holds it.
  const CByteView optional = pe.Sub(kCoffHeaderBytes, h->SizeOfOptionalHeader);
  uint16_t magic = 0;
  if (optional.GetU16LE(0, &magic) && (magic == kPe32Magic || magic == kPe32PlusMagic)) {
    // PE32+ has 8-byte stack and heap sizes, which move the directory count from 92 to 108 and the
    // directories from 96 to 112.
    const size_t countAt = magic == kPe32Magic ? 92 : 108;
    const size_t directoriesAt = countAt + 4;
    uint32_t count = 0;
    if (optional.GetU32LE(countAt, &count) && count > kCertificateDirectory) {
      const size_t at = directoriesAt + 8 * kCertificateDirectory;
      // Half an entry counts as none. When there are too few directories, both fields keep what
      // the caller put in them.
      if (!optional.GetU32LE(at, &h->CertificateOffset) || !optional.GetU32LE(at + 4, &h->CertificateSize)) {
        h->CertificateOffset = 0;
        h->CertificateSize = 0;
      }
    }
  }
  return true;
}

bool ReadSection(const CByteView& pe, const PeHeaders& headers, uint32_t i, SectionHeader* s) {
  if (i >= headers.NumberOfSections) return false;
  // The table follows the optional header, whose length varies, so the declared size locates it.
  const size_t at = kCoffHeaderBytes + headers.SizeOfOptionalHeader + kSectionBytes * i;
  if (!pe.Has(at, kSectionBytes)) return false;
  std::memcpy(s->Name, pe.Data() + at, sizeof(s->Name));
  return pe.GetU32LE(at + 12, &s->VirtualAddress) && pe.GetU32LE(at + 16, &s->SizeOfRawData) &&
         pe.GetU32LE(at + 20, &s->PointerToRawData) && pe.GetU32LE(at + 24, &s->PointerToRelocations) &&
         pe.GetU16LE(at + 32, &s->NumberOfRelocations);
}

int32_t FillProgramInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  if (reader == nullptr || info == nullptr) return 0;
  const uint32_t lfanew = ReadNewHeaderOffset(ViewReaderBytes(reader));
  if (lfanew == 0 || lfanew >= static_cast<uint64_t>(reader->WindowSize)) return 0;
  const int64_t start = ReaderPosition(reader);

  CReaderPositionGuard keep(reader);
  if (reader->SeekTo(start + lfanew) == 0 || reader->LastError != 0) return 0;
  const CByteView pe = ViewReaderBytes(reader);
  PeHeaders headers;
  if (!pe.Equals(0, "PE", 2) || !ReadPeHeaders(pe, &headers)) return 0;
  // The result is 0 and Valid is not set here; the extension alone tells the caller what was
  // found.
  if ((headers.Characteristics & kImageDll) != 0) {
    // Libraries are told apart and left alone.
    std::memset(info->Extension, 0, sizeof(info->Extension));
    std::memcpy(info->Extension, "dll", 3);
    info->Flags |= kRawInfoHasExtension;
    return 0;
  }
  if ((headers.Characteristics & kImageExecutable) == 0) return 0;

  // The program ends with the last of its parts: section data, relocations, the symbol table
  // and the string table behind it, the certificate table.
  uint64_t size = 0;
  for (uint32_t i = 0; i < headers.NumberOfSections; ++i) {
    SectionHeader s{};
    if (!ReadSection(pe, headers, i, &s)) return 0;
    // A section at 0x400 with 0x600 raw bytes ends at 0xA00. Sizes that are not multiples of 32 do
    // not count towards the end. This loop is also the last use of pe before ReadDeviceU32 moves
    // the reader.
    if (s.SizeOfRawData != 0 && s.SizeOfRawData % 32 == 0) {
      size = std::max(size, uint64_t{s.PointerToRawData} + s.SizeOfRawData);
    }
    if (s.NumberOfRelocations != 0) {
      size = std::max(size, uint64_t{s.PointerToRelocations} + kRelocationBytes * s.NumberOfRelocations);
    }
  }
  if (headers.NumberOfSymbols >= 1 && headers.NumberOfSymbols <= 0xFFFF &&
      headers.PointerToSymbolTable != 0) {
    const uint64_t symbolsEnd =
        uint64_t{headers.PointerToSymbolTable} + kSymbolBytes * headers.NumberOfSymbols;
    size = std::max(size, symbolsEnd);
    // The string table follows the symbols: its u32 size counts itself.
    uint32_t strings = 0;
    // With symbols ending at 5000, a size of 4 is an empty string table and gives 5004. An
    // unreadable or out-of-range size leaves the end at 5000.
    if (ReadDeviceU32(reader, start + static_cast<int64_t>(symbolsEnd), &strings) && strings >= 4 &&
        strings <= kMaxStringTableBytes) {
      size = std::max(size, symbolsEnd + strings);
    }
  }
  size = std::max(size, CertificateTableEnd(reader, start, headers));
  // Too large an end is dropped, not cut to the limit: the program is still reported as found, but
  // without kRawInfoHasSize.
  if (size > kMaxProgramSize) size = 0;

  std::memset(info->Extension, 0, sizeof(info->Extension));
  std::memcpy(info->Extension, "exe", 3);
  info->Flags |= kRawInfoHasExtension | kRawInfoHasValid;
  if (size != 0) {
    info->Size = size;
    info->Flags |= kRawInfoHasSize;
  }
  info->Valid = 1;
  return 1;
}

}  // namespace exe
