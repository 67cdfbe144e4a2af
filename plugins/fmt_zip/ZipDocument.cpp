// Document text and titles of ZIP-based documents: Word text runs ("w:t" of
// word/document.xml) and spreadsheet cells (xl/worksheets/sheet1.xml with
// xl/sharedStrings.xml), as ECMA-376 Part 1 lays them out.
#include "plugins/fmt_zip/ZipDocument.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "plugins/fmt_zip/ZipTextCodec.h"

namespace zip {

ZipDocumentKind DocumentKindOf(std::string_view extension) {
  if (extension == "docx") return ZipDocumentKind::kWord;
  if (extension == "xlsx" || extension == "xltx" || extension == "xlam") return ZipDocumentKind::kSheet;
  if (extension == "pptx" || extension == "xps") return ZipDocumentKind::kSlides;
  return ZipDocumentKind::kNone;
}

void CTextBuffer::Append(std::string_view text, bool utf8) {
  if (m_uCapacity == 0 || m_uUsed + 1 >= m_uCapacity) return;
  const size_t room = m_uCapacity - 1 - m_uUsed;
  const size_t n = utf8 ? Utf8PrefixLength(text, room) : std::min(room, text.size());
  if (n == 0) return;
  std::memcpy(m_pBuffer + m_uUsed, text.data(), n);
  m_uUsed += n;
  m_pBuffer[m_uUsed] = 0;
}

bool ReadCurrentEntry(unzFile archive, uint64_t cap, std::vector<uint8_t>* out) {
  out->clear();
  if (unzOpenCurrentFile(archive) != UNZ_OK) return false;
  constexpr size_t kChunk = 65536;
  bool ok = true;
  while (out->size() < cap) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, cap - out->size()));
    const size_t at = out->size();
    out->resize(at + want);
    const int n = unzReadCurrentFile(archive, out->data() + at, static_cast<unsigned>(want));
    if (n < 0) {
      ok = false;
      out->resize(at);
      break;
    }
    out->resize(at + static_cast<size_t>(n));
    if (n == 0) break;
  }
  unzCloseCurrentFile(archive);
  return ok;
}

namespace {

// True when an XML text may be parsed: its element nesting and its number of tags, counted
// over its tags, are within the bounds (a tag inside a comment or an attribute value may count
// too: the counts err high, never low).
bool IsXmlWithinBounds(const std::vector<uint8_t>& xml) {
  int depth = 0;
  int deepest = 0;
  uint64_t tags = 0;
  const size_t n = xml.size();
  for (size_t i = 0; i + 1 < n; ++i) {
    if (xml[i] != '<') continue;
    const uint8_t next = xml[i + 1];
    if (++tags > kMaxXmlTags) return false;
    if (next == '/') {
      --depth;
    } else if (next != '?' && next != '!') {
      ++depth;
      deepest = std::max(deepest, depth);
      if (deepest > kMaxXmlDepth) return false;
      const void* close = std::memchr(xml.data() + i, '>', n - i);
      if (close == nullptr) break;
      const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(close) - xml.data());
      if (at > 0 && xml[at - 1] == '/') --depth;
      i = at;
    }
  }
  return true;
}

// A part parsed as UTF-8 XML. A part cut at the inflation bound parses as far as it goes;
// a part nested too deeply for the recursive parser, or of too many tags, is not parsed.
std::unique_ptr<TiXmlDocument> ParsePart(std::vector<uint8_t> xml) {
  if (xml.empty() || !IsXmlWithinBounds(xml)) return nullptr;
  xml.push_back(0);
  auto document = std::make_unique<TiXmlDocument>();
  document->Parse(reinterpret_cast<const char*>(xml.data()), nullptr, TIXML_ENCODING_UTF8);
  if (document->RootElement() == nullptr) return nullptr;
  return document;
}

// The elements named name below root, in document order: depth first, not descending into a
// matching element (walked without recursion).
std::vector<const TiXmlElement*> CollectElementsByName(const TiXmlElement* root, std::string_view name) {
  std::vector<const TiXmlElement*> found;
  if (root == nullptr) return found;
  const TiXmlElement* node = root->FirstChildElement();
  while (node != nullptr) {
    const bool match = name == node->Value();
    if (match) found.push_back(node);
    const TiXmlElement* child = match ? nullptr : node->FirstChildElement();
    if (child != nullptr) {
      node = child;
      continue;
    }
    // The next sibling, or that of the nearest ancestor below root that has one.
    while (node != nullptr && node != root) {
      const TiXmlElement* sibling = node->NextSiblingElement();
      if (sibling != nullptr) {
        node = sibling;
        break;
      }
      const TiXmlNode* parent = node->Parent();
      node = parent != nullptr ? parent->ToElement() : nullptr;
    }
    if (node == root) break;
  }
  return found;
}

