// The recovery window (see recover_process_dlg.h).
#include "app/recover_process_dlg.h"

#include <thread>
#include <utility>

#include "app/common_ui/message_box.h"
#include "app/common_ui/shell_functions.h"
#include "app/common_ui/ui_thread_call.h"
#include "app/main_frame.h"
#include "common/ScanMode.h"
#include "common/language/language.h"
#include "common/ui_format.h"
#include "engine/core/EngineMessages.h"
#include "engine/core/EngineUi.h"
#include "engine/core/FoundFileItem.h"
#include "engine/core/ScanControl.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_strings.h"
#include "ui/controls.h"
#include "ui/label.h"

namespace qxapp {

using qx::ui::CControlUI;
using qx::ui::CLabelUI;
using qx::ui::TNotifyUI;

namespace {

// Lines of failed files the report lists; the rest are counted.
constexpr size_t kReportLines = 8;

// The folder a recovered single file lies in.
std::wstring ParentOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'/');
  if (slash == std::wstring::npos) return L".";
  if (slash == 0) return L"/";
  return path.substr(0, slash);
}

// The report's reason of a failure, by its kind.
const wchar_t* ProblemKey(RecoverProblem problem) {
  switch (problem) {
    case RecoverProblem::TargetNotCreated:
    case RecoverProblem::OutsideTarget:
    case RecoverProblem::WriteFailed:
      return L"RecoverProblemWrite";
    case RecoverProblem::ReadFailed:
    case RecoverProblem::DecompressFailed:
    case RecoverProblem::ClusterListMismatch:
      return L"RecoverProblemRead";
    case RecoverProblem::NotAttempted:
      return L"RecoverProblemNotDone";
    case RecoverProblem::NoWriter:
    case RecoverProblem::EncryptedNotImported:
      return L"RecoverProblemNoWriter";
    case RecoverProblem::ReaderInvalid:
    case RecoverProblem::RecordUnreadable:
    case RecoverProblem::NoData:
      break;
  }
  return L"RecoverProblemSource";
}

FolderOpener g_fnFolderOpener;

}  // namespace

void SetFolderOpenerForTest(FolderOpener opener) { g_fnFolderOpener = std::move(opener); }

// ---------------------------------------------------------------------------------------
// The run's view

void CRecoverDlgLink::PostTexts() {
  if (m_bDetached.load()) return;
  // One message stands for every change until the window has taken the texts.
  if (!m_bTextsPosted.exchange(true)) {
    if (!qx::CMessageBus::Instance().Post(m_window, WM_RECOVER_TEXTS)) m_bTextsPosted.store(false);
  }
}

void CRecoverDlgLink::SetFileCountText(const std::wstring& text) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_strCount = text;
  }
  PostTexts();
}

void CRecoverDlgLink::SetFileNameText(const std::wstring& text) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_strName = text;
  }
  PostTexts();
}

void CRecoverDlgLink::TakeTexts(std::wstring* count, std::wstring* name) {
  m_bTextsPosted.store(false);
  std::lock_guard<std::mutex> guard(m_lock);
  *count = m_strCount;
  *name = m_strName;
}

int CRecoverDlgLink::ShowMessageByKey(unsigned flags, const wchar_t* key) {
  // Asked on the UI thread, where a window gone by then answers "cancel".
  std::shared_ptr<CRecoverDlgLink> self = shared_from_this();
  const std::wstring text = key ? key : L"";
  return CallOnUiThread<int>(
      [self, flags, text] {
        return self->m_bDetached.load() ? kMsgBoxResultClose
                                        : ShowMessage(text.c_str(), self->m_window, flags);
      },
      kMsgBoxResultClose);
}

std::wstring CRecoverDlgLink::BrowseForFolder() {
  std::shared_ptr<CRecoverDlgLink> self = shared_from_this();
  return CallOnUiThread<std::wstring>(
      [self] { return self->m_bDetached.load() ? std::wstring() : ::BrowseForFolder(self->m_window); },
      std::wstring());
}

