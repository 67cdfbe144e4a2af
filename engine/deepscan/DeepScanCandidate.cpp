// The deep scan's candidate check: asking the plug-in, filtering, naming and adding a find
// (see DeepScanEngine.h).
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/config_settings.h"
#include "common/trace.h"
#include "engine/core/ResultStore.h"
#include "engine/core/ScanControl.h"
#include "engine/deepscan/DeepScanEngine.h"
#include "engine/registry/PluginCalls.h"

namespace {

constexpr size_t kMaxNameChars = kRawItemNameBytes - 1;            // 259
constexpr size_t kMaxExtensionChars = kRawItemExtensionBytes - 1;  // 20
constexpr size_t kTitleBytes = sizeof(RawFileInfo::Title);

// Title bytes that cannot stand in a file name: controls, the double quote and * / : < > ? \ |,
// and then every space.
bool IsDroppedTitleByte(unsigned char c) {
  if (c <= 0x1F || c == 0x7F) return true;
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
    case ' ':
      return true;
    default:
      return false;
  }
}

// Copies text (cut to capacity - 1 bytes) into a fixed field and zeroes the rest of it.
void StoreText(char* field, size_t capacity, const std::string& text) {
  const size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, capacity - n);
}

}  // namespace

std::string CleanRawTitle(const char* title, size_t capacity) {
  std::string out;
  const size_t length = BoundedTextLength(title, capacity);
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(title[i]);
    if (!IsDroppedTitleByte(c)) out.push_back(static_cast<char>(c));
  }
  return out;
}

bool CDeepScanEngine::CheckCandidate(CDiskMappingPointer* reader, RawFoundItem* raw) {
  if (raw == nullptr) return false;
  std::unique_ptr<RawFoundItem> item(raw);
  if (reader == nullptr || item->PluginIndex < 0 || item->PluginIndex >= m_nPlugins) return false;
  if (reader->SeekTo(static_cast<int64_t>(RawItemFileStart(*item))) == 0) return false;

  // RenameFile is read for every candidate: the user may change it while the scan runs.
  const bool renameFile = g_ConfigSettings.RenameFile.load() != 0;
  RawFileInfo info;
  PrepareRawFileInfo(&info, renameFile);
  if (CallGetRawFileInfo(reader, item->PluginIndex, &info) == 0) return false;

  if (info.Flags & kRawInfoHasSize) item->Size = info.Size;
  if (info.Flags & kRawInfoHasExtension) {
    // At most 20 characters, so the item's field always ends in a zero.
    StoreText(item->Extension, sizeof(item->Extension),
              std::string(info.Extension, BoundedTextLength(info.Extension, kMaxExtensionChars)));
  }
  bool hasTitle = false;
  if ((info.Flags & kRawInfoHasTitle) && renameFile) {
    const std::string title = CleanRawTitle(info.Title, kTitleBytes);
    if (!title.empty()) {
      StoreText(item->Name, sizeof(item->Name), title.substr(0, kMaxNameChars));
      hasTitle = true;
    }
  }
  if ((info.Flags & kRawInfoHasValid) == 0) return false;
  item->Valid = info.Valid;
  if (item->Valid == 0) return false;

  if (m_bSizeFilter != 0) {
    if (item->Size < m_nMinFileSize || item->Size > m_nMaxFileSize) return false;
  } else if (item->Size > kMaxDeepScanFileSize) {
    return false;
  }

  for (const StartCorrection& row : kStartCorrectionTable) {
    if (row.Distance == 0) break;
    if (std::strncmp(item->Extension, row.Text, static_cast<size_t>(row.CompareBytes)) != 0) continue;
    const auto start = static_cast<int64_t>(RawItemFileStart(*item));
    const int64_t corrected = row.Subtract ? start - int64_t{row.Distance} : start + int64_t{row.Distance};
    if (corrected >= 0) {
      item->Start = static_cast<uint64_t>(corrected);
      item->Offset = 0;
    }
    break;
  }

  if (m_pScanControl != nullptr && m_pScanControl->IsStopped()) return false;
  if (m_pResults == nullptr) return true;  // nowhere to put it: checked, then dropped

  const int32_t number = m_nFound + 1;
  const std::string extension = RawItemExtension(*item);
  std::string name;
  if (hasTitle && item->Name[0] != '\0') {
    name = RawItemName(*item) + "." + extension;
  } else {
    char numbered[32];
    std::snprintf(numbered, sizeof numbered, "File%.7d.", number);
    name = numbered + extension;
  }
  StoreText(item->Name, sizeof(item->Name), name.substr(0, kMaxNameChars));
  m_pResults->AddRawFoundItem(item.release());
  m_nFound = number;
  return true;
}

int32_t CDeepScanEngine::CallGetRawFileInfo(CDiskMappingPointer* reader, int32_t index, RawFileInfo* info) {
  const DeepScanPlugin* plugin = GetPlugin(index);
  if (plugin == nullptr || reader == nullptr || info == nullptr) return 0;
  ++m_nCandidates;
  if (m_config.DebugMode) {
    // The format's name, for the trace and the log only.
    const std::string name = AskPluginTag(plugin->GetSupportFormat);
    DebugPrint(L"Deep Analysis FileFormat %s\n", name.c_str());
    m_log.AddCandidate(name, static_cast<uint64_t>(reader->GetPosition()));
  }
  return ::CallGetRawFileInfo(plugin->GetRawFileInfo, reader, info);
}
