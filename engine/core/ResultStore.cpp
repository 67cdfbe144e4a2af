// The result lists (see ResultStore.h).
#include "engine/core/ResultStore.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/qx_memory.h"
#include "platform/qx_strings.h"

// ---------------------------------------------------------------------------------------
// Compact lists

// A list the store has let go of: freed by whoever holds it last.
class CDetachedList {
 public:
  // Virtual because the reaper deletes both kinds of list through this base; without it the chunks
  // of the concrete storage would not be freed properly.
  virtual ~CDetachedList() = default;
  virtual size_t Count() const = 0;
};

// Found files: records in chunks of kItemsPerChunk, texts in chunks of pooled UTF-16
// units, one entry per distinct folder path. Appended under the store's lock; nothing that
// was handed out ever moves.
class CFoundFileStorage : public CDetachedList {
 public:
  // At divides by this to find a record: index 5000 lies in chunk 1, slot 904.
  static constexpr size_t kItemsPerChunk = 4096;
  static constexpr size_t kUnitsPerTextChunk = size_t{1} << 20;

  CFoundFileStorage() = default;
  // The chunks are held as raw pointers, so a copied storage would delete the same memory a second
  // time.
  CFoundFileStorage(const CFoundFileStorage&) = delete;
  CFoundFileStorage& operator=(const CFoundFileStorage&) = delete;
  ~CFoundFileStorage() override {
    // The chunks are raw memory and deleting them runs no destructors, so each built record is
    // destroyed by hand first. The unused slots of the last chunk never held an object and are
    // left out.
    for (size_t i = 0; i < m_nCount; ++i) At(i)->~FoundFileItem();
    for (FoundFileItem* chunk : m_vecChunks) ::operator delete(static_cast<void*>(chunk));
  }

  size_t Count() const override { return m_nCount; }
  FoundFileItem* At(size_t i) const {
    // No range check here: callers compare i with Count under the store's lock first.
    return std::launder(m_vecChunks[i / kItemsPerChunk] + i % kItemsPerChunk);
  }

  // A compact copy of source (its extra data moves over).
  FoundFileItem* Append(FoundFileItem& source) {
    const size_t nameUnits = source.NameUnitCount();
    const size_t timeUnits = source.PooledTimeUnits();
    // Name and time text are copied as one run, so the source must keep its time units directly
    // behind its name units.
    const char16_t* name = Pool(source.NameUnits(), nameUnits + timeUnits);
    const FoundFolder* folder = Folder(source.GetFolder());
    // True for the first item (0 == 0) and whenever the last chunk is full: with one chunk and
    // 4096 records, a second chunk is added and the record takes its slot 0.
    if (m_nCount == m_vecChunks.size() * kItemsPerChunk) {
      void* chunk = ::operator new(sizeof(FoundFileItem) * kItemsPerChunk);
      // Its pages are made present at once: records fill it one after the other.
      qx::PrefaultForWrite(chunk, sizeof(FoundFileItem) * kItemsPerChunk);
      m_vecChunks.push_back(static_cast<FoundFileItem*>(chunk));
    }
    FoundFileItem* slot = m_vecChunks.back() + m_nCount % kItemsPerChunk;
    auto* item = new (slot) FoundFileItem(source, name, folder);
    // Raised only after the record is built, because the destructor destroys exactly m_nCount
    // records.
    ++m_nCount;
    return item;
  }

