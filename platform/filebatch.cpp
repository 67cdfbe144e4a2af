// Small output files made together (see qx_filebatch.h).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/qx_error.h"
#include "platform/qx_filebatch.h"
#include "platform/qx_outfile.h"

#if defined(QXR_HAVE_LIBURING)
#include <liburing.h>
#endif

namespace qx {

#if defined(QXR_HAVE_LIBURING)

// One ring per batch, with a table of registered file slots: file i of a flush is opened
// into slot i, written and closed through it, so that no descriptor reaches the process's
// table and no step waits for the one before it to come back to user space.
struct CFileBatch::Ring {
  io_uring ring{};
  size_t slots = 0;
  bool ready = false;

  explicit Ring(size_t files) {
    // Open, write and close of each file.
    if (io_uring_queue_init(static_cast<unsigned>(files * 3), &ring, 0) < 0) return;
    io_uring_probe* probe = io_uring_get_probe_ring(&ring);
    const bool ops = probe != nullptr && io_uring_opcode_supported(probe, IORING_OP_OPENAT) &&
                     io_uring_opcode_supported(probe, IORING_OP_WRITE) &&
                     io_uring_opcode_supported(probe, IORING_OP_CLOSE);
    if (probe != nullptr) io_uring_free_probe(probe);
    if (!ops || io_uring_register_files_sparse(&ring, static_cast<unsigned>(files)) < 0) {
      io_uring_queue_exit(&ring);
      return;
    }
    slots = files;
    ready = true;
  }
  ~Ring() {
    if (ready) io_uring_queue_exit(&ring);
  }
  // Closes what slot i still holds (a file whose write or close did not complete).
  void ClearSlot(size_t i) {
    int none = -1;
    io_uring_register_files_update(&ring, static_cast<unsigned>(i), &none, 1);
  }
};

namespace {

constexpr int kNotSeen = INT_MIN;
constexpr uint64_t kOpOpen = 0, kOpWrite = 1, kOpClose = 2;

}  // namespace

void CFileBatch::FlushRing(std::vector<FileBatchResult>* results, std::vector<char>* done) {
  Ring& r = *m_pRing;
  const size_t n = m_entries.size();
  struct Seen {
    int open = kNotSeen, write = kNotSeen, close = kNotSeen;
  };
  std::vector<Seen> seen(n);
  unsigned queued = 0;
  for (size_t i = 0; i < n; ++i) {
    const Entry& e = m_entries[i];
    const unsigned slot = static_cast<unsigned>(i);
    io_uring_sqe* sqe = io_uring_get_sqe(&r.ring);
    // No O_CLOEXEC: a registered slot is no descriptor of the process (and the flag is
    // refused with one).
    io_uring_prep_openat_direct(sqe, AT_FDCWD, e.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644,
                                slot);
    sqe->flags |= IOSQE_IO_LINK;
    io_uring_sqe_set_data64(sqe, i * 4 + kOpOpen);
    if (e.length != 0) {
      sqe = io_uring_get_sqe(&r.ring);
      io_uring_prep_write(sqe, static_cast<int>(slot), m_bytes.data() + e.offset,
                          static_cast<unsigned>(e.length), 0);
      sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_LINK;
      io_uring_sqe_set_data64(sqe, i * 4 + kOpWrite);
    } else {
      seen[i].write = 0;
    }
    sqe = io_uring_get_sqe(&r.ring);
    io_uring_prep_close_direct(sqe, slot);
    io_uring_sqe_set_data64(sqe, i * 4 + kOpClose);
    queued += e.length != 0 ? 3 : 2;
  }
  int submitted;
  do {
    submitted = io_uring_submit(&r.ring);
  } while (submitted == -EINTR || submitted == -EAGAIN);
  // A refused submission leaves entries in the ring that a later one would take: the ring is
  // given up after what went in has come back, and the plain path makes the rest.
  // (Waiting for completions fails only when the ring itself is gone; the ring is then not
  // trusted again either.)
  bool broken = submitted < 0 || static_cast<unsigned>(submitted) != queued;
  unsigned left = submitted > 0 ? static_cast<unsigned>(submitted) : 0;
  while (left > 0) {
    io_uring_cqe* cqe = nullptr;
    int w = io_uring_wait_cqe_nr(&r.ring, &cqe, left);
    if (w == -EINTR) continue;
    if (w < 0) {
      broken = true;
      break;
    }
    unsigned head, got = 0;
    io_uring_for_each_cqe(&r.ring, head, cqe) {
      const uint64_t data = io_uring_cqe_get_data64(cqe);
      const size_t i = static_cast<size_t>(data / 4);
      if (i < n) {
        switch (data % 4) {
          case kOpOpen:
            seen[i].open = cqe->res;
            break;
          case kOpWrite:
            seen[i].write = cqe->res;
            break;
          default:
            seen[i].close = cqe->res;
            break;
        }
      }
      ++got;
    }
    io_uring_cq_advance(&r.ring, got);
    left -= std::min(left, got);
  }
  for (size_t i = 0; i < n; ++i) {
    const Seen& s = seen[i];
    if (s.open < 0) continue;  // not made (or not known to be): the plain path makes it
    if (s.write == static_cast<int>(m_entries[i].length) && s.close == 0) {
      (*results)[i] = FileBatchResult{};
      (*done)[i] = 1;
      continue;
    }
    // Created, but not written and closed as asked: undone, and made again the plain way.
    if (!broken) r.ClearSlot(i);
    ::unlink(m_entries[i].path.c_str());
  }
  if (broken) m_pRing.reset();
}

#else

struct CFileBatch::Ring {
  bool ready = false;
  explicit Ring(size_t) {}
};

void CFileBatch::FlushRing(std::vector<FileBatchResult>*, std::vector<char>*) {}

#endif

CFileBatch::CFileBatch(FileBatchEngine engine, size_t maxFiles, size_t maxBytes)
    : m_nMaxFiles(maxFiles == 0 ? 1 : maxFiles), m_nMaxBytes(maxBytes) {
  // QXR_NO_IO_URING keeps every batch on the plain path (comparisons, troubleshooting).
  const char* off = std::getenv("QXR_NO_IO_URING");
  if (engine == FileBatchEngine::Auto && !(off != nullptr && *off != '\0' && std::strcmp(off, "0") != 0)) {
    m_pRing = std::make_unique<Ring>(m_nMaxFiles);
    if (!m_pRing->ready) m_pRing.reset();
  }
  m_entries.reserve(m_nMaxFiles);
}

CFileBatch::~CFileBatch() = default;

bool CFileBatch::UsesRing() const { return m_pRing != nullptr; }

size_t CFileBatch::Add(const std::string& posixPath, const void* data, size_t length) {
  const size_t offset = m_bytes.size();
  m_bytes.resize(offset + length);
  if (length != 0) std::memcpy(m_bytes.data() + offset, data, length);
  m_entries.push_back(Entry{posixPath, offset, length});
  m_nBytes += length;
  return m_entries.size() - 1;
}

FileBatchResult CFileBatch::WritePlain(const Entry& entry) const {
  COutFile out;
  if (!out.Open(entry.path, OutFileMode::CreateNew)) return {FileBatchStage::OpenFailed, GetLastErrorCode()};
  if (!out.Write(m_bytes.data() + entry.offset, entry.length)) {
    const uint32_t err = GetLastErrorCode();
    out.CloseAndDelete();
    return {FileBatchStage::WriteFailed, err};
  }
  if (!out.Close()) {
    const uint32_t err = GetLastErrorCode();
    out.CloseAndDelete();
    return {FileBatchStage::CloseFailed, err};
  }
  return {};
}

void CFileBatch::Flush(std::vector<FileBatchResult>* results) {
  results->clear();
  Flush([results](size_t, const FileBatchResult& result, const uint8_t*, size_t) {
    results->push_back(result);
  });
}

void CFileBatch::Flush(
    const std::function<void(size_t, const FileBatchResult&, const uint8_t*, size_t)>& done) {
  const size_t n = m_entries.size();
  m_results.assign(n, FileBatchResult{});
  m_done.assign(n, 0);
  if (m_pRing && n != 0) FlushRing(&m_results, &m_done);
  for (size_t i = 0; i < n; ++i) {
    const Entry& e = m_entries[i];
    if (!m_done[i]) m_results[i] = WritePlain(e);
    done(i, m_results[i], m_bytes.data() + e.offset, e.length);
  }
  m_entries.clear();
  m_bytes.clear();
  m_nBytes = 0;
}

}  // namespace qx
