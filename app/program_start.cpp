// The entry of QXRecovery.
#include "app/program_start.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QProcess>

#include "app/app_globals.h"
#include "app/command_line.h"
#include "app/common_ui/engine_message_box.h"
#include "app/common_ui/message_box.h"
#include "app/common_ui/message_dlg.h"
#include "app/crash_guard.h"
#include "app/device_access.h"
#include "app/install_dlgs.h"
#include "app/main_frame.h"
#include "app/service_settings.h"
#include "app/single_instance.h"
#include "app/skin_lost_dlg.h"
#include "common/app_environment.h"
#include "common/config_settings.h"
#include "common/language/ui_texts.h"
#include "common/trace.h"
#include "engine/fat/FatEngine.h"
#include "engine/formatted/FormattedScan.h"
#include "engine/hfs/HfsEngine.h"
#include "engine/ntfs/NtfsEngine.h"
#include "engine/recycle/RecycleScan.h"
#include "engine/udf/UdfEngine.h"
#include "online/http_transport.h"
#include "online/machine_uid.h"
#include "online/oem_settings.h"
#include "online/stats_client.h"
#include "online/update_client.h"
#include "online/update_support.h"
#include "platform/qx_registry.h"
#include "platform/qx_strings.h"
#include "preview/media_window.h"
#include "ui/ui.h"

QXR_DECLARE_SKIN(main);

