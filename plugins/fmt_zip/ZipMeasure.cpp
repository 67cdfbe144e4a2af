// Measuring a ZIP candidate.
#include "plugins/fmt_zip/ZipMeasure.h"

#include <cstring>
#include <string_view>

#include "plugins/fmt_zip/ZipDocument.h"

namespace zip {
namespace {

// The "mimetype" contents compared whole (the entry's compressed size equals their length).
struct MimetypeRow {
  // The text a row matches: a "mimetype" content, an entry name prefix or a folder name, depending
  // on the table.
  std::string_view Content;
  std::string_view Extension;
};
// Whole comparison matters because some rows begin with others: the odt text is the start of the
// ott one, so a prefix test would take templates for documents.
constexpr MimetypeRow kExactMimetypes[] = {
    {"image/openraster", "ora"},
    {"application/vnd.sun.xml.calc", "sxc"},
    {"application/vnd.sun.xml.draw", "sxd"},
    {"application/vnd.sun.xml.impress", "sxi"},
    {"application/vnd.sun.xml.writer", "sxw"},
    {"application/vnd.oasis.opendocument.text", "odt"},
    {"application/vnd.oasis.opendocument.text-template", "ott"},
    {"application/vnd.oasis.opendocument.graphics", "odg"},
    {"application/vnd.oasis.opendocument.graphics-template", "otg"},
    {"application/vnd.oasis.opendocument.spreadsheet", "ods"},
    {"application/vnd.oasis.opendocument.presentation", "odp"},
    {"application/vnd.oasis.opendocument.presentation-template", "otp"},
    {"application/vnd.oasis.opendocument.formula", "odf"},
    {"application/vnd.adobe.sparkler.project+dcxucf", "xd"},
};
// Tried in this order for any other content, over the text's own bytes.
constexpr MimetypeRow kPrefixMimetypes[] = {
    {"application/x-krita", "kra"},
    {"application/x-vnd.corel.draw.document+zip", "cdr"},
    {"application/x-vnd.corel.zcf.draw.document", "cdr"},
    {"application/epub", "epub"},
};
// Covers content that no row matches, even empty content, so a "mimetype" entry settles the
// extension whenever the walk reaches it undecided.
constexpr std::string_view kOtherMimetype = "sxw";

// Central directory names, compared over each prefix's length; the first match wins.
constexpr MimetypeRow kEntryPrefixes[] = {
    {"word/", "docx"},
    {"ppt/", "pptx"},
    {"Index/Tables/", "numbers"},
    {"Metadata/DocumentIdentifier", "pages"},
    {"Data/mt", "key"},
    {"xl/", "xlsx"},
    {"META-INF/MANIFEST.MF", "jar"},
    {"META-INF/manifest.xml", "xmind"},
    {"QuickLook/", "pages"},
    {"chrome.manifest", "xpi"},
    {"imsmanifest.xml", "notebook"},
    {"links.xml", "cdr"},
    {"user.json", "sketch"},
    {"xsd/", "mmap"},
};

// The part folders "[Content_Types].xml" names, in the order they are looked for.
constexpr MimetypeRow kContentTypeFolders[] = {
    {"word/", "docx"},
    {"xl/", "xlsx"},
    {"Documents/", "xps"},
    {"ppt/", "pptx"},
};

// True when needle stands at a start offset 0 to 1999 of bytes.
bool FindBytesNearStart(const CByteView& bytes, std::string_view needle) {
  // The bytes are searched raw, from the local header on and without inflating, so a hit may also
  // be the name of an entry that follows closely.
  for (uint64_t start = 0; start < kContentTypesSearchStarts; ++start) {
    // Once the needle no longer fits, no later start can fit it either.
    if (!bytes.Has(static_cast<size_t>(start), needle.size())) return false;
    if (std::memcmp(bytes.Data() + start, needle.data(), needle.size()) == 0) return true;
  }
  return false;
}

// The rules a local header can decide the extension by; empty when it decides nothing.
std::string ExtensionOfLocalHeader(const CByteView& bytes, const ZipRecord& record) {
  if (record.Name == "[Content_Types].xml") {
    for (const MimetypeRow& row : kContentTypeFolders) {
      if (FindBytesNearStart(bytes, row.Content)) return std::string(row.Extension);
    }
    // Leaves the choice open, so MeasureZip goes on asking the records that follow.
    return {};
  }
  if (record.Name == "mimetype") {
    // The content follows the name and the extra field.
    const CByteView content = bytes.From(static_cast<size_t>(record.DataOffset));
    // Clipped to what the view holds; the full compressed size still goes along, so
    // ExtensionOfMimetype can tell a cut content from a complete one.
    const size_t readable = static_cast<size_t>(std::min<uint64_t>(content.Size(), record.CompressedSize));
    return ExtensionOfMimetype(std::string_view(reinterpret_cast<const char*>(content.Data()), readable),
                               record.CompressedSize);
  }
  if (record.Name == "Song.xml") return "xrns";
  if (record.Name == "Home") return "sh3d";
  return {};
}

}  // namespace

std::string ExtensionOfMimetype(std::string_view content, uint64_t compressedSize) {
  for (const MimetypeRow& row : kExactMimetypes) {
    // The size test rejects cut content: of the 48-byte ott text with only 39 bytes readable,
    // those 39 equal the odt row, but 48 is not 39.
    if (compressedSize == row.Content.size() && content == row.Content) return std::string(row.Extension);
  }
  for (const MimetypeRow& row : kPrefixMimetypes) {
    // substr stops at the end of short content, which then compares unequal.
    // "application/epub+zip" matches the epub row by its first 16 characters.
    if (content.substr(0, row.Content.size()) == row.Content) return std::string(row.Extension);
  }
  return std::string(kOtherMimetype);
}

std::string ExtensionOfEntryName(std::string_view name) {
  for (const MimetypeRow& row : kEntryPrefixes) {
    // Row order only matters within one name. Across names the earliest entry that matches any row
    // decides, since MeasureZip stops asking once it has an extension.
    if (name.substr(0, row.Content.size()) == row.Content) return std::string(row.Extension);
  }
  return {};
}

ZipMeasure MeasureZip(CZipByteSource& source) {
  ZipMeasure out;
  const uint64_t length = source.Length();
  uint64_t total = 0;
  bool firstEntry = true;
  for (;;) {
    if (total >= length) break;  // the walk reached the end of the device
    const ZipRecord record = ReadZipRecord(source, total);
    if (record.Kind == ZipRecordKind::kEnd) break;
    if (record.Kind == ZipRecordKind::kLocalHeader) {
      // Only the first record is judged this way. On a 1000-byte device a first entry of 1200
      // bytes gives size 0, while one of 400 followed by one of 900 gives 1300, clamped to 1000.
      if (firstEntry && record.Length > length) return out;  // its first entry alone runs past the device
      // The first rule that yields something wins. Local headers normally precede the central
      // directory, so their rules come before the name prefixes.
      if (out.Extension.empty()) out.Extension = ExtensionOfLocalHeader(source.At(total), record);
    } else if (record.Kind == ZipRecordKind::kCentralHeader) {
      if (out.Extension.empty()) out.Extension = ExtensionOfEntryName(record.Name);
    }
    firstEntry = false;
    // The sum would wrap around and send the walk back to a low offset; the size then ends before
    // this record.
    if (record.Length > UINT64_MAX - total) break;
    total += record.Length;
    // Tested after the addition so that the end record counts in the size.
    if (record.Kind == ZipRecordKind::kEndOfCentralDir) break;
  }
  // A candidate cut short is measured up to the end of the device.
  out.Size = std::min(total, length);
  return out;
}

int32_t FillZipInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  if (reader == nullptr || info == nullptr) return 0;
  ZipMeasure measure;
  {
    // The guard ends with this block, before FillZipTitle moves the same reader under a guard of
    // its own.
    CReaderPositionGuard keep(reader);
    CZipReaderSource source(reader);
    measure = MeasureZip(source);
  }
  const std::string extension = measure.Extension.empty() ? std::string("zip") : measure.Extension;
  std::memset(info->Extension, 0, sizeof(info->Extension));
  // At most one byte less than the field is copied, so the zero fill above leaves a terminator.
  std::memcpy(info->Extension, extension.data(), std::min(extension.size(), sizeof(info->Extension) - 1));
  info->Flags |= kRawInfoHasExtension;
  // The extension and its flag are already set here, even though no size was found.
  if (measure.Size == 0) return 1;
  SetRawFileInfoFound(info, measure.Size, extension);
  // Needs the extension stored above: FillZipTitle reads it from info to choose how to get the
  // text.
  if (static_cast<uint8_t>(info->Title[0]) != kNoTitleWantedMarker) FillZipTitle(reader, measure.Size, info);
  return 1;
}