// The text of an element's first child (empty when it is not text or there is none).
std::string_view FirstChildText(const TiXmlElement* element) {
  const TiXmlNode* child = element->FirstChild();
  if (child == nullptr || child->ToText() == nullptr) return {};
  return child->Value();
}

// All "t" texts below an element, joined (a shared string or an inline string of several runs;
// phonetic runs "rPh" are left out).
std::string JoinedRunText(const TiXmlElement* element) {
  std::string text;
  for (const TiXmlElement* t : CollectElementsByName(element, "t")) {
    const TiXmlNode* parent = t->Parent();
    if (parent != nullptr && std::string_view(parent->Value()) == "rPh") continue;
    text += FirstChildText(t);
  }
  return text;
}

// Goes to the first entry named name; false when there is none.
bool GoToEntry(unzFile archive, std::string_view name) {
  char entryName[1024];
  for (int rc = unzGoToFirstFile(archive); rc == UNZ_OK; rc = unzGoToNextFile(archive)) {
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(archive, &info, entryName, sizeof(entryName), nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
      return false;
    }
    if (info.size_filename < sizeof(entryName) && name == entryName) return true;
  }
  return false;
}

int32_t WordText(unzFile archive, CTextBuffer* out) {
  if (!GoToEntry(archive, "word/document.xml")) return 0;
  std::vector<uint8_t> xml;
  if (!ReadCurrentEntry(archive, kMaxXmlPartBytes, &xml)) return 0;
  const auto document = ParsePart(std::move(xml));
  if (!document) return 0;
  const auto runs = CollectElementsByName(document->RootElement(), "w:t");
  if (runs.empty()) return 0;
  // Each run's text follows the last without a separator; a run that does not fit whole is cut
  // to the room left and ends the text.
  const size_t len = out->Capacity();
  size_t written = 0;
  size_t lineCount = 0;
  for (const TiXmlElement* run : runs) {
    const std::string_view text = FirstChildText(run);
    if (written + text.size() + 2 > len) {
      out->Append(text.substr(0, len > written ? len - written : 0));
      break;
    }
    out->Append(text);
    written += text.size() + 1;
    lineCount += text.size();
    if (lineCount > static_cast<size_t>(kLineBreakBytes)) {
      out->Append("\n");
      lineCount = 0;
      written += 1;
    }
  }
  return 1;
}

int32_t SheetText(unzFile archive, CTextBuffer* out) {
  // The sheet and the shared strings, in the order the archive holds them.
  std::vector<uint8_t> sheetXml;
  std::vector<uint8_t> sharedXml;
  bool haveSheet = false;
  bool haveShared = false;
  char entryName[1024];
  for (int rc = unzGoToFirstFile(archive); rc == UNZ_OK && !(haveSheet && haveShared);
       rc = unzGoToNextFile(archive)) {
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(archive, &info, entryName, sizeof(entryName), nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
      break;
    }
    const std::string_view name = entryName;
    if (!haveSheet && name == "xl/worksheets/sheet1.xml") {
      haveSheet = ReadCurrentEntry(archive, kMaxXmlPartBytes, &sheetXml);
    } else if (!haveShared && name == "xl/sharedStrings.xml") {
      haveShared = ReadCurrentEntry(archive, kMaxXmlPartBytes, &sharedXml);
    }
  }
  if (!haveSheet && !haveShared) return 0;
  if (!haveSheet) sheetXml = sharedXml;  // one part serves as both
  const auto sheet = ParsePart(std::move(sheetXml));
  const auto shared = haveShared ? ParsePart(std::move(sharedXml)) : nullptr;
  if (!sheet) return 0;

  // Shared strings by their index: one per "si", whatever runs it is made of.
  std::vector<std::string> strings;
  if (shared) {
    for (const TiXmlElement* si : CollectElementsByName(shared->RootElement(), "si")) {
      strings.push_back(JoinedRunText(si));
    }
  }

  // Each cell with its own value: "s" cells index the shared strings, inline-string cells
  // hold their text, every other cell's value is its text.
  int32_t result = 0;
  size_t written = 0;
  size_t lineCount = 0;
  for (const TiXmlElement* cell : CollectElementsByName(sheet->RootElement(), "c")) {
    const char* type = cell->Attribute("t");
    const std::string_view cellType = type != nullptr ? type : "";
    std::string text;
    if (cellType == "inlineStr") {
      const TiXmlElement* inlineString = cell->FirstChildElement("is");
      if (inlineString == nullptr) continue;
      result = 1;
      text = JoinedRunText(inlineString);
    } else {
      const TiXmlElement* value = cell->FirstChildElement("v");
      if (value == nullptr) continue;
      result = 1;
      const std::string_view valueText = FirstChildText(value);
      if (valueText.empty()) continue;
      if (cellType == "s") {
        const std::string digits(valueText);
        char* end = nullptr;
        const unsigned long long index = std::strtoull(digits.c_str(), &end, 10);
        if (end == digits.c_str() || index >= strings.size()) continue;
        text = strings[static_cast<size_t>(index)];
      } else {
        text = valueText;
      }
    }
    if (written + text.size() + 2 > out->Capacity()) break;
    out->Append(text);
    out->Append(" ");
    written += text.size() + 1;
    lineCount += text.size() + 1;
    if (lineCount > static_cast<size_t>(kLineBreakBytes)) {
      out->Append("\n");
      lineCount = 0;
      written += 1;
    }
  }
  return result;
}

}  // namespace

