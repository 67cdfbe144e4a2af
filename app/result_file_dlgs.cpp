// The save and load dialogs of result files (see result_file_dlgs.h).
#include "app/result_file_dlgs.h"

#include <system_error>

#include "app/common_ui/message_box.h"
#include "common/language/language.h"
#include "engine/core/ResultStore.h"
#include "platform/qx_drivemap.h"
#include "ui/controls.h"
#include "ui/label.h"

using qx::ui::CControlUI;
using qx::ui::CProgressUI;
using qx::ui::TNotifyUI;

// ---- the common part ----

CResultFileDlg::CResultFileDlg(std::wstring path, const wchar_t* progressName)
    : m_strPath(std::move(path)), m_pProgressName(progressName) {
  EnableShadow(true);
}

CResultFileDlg::~CResultFileDlg() { StopAndJoin(); }

void CResultFileDlg::Notify(TNotifyUI& msg) {
  if (msg.sType == qx::ui::notify::kWindowInit) {
    if (auto* progress = FindControl<CProgressUI>(m_pProgressName)) {
      progress->SetMinValue(0);
      progress->SetMaxValue(1000);
      progress->SetValue(0);
    }
    OnWindowInit();
  } else if (msg.sType == qx::ui::notify::kClick) {
    OnClick(msg);
  }
}

void CResultFileDlg::OnClick(TNotifyUI& msg) {
  if (msg.pSender == nullptr) return;
  const std::wstring name = msg.pSender->GetName();
  if (name == L"btnClose") {
    Close(qx::ui::kIdOk);
  } else if (name == L"btnStop") {
    StopWork();
  }
}

void CResultFileDlg::StopWork() {
  m_bStop = 1;
  if (CControlUI* hint = FindControl(L"Hint")) hint->SetText(GetUIText(L"StopRecover"));
  if (CControlUI* stop = FindControl(L"btnStop")) stop->SetEnabled(false);
}

void CResultFileDlg::OnClose(bool& bHandled) {
  // The thread uses this object until it ends: it is stopped and waited for first, and what
  // it ended with is acted on here when its last message has not arrived yet.
  StopAndJoin();
  FinishWork();
  DestroyWindow();
  bHandled = true;
}

void CResultFileDlg::StopAndJoin() {
  if (!m_thread.joinable()) return;
  m_bStop = 1;
  m_thread.join();
}

intptr_t CResultFileDlg::HandleCustomMessage(qx::Message& msg, bool& bHandled) {
  switch (msg.id) {
    case WM_RESULT_FILE_PROGRESS:
      if (auto* progress = FindControl<CProgressUI>(m_pProgressName)) {
        const float share =
            msg.lParam > 0 ? static_cast<float>(msg.wParam) * 1000.0f / static_cast<float>(msg.lParam) : 0.0f;
        progress->SetValue(static_cast<int>(share));
      }
      bHandled = true;
      return 0;
    case WM_RESULT_FILE_STOP:
      StopWork();
      bHandled = true;
      return 0;
    case WM_RESULT_FILE_DONE:
      if (m_thread.joinable()) m_thread.join();
      FinishWork();
      Close(qx::ui::kIdOk);
      bHandled = true;
      return 0;
    default:
      return qx::ui::WindowImplBase::HandleCustomMessage(msg, bHandled);
  }
}

void CResultFileDlg::Start() {
  m_idSelf = GetHWND();
  m_bStarted = true;
  try {
    m_thread = std::thread([this] {
      m_eThreadStatus = Work();
      qx::CMessageBus::Instance().Post(m_idSelf, WM_RESULT_FILE_DONE, 0, 0);
    });
  } catch (const std::system_error&) {
    m_eThreadStatus = ResultFileStatus::NoMemory;
    FinishWork();
    Close(qx::ui::kIdOk);
  }
}

void CResultFileDlg::FinishWork() {
  if (!m_bStarted || m_bFinished || m_thread.joinable()) return;
  m_bFinished = true;
  m_eStatus = m_eThreadStatus.load();
  OnWorkDone(m_eStatus);
}

