#include "rawdisk/RawDiskIo.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/qx_error.h"
#include "platform/qx_fileio.h"
#include "platform/qx_strings.h"
#include "rawdisk/fill_text.h"

int RawDiskIo::m_bSkipBadSector = 1;
unsigned int RawDiskIo::m_uSkipBadSectorNums = 32;
unsigned int RawDiskIo::m_uChunkSize = 32 * 512;
std::wstring RawDiskIo::m_strFillBadSectorValue = L"UNREADABLESECTOR";

RawDiskIo::RawDiskIo() = default;
RawDiskIo::~RawDiskIo() = default;
RawDiskIo& RawDiskIo::operator=(const RawDiskIo&) { return *this; }

void RawDiskIo::EnableSkip(int on) { m_bSkipBadSector = on; }

void RawDiskIo::SetSkipNums(unsigned int count) {
  m_uSkipBadSectorNums = count;
  m_uChunkSize = count * 512u;  // wraps in 32 bits like the count it stands for
}

void RawDiskIo::SetBadSectorValue(const wchar_t* text) {
  if (text != nullptr) m_strFillBadSectorValue = text;
}

void RawDiskIo::InitValue(int on, unsigned int count, const wchar_t* text, void* /*reserved*/) {
  EnableSkip(on);
  SetSkipNums(count);
  SetBadSectorValue(text);
}

unsigned int RawDiskIo::ComputeSectorSize(void* handle) {
  constexpr uint32_t kProbeSizes[] = {512, 1024, 2048, 4096};
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[4096]());
  if (!buffer) return 512;

  const qx::FileHandle h = qx::PointerAsHandle(handle);
  unsigned int result = 512;
  int64_t total = 0;
  for (uint32_t size : kProbeSizes) {
    uint32_t got = 0;
    const bool ok = qx::ReadFromHandle(h, buffer.get(), size, &got);
    total += got;
    // A device refuses reads smaller than its sector; the first full read gives the size.
    if (ok && got == size) {
      result = size;
      break;
    }
  }
  if (total != 0) qx::SeekHandle(h, -total, qx::SeekOrigin::Current, nullptr);
  return result;
}

int RawDiskIo::FillBadBlocks(void* buffer, uint32_t length) {
  auto* out = static_cast<uint8_t*>(buffer);
  if (length == 0) return 1;
  if (m_strFillBadSectorValue.empty()) {
    std::memset(out, 0, length);
    return 1;
  }
  // The piece is as many bytes as the text has UTF-16 units; the converted text has at
  // least that many bytes (every unit gives one byte or more).
  const std::string converted = rawdisk::ConvertFillTextToAnsi(m_strFillBadSectorValue);
  const size_t pieceLen = qx::Utf16Length(m_strFillBadSectorValue);
  if (pieceLen == 0 || converted.size() < pieceLen) {  // cannot happen; keep the fill defined
    std::memset(out, 0, length);
    return 1;
  }
  if (pieceLen >= length) {
    std::memcpy(out, converted.data(), length);
    return 1;
  }
  const size_t whole = length / pieceLen;
  for (size_t i = 0; i < whole; ++i) std::memcpy(out + i * pieceLen, converted.data(), pieceLen);
  std::memcpy(out + whole * pieceLen, converted.data(), length % pieceLen);
  return 1;
}

namespace {

// Moves the device position to where the buffer position stands after a filled range.
// The absolute target does not depend on where a failed read left the pointer.
void SkipDeviceTo(qx::FileHandle h, int64_t base, uint64_t bufferOffset, uint64_t skipped) {
  if (base >= 0) {
    qx::SeekHandle(h, base + static_cast<int64_t>(bufferOffset), qx::SeekOrigin::Begin, nullptr);
  } else {
    qx::SeekHandle(h, static_cast<int64_t>(skipped), qx::SeekOrigin::Current, nullptr);
  }
}

}  // namespace

int RawDiskIo::ReadDataEx(void* handle, void* buffer, uint32_t length, uint32_t* bytesRead,
                          Overlapped* /*overlapped: no asynchronous reads*/) {
  const qx::FileHandle h = qx::PointerAsHandle(handle);
  if (handle == nullptr || h == qx::kInvalidHandle) return 0;

  if (m_bSkipBadSector == 0 || m_uChunkSize == 0) {
    return qx::ReadFromHandle(h, buffer, length, bytesRead) ? 1 : 0;
  }
  if (bytesRead == nullptr) return 0;
  *bytesRead = 0;

  auto* out = static_cast<uint8_t*>(buffer);
  const uint32_t chunk = m_uChunkSize;
  const uint64_t wholeEnd = static_cast<uint64_t>(length / chunk) * chunk;
  // A skip covers at least the bad chunk itself, so the walk always moves on.
  const uint64_t maxSkip = std::max<uint64_t>(static_cast<uint64_t>(m_uSkipBadSectorNums) * 512u, chunk);
  const int64_t base = qx::GetHandlePosition(h);

  uint64_t off = 0;
  while (off < wholeEnd) {
    uint32_t got = 0;
    if (qx::ReadFromHandle(h, out + off, chunk, &got)) {
      *bytesRead += got;
      // A short read ends at the end of the device; the rest of the chunk has no data.
      if (got < chunk) FillBadBlocks(out + off + got, chunk - got);
      off += chunk;
      continue;
    }
    uint64_t skip = chunk;
    // An unreadable sector (CRC error) usually has bad neighbours: step over a larger
    // range, never past the whole chunks of this request. Other errors cost one chunk.
    if (qx::GetLastErrorCode() == qx::kErrCrc) skip = std::min(wholeEnd - off, maxSkip);
    FillBadBlocks(out + off, static_cast<uint32_t>(skip));
    off += skip;
    SkipDeviceTo(h, base, off, skip);
  }

  const uint32_t rest = length - static_cast<uint32_t>(wholeEnd);
  if (rest > 0) {
    uint32_t got = 0;
    const bool ok = qx::ReadFromHandle(h, out + off, rest, &got);
    got = std::min(got, rest);
    *bytesRead += got;
    if (got < rest) FillBadBlocks(out + off + got, rest - got);
    // A failed read steps over the rest too, so that the next read keeps its place; a
    // short read has stopped at the end of the device.
    if (!ok) SkipDeviceTo(h, base, off + rest, rest - got);
  }
  return *bytesRead == length ? 1 : 0;
}
