// The list of top-level entry names, read from the local headers.
#include <string>

#include "plugins/fmt_zip/ZipDocument.h"
#include "plugins/fmt_zip/ZipTextCodec.h"

namespace zip {

int32_t ListTopLevelNames(CZipByteSource& source, CTextBuffer* out) {
  int32_t result = 0;
  int listed = 0;
  size_t written = 0;
  std::string last;
  bool haveLast = false;
  const uint64_t length = source.Length();
  for (uint64_t offset = 0; offset < length;) {
    const ZipRecord record = ReadZipRecord(source, offset);
    if (record.Kind == ZipRecordKind::kEnd || record.Kind == ZipRecordKind::kEndOfCentralDir) break;
    if (record.Kind == ZipRecordKind::kLocalHeader) {
      result = 1;
      if (listed == kMaxListedNames) break;
      // The name's top-level component.
      const std::string_view name = record.Name.substr(0, record.Name.find('/'));
      if (!haveLast || name != last) {
        if (written + name.size() + 2 > out->Capacity()) break;
        // Names stored as UTF-8 are listed in code page 936; others as stored.
        const std::string shown = IsUtf8Text(name) ? ConvertUtf8ToCp936(name) : std::string(name);
        out->Append(shown, false);
        out->Append("\n", false);
        written += shown.size() + 1;
        ++listed;
        last.assign(name);
        haveLast = true;
      }
    }
    if (record.Length == 0 || record.Length > UINT64_MAX - offset) break;
    offset += record.Length;
  }
  return result;
}

}  // namespace zip
