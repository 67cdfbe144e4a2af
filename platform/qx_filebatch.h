// Small output files made together: each file is created new, written whole and closed, and
// a batch of them goes to the kernel in one submission where io_uring is there (open, write
// and close of each file linked in order), instead of three system calls a file.
//
// Every file of a batch ends as COutFile (CreateNew, Write, Close) would leave it: created
// new with mode 0644 before the umask, never through a link or onto something that exists,
// its bytes all written or the file removed. Any step the ring does not complete as asked (a
// refused open, a short or failed write, a failed close) is undone and the file made again
// by COutFile, so errors and their numbers are exactly those of the plain path. Where the
// ring is missing or refused (an old kernel, a sandbox, io_uring disabled) the batch uses
// the plain path throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qx {

enum class FileBatchEngine {
  Auto,   // io_uring where the kernel takes it, else the plain path
  Plain,  // open, write and close, one file after the other
};

// How one file of a batch ended.
enum class FileBatchStage {
  Written,      // created, every byte written, closed
  OpenFailed,   // not created (kErrFileExists: the name exists)
  WriteFailed,  // created, a write failed or stopped short: removed again
  CloseFailed,  // written, the close reported a failure: removed again
};

struct FileBatchResult {
  FileBatchStage stage = FileBatchStage::Written;
  uint32_t error = 0;  // the error number (qx_error.h) of a failed stage
};

class CFileBatch {
 public:
  // At most maxFiles files and maxBytes bytes are held before Full answers true.
  explicit CFileBatch(FileBatchEngine engine = FileBatchEngine::Auto, size_t maxFiles = 64,
                      size_t maxBytes = 1 << 20);
  ~CFileBatch();
  CFileBatch(const CFileBatch&) = delete;
  CFileBatch& operator=(const CFileBatch&) = delete;

  // True when files go through io_uring (false on the plain path).
  bool UsesRing() const;

  // Queues the file posixPath with length bytes (copied); its index in this batch.
  size_t Add(const std::string& posixPath, const void* data, size_t length);
  size_t Size() const { return m_entries.size(); }
  bool Full() const { return m_entries.size() >= m_nMaxFiles || m_nBytes >= m_nMaxBytes; }

  // Makes every queued file; results[i] tells how file i ended. The batch is empty after.
  void Flush(std::vector<FileBatchResult>* results);
  // The same, telling each file's end to done (in the files' order) with the file's bytes,
  // which stay valid until done returns.
  void Flush(const std::function<void(size_t index, const FileBatchResult& result, const uint8_t* data,
                                      size_t length)>& done);

 private:
  struct Entry {
    std::string path;
    size_t offset;  // its bytes in m_bytes
    size_t length;
  };
  struct Ring;
  FileBatchResult WritePlain(const Entry& entry) const;
  // Makes what the ring can; done[i] is set for the files the ring completed.
  void FlushRing(std::vector<FileBatchResult>* results, std::vector<char>* done);

  size_t m_nMaxFiles;
  size_t m_nMaxBytes;
  std::vector<Entry> m_entries;
  std::vector<uint8_t> m_bytes;
  size_t m_nBytes = 0;
  std::unique_ptr<Ring> m_pRing;           // null: the plain path
  std::vector<FileBatchResult> m_results;  // of the flush under way
  std::vector<char> m_done;                // the ring made file i
};

}  // namespace qx
