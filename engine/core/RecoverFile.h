// Readers and writers of found files: the base every file system's reader-writer derives
// from, and what a copy reports about each file.
//
// Recover copies one found file into a target file; ReadToStream reads it, or its first
// bytes, into a memory stream for thumbnails and previews. A reader-writer object lives for
// one call; every call opens its own volume reader.
//
// Every read and every write of a copy is checked. A copy that cannot write all its bytes
// (a full disk, a short write) removes its partial target and fails; an unreadable cluster
// inside a file is written as a fill of the cluster's size, so that the data after it keeps
// its place, and the file counts as failed. Each such trouble is reported per file to the
// events sink (the recovery run's report), not only shown in a box.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/ScanMode.h"
#include "disk/VolumeEntry.h"
#include "engine/core/FoundFileItem.h"
#include "platform/qx_filebatch.h"
#include "platform/qx_messages.h"
#include "plugins/sdk/MemoryStream.h"

namespace qx {
class COutFile;
}

// What went wrong with one file.
enum class RecoverProblem {
  ReaderInvalid,         // the volume's reader could not be opened (the run stops)
  RecordUnreadable,      // the file's record could not be read or parsed
  TargetNotCreated,      // the target file could not be created (or was refused)
  OutsideTarget,         // the target path would leave the chosen folder: not written
  WriteFailed,           // a write failed or came short (full disk): partial target removed
  ReadFailed,            // clusters could not be read: written as fill, file kept, counted failed
  DecompressFailed,      // a compression unit held corrupt data: written as fill, counted failed
  NoData,                // the record has no data to copy
  EncryptedNotImported,  // an EFS file was written in its raw backup form only
  ClusterListMismatch,   // the file's cluster chain does not match its size
  NoWriter,              // no reader-writer for the item's file system (or no volume)
  NotAttempted,          // the run ended before the item (detail: kErrDiskFull for a full target)
};

// Receives the per-file reports of a copy (the recovery run implements it).
class IRecoverEvents {
 public:
  // detail: an error number (qx_error.h) or a count of filled clusters, by problem.
  virtual void OnRecoverProblem(const FoundFileItem& item, RecoverProblem problem, uint32_t detail,
                                const std::wstring& targetPath) = 0;
  // The run cannot go on (a volume reader could not be opened): it stops.
  virtual void OnRunError() = 0;

 protected:
  ~IRecoverEvents() = default;
};

// Volume readers kept for the length of a recovery run: the first file of a volume opens
// and parses it, every later one reuses it. One reader per key (the file system, the source
// and the partition offset: the writer builds it). Not thread-safe: a run that writes on
// several threads gives each thread a cache of its own.
class CVolumeReaderCache {
 public:
  // The reader kept under key, or the one open() returns (kept too, valid or not; null is
  // not kept).
  template <class Reader, class Open>
  Reader* Get(const std::wstring& key, Open open) {
    auto it = m_readers.find(key);
    if (it != m_readers.end()) return static_cast<Reader*>(it->second.get());
    std::unique_ptr<Reader> reader = open();
    Reader* raw = reader.get();
    if (raw != nullptr) m_readers.emplace(key, std::shared_ptr<void>(std::move(reader)));
    return raw;
  }
  void Clear() { m_readers.clear(); }
  size_t Size() const { return m_readers.size(); }

 private:
  std::map<std::wstring, std::shared_ptr<void>> m_readers;
};

// What Recover returns for a file handed to the run's target batch: its result comes when
// the batch is flushed (see CRecoverFile::SetTargetBatch).
constexpr int kRecoverDeferred = -1;

// Small target files of one writer thread, made together (qx::CFileBatch): a copy that read
// a whole small file hands its bytes over and the file is created, written and closed with
// others while the thread goes on copying; each file's end is then told to its writer, in
// the order the files came. Not thread-safe: one per writer thread.
class CTargetBatch {
 public:
  // Files of at most this many bytes are handed over; larger ones are written as they are read.
  static constexpr uint64_t kMaxFileBytes = 65536;
  using Done = std::function<void(const qx::FileBatchResult& result, const uint8_t* data, size_t length)>;