namespace qxapp {

using namespace qx::ui;

namespace {

constexpr const wchar_t* kProductKey = L"Software\\QXRecovery";
constexpr const wchar_t* kCrashNoticeValue = L"CrashNoticeTime";
constexpr const wchar_t* kUninstallCommandName = L"qxr-uninstall";
// The main window's icon in the skin.
constexpr const wchar_t* kMainIconImage = L"image/app_icon.png";
// Added to the crash message when the report may be sent to the statistics service.
constexpr const wchar_t* kCrashUploadQuestion =
    L"Send this crash report to help mend the fault? It can hold names and parts of recovered files.";

// ---- steps that later work fills in: usage statistics, update client ----

void SendUninstallActionStat() { SendActionStat(kStatActionUninstall); }
// A setup the update client downloaded and the user agreed to run ends the start.
bool RunPendingInstaller() {
  if (!g_ConfigSettings.Loaded || g_ConfigSettings.ReadHasNewInstaller() == 0) return false;
  return g_Update.HasDownloadedSetup() && g_Update.AskRunSetup();
}
void StartDailyUpdateCheck(qx::WindowId owner) {
  if (!g_Update.IsChecking()) g_Update.StartDailyCheck(owner);
}

}  // namespace

bool LoadProgramSkin() {
  size_t size = 0;
  const unsigned char* bytes = qxr_skin_main(&size);
  if (bytes == nullptr || size == 0) return false;
  return CPaintManagerUI::SetResourceZip(bytes, size);
}

std::wstring GetUninstallCommand() {
  const std::wstring path = GetProgramPath(kUninstallCommandName);
  if (path.empty()) return {};
  const std::string os = qx::WideToUtf8(path);
  struct stat st {};
  if (stat(os.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(os.c_str(), X_OK) != 0) return {};
  return path;
}

void RunUninstall() {
  const std::wstring command = GetUninstallCommand();
  // Without an uninstall command a yes could do nothing: the question is not asked.
  if (command.empty()) return;
  if (ShowMessageByKey(g_MessageKeys.UninstText, qx::kNoWindow, kMsgFlagTwoButtons) != kMsgResultYes) return;
  CSingleInstance::SendRequest(kMainWindowClassName, InstanceRequest::kClose);
  QProcess::startDetached(QString::fromStdWString(command), {}, QString::fromWCharArray(g_szProgramFolder));
}

bool ShowPreviousCrashNotice(bool show) {
  CrashReport report;
  if (!ReadCrashReport(GetCrashReportPath(), &report)) return false;
  const std::wstring stamp = std::to_wstring(report.ModifiedTime);
  std::wstring shown;
  if (qx::RegReadString(qx::RegistryHive::CurrentUser, kProductKey, kCrashNoticeValue, &shown) &&
      shown == stamp) {
    return false;
  }
  qx::RegWriteString(qx::RegistryHive::CurrentUser, kProductKey, kCrashNoticeValue, stamp);
  if (show) {
    const std::wstring text = FormatCrashMessage(report);
    // With a statistics service the message asks whether the report may be sent; the
    // report leaves the machine only on yes.
    bool asked = false;
    UploadCrashDump(qx::Utf8ToWide(GetCrashReportPath()), [&text, &asked] {
      asked = true;
      const std::wstring question = text + L"\n\n" + kCrashUploadQuestion;
      return ShowMessageDlg(qx::kNoWindow, question.c_str(), L"except", kMsgFlagError | kMsgFlagTwoButtons,
                            false) == kMsgResultYes;
    });
    if (!asked) ShowMessageDlg(qx::kNoWindow, text.c_str(), L"except", kMsgFlagError, false);
  }
  return true;
}

CMainFrame* CreateMainWindow(CSingleInstance* instance) {
  auto* frame = new CMainFrame();
  const std::wstring title = g_strProductName.empty() ? std::wstring(L"QXRecovery") : g_strProductName;
  if (!frame->Create(qx::kNoWindow, title, kUiWsMainWindow, 0, 0, kMainWindowWidth, kMainWindowHeight)) {
    delete frame;
    return nullptr;
  }
  frame->CenterWindow();
  const QImage& icon = CSkinResources::Instance().GetImage(kMainIconImage);
  if (!icon.isNull()) frame->SetIcon(QIcon(QPixmap::fromImage(icon)));
  frame->ListenForOtherStarts(instance);
  return frame;
}

int RunApplication(const std::wstring& commandLine) {
  // 1., 2. The skin.
  if (!LoadProgramSkin()) {
    ShowSkinLostDialog();
    return 0;
  }
  InstallMessageDialogHandlers();
  SetEngineMessageBoxHandler(&ShowEngineMessageBoxWithAccessHint);
  CUpdate::SetMessageFunction(
      [](const wchar_t* key, qx::WindowId owner, unsigned flags) { return ShowMessage(key, owner, flags); });
  // The NTFS, FAT16, FAT32, exFAT, UDF and HFS+ scans and writers join the engine's dispatch tables.
  RegisterNtfsEngine();
  RegisterFatEngine();
  RegisterUdfEngine();      // UDF volumes
  RegisterHfsEngine();      // HFS+ volumes, and the probe that names RAW ones
  RegisterRecycleEngine();  // the recycle bins of those volumes
  RegisterFormattedEngine();
  // The media window offers the decoder pack through the installer of this program.
  qxpreview::SetDecoderOffer({IsDecoderPackInstalled, RunDecoderInstaller});
  ShowPreviousCrashNotice();

  // 3. The switches.
  const CommandLineSwitches switches = ParseCommandLine(commandLine, g_OemSettings.GuideMobileRecover);
  if (switches.Action == StartAction::kUninstall) {
    RunUninstall();
    return 0;
  }
  if (switches.Action == StartAction::kTjUninstall) {
    SendUninstallActionStat();
    return 0;
  }
  CSingleInstance instance;
  switch (instance.Acquire(kMainWindowClassName)) {
    case CSingleInstance::kHeldByOther:
      CSingleInstance::SendRequest(kMainWindowClassName, InstanceRequest::kActivate);
      return 0;
    case CSingleInstance::kFailed:
      DebugPrint(L"single-instance socket unavailable; starting anyway\n");
      break;
    case CSingleInstance::kAcquired:
      break;
  }
  if (switches.Debug) g_bDebugFlag = true;
  if (switches.HasPathFile) g_strPathFile = switches.PathFile;
  // The guide never clears its continue flag; the start goes on to the main window.
  if (switches.InstallGuide && RunInstallGuide() == 0) return 0;

  // 4. A downloaded setup the user agrees to run ends the start.
  if (RunPendingInstaller()) return 0;

  // 7. The main window (its constructor loads the format plug-ins).
  CMainFrame* frame = CreateMainWindow(&instance);
  if (!frame) return 0;
  // 8. The daily update check.
  StartDailyUpdateCheck(frame->GetHWND());
  // 9. Until the main window is gone (it posts the quit message from its destructor).
  CPaintManagerUI::MessageLoop();
  return 0;
}

int ProgramMain(int argc, char** argv) {
  // 1.-3. Failure handlers first: allocation failures and crashes from here on.
  InstallFailureHandlers();
  // The window library's application object (also the module set-up).
  CUiApplication::Init(argc, argv);
  // 7.-10. Environment, settings, partner and service settings, global texts.
  InitAppEnvironment();
  GetMachineUid();  // its result is not used
  SetCrashReportPath(qx::WideToUtf8(GetAppDataPath(kCrashReportName)));
  g_ConfigSettings.Load();
  const std::wstring oemPath = GetProgramPath(L"oem.ini");
  g_OemSettings.Load(oemPath);
  g_ServiceSettings.Load(oemPath);
  LoadGlobalUIStrings(g_OemSettings.ProductName);
  // 11. Statistics (the crash report of the last run is offered with the crash message).
  g_StatsSettings.Load(oemPath);
  g_UpdateSettings.Load(oemPath);
  HttpGlobalInit();
  InitStatsClient();
  // 12.
  const int result = RunApplication(BuildCommandLine(argc, argv));
  // 13. A check still running ends first: its downloads cancel, its requests have time limits.
  g_Update.StopCheck();
  SendQueuedEvents();
  FinishCrashUpload();
  HttpGlobalCleanup();
  return result;
}

}  // namespace qxapp
