// Helpers of the preview window tests: acting on the preview window once its view is ready.
#pragma once

#include <QTimer>
#include <functional>

#include "preview/preview_window.h"
#include "ui/ui.h"

namespace previewtest {

// True once the window chose its page and, for the preview page, the view was made.
inline bool IsPreviewReady(qxpreview::CPreViewWindow* w) {
  return w->IsLoaded() && (w->GetSelectedPage() != qxpreview::kPreviewPageView || w->IsRendered());
}

// Runs act on the first visible preview window whose view is ready (inside its modal loop).
inline void WhenPreviewReady(std::function<void(qxpreview::CPreViewWindow*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    auto* w =
        dynamic_cast<qxpreview::CPreViewWindow*>(qx::ui::WindowImplBase::FindWindowByClass(L"QXRecoveryDlg"));
    if (w == nullptr || !w->IsWindowVisible() || !IsPreviewReady(w)) return;
    timer->stop();
    timer->deleteLater();
    act(w);
  });
  timer->start();
}

}  // namespace previewtest
