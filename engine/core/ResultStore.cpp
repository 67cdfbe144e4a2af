// The result lists (see ResultStore.h).
#include "engine/core/ResultStore.h"

#include "platform/qx_strings.h"

std::wstring MakeTypeText(const std::wstring& name) {
  size_t dot = std::wstring::npos;
  for (size_t i = 0; i < name.size(); ++i) {
    wchar_t c = name[i];
    if (c == L'\\' || c == L' ') {
      dot = std::wstring::npos;
    } else if (c == L'.') {
      dot = i;
    }
  }
  if (dot == std::wstring::npos) return L"unknow";
  std::wstring ext = name.substr(dot + 1);
  size_t units = qx::Utf16Length(ext);
  if (units < 1 || units > 6) return L"unknow";
  for (wchar_t& c : ext) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return ext;
}

CResultStore::~CResultStore() {
  if (m_hDeepScanDevice != qx::kInvalidHandle) qx::CloseFileHandle(m_hDeepScanDevice);
}

void CResultStore::AddFoundFile(FoundFileItem* raw) {
  if (raw == nullptr) return;
  std::unique_ptr<FoundFileItem> item(raw);
  item->TypeText = MakeTypeText(item->Name);
  if (g_nScanMode.load() == SCAN_MODE_LOST_PARTITION) {
    std::function<const PartitionEntry*()> source;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      source = m_fnCurrentPartition;
    }
    const PartitionEntry* part = source ? source() : nullptr;
    if (part != nullptr) {
      item->PartitionFsType = part->Type;
      item->PartitionOffset = (part->StartSector + part->HiddenSectors) *
                              static_cast<uint64_t>(static_cast<uint32_t>(part->BytesPerSector));
    }
  }
  bool wasEmpty;
  std::function<void()> firstItem;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    wasEmpty = m_vecFoundFiles.empty();
    m_vecFoundFiles.push_back(std::move(item));
    if (wasEmpty) firstItem = m_fnFirstItem;
  }
  if (wasEmpty && firstItem) firstItem();
}

void CResultStore::AddLostPartitionRow(PartitionEntry* entry) {
  if (entry == nullptr) return;
  std::lock_guard<std::mutex> guard(m_lock);
  m_vecLostPartitions.emplace_back(entry);
}

size_t CResultStore::FoundFileCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_vecFoundFiles.size();
}

FoundFileItem* CResultStore::FoundFileAt(size_t i) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return i < m_vecFoundFiles.size() ? m_vecFoundFiles[i].get() : nullptr;
}

size_t CResultStore::CopyFoundFiles(size_t first, size_t maxCount, std::vector<FoundFileItem*>* out) const {
  std::lock_guard<std::mutex> guard(m_lock);
  size_t copied = 0;
  for (size_t i = first; i < m_vecFoundFiles.size() && copied < maxCount; ++i, ++copied) {
    out->push_back(m_vecFoundFiles[i].get());
  }
  return copied;
}

bool CResultStore::GetCheckedFiles(std::vector<FoundFileItem*>* out, int* anyEncrypted) const {
  if (anyEncrypted) *anyEncrypted = 0;
  std::lock_guard<std::mutex> guard(m_lock);
  for (const auto& item : m_vecFoundFiles) {
    if (item->Checked == 0) continue;
    out->push_back(item.get());
    if (item->Encrypted && anyEncrypted) *anyEncrypted = 1;
  }
  return !out->empty();
}

void CResultStore::ClearFoundFiles() {
  std::vector<std::unique_ptr<FoundFileItem>> gone;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    gone.swap(m_vecFoundFiles);
  }
  // freed outside the lock
}

size_t CResultStore::LostPartitionCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_vecLostPartitions.size();
}

PartitionEntry* CResultStore::LostPartitionAt(size_t i) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return i < m_vecLostPartitions.size() ? m_vecLostPartitions[i].get() : nullptr;
}

void CResultStore::ClearLostPartitions() {
  std::vector<std::unique_ptr<PartitionEntry>> gone;
  std::lock_guard<std::mutex> guard(m_lock);
  gone.swap(m_vecLostPartitions);
}

void CResultStore::AddRawFoundItem(RawFoundItem* raw) {
  if (raw == nullptr) return;
  std::unique_ptr<RawFoundItem> item(raw);
  bool wasEmpty;
  std::function<void()> firstItem;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    wasEmpty = m_vecRawFoundItems.empty();
    m_vecRawFoundItems.push_back(std::move(item));
    if (wasEmpty) firstItem = m_fnFirstItem;
  }
  if (wasEmpty && firstItem) firstItem();
}

size_t CResultStore::RawFoundItemCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_vecRawFoundItems.size();
}

RawFoundItem* CResultStore::RawFoundItemAt(size_t i) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return i < m_vecRawFoundItems.size() ? m_vecRawFoundItems[i].get() : nullptr;
}

size_t CResultStore::CopyRawFoundItems(size_t first, size_t maxCount, std::vector<RawFoundItem*>* out) const {
  std::lock_guard<std::mutex> guard(m_lock);
  size_t copied = 0;
  for (size_t i = first; i < m_vecRawFoundItems.size() && copied < maxCount; ++i, ++copied) {
    out->push_back(m_vecRawFoundItems[i].get());
  }
  return copied;
}

bool CResultStore::GetCheckedRawItems(std::vector<RawFoundItem*>* out) const {
  std::lock_guard<std::mutex> guard(m_lock);
  for (const auto& item : m_vecRawFoundItems) {
    if (item->Checked != 0) out->push_back(item.get());
  }
  return !out->empty();
}

void CResultStore::ClearRawFoundItems() {
  std::vector<std::unique_ptr<RawFoundItem>> gone;
  qx::FileHandle device;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    gone.swap(m_vecRawFoundItems);
    device = m_hDeepScanDevice;
    m_hDeepScanDevice = qx::kInvalidHandle;
  }
  if (device != qx::kInvalidHandle) qx::CloseFileHandle(device);
}

void CResultStore::SetDeepScanDevice(qx::FileHandle device) {
  qx::FileHandle previous;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    previous = m_hDeepScanDevice;
    m_hDeepScanDevice = device;
  }
  if (previous != qx::kInvalidHandle && previous != device) qx::CloseFileHandle(previous);
}

qx::FileHandle CResultStore::GetDeepScanDevice() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_hDeepScanDevice;
}

void CResultStore::SetFirstItemHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_fnFirstItem = std::move(handler);
}

void CResultStore::SetCurrentPartitionSource(std::function<const PartitionEntry*()> source) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_fnCurrentPartition = std::move(source);
}