uint64_t MeasureCandidateBytes(const uint8_t* candidate) {
  if (candidate == nullptr) return 0;
  const CByteView bytes(candidate, kCandidateReadableBytes);
  uint64_t total = 0;
  for (;;) {
    // A total beyond the readable bytes becomes an empty view, where the signature read fails and
    // the result is 0.
    const CByteView at = bytes.From(static_cast<size_t>(std::min<uint64_t>(total, bytes.Size())));
    uint32_t signature = 0;
    if (!at.GetU32LE(0, &signature)) return 0;
    if (signature == kLocalHeaderSig) {
      // The fixed part must be readable before its length fields are used.
      if (!at.Has(0, kLocalHeaderFixed)) return 0;
      // Fixed part, name, extra field and compressed data: an 8-character name, no extra field and
      // 20 data bytes give 30 + 8 + 0 + 20 = 58, the offset of the next signature.
      total += kLocalHeaderFixed + at.GetU16LE(26) + at.GetU16LE(28) + at.GetU32LE(18);
    } else if (signature == kCentralHeaderSig) {
      if (!at.Has(0, kCentralHeaderFixed)) return 0;
      total += kCentralHeaderFixed + at.GetU16LE(28) + at.GetU16LE(30) + at.GetU16LE(32);
    } else if (signature == kEndOfCentralDirSig) {
      if (!at.Has(0, kEndOfCentralDirFixed)) return 0;
      // The archive comment, whose length is at offset 20, belongs to the size too.
      return total + kEndOfCentralDirFixed + at.GetU16LE(20);
    } else {
      return 0;
    }
  }
}

}  // namespace zip
