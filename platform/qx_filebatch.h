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
// the plain path throughout. A batch belongs to the thread that made it: its ring takes
// submissions from that thread only (a batch used from another thread falls back to the plain
// path, with the same results).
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
  // Where each file's end is told, in the order the files were added, with the file's bytes
  // (valid until the call returns).
  using Done = std::function<void(const FileBatchResult& result, const uint8_t* data, size_t length)>;

  // At most maxFiles files and maxBytes bytes are queued before Full answers true.
  explicit CFileBatch(FileBatchEngine engine = FileBatchEngine::Auto, size_t maxFiles = 64,
                      size_t maxBytes = 1 << 20);
  // Waits for files still under way (their ends are told to no one).
  ~CFileBatch();
  CFileBatch(const CFileBatch&) = delete;
  CFileBatch& operator=(const CFileBatch&) = delete;

  // True when files go through io_uring (false on the plain path).
  bool UsesRing() const;

  // Queues the file posixPath with length bytes (copied).
  void Add(std::string posixPath, const void* data, size_t length);
  // Files queued (not yet submitted).
  size_t Size() const { return m_sets[m_nFill].entries.size(); }
  bool Full() const {
    const Set& f = m_sets[m_nFill];
    return f.entries.size() >= m_nMaxFiles || f.bytes.size() >= m_nMaxBytes;
  }
  // True while files are queued or under way.
  bool Pending() const { return Size() != 0 || m_bInFlight; }

  // Sends the queued files on their way and returns: on the ring they are made while the
  // caller goes on (queuing the next files), and their ends are told at the next Submit or
  // Flush; the plain path makes them at once. The ends of files sent before are told first.
  void Submit(const Done& done);
  // Makes every queued file and waits for all under way; every end is told before it
  // returns.
  void Flush(const Done& done);
  // The same, the results in the files' order.
  void Flush(std::vector<FileBatchResult>* results);

 private:
  struct Entry {
    std::string path;
    size_t offset;  // its bytes in the set's bytes
    size_t length;
  };
  struct Seen {
    int open, write, close;  // the ring's results (kNotSeen until they come)
  };
  // The files of one submission: one set fills while the other is under way.
  struct Set {
    std::vector<Entry> entries;
    std::vector<uint8_t> bytes;
    std::vector<Seen> seen;
    unsigned cqesLeft = 0;
    bool broken = false;  // the ring did not take the whole set
  };
  struct Ring;
  FileBatchResult WritePlain(const Set& set, const Entry& entry) const;
  // Hands set s to the ring (registered slots from s * maxFiles on).
  void SubmitRing(size_t s);
  // Waits for the set under way and tells its ends.
  void Complete(const Done& done);

  size_t m_nMaxFiles;
  size_t m_nMaxBytes;
  Set m_sets[2];
  size_t m_nFill = 0;  // the set that is filled; the other may be under way
  bool m_bInFlight = false;
  std::unique_ptr<Ring> m_pRing;  // null: the plain path
};

}  // namespace qx
