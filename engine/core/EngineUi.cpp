// Message boxes by key (see EngineUi.h).
#include "engine/core/EngineUi.h"

#include <atomic>

#include "common/language/language.h"
#include "common/trace.h"

namespace {

// Turns a message key into its language-file text and passes both to one process-wide handler,
// held in an atomic because worker threads read it; without a handler the message is traced and
// the closed result returned.
std::atomic<EngineMessageBoxHandler> g_pfnMessageBox{nullptr};

}  // namespace

void SetEngineMessageBoxHandler(EngineMessageBoxHandler handler) { g_pfnMessageBox.store(handler); }

std::wstring GetMessageText(const wchar_t* key) {
  if (key == nullptr) return std::wstring();
  std::wstring path = GetLanguageFilePath();
  if (path.empty()) return std::wstring();
  wchar_t buffer[260] = {};
  if (!ReadLanguageText(L"Message", key, buffer, path.c_str())) return std::wstring();
  return std::wstring(buffer);
}

int EngineShowMessageByKey(qx::WindowId parent, unsigned flags, const wchar_t* key) {
  std::wstring text = GetMessageText(key);
  // Loaded once, so the null test and the call use the same pointer even if the handler is
  // replaced in between.
  EngineMessageBoxHandler handler = g_pfnMessageBox.load();
  if (handler != nullptr) return handler(parent, flags, key ? key : L"", text);
  DebugPrint(L"[QXRestore] message %ls: %ls\n", key ? key : L"", text.c_str());
  return kMsgBoxResultClose;
}

int EngineShowErrorByKey(const wchar_t* key, qx::WindowId parent) {
  return EngineShowMessageByKey(parent, kMsgBoxError, key);
}
