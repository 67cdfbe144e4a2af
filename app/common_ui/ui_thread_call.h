// Runs a call on the UI thread and waits for its result.
//
// Windows and dialogs live on the UI thread only. A worker thread that must ask the user (a
// scan that meets an unreadable volume, the recovery run on a full disk) queues the call onto
// the UI thread and blocks until it returns. The UI thread must keep pumping events while a
// worker waits this way: it does in its message loop, in modal dialogs and in
// WaitWithMessagePump with pumping on; a UI thread blocked on that same worker without
// pumping would never run the call.
#pragma once

#include <exception>
#include <functional>
#include <future>
#include <memory>

#include "ui/application.h"

// fn() on the UI thread: directly when called there, else queued and waited for. When the
// queued call can never run (the application is going away and drops it), the result is
// fallback.
template <typename T>
T CallOnUiThread(std::function<T()> fn, T fallback) {
  if (qx::ui::CUiApplication::IsUiThread()) return fn();
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> result = promise->get_future();
  // The queued call alone owns the promise: dropped unrun, it breaks the promise and the
  // wait below ends.
  qx::ui::CUiApplication::RunOnUiThread([promise = std::move(promise), fn = std::move(fn)] {
    try {
      promise->set_value(fn());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  try {
    return result.get();
  } catch (...) {
    return fallback;  // dropped unrun (broken promise) or failed on the UI thread
  }
}
