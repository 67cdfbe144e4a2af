// A growable in-memory byte stream with a seek pointer: what the read window hands the
// previewer as a copy of its window (the place a COM memory stream takes elsewhere).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/qx_fileio.h"

class CMemoryStream {
 public:
  CMemoryStream() = default;

  // Writes at the seek pointer, growing the stream as needed, and moves the pointer on.
  // Throws std::bad_alloc when the stream cannot grow.
  void Write(const void* data, size_t length);
  // Makes room for a stream of size bytes without changing it (throws std::bad_alloc).
  void Reserve(size_t size) { m_vecData.reserve(size); }
  // Reads up to length bytes at the seek pointer and moves it on; returns the bytes read.
  size_t Read(void* data, size_t length);
  // Moves the seek pointer; false (pointer unchanged) for a target below 0. A target past
  // the end is allowed; reads there deliver nothing.
  bool Seek(int64_t distance, qx::SeekOrigin origin, int64_t* newPosition = nullptr);

  int64_t GetSize() const { return static_cast<int64_t>(m_vecData.size()); }
  int64_t GetPosition() const { return m_nPosition; }
  const std::vector<uint8_t>& GetData() const { return m_vecData; }

 private:
  std::vector<uint8_t> m_vecData;
  int64_t m_nPosition = 0;
};
