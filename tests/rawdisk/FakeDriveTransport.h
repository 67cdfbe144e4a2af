// A drive transport for tests: records every command block and answers with prepared data.
//
// Install it with ScopedDriveTransport; it answers
//  - OpenPhysicalDrive for the numbers in `drives` with a fake device holding those bytes
//    (reads of it work as on any device handle), and counts opens and closes;
//  - SendScsi through `onScsi` when set, else with the next entry of `answers` (a command
//    with no answer left is not sent: false, kErrIoDevice); every command is recorded;
//  - ReadDeviceAttribute from `attributes` ("queue/max_hw_sectors_kb" -> "512");
//  - SendPortRequest through `onPort` when set, else fails with kErrNotSupported; every
//    request is recorded.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/qx_error.h"
#include "platform/qx_fakedevice.h"
#include "platform/qx_fileio.h"
#include "rawdisk/smart/DriveTransport.h"

namespace rawdisk::testing {

// What the device answers to one command. Every member has a default, so that an answer
// names only what it changes ({.data = ...}).
struct FakeScsiAnswer {
  bool sent = true;  // false: the command cannot be sent (ioctl failure)
  uint8_t status = kScsiStatusGood;
  uint16_t hostStatus = 0;
  uint16_t driverStatus = 0;
  std::vector<uint8_t> sense{};
  std::vector<uint8_t> data{};  // copied into the request's buffer (at most dataLength)
  int32_t residual = -1;        // -1: dataLength minus the bytes of `data`
};

// One recorded command.
struct FakeScsiCall {
  qx::FileHandle handle = qx::kInvalidHandle;
  std::vector<uint8_t> cdb;
  ScsiDirection direction = ScsiDirection::kNone;
  uint32_t dataLength = 0;
  uint32_t timeoutMs = 0;
};

struct FakePortCall {
  PortRequestKind kind = PortRequestKind::kScsiMiniport;
  int port = -1;
  uint32_t controlCode = 0;
  std::vector<uint8_t> block;  // the block as sent
};

// Fixed-format sense data with a sense key, ASC and ASCQ.
inline std::vector<uint8_t> FixedSense(uint8_t key, uint8_t asc, uint8_t ascq) {
  std::vector<uint8_t> s(18, 0);
  s[0] = 0x70;
  s[2] = key;
  s[7] = 10;
  s[12] = asc;
  s[13] = ascq;
  return s;
}

class FakeDriveTransport : public IDriveTransport {
 public:
  std::map<int, std::vector<uint8_t>> drives;
  std::deque<FakeScsiAnswer> answers;
  std::function<bool(qx::FileHandle, ScsiRequest*)> onScsi;
  std::map<std::string, std::string> attributes;
  std::function<bool(PortRequestKind, int, uint32_t, void*, uint32_t)> onPort;

  std::vector<FakeScsiCall> calls;
  std::vector<FakePortCall> portCalls;
  std::vector<int> opened;  // drive numbers, in order
  int openCount = 0;
  int closeCount = 0;

  ~FakeDriveTransport() override {
    for (qx::FileHandle h : m_open) qx::CloseFileHandle(h);
  }

  qx::FileHandle OpenPhysicalDrive(int number) override {
    auto it = drives.find(number);
    if (it == drives.end()) {
      qx::SetLastErrorCode(qx::kErrFileNotFound);
      return qx::kInvalidHandle;
    }
    qx::FakeDeviceSpec spec;
    spec.bytes = it->second;
    spec.isBlockDevice = true;
    const qx::FileHandle h = qx::CreateFakeDeviceHandle(std::move(spec));
    m_open.insert(h);
    opened.push_back(number);
    ++openCount;
    return h;
  }

  void CloseDevice(qx::FileHandle handle) override {
    if (m_open.erase(handle) != 0) {
      qx::CloseFileHandle(handle);
      ++closeCount;
    }
  }

  bool SendScsi(qx::FileHandle handle, ScsiRequest* request) override {
    FakeScsiCall call;
    call.handle = handle;
    call.cdb.assign(request->cdb, request->cdb + request->cdbLength);
    call.direction = request->direction;
    call.dataLength = request->dataLength;
    call.timeoutMs = request->timeoutMs;
    calls.push_back(call);
    if (onScsi) return onScsi(handle, request);
    if (answers.empty()) {
      qx::SetLastErrorCode(qx::kErrIoDevice);
      return false;
    }
    FakeScsiAnswer a = answers.front();
    answers.pop_front();
    return Apply(a, request);
  }

  // Puts an answer into a request, as SG_IO would.
  static bool Apply(const FakeScsiAnswer& a, ScsiRequest* request) {
    if (!a.sent) {
      qx::SetLastErrorCode(qx::kErrIoDevice);
      return false;
    }
    const uint32_t n = std::min<uint32_t>(request->dataLength, static_cast<uint32_t>(a.data.size()));
    if (n != 0 && request->data != nullptr) std::memcpy(request->data, a.data.data(), n);
    request->status = a.status;
    request->hostStatus = a.hostStatus;
    request->driverStatus = a.driverStatus;
    const size_t s = std::min(a.sense.size(), sizeof request->sense);
    if (s != 0) std::memcpy(request->sense, a.sense.data(), s);
    request->senseLength = static_cast<uint8_t>(s);
    request->residual = a.residual >= 0 ? a.residual : static_cast<int32_t>(request->dataLength - n);
    return true;
  }

  bool ReadDeviceAttribute(qx::FileHandle, const std::string& name, std::string* value) override {
    auto it = attributes.find(name);
    if (it == attributes.end()) {
      qx::SetLastErrorCode(qx::kErrNotSupported);
      return false;
    }
    *value = it->second;
    return true;
  }

  bool SendPortRequest(PortRequestKind kind, int port, uint32_t controlCode, void* block,
                       uint32_t size) override {
    FakePortCall call{kind, port, controlCode, {}};
    if (block != nullptr)
      call.block.assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    portCalls.push_back(call);
    if (onPort) return onPort(kind, port, controlCode, block, size);
    qx::SetLastErrorCode(qx::kErrNotSupported);
    return false;
  }

  // Handles opened through OpenPhysicalDrive and not closed yet.
  size_t OpenHandles() const { return m_open.size(); }

 private:
  std::set<qx::FileHandle> m_open;
};

// Puts a transport in place for the life of the object.
class ScopedDriveTransport {
 public:
  explicit ScopedDriveTransport(IDriveTransport* t) : m_old(SetDriveTransport(t)) {}
  ~ScopedDriveTransport() { SetDriveTransport(m_old); }
  ScopedDriveTransport(const ScopedDriveTransport&) = delete;
  ScopedDriveTransport& operator=(const ScopedDriveTransport&) = delete;

 private:
  IDriveTransport* m_old;
};

}  // namespace rawdisk::testing
