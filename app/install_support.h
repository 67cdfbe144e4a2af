// What the installers of the program share: their download-and-install threads, handing
// window changes to the UI thread, the silent run of one kind's setup and the decoder pack's
// installed mark.
//
// A download-and-install thread runs detached: a dialog that stops waiting for it (its setup
// still runs) may go, and the thread then finishes the installation by itself. The thread
// reaches windows only through their ids (RunOnWindow), so nothing reaches a window that is
// gone.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "online/setup_installer.h"
#include "platform/qx_messages.h"
#include "platform/qx_thread.h"
#include "ui/window.h"

namespace qxapp {

// One download-and-install thread: Done is set when its body has ended.
struct InstallJob {
  qx::CEvent Done;
};
using InstallJobPtr = std::shared_ptr<InstallJob>;

// Runs body on a detached thread; null when no thread could be made.
InstallJobPtr StartInstallJob(std::function<void()> body);
// True while the job's body runs.
inline bool IsInstallJobRunning(const InstallJobPtr& job) { return job && !job->Done.IsSet(); }
// Waits up to timeoutMs for the job (the windows keep answering); true when it has ended.
bool WaitForInstallJob(const InstallJobPtr& job, uint32_t timeoutMs);

// Runs fn with the window on the UI thread when the window still exists then; from any
// thread, without waiting.
void RunOnWindow(qx::WindowId window, std::function<void(qx::ui::WindowImplBase&)> fn);

// The silent run of kind's setup from url (see online/setup_installer.h); after a decoder
// pack's setup ran, the value "Decode" of HKLM "Software\Microsoft\QXRecovery" becomes 0.
qx::online::SetupResult RunInstallKind(int kind, const std::wstring& url, IDownLoadCallBack* progress,
                                       const std::function<void(const std::string& setup)>& beforeRun = {});

// True when the decoder pack's setup has run on this machine ("Decode" is 0).
bool IsDecoderPackInstalled();

// The registry key and value of the decoder pack's mark.
constexpr const wchar_t* kDecoderMarkKey = L"Software\\Microsoft\\QXRecovery";
constexpr const wchar_t* kDecoderMarkValue = L"Decode";

}  // namespace qxapp