void CRecoverDlgLink::OnFileFailed(const RecoverFailure&) {
  // The window reads the run's list of failures for its report.
}

int CRecoverDlgLink::ShowSuccess(const std::wstring& text, const std::wstring&) {
  // The count goes into the window's end report, which has its own button to open the
  // target; the run does not wait for an answer.
  std::lock_guard<std::mutex> guard(m_lock);
  m_strSuccess = text;
  return kMsgBoxResultClose;
}

std::wstring CRecoverDlgLink::SuccessText() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_strSuccess;
}

void CRecoverDlgLink::CloseDialog() {
  if (!m_bDetached.load()) qx::CMessageBus::Instance().Post(m_window, WM_RECOVER_DONE);
}

void CRecoverDlgLink::Detach() { m_bDetached.store(true); }

// ---------------------------------------------------------------------------------------
// The window

CRecoverProcessDlg::CRecoverProcessDlg(CMainFrame* mainWindow, const std::wstring& targetPath,
                                       int keepStructure, bool singleFile)
    : CRecoverProcessDlg(RecoverRunSetup{}, targetPath, keepStructure, singleFile) {
  m_pMainFrame = mainWindow;
  if (mainWindow != nullptr) {
    m_setup.results = &mainWindow->GetResults();
    m_setup.scanControl = mainWindow->GetScanControl();
  }
}

CRecoverProcessDlg::CRecoverProcessDlg(RecoverRunSetup source, const std::wstring& targetPath,
                                       int keepStructure, bool singleFile)
    : m_setup(std::move(source)) {
  m_setup.targetPath = targetPath;
  m_setup.keepStructure = keepStructure;
  m_setup.singleFile = singleFile;
  EnableShadow(true);
}

CRecoverProcessDlg::~CRecoverProcessDlg() {
  if (m_pLink) m_pLink->Detach();
  if (m_pRun && m_pRun->IsRunning()) {
    // Still busy after the close's wait: the run, its view and its volumes go when the
    // worker ends, on a thread of their own.
    m_pRun->StopRun();
    std::thread([run = std::move(m_pRun), link = m_pLink, volumes = m_pVolumes]() mutable {
      run.reset();
    }).detach();
  }
  m_pRun.reset();
}

void CRecoverProcessDlg::Notify(TNotifyUI& msg) {
  if (msg.sType == qx::ui::notify::kWindowInit) {
    OnWindowInit();
  } else if (msg.sType == qx::ui::notify::kClick) {
    OnClick(msg);
  }
}

void CRecoverProcessDlg::SetText(const wchar_t* name, const std::wstring& text) {
  if (CControlUI* c = FindControl(name)) c->SetText(text);
}

