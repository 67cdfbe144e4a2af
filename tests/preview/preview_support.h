// Helpers of the preview window tests: acting on the preview window once its view is ready.
#pragma once

#include <gtest/gtest.h>

#include <QElapsedTimer>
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
// A window that is not ready within timeoutMs is closed and the test fails, so that a modal
// window nobody answers never holds the test; with no window by then the watch ends. The bound
// is generous: a sanitizer build on a busy machine took over 20 s to render one picture.
inline void WhenPreviewReady(std::function<void(qxpreview::CPreViewWindow*)> act, int timeoutMs = 120000) {
  auto* timer = new QTimer;
  auto* clock = new QElapsedTimer;
  clock->start();
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, clock, act, timeoutMs] {
    auto* w =
        dynamic_cast<qxpreview::CPreViewWindow*>(qx::ui::WindowImplBase::FindWindowByClass(L"QXRecoveryDlg"));
    const bool late = clock->elapsed() > timeoutMs;
    const bool shown = w != nullptr && w->IsWindowVisible();
    if (!late && (!shown || !IsPreviewReady(w))) return;
    timer->stop();
    timer->deleteLater();
    delete clock;
    if (shown && IsPreviewReady(w)) {
      act(w);
    } else if (shown) {
      ADD_FAILURE() << "the preview window was not ready within " << timeoutMs << " ms";
      w->Close();
    }
  });
  timer->start();
}

}  // namespace previewtest
