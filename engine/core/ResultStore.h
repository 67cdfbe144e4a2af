// The result lists the scans fill: what the main window owns and shows.
//
// Scan threads append found items (AddFoundFile) and lost-partition rows; the main window's
// one-second feed reads the new tail by index, the recovery worker collects the checked
// items. A lock guards the lists' structure (size and links) for every append, every read
// of the size or an element, and while the lists are emptied; it is never held while a
// callback runs. The items themselves are written by their scan thread before the hand-over
// and afterwards only on the UI thread (check marks, type text).
//
// The store owns every item it was given and frees them only in ClearFoundFiles (or its
// destructor), so a pointer handed out stays valid until then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "disk/PartitionEntry.h"
#include "engine/core/FoundFileItem.h"
#include "engine/deepscan/RawFoundItem.h"
#include "platform/qx_fileio.h"

// The type text of a name: the extension after the last dot of its last component (a
// backslash or a blank after the dot means there is none), without the dot and lower-cased
// (ASCII), when it has 1 to 6 UTF-16 units; otherwise "unknow".
std::wstring MakeTypeText(const std::wstring& name);

class CResultStore {
 public:
  CResultStore() = default;
  ~CResultStore();
  CResultStore(const CResultStore&) = delete;
  CResultStore& operator=(const CResultStore&) = delete;

  // Takes over the item (null is ignored): sets its TypeText, in the lost-partition mode
  // with a current partition also its partition type and byte offset, and appends it. For
  // the first item of the list the first-item handler runs (on the calling thread, after
  // the lock is released).
  void AddFoundFile(FoundFileItem* item);
  void AddFoundFile(std::unique_ptr<FoundFileItem> item) { AddFoundFile(item.release()); }

  // Takes over one row of the lost-partition list (null is ignored).
  void AddLostPartitionRow(PartitionEntry* entry);

  size_t FoundFileCount() const;
  // The item at index i, or null past the end. Valid until ClearFoundFiles.
  FoundFileItem* FoundFileAt(size_t i) const;
  // Appends up to maxCount items from index first on to out; returns how many.
  size_t CopyFoundFiles(size_t first, size_t maxCount, std::vector<FoundFileItem*>* out) const;

  // Appends every item whose Checked is set, in list order; *anyEncrypted (may be null)
  // becomes 1 when one of them is Encrypted, else 0. True when out is not empty.
  bool GetCheckedFiles(std::vector<FoundFileItem*>* out, int* anyEncrypted) const;

  // Frees every found item and empties the list.
  void ClearFoundFiles();

  size_t LostPartitionCount() const;
  PartitionEntry* LostPartitionAt(size_t i) const;
  void ClearLostPartitions();

  // ---- Deep-scan results ----

  // Takes over one deep-scan find (null is ignored) and appends it to the deep-scan list;
  // for the first item of that list the first-item handler runs, as for found files.
  void AddRawFoundItem(RawFoundItem* item);
  size_t RawFoundItemCount() const;
  // The find at index i, or null past the end. Valid until ClearRawFoundItems.
  RawFoundItem* RawFoundItemAt(size_t i) const;
  // Appends up to maxCount finds from index first on to out; returns how many.
  size_t CopyRawFoundItems(size_t first, size_t maxCount, std::vector<RawFoundItem*>* out) const;
  // Appends every find whose Checked is set, in list order. True when out is not empty.
  bool GetCheckedRawItems(std::vector<RawFoundItem*>* out) const;
  // Frees every find, empties the list and closes the deep-scan device.
  void ClearRawFoundItems();

  // The device the last deep scan read: kept after the scan for thumbnails, previews and
  // writing the finds. Setting a new one closes the one held before (unless it is the same
  // handle); the store closes the last one when the finds are cleared or the store goes.
  void SetDeepScanDevice(qx::FileHandle device);
  qx::FileHandle GetDeepScanDevice() const;

  // Runs when the first item of an empty list arrives, on the appending thread: the main
  // window only posts itself a note there (enable buttons, switch pages).
  void SetFirstItemHandler(std::function<void()> handler);
  // The partition the lost-partition search is listing now (null: none); asked for each
  // item added while the scan mode is SCAN_MODE_LOST_PARTITION.
  void SetCurrentPartitionSource(std::function<const PartitionEntry*()> source);

 private:
  mutable std::mutex m_lock;  // the result lists' lock
  std::vector<std::unique_ptr<FoundFileItem>> m_vecFoundFiles;
  std::vector<std::unique_ptr<PartitionEntry>> m_vecLostPartitions;
  std::vector<std::unique_ptr<RawFoundItem>> m_vecRawFoundItems;
  qx::FileHandle m_hDeepScanDevice = qx::kInvalidHandle;
  std::function<void()> m_fnFirstItem;
  std::function<const PartitionEntry*()> m_fnCurrentPartition;
};