void CRecoverProcessDlg::OnWindowInit() {
  if (m_pRun) return;
  // What the run reads is taken now, as the scan left it.
  if (m_pMainFrame != nullptr) {
    m_setup.scanMode = g_nScanMode.load();
    CScanControl* scan = m_pMainFrame->GetScanControl();
    m_setup.scanControl = scan;
    m_setup.volume = scan ? scan->m_pTargetVolume : nullptr;
    m_setup.partitionScan =
        scan && m_setup.scanMode == SCAN_MODE_LOST_PARTITION ? &scan->m_nDiskNumber : nullptr;
  }
  m_pProgress = FindControl<qx::ui::CProgressUI>(L"recoverProgress");
  if (m_pProgress) {
    m_pProgress->SetMinValue(0);
    m_pProgress->SetMaxValue(1000);
    m_pProgress->SetValue(0);
  }
  SetText(L"FileCount", std::wstring());
  SetText(L"FileName", std::wstring());
  for (const wchar_t* name : {L"RecoverReport", L"RecoverFailList", L"btnOpenFolder"}) {
    if (CControlUI* c = FindControl(name)) c->SetVisible(false);
  }

  RecoverRunSetup setup = m_setup;
  setup.dialogWindow = GetHWND();
  // Recycle-bin results come from several volumes: each is described once, from the drive
  // map, and lives as long as the run.
  setup.findVolumeByLetter = [lock = m_pVolumesLock, volumes = m_pVolumes](wchar_t letter) -> VolumeEntry* {
    std::lock_guard<std::mutex> guard(*lock);
    auto it = volumes->find(letter);
    if (it != volumes->end()) return it->second.get();
    qx::MappedVolume mapped;
    if (letter == 0 || !qx::CDriveMap::Instance().FindVolume(letter, &mapped)) return nullptr;
    auto entry = std::make_unique<VolumeEntry>();
    entry->Root = std::wstring(1, letter) + L":\\";
    entry->FileSystem = mapped.fsName;
    entry->Length = static_cast<uint64_t>(mapped.length);
    VolumeEntry* raw = entry.get();
    (*volumes)[letter] = std::move(entry);
    return raw;
  };
  // Deep-scan finds are read from the device the thumbnail worker reads as well: it stops
  // before its next row and is waited for (bounded, the windows answering) while the run
  // goes on; it may run again at the end.
  if (m_pMainFrame != nullptr && m_setup.scanMode == SCAN_MODE_DEEP) {
    m_pMainFrame->SetThumbnailStop(true);
    m_pMainFrame->WaitForThumbnails(kThumbnailWaitMs, true);
    m_bThumbnailsStopped = true;
  }
  m_pLink = std::make_shared<CRecoverDlgLink>(GetHWND());
  m_pRun = std::make_unique<CRecoverProcess>(std::move(setup), m_pLink.get());
  if (!m_pRun->Start()) ShowReport();
}

void CRecoverProcessDlg::OnClick(TNotifyUI& msg) {
  if (msg.pSender == nullptr) return;
  const std::wstring name = msg.pSender->GetName();
  if (name == L"btnClose") {
    Close(1);
  } else if (name == L"btnStop") {
    StopRun();
  } else if (name == L"btnOpenFolder") {
    OpenTarget();
  }
}

intptr_t CRecoverProcessDlg::HandleCustomMessage(qx::Message& msg, bool& bHandled) {
  switch (msg.id) {
    case WM_RECOVER_PROGRESS:
      OnRecoverProgress(static_cast<int>(msg.wParam));
      bHandled = true;
      break;
    case WM_RECOVER_ERROR:
      StopRun();
      bHandled = true;
      break;
    case WM_RECOVER_TEXTS:
      ShowTexts();
      bHandled = true;
      break;
    case WM_RECOVER_DONE:
      ShowReport();
      bHandled = true;
      break;
    default:
      break;
  }
  return 0;
}

bool CRecoverProcessDlg::IsRunning() const { return m_pRun && m_pRun->IsRunning(); }

void CRecoverProcessDlg::StopRun() {
  if (m_bFinished || !m_pRun) return;
  m_bStopPressed = true;
  m_pRun->StopRun();
  SetText(L"FileCount", std::wstring());
  SetText(L"FileName", GetUIText(L"StopRecover"));
  if (CControlUI* stop = FindControl(L"btnStop")) stop->SetEnabled(false);
}

void CRecoverProcessDlg::OnRecoverProgress(int perMille) {
  if (m_bFinished || m_pProgress == nullptr) return;
  m_pProgress->SetValue(perMille < 0 ? 0 : perMille > 1000 ? 1000 : perMille);
}

void CRecoverProcessDlg::ShowTexts() {
  if (!m_pLink) return;
  std::wstring count, name;
  m_pLink->TakeTexts(&count, &name);
  if (m_bFinished || m_bStopPressed) return;  // "StopRecover" stays until the end
  SetText(L"FileCount", count);
  SetText(L"FileName", name);
}

