// minizip's file callbacks over a byte range (see ZipMemoryReader.h).
#include "plugins/sdk/ZipMemoryReader.h"

#include <algorithm>
#include <cstring>

namespace {

// The "file" minizip reads: a cursor over the bytes. minizip opens it once, in
// unzOpen2_64, and closes it in unzClose.
struct ZipMemoryCursor {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t pos = 0;
};

voidpf ZCALLBACK ZipMemoryOpen(voidpf opaque, const void* /*filename*/, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  const auto* source = static_cast<const ZipMemoryCursor*>(opaque);
  return new ZipMemoryCursor{source->data, source->size, 0};
}

uLong ZCALLBACK ZipMemoryRead(voidpf, voidpf stream, void* buf, uLong size) {
  auto* c = static_cast<ZipMemoryCursor*>(stream);
  if (c->pos >= c->size) return 0;
  uint64_t n = std::min<uint64_t>(size, c->size - c->pos);
  std::memcpy(buf, c->data + c->pos, static_cast<size_t>(n));
  c->pos += n;
  return static_cast<uLong>(n);
}

uLong ZCALLBACK ZipMemoryWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK ZipMemoryTell(voidpf, voidpf stream) { return static_cast<ZipMemoryCursor*>(stream)->pos; }

long ZCALLBACK ZipMemorySeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* c = static_cast<ZipMemoryCursor*>(stream);
  uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      base = 0;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      base = c->pos;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      base = c->size;
      break;
    default:
      return -1;
  }
  if (offset > c->size || base > c->size - offset) return -1;  // never past the end
  c->pos = base + offset;
  return 0;
}

int ZCALLBACK ZipMemoryClose(voidpf, voidpf stream) {
  delete static_cast<ZipMemoryCursor*>(stream);
  return 0;
}

int ZCALLBACK ZipMemoryError(voidpf, voidpf) { return 0; }

}  // namespace

unzFile OpenZipInMemory(const void* data, uint64_t size) {
  if (data == nullptr || size == 0) return nullptr;
  // minizip keeps a copy of the function table; the source cursor is read only by the one
  // open call below, so it may live on the stack.
  ZipMemoryCursor source{static_cast<const uint8_t*>(data), size, 0};
  zlib_filefunc64_def funcs{};
  funcs.zopen64_file = ZipMemoryOpen;
  funcs.zread_file = ZipMemoryRead;
  funcs.zwrite_file = ZipMemoryWrite;
  funcs.ztell64_file = ZipMemoryTell;
  funcs.zseek64_file = ZipMemorySeek;
  funcs.zclose_file = ZipMemoryClose;
  funcs.zerror_file = ZipMemoryError;
  funcs.opaque = &source;
  return unzOpen2_64("memory", &funcs);
}