int32_t ExtractDocumentText(const uint8_t* data, uint64_t size, ZipDocumentKind kind, CTextBuffer* out) {
  if (kind != ZipDocumentKind::kWord && kind != ZipDocumentKind::kSheet) return 0;
  unzFile archive = OpenZipInMemory(data, size);
  if (archive == nullptr) return 0;
  int32_t result = 0;
  try {
    result = kind == ZipDocumentKind::kWord ? WordText(archive, out) : SheetText(archive, out);
  } catch (...) {
    unzClose(archive);
    throw;
  }
  unzClose(archive);
  return result;
}

int32_t GetZipThumbnailText(CDiskMappingPointer* reader, uint64_t size, char* buf, int32_t len) {
  if (buf == nullptr || len <= 0 || reader == nullptr) return 0;
  const std::string extension(buf, strnlen(buf, static_cast<size_t>(len)));
  const ZipDocumentKind kind = DocumentKindOf(extension);
  CReaderPositionGuard keep(reader);
  std::memset(buf, 0, static_cast<size_t>(len));
  CTextBuffer out(buf, len);
  if (kind == ZipDocumentKind::kNone) {
    CZipReaderSource source(reader);
    return ListTopLevelNames(source, &out);
  }
  if (kind == ZipDocumentKind::kSlides) return 0;         // slides give no text
  const CByteView bytes = ViewReaderBytes(reader, size);  // the window must hold the file
  return ExtractDocumentText(bytes.Data(), bytes.Size(), kind, &out);
}

int32_t GetZipPreviewText(const uint8_t* data, uint64_t size, char* buf, int32_t len) {
  if (data == nullptr || buf == nullptr || len <= 0) return 0;
  const std::string extension(buf, strnlen(buf, static_cast<size_t>(len)));
  const ZipDocumentKind kind = DocumentKindOf(extension);
  if (kind == ZipDocumentKind::kSlides) return 0;  // the buffer keeps its extension
  buf[0] = 0;
  CTextBuffer out(buf, len);
  if (kind == ZipDocumentKind::kNone) {
    CZipMemorySource source(data, size);
    return ListTopLevelNames(source, &out);
  }
  return ExtractDocumentText(data, size, kind, &out);
}

void FillZipTitle(CDiskMappingPointer* reader, uint64_t size, RawFileInfo* info) {
  const std::string_view extension(info->Extension, strnlen(info->Extension, sizeof(info->Extension)));
  if (extension != "docx" && extension != "xlsx" && extension != "pptx" && extension != "xps" &&
      extension != "zip") {
    return;
  }
  char text[50] = {};
  std::memcpy(text, extension.data(), extension.size());
  if (GetZipThumbnailText(reader, size, text, 49) == 0) return;
  const std::string_view raw(text, strnlen(text, sizeof(text)));
  if (std::none_of(raw.begin(), raw.end(), [](char c) { return static_cast<uint8_t>(c) > 0x20; })) return;
  // Document text is UTF-8; an entry list is in code page 936 already where it was not ASCII.
  const std::string title = IsUtf8Text(raw) ? ConvertUtf8ToCp936(raw) : std::string(raw);
  const size_t n = std::min<size_t>(title.size(), 50);
  std::memset(info->Title, 0, sizeof(info->Title));
  std::memcpy(info->Title, title.data(), n);
  info->Flags |= kRawInfoHasTitle;
}

}  // namespace zip
