// Memory the program is about to fill (see qx_memory.h).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/qx_memory.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14 and later; older kernels refuse it (EINVAL)
#endif

namespace qx {

void PrefaultForWrite(void* data, size_t bytes) {
  static const uintptr_t page = [] {
    const long size = ::sysconf(_SC_PAGESIZE);
    return static_cast<uintptr_t>(size > 0 ? size : 4096);
  }();
  const auto start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t begin = (start + page - 1) & ~(page - 1);
  const uintptr_t end = (start + bytes) & ~(page - 1);
  if (data == nullptr || end <= begin) return;
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

}  // namespace qx