void CRecoverProcessDlg::ShowReport() {
  if (m_bFinished) return;
  m_bFinished = true;
  if (m_bThumbnailsStopped && m_pMainFrame != nullptr) m_pMainFrame->SetThumbnailStop(false);
  m_bThumbnailsStopped = false;
  const CRecoverProcess* run = m_pRun.get();
  if (run != nullptr && run->WasTargetRefused()) {
    // The run said so in its message box; there is nothing to report.
    Close(1);
    return;
  }
  const uint64_t written = run ? run->GetWrittenCount() : 0;
  const uint64_t failed = run ? run->GetFailedCount() : 0;
  const uint64_t notDone = run ? run->GetNotAttemptedCount() : 0;
  const bool stopped = run && run->WasStopped();
  // The bar stays as the run left it: full at its end, where it was after a stop.
  if (m_pProgress && !stopped) m_pProgress->SetValue(1000);

  std::wstring report;
  auto line = [&report](const std::wstring& text) {
    if (text.empty()) return;
    if (!report.empty()) report += L"\n";
    report += text;
  };
  if (stopped && m_bStopPressed) line(GetUIText(L"RecoverReportStopped"));
  line(FormatUiText(GetUIText(L"RecoverReportWritten"), {static_cast<unsigned long long>(written)}));
  if (failed != 0)
    line(FormatUiText(GetUIText(L"RecoverReportFailed"), {static_cast<unsigned long long>(failed)}));
  if (notDone != 0) {
    line(FormatUiText(GetUIText(L"RecoverReportNotDone"), {static_cast<unsigned long long>(notDone)}));
  }

  std::wstring list;
  if (run != nullptr) {
    const std::vector<RecoverFailure> failures = run->GetFailures();
    for (size_t i = 0; i < failures.size() && i < kReportLines; ++i) {
      const RecoverFailure& f = failures[i];
      if (!list.empty()) list += L"\n";
      list += f.sourcePath + f.name + L"  -  " + GetUIText(ProblemKey(f.problem));
    }
    if (failures.size() > kReportLines) {
      list += L"\n" + FormatUiText(GetUIText(L"RecoverReportMore"),
                                   {static_cast<unsigned long long>(failures.size() - kReportLines)});
    }
  }

  SetText(L"FileCount", std::wstring());
  SetText(L"FileName", std::wstring());
  for (const wchar_t* name : {L"FileCount", L"FileName", L"btnStop"}) {
    if (CControlUI* c = FindControl(name)) c->SetVisible(false);
  }
  if (auto* text = FindControl<CLabelUI>(L"RecoverReport")) {
    text->SetShowHtml(false);
    text->SetText(report);
    text->SetVisible(true);
  }
  if (auto* text = FindControl<CLabelUI>(L"RecoverFailList")) {
    text->SetShowHtml(false);  // names come from the scanned disk: shown as text
    text->SetText(list);
    text->SetVisible(!list.empty());
  }
  if (CControlUI* open = FindControl(L"btnOpenFolder")) open->SetVisible(written != 0);
  SetText(L"caption", GetUIText(stopped && m_bStopPressed ? L"RecoverStoppedTitle" : L"SuccessTitle"));
}

void CRecoverProcessDlg::OpenTarget() {
  const std::wstring target = m_pRun ? m_pRun->GetTargetPath() : m_setup.targetPath;
  const std::string folder = qx::ToOsPath(m_setup.singleFile ? ParentOf(target) : target);
  if (g_fnFolderOpener) {
    g_fnFolderOpener(folder);
  } else {
    OpenFolderOnDesktop(folder);
  }
}

void CRecoverProcessDlg::OnClose(bool& bHandled) {
  bHandled = false;
  if (m_bClosing) {
    bHandled = true;  // the first close is still waiting for the worker
    return;
  }
  m_bClosing = true;
  if (m_pLink) m_pLink->Detach();  // a question still queued is answered "cancel"
  if (m_pRun && m_pRun->IsRunning()) {
    // Closed while the run goes on: it stops at its next piece; the wait keeps the windows
    // answering and ends after kCloseWaitMs at the latest.
    m_pRun->StopRun();
    CRecoverProcess* run = m_pRun.get();
    WaitWithMessagePump([run] { return !run->IsRunning(); }, kCloseWaitMs, true);
  }
  if (m_bThumbnailsStopped && m_pMainFrame != nullptr) m_pMainFrame->SetThumbnailStop(false);
  m_bThumbnailsStopped = false;
}

}  // namespace qxapp