  explicit CTargetBatch(qx::FileBatchEngine engine = qx::FileBatchEngine::Auto) : m_batch(engine) {}
  // Queues the file (never makes it at once: the caller submits when Full answers true).
  void Add(std::string posixPath, const uint8_t* data, size_t length, Done done);
  bool Full() const { return m_batch.Full(); }
  // Sends the queued files on their way; files sent before are told their ends first.
  void Submit();
  // Makes every file and tells each its end.
  void Flush();
  bool Empty() const { return m_done.empty(); }
  // A buffer for a copy to collect a file's bytes in (reused from file to file).
  std::vector<uint8_t>& Scratch() { return m_scratch; }

 private:
  void Tell(const qx::FileBatchResult& result, const uint8_t* data, size_t length);

  qx::CFileBatch m_batch;
  std::deque<Done> m_done;  // of the files not yet told, in their order
  std::vector<uint8_t> m_scratch;
};

class CRecoverFile {
 public:
  // owner: the window that receives WM_RECOVER_PROGRESS and WM_RECOVER_ERROR (the recovery
  // dialog), kNoWindow for none.
  explicit CRecoverFile(qx::WindowId owner) : m_hOwnerWnd(owner) {}
  virtual ~CRecoverFile() = default;
  CRecoverFile(const CRecoverFile&) = delete;
  CRecoverFile& operator=(const CRecoverFile&) = delete;

  virtual int Reserved(int, int, int, int) { return 0; }
  // At most byteLimit bytes of the file (0: all of it), or null. The stream's position is at
  // the end of the data.
  virtual std::unique_ptr<CMemoryStream> ReadToStream(VolumeEntry* volume, const int* diskRef,
                                                      FoundFileItem* item, uint64_t byteLimit, int mode) {
    return nullptr;
  }
  // Copies the file: targetPath is the output folder, or with singleFile the output file.
  // stopFlag (may be null) nonzero asks the copy to stop; it is read once per piece. 1 when
  // the whole file was copied.
  virtual int Recover(VolumeEntry* volume, const int* diskRef, FoundFileItem* item, int mode,
                      const std::wstring& targetPath, const std::atomic<int>* stopFlag, bool singleFile) {
    return 0;
  }

  void SetEvents(IRecoverEvents* events) { m_pEvents = events; }
  // Readers kept for the run; null (the default) opens a reader per call.
  void SetReaderCache(CVolumeReaderCache* cache) { m_pReaderCache = cache; }
  // The name a file gets in a target folder, before it is made safe and numbered (the
  // item's name; a file system may adjust it).
  virtual std::wstring TargetFileName(const FoundFileItem& item) const { return item.GetName(); }
  // The first numbered form of the name that Recover tries in a target folder: the run
  // decides names before the copies run, so that copies running side by side name
  // duplicates as a run of one copy after the other would (0: the plain name first).
  void SetFirstNameAttempt(uint64_t attempt) { m_nFirstNameAttempt = attempt; }
  // When set, PostProgress posts only while gate() answers true (the run shows the progress
  // of one of the copies it runs side by side).
  void SetProgressGate(std::function<bool()> gate) { m_progressGate = std::move(gate); }
  // The writer thread's batch: a folder target's copy of a small file may hand the file to it
  // (Recover then returns kRecoverDeferred) and done gets Recover's result when the batch
  // has made the file. Null (the default) writes every file as it is read.
  void SetTargetBatch(CTargetBatch* batch, std::function<void(int result)> done) {
    m_pTargetBatch = batch;
    m_deferredDone = std::move(done);
  }

  // WM_RECOVER_PROGRESS with the per mille done × 1000 / total (single precision,
  // truncated); nothing for a total of 0.
  void PostProgress(uint64_t done, uint64_t total);
  // The error box of a volume reader that cannot be opened ("ErrorAccessLostParttion" in the
  // lost-partition mode, else "ErrorWhenRecover"), then WM_RECOVER_ERROR (1, 0) and the
  // events' OnRunError: the run stops.
  void ReportError(int mode, const FoundFileItem* item);
  void ReportProblem(const FoundFileItem& item, RecoverProblem problem, uint32_t detail,
                     const std::wstring& target);

