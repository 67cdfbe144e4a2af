// Reading the ZIP records of the header walks.
#include "plugins/fmt_zip/ZipRecords.h"

#include <algorithm>
#include <cstring>

namespace zip {

CByteView CZipReaderSource::At(uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX - m_nStart)) return {};
  const int64_t position = m_nStart + static_cast<int64_t>(offset);
  if (position >= m_pReader->TotalLength) return {};
  if (m_pReader->SeekTo(position) == 0) return {};
  return ViewReaderBytes(m_pReader);
}

uint64_t CZipReaderSource::Length() const {
  return m_pReader->TotalLength > m_nStart ? static_cast<uint64_t>(m_pReader->TotalLength - m_nStart) : 0;
}

namespace {

// The ZIP64 sizes of a local header's extra field. A local header that uses ZIP64 carries both
// sizes in it, the uncompressed one first.
void ReadLocalZip64Extra(const CByteView& extra, uint32_t uncompressed32, ZipRecord* record) {
  size_t at = 0;
  while (extra.Has(at, 4)) {
    const uint16_t id = extra.GetU16LE(at);
    const uint16_t size = extra.GetU16LE(at + 2);
    const CByteView block = extra.Sub(at + 4, size);
    if (block.Size() != size) return;  // a block running past the extra field
    if (id == kZip64ExtraId) {
      record->Zip64 = true;
      if (record->CompressedSize != 0xFFFFFFFFu) return;
      // Both sizes, or only the compressed one when the uncompressed field is not 0xFFFFFFFF.
      const size_t compressedAt = (size >= 16 || uncompressed32 == 0xFFFFFFFFu) ? 8 : 0;
      uint64_t compressed = 0;
      if (block.GetU64LE(compressedAt, &compressed)) record->CompressedSize = compressed;
      return;
    }
    at += 4 + size;
  }
}

// The data descriptor of a streamed entry: its signature after the entry's data, with the
// compressed size it records equal to the data's length (16 bytes, or 24 with ZIP64 sizes).
// Returns the record's length up to the descriptor's end, or 0 when none is found.
uint64_t FindDataDescriptor(const CByteView& bytes, const ZipRecord& record) {
  const uint64_t reach = std::min<uint64_t>(bytes.Size(), kMaxDescriptorSearch);
  const uint8_t* data = bytes.Data();
  static constexpr uint8_t kSig[4] = {0x50, 0x4B, 0x07, 0x08};
  uint64_t at = record.DataOffset;
  while (at + 4 <= reach) {
    const void* hit = std::memchr(data + at, 0x50, static_cast<size_t>(reach - at - 3));
    if (hit == nullptr) return 0;
    at = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - data);
    if (at + 4 <= reach && std::memcmp(data + at, kSig, 4) == 0) {
      const uint64_t dataLength = at - record.DataOffset;
      uint64_t size64 = 0;
      uint32_t size32 = 0;
      if (record.Zip64 && at + 24 <= reach && bytes.GetU64LE(at + 8, &size64) && size64 == dataLength) {
        return at + 24;
      }
      if (at + 16 <= reach && bytes.GetU32LE(at + 8, &size32) && size32 == dataLength) return at + 16;
    }
    ++at;
  }
  return 0;
}

ZipRecord ReadLocalHeader(const CByteView& bytes) {
  ZipRecord record;
  if (!bytes.Has(0, kLocalHeaderFixed)) return record;
  record.Flags = bytes.GetU16LE(6);
  record.Crc = bytes.GetU32LE(14);
  record.CompressedSize = bytes.GetU32LE(18);
  const uint32_t uncompressed32 = bytes.GetU32LE(22);
  const uint16_t nameLength = bytes.GetU16LE(26);
  const uint16_t extraLength = bytes.GetU16LE(28);
  record.DataOffset = kLocalHeaderFixed + nameLength + extraLength;
  if (!bytes.Has(0, static_cast<size_t>(record.DataOffset))) return record;  // header cut off
  record.Name = std::string_view(reinterpret_cast<const char*>(bytes.Data()) + kLocalHeaderFixed, nameLength);
  ReadLocalZip64Extra(bytes.Sub(kLocalHeaderFixed + nameLength, extraLength), uncompressed32, &record);

  record.Streamed =
      (record.Flags & kFlagDataDescriptor) != 0 && record.Crc == 0 && record.CompressedSize == 0;
  if (record.Streamed) {
    const uint64_t length = FindDataDescriptor(bytes, record);
    if (length == 0) return record;  // no descriptor within reach: the walk ends before this entry
    record.DescriptorFound = true;
    record.Length = length;
  } else {
    if (record.CompressedSize > UINT64_MAX - record.DataOffset) return record;
    record.Length = record.DataOffset + record.CompressedSize;
  }
  record.Kind = ZipRecordKind::kLocalHeader;
  return record;
}

ZipRecord ReadCentralHeader(const CByteView& bytes) {
  ZipRecord record;
  if (!bytes.Has(0, kCentralHeaderFixed)) return record;
  const uint16_t nameLength = bytes.GetU16LE(28);
  const uint16_t extraLength = bytes.GetU16LE(30);
  const uint16_t commentLength = bytes.GetU16LE(32);
  if (!bytes.Has(kCentralHeaderFixed, nameLength)) return record;
  record.Name =
      std::string_view(reinterpret_cast<const char*>(bytes.Data()) + kCentralHeaderFixed, nameLength);
  record.Length = kCentralHeaderFixed + nameLength + extraLength + commentLength;
  record.Kind = ZipRecordKind::kCentralHeader;
  return record;
}

}  // namespace

ZipRecord ReadZipRecord(CZipByteSource& source, uint64_t offset) {
  const CByteView bytes = source.At(offset);
  uint32_t signature = 0;
  if (!bytes.GetU32LE(0, &signature)) return {};
  ZipRecord record;
  switch (signature) {
    case kLocalHeaderSig:
      return ReadLocalHeader(bytes);
    case kCentralHeaderSig:
      return ReadCentralHeader(bytes);
    case kEndOfCentralDirSig: {
      uint16_t commentLength = 0;
      if (!bytes.GetU16LE(20, &commentLength)) return {};
      record.Kind = ZipRecordKind::kEndOfCentralDir;
      record.Length = kEndOfCentralDirFixed + commentLength;
      return record;
    }
    case kZip64EndOfCentralDirSig: {
      // Size of the rest of the record after its first 12 bytes; at least the 44 fixed bytes.
      uint64_t rest = 0;
      if (!bytes.GetU64LE(4, &rest) || rest < 44 || rest > source.Length()) return {};
      record.Kind = ZipRecordKind::kOtherRecord;
      record.Length = 12 + rest;
      return record;
    }
    case kZip64EndLocatorSig:
      if (!bytes.Has(0, kZip64EndLocatorBytes)) return {};
      record.Kind = ZipRecordKind::kOtherRecord;
      record.Length = kZip64EndLocatorBytes;
      return record;
    case kDigitalSignatureSig: {
      uint16_t size = 0;
      if (!bytes.GetU16LE(4, &size)) return {};
      record.Kind = ZipRecordKind::kOtherRecord;
      record.Length = 6 + uint64_t{size};
      return record;
    }
    case kArchiveExtraDataSig: {
      uint32_t size = 0;
      if (!bytes.GetU32LE(4, &size)) return {};
      record.Kind = ZipRecordKind::kOtherRecord;
      record.Length = 8 + uint64_t{size};
      return record;
    }
    default:
      return {};
  }
}

}  // namespace zip
