/*
 * Runs setups on detached threads, with a shared event telling waiters when a body has ended. The
 * decoder pack's registry mark is written once its setup ran and read back to tell whether it is
 * installed.
 */
#include "app/install_support.h"

#include <thread>

#include "app/common_ui/shell_functions.h"
#include "platform/qx_registry.h"
#include "ui/application.h"

namespace qxapp {

InstallJobPtr StartInstallJob(std::function<void()> body) {
  auto job = std::make_shared<InstallJob>();
  try {
    // The thread holds its own reference to the job, so the event outlives a caller that drops its
    // pointer.
    std::thread([job, body = std::move(body)] {
      try {
        body();
      } catch (...) {
        // Nothing crosses the thread's edge; the installation simply ends.
      }
      // Reached after a throw too; otherwise waiters would run into their timeout.
      job->Done.Set();
    }).detach();
  } catch (...) {
    return nullptr;
  }
  return job;
}

bool WaitForInstallJob(const InstallJobPtr& job, uint32_t timeoutMs) {
  if (!job) return true;
  WaitWithMessagePump(&job->Done, timeoutMs, qx::ui::CUiApplication::IsUiThread());
  // The event decides, so a job ending just as the time runs out still counts as ended.
  return job->Done.IsSet();
}

void RunOnWindow(qx::WindowId window, std::function<void(qx::ui::WindowImplBase&)> fn) {
  qx::ui::CUiApplication::RunOnUiThread([window, fn = std::move(fn)] {
    if (qx::ui::WindowImplBase* w = qx::ui::WindowImplBase::FromHandle(window)) fn(*w);
  });
}

qx::online::SetupResult RunInstallKind(int kind, const std::wstring& url, IDownLoadCallBack* progress,
                                       const std::function<void(const std::string& setup)>& beforeRun) {
  qx::online::SetupResult result =
      qx::online::DownloadAndRunSetup(url, progress, {qx::online::kSilentSetupArgument}, beforeRun);
  if (kind == qx::online::kInstallDecoderPack && result.Ran()) {
    // Written without a check: a failed write only means the offer comes again.
    qx::RegWriteDword(qx::RegistryHive::LocalMachine, kDecoderMarkKey, kDecoderMarkValue, 0);
  }
  return result;
}

bool IsDecoderPackInstalled() {
  // A mark that cannot be read counts as not installed, as does a value such as 1.
  uint32_t value = 1;
  return qx::RegReadDword(qx::RegistryHive::LocalMachine, kDecoderMarkKey, kDecoderMarkValue, &value) &&
         value == 0;
}

}  // namespace qxapp
