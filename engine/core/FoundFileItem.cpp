// Found-file records (see FoundFileItem.h) and the scan messages' record.
#include "engine/core/FoundFileItem.h"

#include <cstring>

#include "common/text_functions.h"
#include "engine/core/EngineMessages.h"
#include "platform/qx_strings.h"

std::atomic<int> g_nScanMode{SCAN_MODE_DELETED};

void FreeScanProgress(ScanProgress* progress) { delete progress; }

qx::CMessagePayload MakeScanProgressPayload(ScanProgress* progress) {
  return qx::CMessagePayload::MakeWith<ScanProgress, FreeScanProgress>(progress);
}

namespace {

std::wstring TextOrEmpty(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

}  // namespace

FoundFileItem::FoundFileItem(const wchar_t* name, const wchar_t* path, const wchar_t* timeText, uint64_t size,
                             uint64_t fileId)
    : Name(TextOrEmpty(name)),
      TimeText(TextOrEmpty(timeText)),
      Size(fileId > kMaxPlausibleFileId ? 0 : size),
      FileId(fileId),
      Path(TextOrEmpty(path)) {
  SizeText = FormatSizeText(Size);
}

wchar_t FoundFileItem::GetDriveLetter() const { return Path.empty() ? L'\0' : Path[0]; }

int FoundFileItem::ToSavedRecord(SavedFileItem* out) const {
  qx::WriteUtf16LeField(out->Name, kSavedTextUnits, Name);
  qx::WriteUtf16LeField(out->TimeText, kSavedTextUnits, TimeText);
  qx::WriteUtf16LeField(out->TypeText, kSavedTextUnits, TypeText);
  qx::WriteUtf16LeField(out->Path, kSavedTextUnits, Path);
  out->Size = Size;
  out->FileId = FileId;
  out->PartitionOffset = PartitionOffset;
  out->FirstCluster = FirstCluster;
  out->Deleted = Deleted;
  out->Recoverable = Recoverable;
  out->PartitionFsType = PartitionFsType;
  return 1;
}

std::unique_ptr<FoundFileItem> FoundFileItem::FromSavedRecord(const SavedFileItem& record) {
  auto text = [](const uint8_t* field) { return qx::Utf16LeBytesToWide(field, kSavedTextUnits * 2, true); };
  std::wstring name = text(record.Name);
  std::wstring path = text(record.Path);
  std::wstring time = text(record.TimeText);
  auto item =
      std::make_unique<FoundFileItem>(name.c_str(), path.c_str(), time.c_str(), record.Size, record.FileId);
  item->TypeText = text(record.TypeText);
  item->PartitionOffset = record.PartitionOffset;
  item->FirstCluster = record.FirstCluster;
  item->Deleted = record.Deleted;
  item->Recoverable = record.Recoverable;
  item->PartitionFsType = record.PartitionFsType;
  return item;
}
