// The ZIP records the header walks read (PKWARE's APPNOTE.TXT, version 6.3: local file
// header 4.3.7, data descriptor 4.3.9, central directory header 4.3.12, ZIP64 end records
// 4.3.14 and 4.3.15, end of central directory 4.3.16, ZIP64 extra field 4.5.3). All numbers
// are little-endian; offsets count from a record's first byte.
#pragma once

#include <cstdint>
#include <string_view>

#include "plugins/sdk/PluginSkeleton.h"

namespace zip {

// ---- Limits, each with its reason ----

// A document part (XML) is inflated up to 5 MiB: enough for the text of a long document, and
// a part that inflates to gigabytes (a zip bomb) cannot exhaust memory.
constexpr uint64_t kMaxXmlPartBytes = 0x500000;
// A preview picture is inflated up to 8 MiB (the pictures ZIP-based documents carry are a few
// hundred kilobytes at most); a picture entry that inflates further is read no further.
constexpr uint64_t kMaxPictureBytes = 0x800000;
// The search for the data descriptor of a streamed entry covers at most 10 MiB.
constexpr uint64_t kMaxDescriptorSearch = 0xA00000;
// "[Content_Types].xml" is searched for the part folders at start offsets 0 to 1999.
constexpr uint64_t kContentTypesSearchStarts = 2000;
// The entry list names at most 11 top-level names; a text line breaks after 50 bytes.
constexpr int kMaxListedNames = 11;
constexpr int kLineBreakBytes = 50;
// TinyXML parses nested elements recursively: a part nested deeper than this is not parsed,
// so that a crafted part cannot exhaust the stack.
constexpr int kMaxXmlDepth = 256;
// A parsed element takes a few hundred bytes: a part of more tags than this (a real 5 MiB
// document has about a quarter of it) is not parsed, so that 5 MiB of tiny elements cannot
// take gigabytes.
constexpr uint64_t kMaxXmlTags = 600000;

// ---- Signatures ----

constexpr uint32_t kLocalHeaderSig = 0x04034B50;
constexpr uint32_t kCentralHeaderSig = 0x02014B50;
constexpr uint32_t kEndOfCentralDirSig = 0x06054B50;
constexpr uint32_t kZip64EndOfCentralDirSig = 0x06064B50;
constexpr uint32_t kZip64EndLocatorSig = 0x07064B50;
constexpr uint32_t kDigitalSignatureSig = 0x05054B50;
constexpr uint32_t kArchiveExtraDataSig = 0x08064B50;
constexpr uint32_t kDataDescriptorSig = 0x08074B50;

constexpr uint64_t kLocalHeaderFixed = 30;
constexpr uint64_t kCentralHeaderFixed = 46;
constexpr uint64_t kEndOfCentralDirFixed = 22;
constexpr uint64_t kZip64EndLocatorBytes = 20;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint16_t kFlagDataDescriptor = 0x0008;

// ---- Bytes at an offset of the candidate ----

// Where a walk gets its bytes: the view at an offset from the candidate's first byte (empty
// when nothing can be read there), and how many bytes lie between the candidate and the end
// of the device or data.
class CZipByteSource {
 public:
  virtual ~CZipByteSource() = default;
  virtual CByteView At(uint64_t offset) = 0;
  virtual uint64_t Length() const = 0;
};

// Bytes in memory (the preview copy of a file, the scan window behind a candidate).
class CZipMemorySource : public CZipByteSource {
 public:
  CZipMemorySource(const uint8_t* data, uint64_t size) : m_pData(data), m_uSize(data ? size : 0) {}
  CByteView At(uint64_t offset) override {
    if (offset >= m_uSize) return {};
    return CByteView(m_pData + offset, static_cast<size_t>(m_uSize - offset));
  }
  uint64_t Length() const override { return m_uSize; }

 private:
  const uint8_t* m_pData;
  uint64_t m_uSize;
};

// Bytes through a reader: each offset is sought on the device (a whole window from there).
// The caller saves and restores the reader's position.
class CZipReaderSource : public CZipByteSource {
 public:
  explicit CZipReaderSource(CDiskMappingPointer* reader)
      : m_pReader(reader), m_nStart(ReaderPosition(reader)) {}
  CByteView At(uint64_t offset) override;
  uint64_t Length() const override;

 private:
  CDiskMappingPointer* m_pReader;
  int64_t m_nStart;
};

// ---- One record ----

enum class ZipRecordKind {
  kLocalHeader,
  kCentralHeader,
  kEndOfCentralDir,
  kOtherRecord,  // ZIP64 end record and locator, digital signature, archive extra data
  kEnd,          // anything else, or a record that cannot be read whole: the walk ends
};

struct ZipRecord {
  ZipRecordKind Kind = ZipRecordKind::kEnd;
  uint64_t Length = 0;  // bytes to the next record (local header: header, name, extra and data)
  std::string_view Name;
  // Local header only.
  uint16_t Flags = 0;
  uint32_t Crc = 0;
  uint64_t CompressedSize = 0;  // ZIP64 size from the extra field when the header holds 0xFFFFFFFF
  uint64_t DataOffset = 0;      // offset of the entry's data from the header's first byte
  bool Zip64 = false;           // the header carries a ZIP64 extra field
  bool Streamed = false;        // bit 3 with CRC and size 0: the length comes from the descriptor
  bool DescriptorFound = false;
};

// Reads the record at offset of source. A streamed local entry is measured up to the end of
// its data descriptor, searched within the bytes the source holds from the header (at most
// 10 MiB); when none is found there the record is kEnd.
ZipRecord ReadZipRecord(CZipByteSource& source, uint64_t offset);

}  // namespace zip
