// Helpers of the program's tests: the build's folders and pumping the event loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/common_test_env.h"
#include "platform/qx_folders.h"
#include "platform/qx_strings.h"
#include "ui/ui.h"

// A wide text as UTF-8, for test messages.
inline std::string Narrow(const std::wstring& s) { return qx::WideToUtf8(s); }

namespace apptest {

// The build tree (QXR_BINARY_DIR, or the parent of the test's folder).
std::filesystem::path BinaryDir();
// The build's program folder (bin/: language files and plug-ins).
std::wstring ProgramFolder();

inline bool PumpUntil(const std::function<bool()>& cond, uint32_t timeoutMs = 5000) {
  return qx::ui::CUiApplication::WaitWithPump(cond, timeoutMs);
}

inline void PumpFor(uint32_t ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  qx::ui::CUiApplication::WaitWithPump([&] { return std::chrono::steady_clock::now() >= end; }, ms + 1000);
}

}  // namespace apptest
