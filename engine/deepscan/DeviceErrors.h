// How the deep scan's readers judge a failed device read.
#pragma once

#include <cstdint>

#include "platform/qx_error.h"

namespace deepscan {

// Errors after which the device cannot be read any more (it went away, or the handle is
// dead): reading on would only fail again.
inline bool IsDeviceGone(uint32_t error) {
  return error == qx::kErrFileInvalid || error == qx::kErrInvalidHandle || error == qx::kErrNotReady;
}

// The thread's last error, or fallback when a failed call left none.
inline uint32_t LastErrorOr(uint32_t fallback) {
  const uint32_t e = qx::GetLastErrorCode();
  return e != 0 ? e : fallback;
}

}  // namespace deepscan
