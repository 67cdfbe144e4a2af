// A ring buffer mapped twice in a row: byte i and byte i + Size() of the view are the same
// memory, so any stretch of up to Size() bytes that starts inside the ring is contiguous in
// the view, also where it wraps. Readers that keep consecutive pieces of a stream in a ring
// hand out pointers to them without copying.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

class CMirrorBuffer {
 public:
  CMirrorBuffer() = default;
  ~CMirrorBuffer();
  CMirrorBuffer(const CMirrorBuffer&) = delete;
  CMirrorBuffer& operator=(const CMirrorBuffer&) = delete;

  // Maps a ring of at least bytes bytes (rounded up to whole pages), zero-filled; any
  // earlier ring is released first. False with the last error set when it cannot be made.
  bool Create(size_t bytes);
  void Release();

  // The view: 2 x Size() bytes; null before Create.
  uint8_t* Data() const { return m_pView; }
  size_t Size() const { return m_nSize; }

 private:
  uint8_t* m_pView = nullptr;
  size_t m_nSize = 0;
};

}  // namespace qx
