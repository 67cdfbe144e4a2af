// The doubly mapped ring (see qx_mirrorbuffer.h): one anonymous memory file mapped twice,
// back to back, into an address range reserved for both.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "platform/qx_error.h"
#include "platform/qx_mirrorbuffer.h"

namespace qx {

CMirrorBuffer::~CMirrorBuffer() { Release(); }

void CMirrorBuffer::Release() {
  if (m_pView != nullptr) munmap(m_pView, 2 * m_nSize);
  m_pView = nullptr;
  m_nSize = 0;
}

bool CMirrorBuffer::Create(size_t bytes) {
  Release();
  const long page = sysconf(_SC_PAGESIZE);
  const size_t unit = page > 0 ? static_cast<size_t>(page) : 4096;
  if (bytes == 0) bytes = unit;
  const size_t size = (bytes + unit - 1) / unit * unit;

  const int fd = memfd_create("qxr-ring", MFD_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
  void* range = MAP_FAILED;
  if (ok) range = mmap(nullptr, 2 * size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ok = ok && range != MAP_FAILED;
  auto* base = static_cast<uint8_t*>(range);
  // Populated at once: one pass over the pages instead of a fault for each page the first
  // time a read fills it.
  const int flags = MAP_SHARED | MAP_FIXED | MAP_POPULATE;
  ok = ok && mmap(base, size, PROT_READ | PROT_WRITE, flags, fd, 0) != MAP_FAILED &&
       mmap(base + size, size, PROT_READ | PROT_WRITE, flags, fd, 0) != MAP_FAILED;
  const int err = errno;
  close(fd);  // the mappings keep the memory
  if (!ok) {
    if (range != MAP_FAILED) munmap(range, 2 * size);
    SetLastErrorFromErrno(err != 0 ? err : ENOMEM);
    return false;
  }
  m_pView = base;
  m_nSize = size;
  return true;
}

}  // namespace qx