 private:
  // Copies n units into the pool, contiguously; where they are.
  const char16_t* Pool(const char16_t* units, size_t n) {
    // An empty text takes no pool space and is stored as null with a length of zero.
    if (n == 0) return nullptr;
    // A text must be contiguous, so one that does not fit leaves the rest of the last chunk unused
    // and opens a new one.
    if (n > kUnitsPerTextChunk - m_nTextUsed) {
      size_t size = std::max(n, kUnitsPerTextChunk);
      m_vecText.push_back(std::make_unique_for_overwrite<char16_t[]>(size));
      m_nTextUsed = 0;
      m_nTextPrefaulted = 0;
      // A text longer than a chunk fills a chunk of its own.
      if (n > kUnitsPerTextChunk) {
        std::memcpy(m_vecText.back().get(), units, n * sizeof(char16_t));
        // Marks the chunk as full, so the next text opens a new one. The sums here assume a last
        // chunk of kUnitsPerTextChunk units, which this longer one is not.
        m_nTextUsed = kUnitsPerTextChunk;
        return m_vecText.back().get();
      }
    }
    char16_t* at = m_vecText.back().get() + m_nTextUsed;
    // With 32000 units used, 32768 present and a text of 1000, the end at 33000 passes the mark,
    // so the next 32768 units are made present, up to 65536.
    if (m_nTextUsed + n > m_nTextPrefaulted) {
      // The chunk's pages are made present a step ahead of the texts that fill them.
      const size_t step = std::min(kUnitsPerTextChunk - m_nTextPrefaulted, std::max(kTextPrefaultUnits, n));
      // The step covers the whole text: it either reaches the chunk's end or is at least n units,
      // counted from a mark that is never below m_nTextUsed.
      qx::PrefaultForWrite(m_vecText.back().get() + m_nTextPrefaulted, step * sizeof(char16_t));
      m_nTextPrefaulted += step;
    }
    std::memcpy(at, units, n * sizeof(char16_t));
    m_nTextUsed += n;
    return at;
  }

  // The table's entry of a folder path, made when it is new.
  const FoundFolder* Folder(const FoundFolder* source) {
    // A missing folder counts as the empty path, so both share one table entry.
    std::u16string_view path =
        source ? std::u16string_view(source->Text, source->Units) : std::u16string_view();
    // The files of one folder usually arrive together.
    if (m_pLastFolder != nullptr && std::u16string_view(m_pLastFolder->Text, m_pLastFolder->Units) == path) {
      return m_pLastFolder;
    }
    auto found = m_mapFolders.find(path);
    if (found != m_mapFolders.end()) {
      m_pLastFolder = found->second;
      return m_pLastFolder;
    }
    // A deque leaves its elements in place when it grows at the end. The records, the map and
    // m_pLastFolder all keep pointers to these entries, which a growing vector would break.
    FoundFolder& entry = m_dqFolders.emplace_back();
    entry.Text = Pool(path.data(), path.size());
    entry.Units = static_cast<uint32_t>(path.size());
    // The key views the pooled copy, not the source's text, which is freed with the source item
    // soon after the append.
    m_mapFolders.emplace(std::u16string_view(entry.Text, entry.Units), &entry);
    m_pLastFolder = &entry;
    return m_pLastFolder;
  }

  std::vector<FoundFileItem*> m_vecChunks;  // raw memory for kItemsPerChunk records each
  size_t m_nCount = 0;
  std::vector<std::unique_ptr<char16_t[]>> m_vecText;
  // Starts as full, so the first text opens a chunk although m_vecText is still empty.
  size_t m_nTextUsed = kUnitsPerTextChunk;  // units used in the last text chunk
  size_t m_nTextPrefaulted = 0;             // units of it made present
  static constexpr size_t kTextPrefaultUnits = 32768;
  std::deque<FoundFolder> m_dqFolders;
  std::unordered_map<std::u16string_view, const FoundFolder*> m_mapFolders;
  const FoundFolder* m_pLastFolder = nullptr;
};

// Deep-scan finds: their fixed records in chunks of kItemsPerChunk.
class CRawItemStorage : public CDetachedList {
 public:
  static constexpr size_t kItemsPerChunk = 4096;

  size_t Count() const override { return m_nCount; }
  RawFoundItem* At(size_t i) const { return &m_vecChunks[i / kItemsPerChunk][i % kItemsPerChunk]; }
  RawFoundItem* Append(const RawFoundItem& source) {
    if (m_nCount == m_vecChunks.size() * kItemsPerChunk) {
      m_vecChunks.push_back(std::make_unique_for_overwrite<RawFoundItem[]>(kItemsPerChunk));
    }
    RawFoundItem* slot = At(m_nCount);
    // Copied byte by byte, so RawFoundItem must stay trivially copyable; a string member, for
    // instance, would end up with two owners.
    std::memcpy(slot, &source, sizeof(RawFoundItem));
    ++m_nCount;
    return slot;
  }

