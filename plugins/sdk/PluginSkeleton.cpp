// The skeleton's shared code, compiled into every plug-in.
#include "plugins/sdk/PluginSkeleton.h"

#include <algorithm>

void CopyFormatTag(const FormatPluginRow& row, char* tag) {
  if (tag == nullptr) return;
  // Leaves room for the terminator: a tag of 25 characters is cut to 20, and the zero lands at
  // tag[20].
  const size_t n = std::min(row.Tag.size(), kFormatTagBufferBytes - 1);
  std::memcpy(tag, row.Tag.data(), n);
  tag[n] = '\0';
}

int32_t FillSignatureRecord(const FormatPluginRow& row, void* out) {
  if (out == nullptr) return 0;
  auto* record = static_cast<SignatureRecord*>(out);
  std::memset(record, 0, sizeof(*record));
  // At most 16 bytes come from the row, and the memset leaves the rest of Bytes zero; a negative
  // Length gives an empty signature.
  const auto length = static_cast<size_t>(std::clamp<int32_t>(row.Signature.Length, 0, 16));
  std::memcpy(record->Bytes, row.Signature.Bytes, length);
  record->Length = static_cast<int32_t>(length);
  return 1;
}

int32_t StoreCheckProc(FileSignCheckProc proc, void* out) {
  if (out == nullptr) return 0;
  // Copied as bytes because out is an untyped slot; it must have room for a whole pointer.
  std::memcpy(out, &proc, sizeof(proc));
  return 1;
}

CByteView ViewReaderBytes(const CDiskMappingPointer* reader, uint64_t limit) {
  if (reader == nullptr || reader->Buffer == nullptr || reader->Cursor < 0) return {};
  const int64_t available = reader->GetAvailableBytes();  // 0 for a cursor outside the held bytes
  if (available <= 0) return {};
  const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(available), limit);
  return CByteView(reader->Buffer + reader->Cursor, static_cast<size_t>(n));
}

CByteView ViewReaderBytesAt(CDiskMappingPointer* reader, int64_t position, uint64_t limit) {
  if (reader == nullptr || position < 0 || reader->SeekTo(position) == 0) return {};
  return ViewReaderBytes(reader, limit);
}

// Members initialise in declaration order, so m_nStart is ready when m_nRoom uses it. The reader
// is dereferenced here and must not be null.
CReaderWalk::CReaderWalk(CDiskMappingPointer* reader)
    : m_pReader(reader),
      m_nStart(ReaderPosition(reader)),
      m_nRoom(static_cast<uint64_t>(std::max<int64_t>(reader->TotalLength - m_nStart, 0))),
      m_Held(ViewReaderBytes(reader)) {}

CByteView CReaderWalk::At(uint64_t offset, size_t need) {
  if (offset >= m_nRoom) return {};
  // The held view serves when it has need bytes left from offset, or already reaches the device's
  // end, where a move could bring no more. With 100 bytes held from 0, offset 90 and need 16 leave
  // only 10, so the reader moves to 90 unless the room ends at 100.
  const bool held =
      offset >= m_nHeldFrom && offset - m_nHeldFrom <= m_Held.Size() &&
      (m_Held.Size() - (offset - m_nHeldFrom) >= need || m_nHeldFrom + m_Held.Size() >= m_nRoom);
  if (!held) {
    m_Held = ViewReaderBytesAt(m_pReader, m_nStart + static_cast<int64_t>(offset));
    m_nHeldFrom = offset;
  }
  return m_Held.From(static_cast<size_t>(offset - m_nHeldFrom));
}

CSourceBytes::CSourceBytes(CDiskMappingPointer* reader)
    : m_pReader(reader), m_nStart(ReaderPosition(reader)) {}

CByteView CSourceBytes::At(uint64_t p, uint64_t n) const {
  if (m_pReader == nullptr) return p <= m_Data.Size() ? m_Data.From(static_cast<size_t>(p), n) : CByteView();
  // Keeps m_nStart + p within int64_t; the sum would otherwise overflow before SeekTo could refuse
  // it.
  if (p > static_cast<uint64_t>(INT64_MAX - m_nStart)) return {};
  if (m_pReader->SeekTo(m_nStart + static_cast<int64_t>(p)) == 0) return {};
  return ViewReaderBytes(m_pReader, n);
}

uint64_t CSourceBytes::Left(uint64_t p) const {
  const uint64_t total = m_pReader
                             ? static_cast<uint64_t>(std::max<int64_t>(m_pReader->TotalLength - m_nStart, 0))
                             : m_Data.Size();
  return p <= total ? total - p : 0;
}

void SetRawFileInfoFound(RawFileInfo* info, uint64_t size, std::string_view extension) {
  info->Size = size;
  // Clearing the field and then copying at most 20 characters keeps its last byte zero as the
  // terminator.
  std::memset(info->Extension, 0, sizeof(info->Extension));
  std::memcpy(info->Extension, extension.data(), std::min(extension.size(), sizeof(info->Extension) - 1));
  info->Valid = 1;
  // ORed in, so a title flag set earlier survives.
  info->Flags |= kRawInfoHasSize | kRawInfoHasExtension | kRawInfoHasValid;
}
