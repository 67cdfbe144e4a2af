#include "app/result_feed.h"

#include <algorithm>
#include <new>

#include "common/text_functions.h"
#include "common/trace.h"
#include "common/ui_format.h"
#include "engine/core/ResultStore.h"
#include "platform/qx_strings.h"

namespace qxapp {

std::wstring FormatBottomStatus(const std::wstring& format, uint64_t shown, uint64_t checked,
                                uint64_t checkedBytes) {
  return FormatUiText(format, {static_cast<unsigned long long>(shown),
                               static_cast<unsigned long long>(checked), FormatSizeText(checkedBytes)});
}

CResultFeed::CResultFeed(CResultStore* store, IResultFeedView* view, MonotonicClockFn clock)
    : m_pStore(store),
      m_pView(view),
      m_fnClock(clock ? std::move(clock) : MonotonicClockFn(qx::GetTickCount64)) {}

namespace {

std::wstring RawName(const RawFoundItem& raw) { return qx::AnsiToWide(RawItemName(raw)); }
std::wstring RawExtension(const RawFoundItem& raw) { return qx::AnsiToWide(RawItemExtension(raw)); }

// What a key vector decides by its form alone: an empty vector admits everything as the show
// keys and nothing as the check keys, a leading marker everything or nothing; the other
// vectors are compared with each item.
enum class KeyRule { kNone, kAll, kCompare };

KeyRule RuleOf(const std::vector<std::wstring>& keys, bool showKeys) {
  if (keys.empty()) return showKeys ? KeyRule::kAll : KeyRule::kNone;
  if (keys.front() == kCheckAllKey) return KeyRule::kAll;
  if (keys.front() == kUncheckAllKey) return KeyRule::kNone;
  return KeyRule::kCompare;
}

}  // namespace

bool CResultFeed::FilterText(const FoundFileItem* file, const RawFoundItem* raw, std::wstring* text) const {
  switch (ActiveFilter) {
    case kCategoryFilter:
      *text = file ? file->GetTypeText() : RawExtension(*raw);
      return true;
    case kFolderFilter:
      if (file == nullptr) return false;
      *text = file->GetPath();
      return true;
    case kDateFilter:
      if (file == nullptr) return false;
      *text = file->GetTimeText();
      return true;
    case kNameFilter:
      *text = file ? file->GetName() : RawName(*raw);
      return true;
    default:
      return false;
  }
}

bool CResultFeed::AnyKeyAdmits(const std::vector<std::wstring>& keys, const std::wstring* text) const {
  if (text == nullptr) return false;
  if (ActiveFilter == kCategoryFilter) return std::find(keys.begin(), keys.end(), *text) != keys.end();
  // Plain substrings: a folder key also admits every folder whose path merely begins with
  // the same characters.
  return std::any_of(keys.begin(), keys.end(),
                     [text](const std::wstring& key) { return text->find(key) != std::wstring::npos; });
}

bool CResultFeed::MatchesFilterKeys(const std::vector<std::wstring>& keys, bool showKeys,
                                    const FoundFileItem* file, const RawFoundItem* raw) const {
  if (file == nullptr && raw == nullptr) return false;
  const KeyRule rule = RuleOf(keys, showKeys);
  if (rule != KeyRule::kCompare) return rule == KeyRule::kAll;
  std::wstring text;
  return AnyKeyAdmits(keys, FilterText(file, raw, &text) ? &text : nullptr);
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
  // The key vectors' rules hold for the whole batch; an item's compared text is made once,
  // for both vectors, and only when one of them compares.
  const KeyRule showRule = RuleOf(ShowFilterKeys, true);
  const KeyRule checkRule = RuleOf(CheckFilterKeys, false);
  const bool compare = showRule == KeyRule::kCompare || checkRule == KeyRule::kCompare;
  const auto admits = [this](KeyRule rule, const std::vector<std::wstring>& keys, const std::wstring* text) {
    return rule == KeyRule::kCompare ? AnyKeyAdmits(keys, text) : rule == KeyRule::kAll;
  };
  std::wstring own;
  if (deepMode) {
    m_vecRawBatch.clear();
    m_pStore->CopyRawFoundItems(m_nFedCount, batch, &m_vecRawBatch);
    for (RawFoundItem* raw : m_vecRawBatch) {
      const std::wstring extension = RawExtension(*raw);
      const std::wstring* text = compare && FilterText(nullptr, raw, &own) ? &own : nullptr;
      const bool visible = admits(showRule, ShowFilterKeys, text);
      const bool keyed = admits(checkRule, CheckFilterKeys, text);
      if (trees) m_pView->PushTreeEntry(kCategoryFilter, extension, keyed);
      // A find arrives checked only from a result file, which keeps a deep scan's check
      // marks: it stays checked (the scan's finds arrive unchecked).
      const bool checked = keyed || raw->Checked != 0;
      raw->Checked = checked ? 1 : 0;
      if (haveList) m_pView->AddResultRow(nullptr, raw, isMedia(extension), visible);
      if (checked) AddChecked(1, raw->Size);
      ++m_nFedCount;
    }
  } else {
    m_vecFileBatch.clear();
    m_pStore->CopyFoundFiles(m_nFedCount, batch, &m_vecFileBatch);
    for (FoundFileItem* file : m_vecFileBatch) {
      const std::wstring typeText = file->GetTypeText();
      const std::wstring* text = compare && FilterText(file, nullptr, &own) ? &own : nullptr;
      const bool visible = admits(showRule, ShowFilterKeys, text);
      const bool checked = admits(checkRule, CheckFilterKeys, text);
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