 private:
  std::vector<std::unique_ptr<RawFoundItem[]>> m_vecChunks;
  size_t m_nCount = 0;
};

// Frees detached lists on a thread of its own, started on first use; the destructor frees
// what is still waiting and ends the thread.
class CStorageReaper {
 public:
  // Lists up to this many items are freed on the calling thread at once.
  static constexpr size_t kFreeInline = 4096;

  ~CStorageReaper() {
    {
      // The flag is set under the lock so that Run cannot check it, miss the change and then sleep
      // through the notification.
      std::lock_guard<std::mutex> guard(m_lock);
      m_bQuit = true;
    }
    m_cond.notify_all();
    // Run returns only once the queue is empty, so the join waits until every queued list is
    // freed. Without a large list there was never a thread to join.
    if (m_thread.joinable()) m_thread.join();
  }

  void Discard(std::unique_ptr<CDetachedList> list) {
    if (!list) return;
    // The parameter owns the list, so returning destroys it: 4096 items go here, 4097 go to the
    // thread.
    if (list->Count() <= kFreeInline) return;  // freed here, now
    std::unique_lock<std::mutex> guard(m_lock);
    m_dqWaiting.push_back(std::move(list));
    // Checked under the lock, so two callers cannot both start a thread.
    if (!m_thread.joinable()) {
      try {
        m_thread = std::thread([this] { Run(); });
      } catch (const std::system_error&) {
        // No thread to be had: the list goes here after all.
        std::unique_ptr<CDetachedList> last = std::move(m_dqWaiting.back());
        // The lock has been held since the push, so the last element is still this call's list.
        m_dqWaiting.pop_back();
        // Unlocked before the list goes out of scope, so freeing it does not block other callers.
        // A later large list tries to start the thread again.
        guard.unlock();
        return;
      }
    }
    guard.unlock();
    m_cond.notify_one();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
      m_cond.wait(guard, [this] { return m_bQuit || !m_dqWaiting.empty(); });
      // Quitting alone does not end the loop; lists queued before the quit are still freed one by
      // one.
      if (m_dqWaiting.empty()) return;  // quitting, nothing left
      std::unique_ptr<CDetachedList> list = std::move(m_dqWaiting.front());
      m_dqWaiting.pop_front();
      // The slow freeing runs without the lock, so Discard can queue the next list meanwhile.
      guard.unlock();
      list.reset();
      guard.lock();
    }
  }

  std::mutex m_lock;
  std::condition_variable m_cond;
  std::deque<std::unique_ptr<CDetachedList>> m_dqWaiting;
  bool m_bQuit = false;
  std::thread m_thread;
};

// ---------------------------------------------------------------------------------------
// The store

CResultStore::CResultStore() : m_pReaper(std::make_unique<CStorageReaper>()) {}

// Takes no lock, so no other thread may still be using the store. The lists are freed right here,
// not through the reaper.
CResultStore::~CResultStore() {
  if (m_hDeepScanDevice != qx::kInvalidHandle) qx::CloseFileHandle(m_hDeepScanDevice);
  m_pFoundFiles.reset();
  m_pRawItems.reset();
  m_pReaper.reset();  // frees what it still holds
}

