#include "app/result_feed.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "common/text_functions.h"
#include "common/trace.h"
#include "common/ui_format.h"
#include "engine/core/ResultStore.h"
#include "platform/qx_strings.h"

namespace qxapp {

uint64_t MonotonicMilliseconds() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::wstring FormatBottomStatus(const std::wstring& format, uint64_t shown, uint64_t checked,
                                uint64_t checkedBytes) {
  return FormatUiText(format, {static_cast<unsigned long long>(shown),
                               static_cast<unsigned long long>(checked), FormatSizeText(checkedBytes)});
}

CResultFeed::CResultFeed(CResultStore* store, IResultFeedView* view, MonotonicClockFn clock)
    : m_pStore(store),
      m_pView(view),
      m_fnClock(clock ? std::move(clock) : MonotonicClockFn(MonotonicMilliseconds)) {}

namespace {

std::wstring RawName(const RawFoundItem& raw) { return qx::AnsiToWide(RawItemName(raw)); }
std::wstring RawExtension(const RawFoundItem& raw) { return qx::AnsiToWide(RawItemExtension(raw)); }

}  // namespace

bool CResultFeed::ItemMatchesKey(const std::wstring& key, const FoundFileItem* file,
                                 const std::wstring& rawName, const std::wstring& rawExtension) const {
  switch (ActiveFilter) {
    case kCategoryFilter:
      return file ? file->GetTypeText() == key : rawExtension == key;
    case kFolderFilter:
      // A plain substring test: a folder key also admits every folder whose path merely
      // begins with the same characters.
      return file != nullptr && file->GetPath().find(key) != std::wstring::npos;
    case kDateFilter:
      return file != nullptr && file->GetTimeText().find(key) != std::wstring::npos;
    case kNameFilter:
      return file ? file->GetName().find(key) != std::wstring::npos : rawName.find(key) != std::wstring::npos;
    default:
      return false;
  }
}

bool CResultFeed::MatchesFilterKeys(const std::vector<std::wstring>& keys, bool showKeys,
                                    const FoundFileItem* file, const RawFoundItem* raw) const {
  if (file == nullptr && raw == nullptr) return false;
  if (keys.empty()) return showKeys;
  if (keys.front() == kCheckAllKey) return true;
  if (keys.front() == kUncheckAllKey) return false;
  std::wstring rawName, rawExtension;
  if (file == nullptr) {
    if (ActiveFilter == kNameFilter) rawName = RawName(*raw);
    if (ActiveFilter == kCategoryFilter) rawExtension = RawExtension(*raw);
  }
  for (const std::wstring& key : keys) {
    if (ItemMatchesKey(key, file, rawName, rawExtension)) return true;
  }
  return false;
}

void CResultFeed::UpdateBottomStatus(uint64_t shown, uint64_t checked, uint64_t checkedBytes,
                                     bool throttled) {
  if (throttled) {
    const uint64_t now = m_fnClock();
    if (m_bStatusWritten && now - m_nLastStatusMs <= kStatusThrottleMs) return;
    m_bStatusWritten = true;
    m_nLastStatusMs = now;
  }
  if (m_pView) m_pView->SetStatusText(FormatBottomStatus(m_strStatusFormat, shown, checked, checkedBytes));
}

CResultFeed::TickResult CResultFeed::Tick(bool deepMode, bool scanEnded) {
  if (m_pStore == nullptr || m_pView == nullptr) return TickResult::kIdle;
  // The first item's changes to the window happen here, on the UI thread.
  if (m_bFirstItemPending.exchange(false, std::memory_order_acq_rel)) m_pView->WakeResultPage();

  const uint64_t total = deepMode ? m_pStore->RawFoundItemCount() : m_pStore->FoundFileCount();
  // The list was emptied behind the feed's back: start again at its head.
  if (m_nFedCount > total) m_nFedCount = 0;

  if (scanEnded && m_nFedCount == total) {
    UpdateBottomStatus(total, m_nCheckedCount, m_nCheckedBytes, false);
    DebugPrint(L"Update completed!\n");
    m_pView->PushTreeEntry(kCategoryFilter, kTreeDataEnd, true);
    if (!deepMode) {
      m_pView->PushTreeEntry(kFolderFilter, kTreeDataEnd, true);
      m_pView->PushTreeEntry(kDateFilter, kTreeDataEnd, true);
    }
    m_pView->StopFeedTimer();
    m_nFedCount = 0;
    return TickResult::kCompleted;
  }
  if (total == 0 || m_nFedCount >= total) return TickResult::kIdle;

  const bool haveList = m_pView->HasResultList();
  const bool trees = m_pView->WantsTreeEntries();
  // Up to the snapshot: items appended meanwhile wait for the next tick.
  const size_t batch = static_cast<size_t>(std::min<uint64_t>(kFeedBatchItems, total - m_nFedCount));
  const auto isMedia = [this](const std::wstring& extension) {
    return m_fnIsMedia && m_fnIsMedia(extension);
  };
  if (deepMode) {
    m_vecRawBatch.clear();
    m_pStore->CopyRawFoundItems(m_nFedCount, batch, &m_vecRawBatch);
    for (RawFoundItem* raw : m_vecRawBatch) {
      const bool visible = MatchesShowKeys(nullptr, raw);
      const bool checked = MatchesCheckKeys(nullptr, raw);
      const std::wstring extension = RawExtension(*raw);
      if (trees) m_pView->PushTreeEntry(kCategoryFilter, extension, checked);
      raw->Checked = checked ? 1 : 0;
      if (haveList) m_pView->AddResultRow(nullptr, raw, isMedia(extension), visible);
      if (checked) AddChecked(1, raw->Size);
      ++m_nFedCount;
    }
  } else {
    m_vecFileBatch.clear();
    m_pStore->CopyFoundFiles(m_nFedCount, batch, &m_vecFileBatch);
    for (FoundFileItem* file : m_vecFileBatch) {
      const bool visible = MatchesShowKeys(file, nullptr);
      const bool checked = MatchesCheckKeys(file, nullptr);
      const std::wstring typeText = file->GetTypeText();
      if (trees) {
        m_pView->PushTreeEntry(kCategoryFilter, typeText, checked);
        m_pView->PushTreeEntry(kFolderFilter, file->GetPath(), checked);
        m_pView->PushTreeEntry(kDateFilter, file->GetTimeText(), checked);
      }
      file->Checked = checked ? 1 : 0;
      if (haveList) m_pView->AddResultRow(file, nullptr, isMedia(typeText), visible);
      if (checked) AddChecked(1, file->Size);
      ++m_nFedCount;
    }
  }
  UpdateBottomStatus(m_nFedCount, m_nCheckedCount, m_nCheckedBytes, true);
  return m_nFedCount < total ? TickResult::kBacklog : TickResult::kFed;
}

bool GetCheckedRawItemNames(const CResultStore& store, std::vector<std::wstring>* out) {
  if (out == nullptr) return false;
  std::vector<RawFoundItem*> checked;
  store.GetCheckedRawItems(&checked);
  for (const RawFoundItem* raw : checked) {
    try {
      out->push_back(RawName(*raw));
    } catch (const std::bad_alloc&) {
      // An item that cannot be appended for lack of memory is skipped.
    }
  }
  return !out->empty();
}

}  // namespace qxapp
