// Fake device handles for tests: a handle whose bytes come from memory and whose reads
// can fail at chosen places, so that bad sectors, vanished devices and failed length
// queries can be tested without real broken hardware.
//
// A fake handle is a real file descriptor (a memory file holding the bytes), so seeks and
// the file pointer behave as for any file; the handle functions of qx_fileio.h consult the
// fake's rules before each read. The rules live in the binary that created the fake.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "platform/qx_error.h"
#include "platform/qx_fileio.h"

namespace qx {

struct FakeDeviceSpec {
  // The device's bytes: data, or when data is empty the bytes viewed by bytes. Either is
  // copied into the handle's memory file when the handle is made and not kept after: a view
  // need only live until CreateFakeDeviceHandle returns (tests that open one image many times
  // view it instead of copying it for every handle).
  std::vector<uint8_t> data;
  std::span<const uint8_t> bytes;
  // Behave as a block device: length through GetDeviceLength only, reads checked for
  // sector alignment.
  bool isBlockDevice = false;
  uint32_t sectorSize = 512;
  bool failLengthQuery = false;
  // Called before each read with the read's offset and length; a nonzero result fails
  // that read with this error number and leaves the file pointer in place.
  std::function<uint32_t(int64_t offset, uint32_t length)> failRead;
  // Called after each read that was let through (for counting reads in tests).
  std::function<void(int64_t offset, uint32_t length)> onRead;
};

// Creates a fake device handle; close it with CloseFileHandle.
FileHandle CreateFakeDeviceHandle(FakeDeviceSpec spec);

// A device holding image whose 512-byte sector at byte offset bad answers a CRC error to
// every read that touches it.
inline FileHandle CreateFakeDeviceWithBadSector(std::vector<uint8_t> image, int64_t bad) {
  FakeDeviceSpec spec;
  spec.data = std::move(image);
  spec.failRead = [bad](int64_t off, uint32_t len) -> uint32_t {
    return off < bad + 512 && bad < off + static_cast<int64_t>(len) ? uint32_t{kErrCrc} : 0u;
  };
  return CreateFakeDeviceHandle(std::move(spec));
}

}  // namespace qx