void CResultStore::AddFoundFile(FoundFileItem* raw) {
  if (raw == nullptr) return;
  // Owns the original from here on, so it is freed on every way out; the list keeps only the
  // compact copy.
  std::unique_ptr<FoundFileItem> item(raw);
  if (g_nScanMode.load() == SCAN_MODE_LOST_PARTITION) {
    std::function<const PartitionEntry*()> source;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      // The callback is copied under the lock and called after it: m_lock is not recursive, so a
      // source that asked the store for something would deadlock.
      source = m_fnCurrentPartition;
    }
    const PartitionEntry* part = source ? source() : nullptr;
    if (part != nullptr) {
      item->PartitionFsType = part->Type;
      // The byte offset on the device: start sector 2048 with 63 hidden sectors of 512 bytes gives
      // 2111 * 512 = 1080832. The last factor is widened so that the product is formed in 64 bits.
      item->PartitionOffset = (part->StartSector + part->HiddenSectors) *
                              static_cast<uint64_t>(static_cast<uint32_t>(part->BytesPerSector));
    }
  }
  bool wasEmpty;
  std::function<void()> firstItem;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_pFoundFiles) m_pFoundFiles = std::make_unique<CFoundFileStorage>();
    wasEmpty = m_pFoundFiles->Count() == 0;
    // The type text is derived on the stored copy and still under the lock, so a reader that
    // fetches the item through the store finds it complete.
    m_pFoundFiles->Append(*item)->DeriveTypeText();
    if (wasEmpty) firstItem = m_fnFirstItem;
  }
  // The emptiness test and the append shared one lock, so of several adding threads only one sees
  // the list as empty. After a clear the next item triggers the handler again.
  if (wasEmpty && firstItem) firstItem();
}

void CResultStore::AddLoadedFoundFile(std::unique_ptr<FoundFileItem> item) {
  if (!item) return;
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_pFoundFiles) m_pFoundFiles = std::make_unique<CFoundFileStorage>();
  m_pFoundFiles->Append(*item);
}

void CResultStore::AddLostPartitionRow(PartitionEntry* entry) {
  if (entry == nullptr) return;
  std::lock_guard<std::mutex> guard(m_lock);
  // Each row is its own allocation, so pointers from LostPartitionAt survive the vector's growth.
  m_vecLostPartitions.emplace_back(entry);
}

size_t CResultStore::FoundFileCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_pFoundFiles ? m_pFoundFiles->Count() : 0;
}

FoundFileItem* CResultStore::FoundFileAt(size_t i) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_pFoundFiles && i < m_pFoundFiles->Count() ? m_pFoundFiles->At(i) : nullptr;
}

size_t CResultStore::CopyFoundFiles(size_t first, size_t maxCount, std::vector<FoundFileItem*>* out) const {
  std::lock_guard<std::mutex> guard(m_lock);
  size_t copied = 0;
  const size_t count = m_pFoundFiles ? m_pFoundFiles->Count() : 0;
  // With 10 items, first 8 and maxCount 5, two are copied. A first at or past the end copies
  // nothing and returns 0.
  for (size_t i = first; i < count && copied < maxCount; ++i, ++copied) out->push_back(m_pFoundFiles->At(i));
  return copied;
}

bool CResultStore::GetCheckedFiles(std::vector<FoundFileItem*>* out, int* anyEncrypted) const {
  // Set before the list is looked at, so an empty list also reports 0.
  if (anyEncrypted) *anyEncrypted = 0;
  std::lock_guard<std::mutex> guard(m_lock);
  const size_t count = m_pFoundFiles ? m_pFoundFiles->Count() : 0;
  for (size_t i = 0; i < count; ++i) {
    FoundFileItem* item = m_pFoundFiles->At(i);
    if (item->Checked == 0) continue;
    out->push_back(item);
    if (item->Encrypted && anyEncrypted) *anyEncrypted = 1;
  }
  // out is not cleared beforehand, so entries the caller left in it count as well.
  return !out->empty();
}

void CResultStore::ClearFoundFiles() {
  std::unique_ptr<CFoundFileStorage> gone;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The lock is held just for the swap. The next add finds null and makes a new storage with its
    // own text pool and folder table.
    gone.swap(m_pFoundFiles);
  }
  m_pReaper->Discard(std::move(gone));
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
  // Declared before the guard and so destroyed after it: the rows are freed once the lock is
  // released.
  std::vector<std::unique_ptr<PartitionEntry>> gone;
  std::lock_guard<std::mutex> guard(m_lock);
  gone.swap(m_vecLostPartitions);
}

