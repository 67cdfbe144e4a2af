// Helpers of the message-box and desktop-function tests: the application with the program's
// skin, the build's language files, and acting on a message dialog while its modal loop runs.
#pragma once

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTimer>
#include <functional>
#include <string>

#include "app/common_ui/message_dlg.h"
#include "ui/ui.h"

namespace msgtest {

using namespace qx::ui;

// Points the program folder at the build's bin folder (where the language files are made)
// and chooses English (any code page other than 936 and 950).
void UseBuildLanguageFiles();
// The skin of the program (app/skin) as the process-wide skin; and the bare test skin.
void UseProgramSkin();
void UseBareSkin();

inline bool PumpUntil(const std::function<bool()>& cond, uint32_t timeoutMs = 5000) {
  return CUiApplication::WaitWithPump(cond, timeoutMs);
}

inline void Click(QWidget* w) {
  const QPoint pos = w->rect().center();
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(pos), QPointF(w->mapToGlobal(pos)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(pos), QPointF(w->mapToGlobal(pos)), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &release);
}

// Runs act on the next message dialog once it is shown, from inside its modal loop (the
// dialog is found by its window class). act must close the dialog.
inline void WhenDialogShows(std::function<void(CMessageDlg*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    auto* dlg = dynamic_cast<CMessageDlg*>(WindowImplBase::FindWindowByClass(L"QXRecoveryDlg"));
    if (dlg == nullptr || !dlg->IsWindowVisible()) return;
    timer->stop();
    timer->deleteLater();
    act(dlg);
  });
  timer->start();
}

// What a dialog showed, read while it was open.
struct DialogState {
  std::wstring caption;
  std::wstring text;
  bool html = false;
  std::wstring logo;  // the one visible icon ("" when none or several)
  bool yesVisible = false;
  bool closeVisible = false;
  bool leftVisible = false;
  QRect yesPos;
  QRect closePos;
};

inline DialogState ReadState(CMessageDlg* dlg) {
  DialogState s;
  if (auto* c = dlg->FindControl<CLabelUI>(L"caption")) s.caption = c->GetText();
  if (auto* c = dlg->FindControl<CLabelUI>(L"context")) {
    s.text = c->GetText();
    s.html = c->IsShowHtml();
  }
  int visible = 0;
  for (const wchar_t* logo : {L"infoLogo", L"errorLogo", L"warnLogo"}) {
    CControlUI* icon = dlg->FindControl(logo);
    if (icon != nullptr && icon->IsVisible()) {
      s.logo = logo;
      ++visible;
    }
  }
  if (visible != 1) s.logo.clear();
  if (CControlUI* b = dlg->FindControl(L"btnYes")) {
    s.yesVisible = b->IsVisible();
    s.yesPos = b->GetPos();
  }
  if (CControlUI* b = dlg->FindControl(L"btnClose")) {
    s.closeVisible = b->IsVisible();
    s.closePos = b->GetPos();
  }
  if (CControlUI* b = dlg->FindControl(L"btnLeft")) s.leftVisible = b->IsVisible();
  return s;
}

// Reads the dialog's state and presses one of its buttons.
inline void ReadAndPress(CMessageDlg* dlg, DialogState* state, const wchar_t* button) {
  if (state != nullptr) *state = ReadState(dlg);
  if (CControlUI* b = dlg->FindControl(button)) Click(b);
}

}  // namespace msgtest
