// The result lists the scans fill: what the main window owns and shows.
//
// Scan threads append found items (AddFoundFile), deep-scan finds and lost-partition rows;
// the main window's one-second feed reads the new tail by index, the recovery worker
// collects the checked items. A lock guards the lists' structure (size and links) for every
// append, every read of the size or an element, and while the lists are emptied; it is never
// held while a callback runs. The items themselves are written by their scan thread before
// the hand-over and afterwards only on the UI thread (check marks, type text).
//
// The lists are compact, for deep scans of large disks (ten million items and more): found
// files are copied into chunked arrays of fixed-size records, their names and time texts
// into one pooled UTF-16 buffer, their folder paths into a folder table that keeps each
// path once; deep-scan finds are copied into chunked arrays of their fixed records. Chunks
// never move, so a pointer handed out stays valid while the lists grow, until the list is
// cleared (or the store goes). Clearing a large list only detaches it: a worker thread of
// the store frees it, so the calling (UI) thread returns at once.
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

class CFoundFileStorage;
class CRawItemStorage;
class CStorageReaper;

class CResultStore {
 public:
  CResultStore();
  ~CResultStore();
  CResultStore(const CResultStore&) = delete;
  CResultStore& operator=(const CResultStore&) = delete;

  // Takes over the item (null is ignored): in the lost-partition mode with a current
  // partition sets its partition type and byte offset, appends a compact copy whose type
  // text follows its name, and frees the item. For the first item of the list the
  // first-item handler runs (on the calling thread, after the lock is released).
  void AddFoundFile(FoundFileItem* item);
  void AddFoundFile(std::unique_ptr<FoundFileItem> item) { AddFoundFile(item.release()); }

  // Takes over an item restored from a saved result (null is ignored): appends a compact
  // copy that keeps the item's type text as it was set (or derived) and its partition
  // fields as they are, and frees the item. The first-item handler does not run: a load
  // sets the window's state itself when it ends.
  void AddLoadedFoundFile(std::unique_ptr<FoundFileItem> item);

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

  // Empties the list; its items are freed (a large list by the store's worker thread).
  void ClearFoundFiles();

  size_t LostPartitionCount() const;
  PartitionEntry* LostPartitionAt(size_t i) const;
  void ClearLostPartitions();

  // ---- Deep-scan results ----

  // Takes over one deep-scan find (null is ignored): appends a copy to the deep-scan list and
  // frees it; for the first item of that list the first-item handler runs, as for found
  // files.
  void AddRawFoundItem(RawFoundItem* item);
  void AddRawFoundItem(const RawFoundItem& item);
  // A find restored from a saved result: appended as it is; the first-item handler does
  // not run (see AddLoadedFoundFile).
  void AddLoadedRawFoundItem(const RawFoundItem& item);
  size_t RawFoundItemCount() const;
  // The find at index i, or null past the end. Valid until ClearRawFoundItems.
  RawFoundItem* RawFoundItemAt(size_t i) const;
  // Appends up to maxCount finds from index first on to out; returns how many.
  size_t CopyRawFoundItems(size_t first, size_t maxCount, std::vector<RawFoundItem*>* out) const;
  // Appends every find whose Checked is set, in list order. True when out is not empty.
  bool GetCheckedRawItems(std::vector<RawFoundItem*>* out) const;
  // Empties the list (its finds freed as the found files are) and closes the deep-scan
  // device.
  void ClearRawFoundItems();

  // The device the last deep scan read: kept after the scan for thumbnails, previews and
  // writing the finds. Setting a new one closes the one held before (unless it is the same
  // handle); the store closes the last one when the finds are cleared or the store goes.
  void SetDeepScanDevice(qx::FileHandle device);
  qx::FileHandle GetDeepScanDevice() const;
  // Runs read with the deep-scan device while the lists' lock is held: the device is neither
  // closed nor replaced meanwhile, and readers that share it through this call never move
  // its file pointer under each other. read must not call into the store. False (read not
  // run) when no device is held.
  bool ReadDeepScanDevice(const std::function<void(qx::FileHandle device)>& read) const;

  // Runs when the first item of an empty list arrives, on the appending thread: the main
  // window only posts itself a note there (enable buttons, switch pages).
  void SetFirstItemHandler(std::function<void()> handler);
  // The partition the lost-partition search is listing now (null: none); asked for each
  // item added while the scan mode is SCAN_MODE_LOST_PARTITION.
  void SetCurrentPartitionSource(std::function<const PartitionEntry*()> source);

 private:
  mutable std::mutex m_lock;  // the result lists' lock
  std::unique_ptr<CFoundFileStorage> m_pFoundFiles;
  std::vector<std::unique_ptr<PartitionEntry>> m_vecLostPartitions;
  std::unique_ptr<CRawItemStorage> m_pRawItems;
  std::unique_ptr<CStorageReaper> m_pReaper;  // frees detached lists
  qx::FileHandle m_hDeepScanDevice = qx::kInvalidHandle;
  std::function<void()> m_fnFirstItem;
  std::function<const PartitionEntry*()> m_fnCurrentPartition;
};
