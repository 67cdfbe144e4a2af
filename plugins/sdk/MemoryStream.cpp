/*
 * Keeps a growable byte vector with a separate seek pointer, and builds such a stream from a read
 * window. Write, Read and Seek share that one pointer, so bytes just written are read back only
 * after a seek. The window copy goes through the same Write, zero tail included, so the returned
 * stream stands at its end.
 */
#include "plugins/sdk/MemoryStream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "plugins/sdk/DiskMappingPointer.h"

void CMemoryStream::Write(const void* data, size_t length) {
  if (length == 0) return;
  const auto at = static_cast<size_t>(m_nPosition);
  // After a seek past the end, resize fills the gap with zeros: 10 bytes held, position 15 and
  // length 4 give 19 bytes, with bytes 10 to 14 zero.
  if (at + length > m_vecData.size()) m_vecData.resize(at + length);
  std::memcpy(m_vecData.data() + at, data, length);
  m_nPosition += static_cast<int64_t>(length);
}

size_t CMemoryStream::Read(void* data, size_t length) {
  // Needed first: past the end, the subtraction below would go negative and turn into a huge
  // size_t.
  if (m_nPosition >= GetSize()) return 0;
  const size_t n = std::min(length, static_cast<size_t>(GetSize() - m_nPosition));
  std::memcpy(data, m_vecData.data() + m_nPosition, n);
  m_nPosition += static_cast<int64_t>(n);
  return n;
}

bool CMemoryStream::Seek(int64_t distance, qx::SeekOrigin origin, int64_t* newPosition) {
  int64_t base = 0;
  if (origin == qx::SeekOrigin::Current) base = m_nPosition;
  if (origin == qx::SeekOrigin::End) base = GetSize();
  int64_t target = 0;
  if (__builtin_add_overflow(base, distance, &target) || target < 0) return false;
  m_nPosition = target;
  if (newPosition) *newPosition = target;
  return true;
}

std::unique_ptr<CMemoryStream> CDiskMappingPointer::CreateStream() const {
  if (Buffer == nullptr || WindowSize <= 0) return nullptr;
  try {
    auto stream = std::make_unique<CMemoryStream>();
    // The whole window, zero-filled where the last read delivered nothing, so that stale
    // buffer bytes never pass for data.
    stream->Reserve(static_cast<size_t>(WindowSize));
    const int64_t valid = std::clamp<int64_t>(ValidLength, 0, WindowSize);
    stream->Write(Buffer, static_cast<size_t>(valid));
    static const uint8_t kZeros[65536] = {};
    for (int64_t left = WindowSize - valid; left > 0;) {
      const auto n = static_cast<size_t>(std::min<int64_t>(left, sizeof(kZeros)));
      stream->Write(kZeros, n);
      left -= static_cast<int64_t>(n);
    }
    return stream;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
