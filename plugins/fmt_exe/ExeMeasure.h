// Recognising and measuring Windows PE programs (Microsoft PE/COFF, little-endian).
// DOS header: e_res (4 words at 28), e_res2 (10 words at 40), e_lfanew u32 at 60. At
// e_lfanew: "PE\0\0", NumberOfSections u16 at +6, PointerToSymbolTable u32 at +12,
// NumberOfSymbols u32 at +16, SizeOfOptionalHeader u16 at +20, Characteristics u16 at +22;
// the optional header from +24 (magic 0x10B PE32 or 0x20B PE32+, NumberOfRvaAndSizes and the
// data directories at 92/96 or 108/112); the section table after it, 40 bytes per section.
// The certificate table (data directory 4) gives a file offset and size, not an RVA, and lies
// behind the sections, at the end of a signed program.
#pragma once

#include <cstdint>

#include "plugins/sdk/PluginSkeleton.h"

namespace exe {

constexpr uint64_t kDosHeaderBytes = 64;
constexpr uint64_t kCoffHeaderBytes = 24;  // "PE\0\0" and the file header
constexpr uint64_t kSectionBytes = 40;
constexpr uint64_t kSymbolBytes = 18;
constexpr uint64_t kRelocationBytes = 10;
constexpr uint16_t kImageExecutable = 0x0002;
constexpr uint16_t kImageDll = 0x2000;
constexpr uint32_t kCertificateDirectory = 4;
// The PE format allows at most 96 sections.
constexpr uint16_t kMaxSections = 96;
// PE offsets are 32-bit: no program reaches past 4 GiB.
constexpr uint64_t kMaxProgramSize = 0xFFFFFFFFu;
// A COFF string table larger than this is damage, not names.
constexpr uint32_t kMaxStringTableBytes = 64u << 20;

// One section header's fields that matter here.
struct SectionHeader {
  char Name[8];
  uint32_t VirtualAddress;
  uint32_t SizeOfRawData;
  uint32_t PointerToRawData;
  uint32_t PointerToRelocations;
  uint16_t NumberOfRelocations;
};

// The PE headers of a program, read from bytes that begin at e_lfanew.
struct PeHeaders {
  uint16_t NumberOfSections = 0;
  uint32_t PointerToSymbolTable = 0;
  uint32_t NumberOfSymbols = 0;
  uint16_t SizeOfOptionalHeader = 0;
  uint16_t Characteristics = 0;
  uint32_t CertificateOffset = 0;
  uint32_t CertificateSize = 0;
};

// e_lfanew of a DOS header whose reserved words are all 0; 0 when there is none.
uint32_t ReadNewHeaderOffset(const CByteView& dos);
// The PE headers from bytes that begin at e_lfanew; false without "PE\0\0" or when the
// headers and the section table are not all there.
bool ReadPeHeaders(const CByteView& pe, PeHeaders* headers);
// Section i of the table that follows the headers in pe.
bool ReadSection(const CByteView& pe, const PeHeaders& headers, uint32_t i, SectionHeader* section);

// GetRawFileInfo's body.
int32_t FillProgramInfo(CDiskMappingPointer* reader, RawFileInfo* info);

}  // namespace exe
