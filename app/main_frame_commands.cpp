// The main window's smaller commands: the close prompt, the main menu and its commands, the
// companion products' buttons, the advanced scan settings and the partition-search dialog.
#include "app/main_frame_commands.h"

#include <sys/stat.h>

#include <QCursor>
#include <memory>

#include "app/about_dlgs.h"
#include "app/adv_settings_dlg.h"
#include "app/common_ui/message_box.h"
#include "app/common_ui/message_dlg.h"
#include "app/common_ui/shell_functions.h"
#include "app/main_frame.h"
#include "app/main_messages.h"
#include "common/language/language.h"
#include "common/trace.h"
#include "disk/identity/PhysicalDiskList.h"
#include "online/setup_installer.h"
#include "platform/qx_dylib.h"
#include "platform/qx_registry.h"
#include "platform/qx_strings.h"

namespace qxapp {

using namespace qx::ui;

namespace {

constexpr const wchar_t* kClosePromptKey = L"Software\\Microsoft\\QXRecovery";
constexpr const wchar_t* kClosePromptValue = L"hint";
// The message of commands whose windows are not part of this build.
constexpr const wchar_t* kNotAvailableKey = L"NotAvailableYet";

// Companion products: the key of their install folder and the program in it.
struct CompanionProduct {
  int Kind;
  const wchar_t* Key;
  const wchar_t* Program;
};
constexpr CompanionProduct kCompanionProducts[] = {
    {1, L"SOFTWARE\\QXAndroidRecover", L"AndroidRecover-qx"},
    {2, L"SOFTWARE\\QXiPhoneRecover", L"iPhoneRecover-qx"},
};
// Longest folder text taken from the registry value.
constexpr size_t kMaxCompanionPathChars = 260;

}  // namespace

// ---- helpers without a window ----

bool IsClosePromptWanted() {
  uint32_t hint = 1;
  if (!qx::RegReadDword(qx::RegistryHive::LocalMachine, kClosePromptKey, kClosePromptValue, &hint))
    return true;
  return hint != 0;
}

void SuppressClosePrompt() {
  // A failed write is not reported: the prompt then shows again next time.
  qx::RegWriteDword(qx::RegistryHive::LocalMachine, kClosePromptKey, kClosePromptValue, 0);
}

std::wstring GetCompanionAppPath(int kind) {
  for (const CompanionProduct& product : kCompanionProducts) {
    if (product.Kind != kind) continue;
    std::wstring folder;
    if (!qx::RegReadString(qx::RegistryHive::LocalMachine, product.Key, L"Path", &folder))
      return std::wstring();
    if (folder.empty() || folder.size() > kMaxCompanionPathChars || folder[0] != L'/') return std::wstring();
    if (folder.find(L'\0') != std::wstring::npos) return std::wstring();
    while (folder.size() > 1 && folder.back() == L'/') folder.pop_back();
    const std::wstring path = folder + L"/" + product.Program;
    const std::string nativeFolder = qx::WideToUtf8(folder);
    const std::string nativePath = qx::WideToUtf8(path);
    // A program the recovery would start with its rights: nobody else may have placed or
    // changed it, nor its folder.
    if (!qx::DescribeUntrustedPath(nativeFolder, true).empty()) return std::wstring();
    if (!qx::DescribeUntrustedPath(nativePath, false).empty()) return std::wstring();
    struct stat st {};
    if (lstat(nativePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
      return std::wstring();
    }
    return path;
  }
  return std::wstring();
}

bool LaunchInstalledProgram(const std::wstring& path) {
  if (path.empty() || path[0] != L'/') return false;
  const std::string program = qx::WideToUtf8(path);
  return StartDetachedProgram(program, {}, program.substr(0, program.rfind('/') + 1));
}

// ---- the window's commands ----

void CMainFrame::ShowNotAvailable() { ShowMessage(kNotAvailableKey, GetHWND(), 0x40); }

void CMainFrame::ConfirmClose() {
  TraceHandler(L"ConfirmClose");
  if (IsClosePromptWanted()) {
    const std::wstring text = GetUIText(L"CloseProgram");
    auto dlg = std::make_unique<CMessageDlg>(text.c_str(), nullptr, kMsgFlagTwoButtons, false);
    if (dlg->Create(GetHWND(), std::wstring(), kUiWsDialog & ~kUiWsVisible)) {
      dlg->SetRemainFullPathText(L"DontShowAgain");
      dlg->ShowRemainFullPath();
      dlg->SetRemainFullPathChecked(false);
      dlg->CenterWindow();
      dlg->ShowModal();
      // The box counts whatever the answer.
      if (dlg->IsRemainFullPathChecked()) SuppressClosePrompt();
      if (dlg->m_nResult != kMsgResultYes) return;
    }
  }
  // The feed and its thumbnail worker stop first, then a running scan is asked to stop; both
  // waits keep the window answering and are bounded (the destructor then waits for a thread
  // that is still ending).
  StopResultFeed(true);
  if (m_pScanControl && m_pScanControl->IsRunning()) m_pScanControl->Stop();
  Close(kIdOk);
}

void CMainFrame::ShowMainMenu() {
  TraceHandler(L"ShowMainMenu");
  CMainFrameCommands& commands = Commands();
  commands.MainMenu.reset();
  auto menu = std::make_unique<CMenuWnd>();
  if (!menu->Init(L"main_menu.xml", QCursor::pos(), &m_pm, kMenuAlignLeft | kMenuAlignTop)) return;
  commands.MainMenu = std::move(menu);
}

CMenuWnd* CMainFrame::GetMainMenu() const { return m_pCommands ? m_pCommands->MainMenu.get() : nullptr; }

void CMainFrame::OnMenuCommand(const wchar_t* item) {
  TraceHandler(L"OnMenuCommand");
  if (!item) return;
  const std::wstring name = item;
  if (qx::EqualsNoCase(name, L"menuRestore")) {
    RecoverChecked();
  } else if (qx::EqualsNoCase(name, L"menuReView")) {
    PostMessage(WM_CLICK_REVIEW, 0, 0);
  } else if (qx::EqualsNoCase(name, L"menuFeedback")) {
    ShowFeedbackDlg(GetHWND());
  } else if (qx::EqualsNoCase(name, L"menuAbout")) {
    ShowAboutDlg(GetHWND());
  } else if (qx::EqualsNoCase(name, L"menuUpdate")) {
    StartManualUpdateCheck();
  }
}

void CMainFrame::OpenCompanionProduct(int kind) {
  TraceHandler(L"OpenCompanionProduct");
  if (kind != 1 && kind != 2) return;
  const std::wstring path = GetCompanionAppPath(kind);
  if (!path.empty()) {
    // A failed start is not reported, as a failed shell open was not.
    LaunchInstalledProgram(path);
    return;
  }
  // Without an address or a signing key nothing could be installed: nothing is fetched.
  if (!qx::online::IsSetupSourceConfigured(qx::online::GetInstallerUrl(kind))) {
    ShowMessage(L"ServiceNotSetUp", GetHWND(), 0x40);
    return;
  }
  CMainFrameCommands& commands = Commands();
  if (!commands.Installer) commands.Installer = std::make_unique<COnlineInstaller>(this);
  if (CControlUI* button = FindControl(CompanionButtonName(kind))) button->SetVisible(false);
  if (auto* bar = FindControl<CProgressUI>(CompanionProgressName(kind))) {
    bar->SetValue(0);
    bar->SetVisible(true);
  }
  // While the other product installs nothing starts; that installer restores only its own
  // button.
  commands.Installer->Start(kind);
}

uint64_t CMainFrame::GetDeepScanTargetSize() const {
  if (!m_pScanControl) return 0;
  if (m_pScanControl->m_nTargetKind == 1) {
    return m_pScanControl->m_pTargetVolume ? m_pScanControl->m_pTargetVolume->Length : 0;
  }
  // The disk's size as the system reports it; 0 when the disk is gone.
  PhysicalDiskList disks;
  int identified = 0;
  disks.IdentifyDisk(m_pScanControl->m_nDiskNumber, &identified);
  const DiskIdentity* disk = disks.FindByNumber(m_pScanControl->m_nDiskNumber);
  return disk ? disk->Bytes : 0;
}

void CMainFrame::OpenAdvancedSettings() {
  TraceHandler(L"OpenAdvancedSettings");
  if (!m_pScanControl) return;
  if (m_pScanControl->m_nTargetKind == 0) {
    ShowMessageByKey(g_MessageKeys.NoSupportVirtualDisk, GetHWND(), 0x40);
    return;
  }
  if (RunAdvSettingDlg(this, GetDeepScanTargetSize(), &m_advOptions)) StartDeepScan(false);
}

}  // namespace qxapp
