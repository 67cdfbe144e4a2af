// Decoded UDF records as the reader uses them: extended file entries, file identifier
// descriptors, allocation descriptors, names and timestamps. Layouts as in ECMA-167
// (parts 3 and 4) and the OSTA UDF specification; every field is read through a checked
// byte view.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "disk/fs/udf/UDFScanCallback.h"

// Tag identifiers of the descriptors the reader looks for.
enum : uint16_t {
  UDF_TAG_PRIMARY_VOLUME = 1,
  UDF_TAG_ANCHOR = 2,
  UDF_TAG_PARTITION = 5,
  UDF_TAG_LOGICAL_VOLUME = 6,
  UDF_TAG_INTEGRITY = 9,
  UDF_TAG_FILE_SET = 256,
  UDF_TAG_FILE_IDENTIFIER = 257,
  UDF_TAG_EXTENDED_FILE_ENTRY = 266,
};

// File characteristics of a file identifier descriptor.
enum : uint8_t {
  UDF_FID_DIRECTORY = 0x02,
  UDF_FID_DELETED = 0x04,
  UDF_FID_PARENT = 0x08,
};

// Timestamp (12 bytes): type and time zone, year, month, day, hour, minute, second, ...
struct UDFTimestamp {
  uint16_t Year = 0;
  uint8_t Month = 0;
  uint8_t Day = 0;
  uint8_t Hour = 0;
  uint8_t Minute = 0;
};

// Tag identifier (bytes 0-1) of a descriptor; 0 when fewer than 16 bytes are given.
uint16_t GetUdfTagId(std::span<const uint8_t> d);
// Whether the tag checksum (byte 4) is the sum modulo 256 of tag bytes 0-3 and 5-15.
bool IsUdfTagChecksumRight(std::span<const uint8_t> d);
// A timestamp decoded from 12 bytes at off (zeros when they are not all there).
UDFTimestamp ReadUdfTimestamp(std::span<const uint8_t> d, size_t off);
// "YYYY-MM-DD hh:mm".
std::wstring FormatUdfTime(const UDFTimestamp& t);
// The name of a file identifier (first byte the compression ID): 8 or 254 one byte per
// character, 16 or 255 two bytes per character (most significant first), anything else
// and an empty identifier give an empty name. As read: not yet safe as a path component.
std::wstring DecodeUdfName(std::span<const uint8_t> identifier);

// An extended file entry, decoded. Every file entry is read with this layout.
class UDFFileEntry {
 public:
  // Parses a file entry from the bytes read at its block (512). False, with the record
  // left as it was, when the tag checksum is wrong, fewer than 216 bytes are given or the
  // two areas do not fit in the bytes given.
  bool Parse(std::span<const uint8_t> d);

  uint16_t GetAllocationType() const { return static_cast<uint16_t>(m_uIcbFlags & 7); }
  // The record the report callback receives; it points into m_vAllocArea.
  UdfDescriptorRecord AsDescriptorRecord() const {
    return {GetAllocationType(), m_uLengthAD, m_vAllocArea.empty() ? nullptr : m_vAllocArea.data()};
  }

  uint16_t m_uTagId = 0;              // tag identifier (266 for an extended file entry)
  uint16_t m_uIcbFlags = 0;           // ICB tag flags (byte 34)
  uint64_t m_uObjectSize = 0;         // object size (byte 64)
  UDFTimestamp m_tModified;           // modification time (byte 92)
  uint64_t m_uUniqueId = 0;           // unique ID (byte 200)
  uint32_t m_uLengthAD = 0;           // L_AD (byte 212)
  std::vector<uint8_t> m_vAllocArea;  // the allocation area, when 1..511 bytes
  uint32_t m_uTotalLength = 0;        // 216 + L_EA + L_AD
};

// A file identifier descriptor, decoded.
class UDFFileIdentifier {
 public:
  // Parses the descriptor at the start of d. False when its tag checksum is wrong or it
  // does not lie wholly inside d.
  bool Parse(std::span<const uint8_t> d);

  uint16_t m_uTagId = 0;
  uint8_t m_uCharacteristics = 0;      // byte 18
  uint8_t m_uLengthFI = 0;             // L_FI (byte 19)
  uint32_t m_uIcbBlock = 0;            // logical block of the entry's file entry (byte 24)
  std::vector<uint8_t> m_vIdentifier;  // the file identifier (L_FI bytes)
  uint32_t m_uTotalLength = 0;         // 38 + L_IU + L_FI
};

// One directory or file while it is handled.
struct UDFEntryRecord {
  std::wstring Name;
  UDFTimestamp Modified;
  UDFEntryRecord* Parent = nullptr;  // the engine's entry tree links its nodes here
};
