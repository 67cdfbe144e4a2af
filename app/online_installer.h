// The in-place installer of a companion product on the main window: behind the buttons
// "btnQXAndroidRecover" (kind 1) and "btnQXIPhoneRecover" (kind 2) the product's setup is
// downloaded and run on a thread of its own while the button's place shows a progress bar
// ("InstallProgressAndroid", "InstallProgressIphone"); when the thread ends the button comes
// back and the bar goes. One runs at a time.
#pragma once

#include <atomic>
#include <memory>

#include "app/install_support.h"
#include "ui/window.h"

namespace qxapp {

class COnlineInstaller {
 public:
  explicit COnlineInstaller(qx::ui::WindowImplBase* owner) : m_pOwner(owner) {}
  // Cancels a running download and waits up to 15 s for the thread.
  ~COnlineInstaller();
  COnlineInstaller(const COnlineInstaller&) = delete;
  COnlineInstaller& operator=(const COnlineInstaller&) = delete;

  // Starts the thread for kind (1 or 2); false without an owner or while a thread runs.
  bool Start(int kind);
  bool IsRunning() const { return IsInstallJobRunning(m_hThread); }
  // Waits up to timeoutMs for a running thread; true when none runs afterwards.
  bool Wait(uint32_t timeoutMs) const { return WaitForInstallJob(m_hThread, timeoutMs); }

  qx::ui::WindowImplBase* m_pOwner;
  int m_nKind = 0;
  InstallJobPtr m_hThread;
  // Shared with the thread: 1 ends its download at the next progress report.
  std::shared_ptr<std::atomic<int>> m_bCancel = std::make_shared<std::atomic<int>>(0);
};

// The owner's button and progress bar of a kind.
const wchar_t* CompanionButtonName(int kind);
const wchar_t* CompanionProgressName(int kind);

}  // namespace qxapp
