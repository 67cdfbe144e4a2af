// What the ZIP plug-in reads inside an archive: the text of Word and spreadsheet documents
// (through minizip and TinyXML), the list of top-level entry names of other archives, the
// title built from either, and the embedded preview picture.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/fmt_zip/ZipRecords.h"
#include "plugins/sdk/ZipMemoryReader.h"

namespace zip {

enum class ZipDocumentKind { kNone, kWord, kSheet, kSlides };

// The kind by the extension the program puts in the text buffer (exact, case-sensitive).
ZipDocumentKind DocumentKindOf(std::string_view extension);

// A text buffer of the program: len bytes with the terminator. Appends never write past
// len - 1 bytes, so the text always ends with a zero inside the buffer.
class CTextBuffer {
 public:
  CTextBuffer(char* buffer, int32_t len)
      : m_pBuffer(buffer), m_uCapacity(len > 0 ? static_cast<size_t>(len) : 0) {}
  void Clear() {
    if (m_uCapacity > 0) m_pBuffer[0] = 0;
    m_uUsed = 0;
  }
  // Appends text, cut to the room left (at a UTF-8 character boundary when utf8 is set).
  void Append(std::string_view text, bool utf8 = true);
  size_t Used() const { return m_uUsed; }
  size_t Capacity() const { return m_uCapacity; }
  std::string_view Text() const { return std::string_view(m_pBuffer, m_uUsed); }

 private:
  char* m_pBuffer;
  size_t m_uCapacity;
  size_t m_uUsed = 0;
};

// Inflates the current entry of archive, at most cap bytes of it (whatever size the entry
// claims): false when it cannot be opened or read.
bool ReadCurrentEntry(unzFile archive, uint64_t cap, std::vector<uint8_t>* out);

// The document text of a Word (kWord) or spreadsheet (kSheet) document held in
// archive[0, size) into out; each part is inflated up to kMaxXmlPartBytes. 1 when text was
// found.
int32_t ExtractDocumentText(const uint8_t* archive, uint64_t size, ZipDocumentKind kind, CTextBuffer* out);

// The list of top-level entry names (kNone) read from the local headers of source. 1 when at
// least one local header was read.
int32_t ListTopLevelNames(CZipByteSource& source, CTextBuffer* out);

// The bytes of the embedded preview picture of the archive in archive[0, size), at most
// kMaxPictureBytes of them; false when there is none or the archive is a Word document.
bool ExtractEmbeddedThumbnail(const uint8_t* archive, uint64_t size, std::vector<uint8_t>* picture);

// Fills Title (flag 0x08) from the start of the document text or of the entry list, for the
// extensions docx, xlsx, pptx, xps and zip.
void FillZipTitle(CDiskMappingPointer* reader, uint64_t size, RawFileInfo* info);

// The exports' bodies.
int32_t GetZipThumbnailText(CDiskMappingPointer* reader, uint64_t size, char* buf, int32_t len);
int32_t GetZipPreviewText(const uint8_t* data, uint64_t size, char* buf, int32_t len);

}  // namespace zip
