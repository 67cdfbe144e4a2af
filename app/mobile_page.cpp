// The phone pages: starts and stops of the worker's commands, and what each notification of
// the worker does to the pages.
#include "app/mobile_page.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <mutex>

#include "app/common_ui/message_box.h"
#include "app/common_ui/shell_functions.h"
#include "app/main_frame.h"
#include "app/main_messages.h"
#include "common/ScanMode.h"
#include "common/app_environment.h"
#include "common/language/language.h"
#include "common/ui_format.h"
#include "engine/core/FoundFileItem.h"
#include "phone/MobileCarving.h"
#include "platform/qx_profile.h"
#include "platform/qx_strings.h"

namespace qxapp {

using namespace qx::ui;

namespace {

// Guards g_savePathChooser, which is one for the whole process and not one per page. It is held
// just long enough to store or copy the function.
std::mutex g_chooserLock;
CMobilePage::SavePathChooser g_savePathChooser;

// The channel file's name of a helper tool (section "MobileHelper" or "RootApp"), or the
// language file's default.
std::wstring ChannelText(const wchar_t* section, const wchar_t* key, const std::wstring& fallback) {
  // The file is looked up and read anew at each call, so nothing is cached here. Without a path
  // the fallback is returned whole; a text read through the profile is cut to 259 characters.
  const std::wstring path = GetAppDataPath(L"cd.dat");
  if (path.empty()) return fallback;
  return qx::ReadProfileString(section, key, fallback, path).substr(0, 259);
}

// Opens the channel file's address of a section, when it has one that may be opened.
void OpenChannelUrl(qx::WindowId owner, const wchar_t* section) {
  // The fallback is empty, so a section without "Url" yields an empty text, and IsOpenableUrl has
  // the last word before anything is opened.
  const std::wstring url = ChannelText(section, L"Url", std::wstring());
  if (IsOpenableUrl(url)) OpenUrl(owner, url);
}

}  // namespace

// Also serves as the test for a valid data kind: callers that look up a list treat null as "no
// list" and stop there.
const wchar_t* MobileListName(int kind) {
  switch (kind) {
    case MobileDataSms:
      return L"listSQLiteSms";
    case MobileDataContacts:
      return L"listSQLiteContact";
    case MobileDataCalls:
      return L"listSQLiteCall";
    default:
      return nullptr;
  }
}

void CMobilePage::SetSavePathChooser(SavePathChooser chooser) {
  std::lock_guard<std::mutex> lock(g_chooserLock);
  g_savePathChooser = std::move(chooser);
}

CMobilePage::CMobilePage(CMainFrame* frame) : m_pFrame(frame), m_pWorker(std::make_unique<CMobileWorker>()) {}

CMobilePage::~CMobilePage() {
  // A carving under way ends at the worker's stop flag; then the worker aborts its command
  // and joins its thread; the export lists go after it.
  if (m_pWorker) m_pWorker->Abort();
  // The carving thread holds a bare pointer to the worker, so it must be joined before the worker
  // is destroyed. The abort comes first, or this join would last as long as the carving does.
  JoinCarving();
  m_pWorker.reset();
}

// ---- controls ----

void CMobilePage::SetText(const wchar_t* name, const std::wstring& text) {
  // A control missing from the layout is skipped without notice, here and in the two setters
  // below, so callers need no checks of their own.
  if (CControlUI* control = m_pFrame->FindControl(name)) control->SetText(text);
}

void CMobilePage::SetVisible(const wchar_t* name, bool visible) {
  if (CControlUI* control = m_pFrame->FindControl(name)) control->SetVisible(visible);
}

void CMobilePage::SetProgress(const wchar_t* name, int value) {
  if (auto* progress = m_pFrame->FindControl<CProgressUI>(name)) progress->SetValue(value);
}

void CMobilePage::SelectPage(int page) { m_pFrame->SelectMainTab(page); }

void CMobilePage::EndSearchAnimation() {
  if (auto* gif = m_pFrame->FindControl<CGifAnimUI>(L"searchGif")) gif->PauseGif();
  if (auto* tab = m_pFrame->FindControl<CTabLayoutUI>(L"ScanTab")) tab->SelectItem(1);
}

// ---- starts ----

bool CMobilePage::CanStart() {
  // Without a worker or a window the start is refused silently, as there is no window to show a
  // message over. Callers ask this before they touch a page, so a refused start leaves the display
  // as it was.
  if (!m_pWorker || !m_pFrame || m_pFrame->GetHWND() == qx::kNoWindow) return false;
  if (m_pWorker->GetCommand() != MobileCmdNone) {
    ShowMessage(L"OrderNoEnd", m_pFrame->GetHWND(), kMsgFlagError);
    return false;
  }
  return true;
}

bool CMobilePage::Start(MobileCommand command, int argument) {
  // CanStart has already passed by now; this catches the worker itself turning the command down,
  // and reports it with the same message.
  if (m_pWorker->StartCommand(command, argument, m_pFrame->GetHWND())) return true;
  ShowMessage(L"OrderNoEnd", m_pFrame->GetHWND(), kMsgFlagError);
  return false;
}

void CMobilePage::StartConnect() {
  if (!CanStart()) return;
  SelectPage(kPageMobileConnect);
  if (CControlUI* prompt = m_pFrame->FindControl(L"label_MobileConnectPrompt"))
    prompt->SetBkImage(L"mobile-connect-bg.png");
  SetProgress(L"progress_MobileConnect", 0);
  SetText(L"label_MobileConnectTitle", GetUIText(L"MobileConnectTitle"));
  SetText(L"label_MobileDownloadTitle", GetUIText(L"MobileCloseOther"));
  // While connecting, the pause button is the one offered. OnConnectFailed turns this round: it
  // hides the pause button and shows the reconnect and course buttons, plus one of the two
  // download buttons.
  SetVisible(L"btn_ReadConnectCourse", false);
  SetVisible(L"btn_MobileReconnect", false);
  SetVisible(L"btn_MobilePauseConnect", true);
  SetVisible(L"btn_DownloadRootTool", false);
  SetVisible(L"btn_DownloadDriveTool", false);
  Start(MobileCmdConnect, 0);
}

void CMobilePage::StartListPartitions() {
  if (!CanStart()) return;
  SelectPage(kPageMobileImage);
  SetText(L"label_MobileImageTitle", GetUIText(L"MobileGetDiskTitle"));
  SetProgress(L"progress_MobileImage", 0);
  Start(MobileCmdListPartitions, 0);
}

void CMobilePage::StartImage() {
  if (!CanStart()) return;
  auto* list = m_pFrame->FindControl<CListUI>(L"listMobileDisk");
  if (!list) return;
  const int selected = list->GetCurSel();
  // The tag of a row is the address of its MobilePartition in m_partitions. GetCurSel gives a
  // negative index when nothing is selected, which ends in the same message as a row without a
  // tag.
  const auto* partition =
      selected >= 0 ? reinterpret_cast<const MobilePartition*>(list->GetItemTag(selected)) : nullptr;
  if (!partition) {
    ShowMessageByKey(g_MessageKeys.SelectDisk, m_pFrame->GetHWND(), kMsgFlagInfo);
    return;
  }
  // Only this number goes to the worker, never the pointer, so the command doesn't depend on the
  // row or on m_partitions staying as they are.
  const int kind = partition->kind;
  SelectPage(kPageMobileImage);
  SetText(L"label_MobileImageTitle", GetUIText(L"MobileGetImageTitle"));
  SetProgress(L"progress_MobileImage", 0);
  Start(MobileCmdImagePartition, kind);
}

void CMobilePage::StartPullDatabase(int kind) {
  if (!CanStart()) return;
  SelectPage(kPageMobileScan);
  SetText(L"label_MobileScanTitle", GetUIText(L"MobileCopyTitle"));
  SetProgress(L"progress_MobileScan", 0);
  // ShowResults lists every row whatever this box says, so the box is cleared here to agree with
  // the new rows. The deep scan label goes too, as it belongs to an earlier carving.
  if (auto* check = m_pFrame->FindControl<CCheckBoxUI>(L"check_ShowDelete")) check->SetCheck(false, false);
  SetVisible(L"label_MobileDepthScan", false);
  Start(MobileCmdPullDatabase, kind);
}

void CMobilePage::StartDeepScan() {
  if (!m_pWorker || !m_pFrame) return;
  if (ShowMessageByKey(g_MessageKeys.DoDepthScan, m_pFrame->GetHWND(), kMsgFlagTwoButtons) != kMsgResultYes)
    return;
  // Checked after the question, so that the answer holds for the moment the command starts and not
  // for the time before the box was opened.
  if (!CanStart()) return;
  SelectPage(kPageMobileImage);
  SetText(L"label_MobileImageTitle", GetUIText(L"MobileGetImageTitle"));
  SetProgress(L"progress_MobileImage", 0);
  // No kind is chosen on the page: the deep scan goes on with the data kind the worker already
  // holds.
  Start(MobileCmdDeepScan, m_pWorker->GetDataKind());
}

void CMobilePage::DropFinishedExports() {
  // Both tests are needed. Stop marks the worker idle before its thread has left the command, so
  // for a while GetCommand gives MobileCmdNone although an export may still be reading its lists.
  if (m_pWorker->GetCommand() == MobileCmdNone && !m_pWorker->IsBusy()) m_exports.clear();
}

void CMobilePage::StartExport() {
  if (!m_pWorker || !m_pFrame) return;
  // The list is found through m_nShownKind, which ShowResults sets. Before any rows were shown the
  // kind is MobileDataNone, no list is found and the click does nothing.
  const wchar_t* name = MobileListName(m_nShownKind);
  auto* list = name ? m_pFrame->FindControl<CListUI>(name) : nullptr;
  if (!list) return;
  auto job = std::make_unique<ExportJob>();
  CListHeaderUI* header = list->GetHeader();
  // A list without a header counts as having no columns, and then no cells are collected either.
  const int columns = header ? header->GetCount() : 0;
  for (int i = 0; i < columns; ++i) {
    const CControlUI* item = header->GetItemAt(i);
    // Each column carries the total, its own index, its width on screen and its title. A missing
    // header item still gets an entry, with width 0 and no title, so that the indexes stay
    // complete.
    job->columns.push_back({columns, i, item ? item->GetPos().width() : 0,
                            item ? item->GetText().substr(0, 259) : std::wstring()});
  }
  const int rows = list->GetCount();
  // The cells are stored row by row, each with the row total and its own position. With 2 rows and
  // 3 columns there are 6 cells, and the fourth is row 1, column 0.
  for (int d = 0; d < rows; ++d)
    for (int i = 0; i < columns; ++i) job->cells.push_back({rows, d, i, list->GetItemText(d, i)});
  if (m_pWorker->GetCommand() != MobileCmdNone) {
    ShowMessage(L"OrderNoEnd", m_pFrame->GetHWND(), kMsgFlagError);
    return;
  }
  DropFinishedExports();
  // The pointer is taken before the job is moved into m_exports. The job itself stays at its place
  // on the heap, so the addresses given to the worker survive later growth of the vector.
  ExportJob* lists = job.get();
  m_exports.push_back(std::move(job));
  if (!m_pWorker->StartCommand(MobileCmdExport, 0, m_pFrame->GetHWND(), &lists->columns, &lists->cells)) {
    // The worker took no pointer to this job, and it is still the last entry, so removing the last
    // one frees exactly this job.
    m_exports.pop_back();
    ShowMessage(L"OrderNoEnd", m_pFrame->GetHWND(), kMsgFlagError);
  }
}

void CMobilePage::Stop() {
  if (!m_pWorker || !m_pFrame) return;
  // Idle first: a command not yet taken up never runs, and one taken up has cleared its stop
  // flag already, so the abort after it always reaches it.
  m_pWorker->MarkIdle();
  m_pWorker->Abort();
}

// ---- clicks ----

bool CMobilePage::OnClick(const std::wstring& name) {
  const qx::WindowId owner = m_pFrame->GetHWND();
  if (name == L"btnMobileRecover" || name == L"btn_MobileReconnect") {
    StartConnect();
  } else if (name == L"btn_MobilePauseConnect") {
    Stop();
  } else if (name == L"btnPrev_MobileConnect" || name == L"btnPrev_MobileSelectRecv") {
    // Leaving the phone pages ends what still runs for them.
    if (m_pWorker->GetCommand() != MobileCmdNone) Stop();
    SelectPage(kPageHome);
  } else if (name == L"btn_DownloadDriveTool") {
    OpenChannelUrl(owner, L"MobileHelper");
  } else if (name == L"btn_DownloadRootTool") {
    OpenChannelUrl(owner, L"RootApp");
  } else if (name == L"btn_ReadConnectCourse") {
    OpenChannelUrl(owner, L"MobileCourse");
  } else if (name == L"btn_MobileImageRecover") {
    StartListPartitions();
  } else if (name == L"btn_MobileDataRecover") {
    // This only shows the choice of databases; no command starts until one of the three data
    // buttons is clicked.
    SelectPage(kPageMobileDatabases);
  } else if (name == L"btn_MobileSmsRecover") {
    StartPullDatabase(MobileDataSms);
  } else if (name == L"btn_MobileContactRecover") {
    StartPullDatabase(MobileDataContacts);
  } else if (name == L"btn_MobileCallRecover") {
    StartPullDatabase(MobileDataCalls);
  } else if (name == L"btn_MobileDepthScan") {
    StartDeepScan();
  } else if (name == L"btnNext_MoblieDiskCtrl") {
    StartImage();
  } else if (name == L"btn_MobileStopImage" || name == L"btn_MobileStopInstall" ||
             name == L"btn_MobileStopScan") {
    // Back to the choices; the aborted command still reports its failure, which may lead to
    // the page that shows it.
    Stop();
    SelectPage(kPageMobileConnected);
  } else if (name == L"btnPrev_MobileDiskList" || name == L"btnPrev_MobileSelectSQLite") {
    SelectPage(kPageMobileConnected);
  } else if (name == L"btnPrev_MobileResult") {
    SelectPage(kPageMobileDatabases);
  } else if (name == L"btn_MobileExport") {
    StartExport();
  } else {
    // Tells the caller that the name belongs to no phone control, and nothing has been changed by
    // then.
    return false;
  }
  return true;
}

// ---- notifications ----

intptr_t CMobilePage::OnMobileNotify(uintptr_t code, intptr_t lParam, const MobileProgress* progress) {
  if (!m_pFrame || !m_pWorker) return 0;
  const qx::WindowId owner = m_pFrame->GetHWND();
  switch (code) {
    case MobileNotifyConnected:
      SelectPage(kPageMobileConnected);
      break;
    case MobileNotifyConnectFailed:
      // The text is copied out of the sender's string. A null lParam becomes an empty text, which
      // OnConnectFailed treats as a plain connection failure.
      OnConnectFailed(lParam ? *reinterpret_cast<const std::wstring*>(lParam) : std::wstring());
      break;
    case MobileNotifyInstall:
      OnInstallStep(lParam);
      break;
    // Success and failure take the same way: the list shows whatever partitions the worker holds,
    // which after a failure may be none.
    case MobileNotifyPartitionsListed:
    case MobileNotifyPartitionsFailed:
      FillPartitionList();
      break;
    case MobileNotifyImageReady:
      StartImageScan(reinterpret_cast<const std::wstring*>(lParam), false);
      break;
    case MobileNotifyNoImage:
      EndSearchAnimation();
      SelectPage(kPageMobileConnected);
      break;
    case kMobileNotifyProgress:
      if (progress) OnProgress(*progress);
      break;
    case MobileNotifyRowsRead:
      EndSearchAnimation();
      ShowResults();
      break;
    case MobileNotifyNoRows:
      EndSearchAnimation();
      // The results page is brought up before the error box, so any rows that were read are
      // already listed behind the message.
      ShowResults();
      ShowErrorFormatByKey(g_MessageKeys.ScanFailed, static_cast<long long>(lParam), owner);
      break;
    case 11:
      // A row of a phone list was clicked: its texts are on show already.
      break;
    case 12:
      ApplyDeletedFilter();
      break;
    case MobileNotifyExportDone:
      ShowMessage(L"ExportSuc", owner, kMsgFlagInfo);
      break;
    case MobileNotifyExportFailed:
      ShowMessage(L"ExportFailed", owner, kMsgFlagError);
      break;
    case 21:
      // Set before the scan is started, so that OnImageScanEnded recognises the end even if it is
      // reported while StartImageScan is still running.
      m_bCarvingPending = true;
      StartImageScan(reinterpret_cast<const std::wstring*>(lParam), true);
      break;
    case 22:
      SetText(L"label_MobileScanTitle", GetUIText(L"MobileDepthScanTitle"));
      SetProgress(L"progress_MobileScan", 0);
      break;
    case 23:
      SetVisible(L"label_MobileDepthScan", true);
      SetText(
          L"label_MobileDepthScan",
          FormatUiText(GetUIText(L"MobileDepthScanInfo"),
                       {lParam ? std::wstring(reinterpret_cast<const wchar_t*>(lParam)) : std::wstring()}));
      break;
    // The worker's questions and dialogs, shown here on the window's thread while it waits.
    case MobileNotifyAsk:
      // A question without a text counts as answered with no.
      if (!lParam) return 0;
      return ShowMessage(reinterpret_cast<const wchar_t*>(lParam), owner,
                         kMsgFlagTwoButtons | kMsgFlagInfo) == kMsgResultYes
                 ? 1
                 : 0;
    case MobileNotifyChooseFolder: {
      auto* request = reinterpret_cast<MobileFolderRequest*>(lParam);
      if (!request) return 0;
      // The answer travels back in the worker's own request record, and the return value only says
      // whether a folder was chosen. A cancelled dialog leaves the folder empty and gives 0.
      request->folder = qx::WideToUtf8(BrowseForFolder(owner));
      return request->folder.empty() ? 0 : 1;
    }
    case MobileNotifyChooseSavePath: {
      auto* path = reinterpret_cast<std::string*>(lParam);
      if (!path) return 0;
      *path = qx::WideToUtf8(ChooseSavePath());
      return path->empty() ? 0 : 1;
    }
    case MobileNotifyMessage:
      if (lParam) ShowMessage(reinterpret_cast<const wchar_t*>(lParam), owner, kMsgFlagError);
      break;
    default:
      break;  // 15 to 20 and unknown codes
  }
  return 0;
}

void CMobilePage::OnConnectFailed(const std::wstring& error) {
  CControlUI* prompt = m_pFrame->FindControl(L"label_MobileConnectPrompt");
  // The whole text must match, apart from case; a longer message that merely contains these words
  // goes the first way. Each branch sets both download buttons, so the one shown for an earlier
  // failure of the other sort doesn't stay.
  if (!qx::EqualsNoCase(error, L"su: not found")) {
    if (prompt) prompt->SetBkImage(L"mobile-connect-bg.png");
    SetText(L"label_MobileConnectTitle", GetUIText(L"MobileNoConnect"));
    const std::wstring helper = ChannelText(L"MobileHelper", L"Name", GetUIText(L"MobileHelper"));
    SetText(L"label_MobileDownloadTitle", FormatUiText(GetUIText(L"MobileDownloadDrive"), {helper}));
    SetVisible(L"btn_DownloadDriveTool", true);
    SetVisible(L"btn_DownloadRootTool", false);
  } else {
    if (prompt) prompt->SetBkImage(L"mobile-connect-root.png");
    SetText(L"label_MobileConnectTitle", GetUIText(L"MobileNoRoot"));
    const std::wstring root = ChannelText(L"RootApp", L"Name", GetUIText(L"RootApp"));
    SetText(L"label_MobileDownloadTitle", FormatUiText(GetUIText(L"MobileDownloadRool"), {root}));
    SetVisible(L"btn_DownloadRootTool", true);
    SetVisible(L"btn_DownloadDriveTool", false);
  }
  SetVisible(L"btn_ReadConnectCourse", true);
  SetVisible(L"btn_MobileReconnect", true);
  SetVisible(L"btn_MobilePauseConnect", false);
}

void CMobilePage::OnInstallStep(intptr_t value) {
  // One number carries two: the count of steps times 100, plus the current step. 502 means step 2
  // of 5 and sets the bar to 2 * 1000 / 5 = 400. With a count of 0 the title changes but the bar
  // is left alone, which also avoids a division by zero.
  const intptr_t base = value / 100;
  const intptr_t step = value % 100;
  if (step == 1) SelectPage(kPageMobileInstall);
  if (step >= 1) {
    SetText(L"label_MobileImageCheckTitle", GetUIText(step == 1 ? L"InstallTool" : L"InstallBusybox"));
    if (base > 0) SetProgress(L"progress_MobileImageCheck", static_cast<int>(step * 1000 / base));
  }
  if (step == 0) SelectPage(kPageMobileConnected);
  // After step 5 the display returns to the page of the command that needed the installation. If
  // Stop has marked the worker idle meanwhile, no case fits and the connected page is shown.
  if (step == 5) {
    switch (m_pWorker->GetCommand()) {
      case MobileCmdListPartitions:
      case MobileCmdImagePartition:
      case MobileCmdDeepScan:
        SelectPage(kPageMobileImage);
        break;
      case MobileCmdPullDatabase:
        SelectPage(kPageMobileScan);
        break;
      default:
        SelectPage(kPageMobileConnected);
        break;
    }
  }
}

void CMobilePage::StartImageScan(const std::wstring* path, bool databasesOnly) {
  EndSearchAnimation();
  // The mode is a global, set ahead of the call so that the frame's scan starts in deep mode. It
  // keeps this value afterwards.
  g_nScanMode = SCAN_MODE_DEEP;
  m_pFrame->StartImageScan(path ? *path : std::wstring(), databasesOnly);
}

bool CMobilePage::OnImageScanEnded() {
  // Any other scan of the main window ends here with false. The flag is cleared before the carving
  // starts, so the end of the next ordinary scan isn't taken for that of a deep scan.
  if (!m_bCarvingPending) return false;
  m_bCarvingPending = false;
  StartCarving();
  return true;
}

void CMobilePage::JoinCarving() {
  // join throws on a thread that was never started or is already joined, hence the test; it makes
  // this call harmless when no carving has run.
  if (m_carving.joinable()) m_carving.join();
}

void CMobilePage::StartCarving() {
  SelectPage(kPageMobileScan);
  SetText(L"label_MobileScanTitle", GetUIText(L"MobileDepthScanTitle"));
  SetProgress(L"progress_MobileScan", 0);
  // An earlier carving has set its flag and ended long before its command did.
  JoinCarving();
  // The thread gets bare pointers to the worker and to the frame's result store. The destructor
  // joins it before freeing the worker; the frame must keep its store alive until then.
  CMobileWorker* worker = m_pWorker.get();
  const CResultStore* results = &m_pFrame->GetResults();
  // The thread touches no control: its progress reaches the window thread as a message.
  const qx::WindowId window = m_pFrame->GetHWND();
  // Assigning to a std::thread that is still joinable ends the process, so the JoinCarving above
  // is required even when the earlier carving has long finished.
  m_carving = std::thread([worker, results, window] {
    CarveFoundDatabases(worker, results, [window](size_t items, int carved) {
      qx::CMessageBus::Instance().Post(window, WM_MOBILE_CARVING_PROGRESS, items, carved);
    });
  });
}

void CMobilePage::OnCarvingProgress(size_t items, int carved) {
  SetText(L"label_MobileScanTitle",
          FormatUiText(GetUIText(L"MobileDepthRecvFile"), {static_cast<int>(items), carved}));
  // The bar counts in thousandths: 3 files of 8 items give 3 * 1000 / 8 = 375. The 64-bit product
  // keeps large counts from overflowing an int, and the test above avoids dividing by zero.
  if (items > 0)
    SetProgress(L"progress_MobileScan", static_cast<int>(static_cast<int64_t>(carved) * 1000 / items));
}

std::wstring CMobilePage::ChooseSavePath() {
  // The chooser is copied under the lock and called after it is released. Otherwise a chooser that
  // calls SetSavePathChooser would block on the lock its own thread holds.
  SavePathChooser chooser;
  {
    std::lock_guard<std::mutex> lock(g_chooserLock);
    chooser = g_savePathChooser;
  }
  if (chooser) return chooser(m_pFrame->GetHWND());
  QFileDialog dialog(m_pFrame->GetWidget());
  dialog.setNameFilters({QStringLiteral("Text Files(*.txt)"), QStringLiteral("All Files(*.*)")});
  dialog.setDefaultSuffix(QStringLiteral("txt"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // A cancelled dialog gives an empty path, which OnMobileNotify reports to the worker as 0.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::wstring();
  return dialog.selectedFiles().front().toStdWString();
}

// ---- progress, partitions and rows ----

void CMobilePage::OnProgress(const MobileProgress& record) {
  // Scaled to thousandths like the other bars: position 256 in a range of 1024 gives 250. The
  // product is formed as a double so that a large position can't overflow, and a range of 0 gives
  // 0 instead of a division by zero.
  const int value =
      record.range > 0 ? static_cast<int>(static_cast<double>(record.position) * 1000.0 / record.range) : 0;
  const wchar_t* progress = nullptr;
  const wchar_t* label = nullptr;
  auto image = [&] {
    progress = L"progress_MobileImage";
    label = L"label_MobileImageTitle";
  };
  auto scan = [&] {
    progress = L"progress_MobileScan";
    label = L"label_MobileScanTitle";
  };
  // The page is chosen by the command stored now, not by anything in the record. After Stop that
  // is none, so a late report of the aborted command changes nothing on screen.
  switch (m_pWorker->GetCommand()) {
    case MobileCmdConnect:
      progress = L"progress_MobileConnect";
      label = L"label_MobileConnectTitle";
      break;
    case MobileCmdListPartitions:
    case MobileCmdImagePartition:
      image();
      break;
    case MobileCmdPullDatabase:
      scan();
      break;
    case MobileCmdDeepScan: {
      // A deep scan runs across two pages: stages 2 and 3 report on the image page, stage 4 on the
      // scan page. In other stages progress stays null and the report is dropped.
      const int stage = m_pWorker->GetDeepScanStage();
      if (stage == 2 || stage == 3) image();
      if (stage == 4) scan();
      break;
    }
    default:
      break;  // idle or exporting: nothing is shown
  }
  if (!progress) return;
  SetProgress(progress, value);
  SetText(label, record.text);
}

void CMobilePage::FillPartitionList() {
  SelectPage(kPageMobileDisks);
  auto* list = m_pFrame->FindControl<CListUI>(L"listMobileDisk");
  if (!list) return;
  list->SetVisible(true);
  list->RemoveAll();
  // The rows point at this copy; it is replaced only after the rows are gone.
  m_partitions = m_pWorker->GetPartitions();
  // The loop takes references, so each row gets the address of the list's own element and not of a
  // temporary. Elements of a std::list don't move, which keeps these addresses valid until the
  // next fill.
  for (const MobilePartition& partition : m_partitions) m_pFrame->AddMobileDiskRow(&partition);
}

void CMobilePage::ShowResults() {
  SelectPage(kPageMobileResults);
  // The three lists share one page, so all are hidden before the one for the current kind is
  // shown.
  for (int kind = MobileDataSms; kind <= MobileDataCalls; ++kind) SetVisible(MobileListName(kind), false);
  // The worker is blocked in its send (or idle): its kind and rows hold still meanwhile.
  const int kind = m_pWorker->GetDataKind();
  const wchar_t* name = MobileListName(kind);
  auto* list = name ? m_pFrame->FindControl<CListUI>(name) : nullptr;
  if (!list) return;
  // Stored only once the list is known to exist. If the lookup fails, the kind and flags of the
  // rows shown before are kept together.
  m_nShownKind = kind;
  m_shownDeleted.clear();
  list->SetVisible(true);
  list->RemoveAll();
  int rows = 0;
  int deleted = 0;
  // rows is raised before it is used, so the first row is numbered 1 while its flag has index 0.
  // For three records with the second deleted, the status counts are 3 and 1, and m_shownDeleted
  // holds 0, 1, 0.
  for (MobileRecord* record = m_pWorker->GetScanner()->FirstRecord(); record; record = record->next) {
    ++rows;
    if (record->deleted) ++deleted;
    m_shownDeleted.push_back(record->deleted ? 1 : 0);
    list->AddRow(MobileRowTexts(*record, kind, rows), reinterpret_cast<uintptr_t>(record));
  }
  SetText(L"label_MobileBottomStatus", MobileStatusText(rows, deleted));
}

void CMobilePage::ApplyDeletedFilter() {
  for (int kind = MobileDataSms; kind <= MobileDataCalls; ++kind) SetVisible(MobileListName(kind), false);
  auto* check = m_pFrame->FindControl<CCheckBoxUI>(L"check_ShowDelete");
  // Without the check box the filter counts as off, and every row is shown.
  const bool deletedOnly = check && check->GetCheck();
  const wchar_t* name = MobileListName(m_nShownKind);
  auto* list = name ? m_pFrame->FindControl<CListUI>(name) : nullptr;
  if (!list) return;
  list->SetVisible(true);
  for (int i = 0; i < list->GetCount(); ++i) {
    // A row beyond the stored flags counts as not deleted, so the filter hides it rather than
    // reading past the vector.
    const bool isDeleted =
        static_cast<size_t>(i) < m_shownDeleted.size() && m_shownDeleted[static_cast<size_t>(i)];
    // Rows are hidden, never removed, so row i keeps matching flag i however often the filter is
    // switched. With flags 0, 1, 0 the filter leaves only the middle row visible.
    list->SetRowVisible(list->GetRowAt(i), !deletedOnly || isDeleted);
  }
}

}  // namespace qxapp