void CResultFileDlg::ReportProgress(uint32_t done, uint32_t total) {
  // Once per record would flood the window's queue with a large result: once per step of the
  // bar is what can be seen.
  const int permille = total > 0 ? static_cast<int>(uint64_t{done} * 1000 / total) : 0;
  if (permille == m_nLastPermille) return;
  m_nLastPermille = permille;
  qx::CMessageBus::Instance().Post(m_idSelf, WM_RESULT_FILE_PROGRESS, done, static_cast<intptr_t>(total));
}

void ShowResultFileMessage(ResultFileStatus status, qx::WindowId parent, bool loading) {
  const wchar_t* key = ResultFileMessageKey(status);
  if (key == nullptr) return;
  const bool error = loading || status == ResultFileStatus::CannotCreate ||
                     status == ResultFileStatus::WriteFailed || status == ResultFileStatus::RecordFailed ||
                     status == ResultFileStatus::NoMemory;
  ShowMessage(key, parent, error ? kMsgFlagError : kMsgFlagInfo);
}

// ---- saving ----

CSaveResultDlg::CSaveResultDlg(const std::wstring& path, ResultSaveRequest request, const CResultStore* store)
    : CResultFileDlg(path, L"SaveProgress"), m_request(std::move(request)), m_pStore(store) {}

void CSaveResultDlg::OnWindowInit() { Start(); }

ResultFileStatus CSaveResultDlg::Work() {
  if (m_pStore == nullptr) return ResultFileStatus::NoItems;
  return WriteScanResultFile(qx::ToOsPath(m_strPath), m_request, *m_pStore, &m_bStop,
                             [this](uint32_t done, uint32_t total) { ReportProgress(done, total); });
}

void CSaveResultDlg::OnWorkDone(ResultFileStatus status) {
  m_bResult = status == ResultFileStatus::Ok;
  // A failure is told here, on the UI thread; a stop is the user's own and needs no words.
  if (!m_bResult) ShowResultFileMessage(status, GetHWND(), false);
}

// ---- loading ----

CLoadDataDlg::CLoadDataDlg(const std::wstring& path, ResultLoadHooks hooks)
    : CResultFileDlg(path, L"LoadProgress"), m_hooks(std::move(hooks)) {}

CLoadDataDlg::~CLoadDataDlg() {
  StopAndJoin();
  if (m_hDevice != qx::kInvalidHandle) qx::CloseFileHandle(m_hDevice);
}

void CLoadDataDlg::OnWindowInit() {
  const ResultFileStatus status = ReadScanResultHeader(qx::ToOsPath(m_strPath), &m_header);
  m_nMode = m_header.Mode;
  if (status != ResultFileStatus::Ok) {
    // Nothing of the file is loaded: the window says why and closes.
    ShowResultFileMessage(status, GetHWND(), true);
    Close(qx::ui::kIdOk);
    return;
  }
  // The previous result and its device go before anything of the file arrives.
  if (m_hooks.clearResults) m_hooks.clearResults();
  Start();
}

ResultFileStatus CLoadDataDlg::Work() {
  if (m_hooks.results == nullptr) return ResultFileStatus::NoMemory;
  // The lost-partition mode names the disk; its size is not compared.
  const bool compare = m_header.Mode != SCAN_MODE_LOST_PARTITION;
  ResultFileStatus status = OpenResultDevice(m_header, compare, &m_hDevice, &m_strDevicePosix);
  if (status != ResultFileStatus::Ok) return status;
  return LoadScanResultRecords(
      qx::ToOsPath(m_strPath), m_header, m_hooks.key, m_hooks.results, &m_bStop,
      [this](uint32_t done, uint32_t total) { ReportProgress(done, total); }, &m_counts);
}

void CLoadDataDlg::OnWorkDone(ResultFileStatus status) {
  if (status != ResultFileStatus::Ok) {
    if (m_hDevice != qx::kInvalidHandle) qx::CloseFileHandle(m_hDevice);
    m_hDevice = qx::kInvalidHandle;
    // Nothing half-loaded stays behind.
    if (m_hooks.clearResults) m_hooks.clearResults();
    ShowResultFileMessage(status, GetHWND(), true);
    return;
  }
  if (m_hooks.onLoaded) {
    m_hooks.onLoaded(m_hDevice, m_strDevicePosix, m_header, m_counts.Kept);
  } else {
    qx::CloseFileHandle(m_hDevice);
  }
  m_hDevice = qx::kInvalidHandle;
}