 protected:
  // The target file of a copy: with singleFile the chosen file (replaced), else a new file
  // in the folder targetPath, named TargetFileName made safe, or its numbered forms from the
  // first attempt on (one exclusive create each). False, the problem reported (and with
  // singleFile the system's error shown), when the name leaves the folder or no file can
  // be made.
  bool OpenTarget(const FoundFileItem& item, const std::wstring& targetPath, bool singleFile,
                  qx::COutFile* target, std::wstring* path);

  // A problem a file's copy reports once its target was written (filled clusters and the
  // like); a file with any counts as not recovered.
  struct AfterWrite {
    RecoverProblem problem;
    uint32_t detail;
  };
  // Whether a copy of size bytes into the folder targetPath may go to the target batch.
  bool CanDefer(uint64_t size, bool singleFile) const {
    return m_pTargetBatch != nullptr && !singleFile && size <= CTargetBatch::kMaxFileBytes;
  }
  // Decides the batched file's path (the first name attempt) before its bytes are read;
  // false, reported as OpenTarget would, when the path leaves the folder.
  bool BeginDeferred(const FoundFileItem& item, const std::wstring& targetPath);
  // The batch's buffer for the file's bytes.
  std::vector<uint8_t>& DeferredBytes() { return m_pTargetBatch->Scratch(); }
  // Hands the bytes in DeferredBytes to the batch; returns kRecoverDeferred. When the batch
  // has made the file, after's problems are reported; a name something took meanwhile moves
  // on to the next numbered names as OpenTarget does; a failed create or write is reported
  // as a copy written at once reports it (its partial file removed).
  int DeferTarget(const FoundFileItem& item, std::vector<AfterWrite> after);

  // The reader of the item's volume, for readers opened by drive letter (OpenVolume) or, in
  // the lost-partition mode, by disk and partition offset (OpenPhysicalDrive): from the run's
  // cache, under a key that starts with kind, when there is one. Null when volume (or, in the
  // lost-partition mode, diskRef) is missing; *owned holds the reader when it is not cached.
  template <class Reader>
  Reader* OpenVolumeReader(const wchar_t* kind, VolumeEntry* volume, const int* diskRef,
                           const FoundFileItem& item, int mode, std::unique_ptr<Reader>* owned) {
    const bool lost = mode == SCAN_MODE_LOST_PARTITION;
    if (lost ? diskRef == nullptr : volume == nullptr) return nullptr;
    auto open = [&]() {
      auto reader = std::make_unique<Reader>();
      if (lost) {
        reader->OpenPhysicalDrive(*diskRef, item.PartitionOffset);
      } else {
        const char letter[2] = {volume->Root.empty() ? '\0' : static_cast<char>(volume->Root[0]), '\0'};
        reader->OpenVolume(letter);
      }
      return reader;
    };
    if (m_pReaderCache != nullptr) {
      const std::wstring key = lost ? std::wstring(kind) + L" lost " + std::to_wstring(*diskRef) + L" " +
                                          std::to_wstring(item.PartitionOffset)
                                    : std::wstring(kind) + L" " + volume->Root;
      return m_pReaderCache->Get<Reader>(key, open);
    }
    *owned = open();
    return owned->get();
  }

  qx::WindowId m_hOwnerWnd;
  IRecoverEvents* m_pEvents = nullptr;
  CVolumeReaderCache* m_pReaderCache = nullptr;

 private:
  // The end of a batched file: reports and Recover's result, to m_deferredDone.
  void FinishDeferred(const qx::FileBatchResult& result, const uint8_t* data, size_t length);

  uint64_t m_nFirstNameAttempt = 0;
  std::function<bool()> m_progressGate;
  CTargetBatch* m_pTargetBatch = nullptr;
  std::function<void(int)> m_deferredDone;
  // The batched file: its item, path and the problems to report once it is written.
  const FoundFileItem* m_pDeferredItem = nullptr;
  std::wstring m_strDeferredPath;
  std::vector<AfterWrite> m_deferredAfter;
};

// The reader-writer of a file-system code (FS_TYPE_*): a new object with the owner window,
// or null when this build has none for the code.
using RecoverFileFactory = std::function<std::unique_ptr<CRecoverFile>(qx::WindowId owner)>;
std::unique_ptr<CRecoverFile> CreateRecoverFile(int fsCode, qx::WindowId owner);
// Replaces the factory of a code (other file systems' libraries, tests); null removes it.
void SetRecoverFileFactory(int fsCode, RecoverFileFactory factory);