void CResultStore::AddRawFoundItem(RawFoundItem* raw) {
  if (raw == nullptr) return;
  std::unique_ptr<RawFoundItem> item(raw);
  AddRawFoundItem(*item);
}

void CResultStore::AddRawFoundItem(const RawFoundItem& item) {
  bool wasEmpty;
  std::function<void()> firstItem;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_pRawItems) m_pRawItems = std::make_unique<CRawItemStorage>();
    wasEmpty = m_pRawItems->Count() == 0;
    m_pRawItems->Append(item);
    // Both lists share this handler, but emptiness is judged per list, so the first deep-scan find
    // triggers it even when found files exist.
    if (wasEmpty) firstItem = m_fnFirstItem;
  }
  if (wasEmpty && firstItem) firstItem();
}

void CResultStore::AddLoadedRawFoundItem(const RawFoundItem& item) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_pRawItems) m_pRawItems = std::make_unique<CRawItemStorage>();
  m_pRawItems->Append(item);
}

size_t CResultStore::RawFoundItemCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_pRawItems ? m_pRawItems->Count() : 0;
}

RawFoundItem* CResultStore::RawFoundItemAt(size_t i) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_pRawItems && i < m_pRawItems->Count() ? m_pRawItems->At(i) : nullptr;
}

size_t CResultStore::CopyRawFoundItems(size_t first, size_t maxCount, std::vector<RawFoundItem*>* out) const {
  std::lock_guard<std::mutex> guard(m_lock);
  size_t copied = 0;
  const size_t count = m_pRawItems ? m_pRawItems->Count() : 0;
  for (size_t i = first; i < count && copied < maxCount; ++i, ++copied) out->push_back(m_pRawItems->At(i));
  return copied;
}

bool CResultStore::GetCheckedRawItems(std::vector<RawFoundItem*>* out) const {
  std::lock_guard<std::mutex> guard(m_lock);
  const size_t count = m_pRawItems ? m_pRawItems->Count() : 0;
  for (size_t i = 0; i < count; ++i) {
    RawFoundItem* item = m_pRawItems->At(i);
    if (item->Checked != 0) out->push_back(item);
  }
  return !out->empty();
}

void CResultStore::ClearRawFoundItems() {
  std::unique_ptr<CRawItemStorage> gone;
  qx::FileHandle device;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    gone.swap(m_pRawItems);
    // The handle leaves the store under the same lock that ReadDeepScanDevice holds while reading,
    // so it is closed only after a running read has ended.
    device = m_hDeepScanDevice;
    m_hDeepScanDevice = qx::kInvalidHandle;
  }
  m_pReaper->Discard(std::move(gone));
  if (device != qx::kInvalidHandle) qx::CloseFileHandle(device);
}

void CResultStore::SetDeepScanDevice(qx::FileHandle device) {
  qx::FileHandle previous;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    previous = m_hDeepScanDevice;
    m_hDeepScanDevice = device;
  }
  // Setting the handle already held must not close it, as the store goes on using it.
  if (previous != qx::kInvalidHandle && previous != device) qx::CloseFileHandle(previous);
}

qx::FileHandle CResultStore::GetDeepScanDevice() const {
  std::lock_guard<std::mutex> guard(m_lock);
  // Once the lock is released, a clear or a new device may close this handle; ReadDeepScanDevice
  // keeps it open for the length of a read.
  return m_hDeepScanDevice;
}

bool CResultStore::ReadDeepScanDevice(const std::function<void(qx::FileHandle device)>& read) const {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_hDeepScanDevice == qx::kInvalidHandle) return false;
  // Appends and list reads wait for as long as this runs, so read should be short.
  read(m_hDeepScanDevice);
  return true;
}

void CResultStore::SetFirstItemHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> guard(m_lock);
  // An add that has already copied the old handler may still run it after this returns.
  m_fnFirstItem = std::move(handler);
}

void CResultStore::SetCurrentPartitionSource(std::function<const PartitionEntry*()> source) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_fnCurrentPartition = std::move(source);
}
