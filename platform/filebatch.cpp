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
namespace {

constexpr int kNotSeen = INT_MIN;
constexpr uint64_t kOpOpen = 0, kOpWrite = 1, kOpClose = 2;

}  // namespace

#if defined(QXR_HAVE_LIBURING)

// One ring per batch, with a table of registered file slots: file i of set s is opened into
// slot s * maxFiles + i, written and closed through it, so that no descriptor reaches the
// process's table and no step waits for the one before it to come back to user space.
struct CFileBatch::Ring {
  io_uring ring{};
  bool ready = false;

  explicit Ring(size_t files) {
    // Open, write and close of each file of the set under way. Only the thread that made the
    // batch uses its ring, and it asks for the ends only when it waits for them: the kernel
    // then keeps the completions until that wait instead of interrupting the thread for each
    // (older kernels refuse the flags: a ring without them).
    const unsigned entries = static_cast<unsigned>(files * 3);
    io_uring_params params{};
    params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
    if (io_uring_queue_init_params(entries, &ring, &params) < 0 && io_uring_queue_init(entries, &ring, 0) < 0)
      return;
    io_uring_probe* probe = io_uring_get_probe_ring(&ring);
    const bool ops = probe != nullptr && io_uring_opcode_supported(probe, IORING_OP_OPENAT) &&
                     io_uring_opcode_supported(probe, IORING_OP_WRITE) &&
                     io_uring_opcode_supported(probe, IORING_OP_CLOSE);
    if (probe != nullptr) io_uring_free_probe(probe);
    if (!ops || io_uring_register_files_sparse(&ring, static_cast<unsigned>(files * 2)) < 0) {
      io_uring_queue_exit(&ring);
      return;
    }
    ready = true;
  }
  ~Ring() {
    if (ready) io_uring_queue_exit(&ring);
  }
  // Closes what a slot still holds (a file whose write or close did not complete).
  void ClearSlot(unsigned slot) {
    int none = -1;
    io_uring_register_files_update(&ring, slot, &none, 1);
  }
};

void CFileBatch::SubmitRing(size_t s) {
  Ring& r = *m_pRing;
  Set& set = m_sets[s];
  const size_t n = set.entries.size();
  set.seen.assign(n, Seen{kNotSeen, kNotSeen, kNotSeen});
  unsigned queued = 0;
  for (size_t i = 0; i < n; ++i) {
    const Entry& e = set.entries[i];
    const unsigned slot = static_cast<unsigned>(s * m_nMaxFiles + i);
    const uint64_t tag = (s * m_nMaxFiles + i) * 4;
    io_uring_sqe* sqe = io_uring_get_sqe(&r.ring);
    // No O_CLOEXEC: a registered slot is no descriptor of the process (and the flag is
    // refused with one).
    io_uring_prep_openat_direct(sqe, AT_FDCWD, e.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644,
                                slot);
    sqe->flags |= IOSQE_IO_LINK;
    io_uring_sqe_set_data64(sqe, tag + kOpOpen);
    if (e.length != 0) {
      sqe = io_uring_get_sqe(&r.ring);
      io_uring_prep_write(sqe, static_cast<int>(slot), set.bytes.data() + e.offset,
                          static_cast<unsigned>(e.length), 0);
      sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_LINK;
      io_uring_sqe_set_data64(sqe, tag + kOpWrite);
    } else {
      set.seen[i].write = 0;
    }
    sqe = io_uring_get_sqe(&r.ring);
    io_uring_prep_close_direct(sqe, slot);
    io_uring_sqe_set_data64(sqe, tag + kOpClose);
    queued += e.length != 0 ? 3 : 2;
  }
  // What the kernel did not take stays in the ring, where a later submission would find it:
  // the ring is then given up once what went in has come back, and the plain path makes the
  // rest.
  int ret;
  do {
    ret = io_uring_submit(&r.ring);
  } while ((ret == -EAGAIN || ret == -EINTR) && io_uring_sq_ready(&r.ring) == queued);
  const unsigned submitted = queued - std::min(queued, io_uring_sq_ready(&r.ring));
  set.cqesLeft = submitted;
  set.broken = submitted != queued;
}

