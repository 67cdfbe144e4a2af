// Recognising and measuring RIFF files.
#include "plugins/fmt_riff/RiffMeasure.h"

#include <algorithm>
#include <cstring>

namespace riff {
namespace {

struct FormRow {
  const char* form;  // the four bytes at 8-11 ("CDR" matches with any fourth byte)
  size_t compared;   // how many of them must match
  const char* extension;
};

// Tested in this order; the first match wins.
constexpr FormRow kForms[] = {
    {"CDDA", 4, "cda"},  {"CDR", 3, "cdr"},  {"RMP3", 4, "wav"},
    {"WAVE", 4, "wav"},  {"RMID", 4, "mid"}, {"IDF ", 4, "idf"},  // with "LIST" at bytes 12-15 (below)
    {"AGNX", 4, "agn"},  {"MDLX", 4, "mdl"}, {"QLCM", 4, "qcp"},
    {"WEBP", 4, "webp"}, {"ACON", 4, "ani"}, {"AVI ", 4, "avi"},
};

// A big-endian relative of RIFF: its size field is big-endian and counts 12 more bytes.
constexpr char kNundForm[] = "NUND";
constexpr uint64_t kNundExtraBytes = 12;

bool IsCapital(uint8_t c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

bool IsFormTypeShape(const uint8_t* formType) {
  const uint8_t last = formType[3];
  return IsCapital(formType[0]) && IsCapital(formType[1]) && IsCapital(formType[2]) &&
         (IsCapital(last) || last == ' ' || (last >= '0' && last <= '9'));
}

std::string_view ExtensionOfForm(const CByteView& header) {
  const uint8_t* form = header.Ptr(8, 4);
  if (form == nullptr) return {};
  for (const FormRow& row : kForms) {
    if (std::memcmp(form, row.form, row.compared) != 0) continue;
    if (std::strcmp(row.extension, "idf") == 0 && !header.Equals(12, "LIST", 4)) continue;
    return row.extension;
  }
  return {};
}

int32_t FillRiffInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  if (reader == nullptr || info == nullptr) return 0;
  const CByteView head = ViewReaderBytes(reader, 16);
  const uint8_t* form = head.Ptr(8, 4);
  if (form == nullptr || !IsFormTypeShape(form)) return 0;

  std::string_view extension = ExtensionOfForm(head);
  const int64_t start = ReaderPosition(reader);
  const uint64_t deviceRest =
      reader->TotalLength > start ? static_cast<uint64_t>(reader->TotalLength - start) : 0;
  uint64_t total = 0;
  {
    CReaderPositionGuard keep(reader);
    CByteView chunk = head;
    for (uint32_t chained = 0; chained < kMaxChainedChunks; ++chained) {
      uint64_t length = 0;
      if (chunk.Equals(8, kNundForm, 4)) {
        extension = "cpr";
        length = uint64_t{chunk.GetU32BE(4)} + kNundExtraBytes;
      } else {
        length = chunk.GetU32LE(4);
      }
      total += length + 8;
      // The next chunk, if any, starts right behind this one; past the device's end there is
      // none (a failed seek leaves the reader where it was: the walk must end there).
      if (total >= deviceRest) break;
      if (reader->SeekTo(start + static_cast<int64_t>(total)) == 0) break;
      if (reader->GetAvailableBytes() <= static_cast<int64_t>(kRiffHeaderBytes)) break;
      chunk = ViewReaderBytes(reader, kRiffHeaderBytes);
      const uint8_t* next = chunk.Ptr(8, 4);
      if (next == nullptr || !IsFormTypeShape(next) || !chunk.Equals(0, "RIFF", 4)) break;
    }
  }

  info->Flags |= kRawInfoHasExtension;
  std::memset(info->Extension, 0, sizeof(info->Extension));
  if (!extension.empty()) {
    std::memcpy(info->Extension, extension.data(), std::min(extension.size(), sizeof(info->Extension) - 1));
  }
  if (total > kRiffHeaderBytes) {
    // A file whose chunks claim more than the device holds ends at the device's end.
    info->Size = std::min(total, deviceRest);
    info->Flags |= kRawInfoHasSize;
  }
  if (!extension.empty()) {
    info->Valid = 1;
    info->Flags |= kRawInfoHasValid;
  }
  return 1;
}

}  // namespace riff
