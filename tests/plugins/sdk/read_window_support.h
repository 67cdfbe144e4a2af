// Shared pieces of the read-window tests: fake devices that log their reads, and checks of
// the bytes a reader claims against the source.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/qx_fakedevice.h"
#include "platform/qx_fileio.h"
#include "plugins/sdk/DiskMappingPointer.h"

namespace qxtest {

// One read a fake device let through: its offset and length.
struct ReadRecord {
  int64_t offset;
  uint32_t length;
  bool operator==(const ReadRecord&) const = default;
};

// A fake device handle that records every read it delivers; closed with the object.
class LoggedDevice {
 public:
  explicit LoggedDevice(std::vector<uint8_t> data, std::function<uint32_t(int64_t, uint32_t)> failRead = {},
                        bool failLengthQuery = false, bool isBlockDevice = false)
      : m_pReads(std::make_shared<std::vector<ReadRecord>>()) {
    qx::FakeDeviceSpec spec;
    spec.data = std::move(data);
    spec.failRead = std::move(failRead);
    spec.failLengthQuery = failLengthQuery;
    spec.isBlockDevice = isBlockDevice;
    auto reads = m_pReads;
    spec.onRead = [reads](int64_t offset, uint32_t length) { reads->push_back({offset, length}); };
    m_hHandle = qx::CreateFakeDeviceHandle(std::move(spec));
  }
  ~LoggedDevice() { qx::CloseFileHandle(m_hHandle); }
  LoggedDevice(const LoggedDevice&) = delete;
  LoggedDevice& operator=(const LoggedDevice&) = delete;

  qx::FileHandle Handle() const { return m_hHandle; }
  const std::vector<ReadRecord>& Reads() const { return *m_pReads; }
  void ClearReads() { m_pReads->clear(); }
  size_t ReadsAt(int64_t offset) const {
    size_t n = 0;
    for (const auto& r : *m_pReads) n += r.offset == offset ? 1 : 0;
    return n;
  }

 private:
  std::shared_ptr<std::vector<ReadRecord>> m_pReads;
  qx::FileHandle m_hHandle = qx::kInvalidHandle;
};

// Every byte the reader claims available at its cursor equals the source's byte at that
// device position.
inline ::testing::AssertionResult ClaimedBytesMatch(const CDiskMappingPointer& r,
                                                    const std::vector<uint8_t>& src) {
  const int64_t n = r.GetAvailableBytes();
  const int64_t pos = r.GetPosition();
  if (pos < 0 || n < 0 || pos + n > static_cast<int64_t>(src.size())) {
    return ::testing::AssertionFailure()
           << n << " bytes claimed at " << pos << " past the source's " << src.size();
  }
  for (int64_t i = 0; i < n; ++i) {
    if (r.Buffer[r.Cursor + i] != src[static_cast<size_t>(pos + i)]) {
      return ::testing::AssertionFailure()
             << "byte " << pos + i << " differs (" << n << " claimed at " << pos << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace qxtest
