// Helpers of the program's tests: the build's folders, pumping the event loop, answering
// message dialogs and clicks.
#pragma once

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/common_ui/message_box.h"
#include "app/common_ui/message_dlg.h"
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

// Sends a click to the named control of a window; false when it has none.
inline bool ClickIn(qx::ui::WindowImplBase* w, const wchar_t* name) {
  qx::ui::CControlUI* c = w->FindControl(name);
  if (c == nullptr) return false;
  w->GetPaintManager()->SendNotify(c, qx::ui::notify::kClick);
  return true;
}

// The first window of type T, or null; with visibleOnly, the first one shown.
template <typename T>
T* FindWindowOf(bool visibleOnly = false) {
  for (qx::ui::WindowImplBase* w : qx::ui::WindowImplBase::GetAllWindows()) {
    if (auto* d = dynamic_cast<T*>(w); d && (!visibleOnly || d->IsWindowVisible())) return d;
  }
  return nullptr;
}

// Answers every dialog that opens while it lives, keeping their texts (empty for a dialog
// without one) and whether their check box showed: with "no" (closing it), or with a chosen
// button after ticking its check box. Either every dialog of the program or message boxes
// only.
class DialogCloser {
 public:
  enum class Scope { kAllDialogs, kMessages };

  explicit DialogCloser(Scope scope = Scope::kAllDialogs, const wchar_t* button = nullptr,
                        bool tick = false) {
    QObject::connect(&m_timer, &QTimer::timeout, [this, scope, button, tick] {
      for (qx::ui::WindowImplBase* w : qx::ui::WindowImplBase::GetAllWindows()) {
        if (w->GetWindowClassName() != L"QXRecoveryDlg" || !w->IsWindowVisible()) continue;
        if (scope == Scope::kMessages && dynamic_cast<CMessageDlg*>(w) == nullptr) continue;
        qx::ui::CControlUI* text = w->FindControl(L"context");
        m_texts.push_back(text ? text->GetText() : std::wstring());
        qx::ui::CControlUI* box = w->FindControl(L"checkRemainFullPath");
        m_checkShown.push_back(box && box->IsVisible());
        if (tick) {
          if (auto* check = w->FindControl<qx::ui::CCheckBoxUI>(L"checkRemainFullPath"))
            check->SetCheck(true, false);
        }
        if (!button || !ClickIn(w, button)) w->Close(kMsgResultNo);
      }
    });
    m_timer.start(20);
  }
  int Count() const { return static_cast<int>(m_texts.size()); }
  const std::vector<std::wstring>& Texts() const { return m_texts; }
  const std::vector<bool>& CheckShown() const { return m_checkShown; }
  // Whether one of the dialogs showed the message of the language file's key.
  bool Saw(const wchar_t* key) const {
    const std::wstring text = ReadMessageText(key);
    return std::find(m_texts.begin(), m_texts.end(), text) != m_texts.end();
  }

 private:
  QTimer m_timer;
  std::vector<std::wstring> m_texts;
  std::vector<bool> m_checkShown;
};

}  // namespace apptest