void CFileBatch::Complete(const Done& done) {
  if (!m_bInFlight) return;
  m_bInFlight = false;
  const size_t s = 1 - m_nFill;
  Set& set = m_sets[s];
  const size_t n = set.entries.size();
  Ring& r = *m_pRing;
  // Waiting fails only when the ring itself is gone: it is then not trusted again either.
  while (set.cqesLeft > 0) {
    io_uring_cqe* cqe = nullptr;
    const int w = io_uring_wait_cqe_nr(&r.ring, &cqe, set.cqesLeft);
    if (w == -EINTR) continue;
    if (w < 0) {
      set.broken = true;
      break;
    }
    unsigned head, got = 0;
    io_uring_for_each_cqe(&r.ring, head, cqe) {
      const uint64_t data = io_uring_cqe_get_data64(cqe);
      const size_t at = static_cast<size_t>(data / 4);
      if (at >= s * m_nMaxFiles && at - s * m_nMaxFiles < n) {
        Seen& seen = set.seen[at - s * m_nMaxFiles];
        (data % 4 == kOpOpen ? seen.open : data % 4 == kOpWrite ? seen.write : seen.close) = cqe->res;
      }
      ++got;
    }
    io_uring_cq_advance(&r.ring, got);
    set.cqesLeft -= std::min(set.cqesLeft, got);
  }
  for (size_t i = 0; i < n; ++i) {
    const Entry& e = set.entries[i];
    const Seen& seen = set.seen[i];
    FileBatchResult result;
    if (seen.open >= 0 && seen.write == static_cast<int>(e.length) && seen.close == 0) {
      // Made by the ring.
    } else {
      if (seen.open >= 0) {
        // Created, but not written and closed as asked: undone, and made again the plain way.
        if (!set.broken) r.ClearSlot(static_cast<unsigned>(s * m_nMaxFiles + i));
        ::unlink(e.path.c_str());
      }
      result = WritePlain(set, e);
    }
    if (done) done(result, set.bytes.data() + e.offset, e.length);
  }
  if (set.broken) m_pRing.reset();
  set.entries.clear();
  set.bytes.clear();
}

#else

struct CFileBatch::Ring {
  bool ready = false;
  explicit Ring(size_t) {}
};

void CFileBatch::SubmitRing(size_t) {}
void CFileBatch::Complete(const Done&) {}

#endif

CFileBatch::CFileBatch(FileBatchEngine engine, size_t maxFiles, size_t maxBytes)
    : m_nMaxFiles(maxFiles == 0 ? 1 : maxFiles), m_nMaxBytes(maxBytes) {
  // QXR_NO_IO_URING keeps every batch on the plain path (comparisons, troubleshooting).
  const char* off = std::getenv("QXR_NO_IO_URING");
  if (engine == FileBatchEngine::Auto && !(off != nullptr && *off != '\0' && std::strcmp(off, "0") != 0)) {
    m_pRing = std::make_unique<Ring>(m_nMaxFiles);
    if (!m_pRing->ready) m_pRing.reset();
  }
  for (Set& set : m_sets) set.entries.reserve(m_nMaxFiles);
}

CFileBatch::~CFileBatch() {
  // The kernel may still read the bytes of the set under way.
  Complete(Done());
}

bool CFileBatch::UsesRing() const { return m_pRing != nullptr; }

void CFileBatch::Add(std::string posixPath, const void* data, size_t length) {
  Set& set = m_sets[m_nFill];
  const size_t offset = set.bytes.size();
  // The set's buffer is sized for a full set once and kept from set to set: growing it
  // step by step would copy it and touch fresh memory each time.
  if (set.bytes.capacity() < offset + length)
    set.bytes.reserve(std::max({offset + length, m_nMaxBytes, set.bytes.capacity() * 2}));
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (length != 0) set.bytes.insert(set.bytes.end(), bytes, bytes + length);
  set.entries.push_back(Entry{std::move(posixPath), offset, length});
}

FileBatchResult CFileBatch::WritePlain(const Set& set, const Entry& entry) const {
  COutFile out;
  if (!out.Open(entry.path, OutFileMode::CreateNew)) return {FileBatchStage::OpenFailed, GetLastErrorCode()};
  if (!out.Write(set.bytes.data() + entry.offset, entry.length)) {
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

void CFileBatch::Submit(const Done& done) {
  Complete(done);
  Set& set = m_sets[m_nFill];
  if (set.entries.empty()) return;
  if (m_pRing) {
    SubmitRing(m_nFill);
    m_bInFlight = true;
    m_nFill = 1 - m_nFill;
    if (m_sets[1 - m_nFill].broken) Complete(done);
    return;
  }
  for (const Entry& e : set.entries) {
    const FileBatchResult result = WritePlain(set, e);
    if (done) done(result, set.bytes.data() + e.offset, e.length);
  }
  set.entries.clear();
  set.bytes.clear();
}

void CFileBatch::Flush(const Done& done) {
  Submit(done);
  Complete(done);
}

void CFileBatch::Flush(std::vector<FileBatchResult>* results) {
  results->clear();
  Flush([results](const FileBatchResult& result, const uint8_t*, size_t) { results->push_back(result); });
}

}  // namespace qx
