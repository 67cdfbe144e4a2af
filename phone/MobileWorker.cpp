/*
 * Runs the phone commands one at a time on a background thread and reports to a window by
 * notifications. StartCommand stores a command with its arguments, and ThreadProc copies them and
 * runs it. A command that needs the phone gets a main shell from MainShellReady, sends its steps
 * in a fixed order and ends with DeleteMainShell. Abort only stops the shells and sets a flag; the
 * running command then cleans up itself. m_cmdLock guards the stored command, m_shellLock the
 * shell pointers and m_partitionLock the partition list.
 */
#include "phone/MobileWorker.h"

#include "common/language/language.h"
#include "phone/MobileQueries.h"
#include "platform/qx_strings.h"

CMobileWorker::CMobileWorker()
    : m_pColumnList(std::make_unique<CMobileColumnList>(this)),
      m_pScanner(std::make_unique<CMobileSQLiteScanner>(this)) {}

CMobileWorker::~CMobileWorker() {
  // A command still waiting (a transfer without a time limit) is ended first, so that it
  // never finds its shells gone.
  Abort();
  {
    std::lock_guard<std::mutex> lock(m_cmdLock);
    m_bQuit = true;
  }
  m_cmdCond.notify_all();
  // The thread goes before the shells, because a running command uses m_pMainShell without holding
  // m_shellLock.
  if (m_thread.joinable()) m_thread.join();
  JoinReceiver(15);
  DeleteMainShell();
  m_pScanner->Reset(false);
}

// Refuses a command while another is stored or running, unless MarkIdle was called in between.
// True means only that the command was accepted; how it went arrives later as a notification.
bool CMobileWorker::StartCommand(MobileCommand command, int argument, qx::WindowId window,
                                 std::vector<ExportColumn>* columns, std::vector<ExportCell>* cells) {
  std::lock_guard<std::mutex> lock(m_cmdLock);
  if (m_nCommand.load() != MobileCmdNone || command == MobileCmdNone) return false;
  // The arguments wait in their own slots: the running (aborted) command keeps its own until
  // it has ended.
  m_nStoredArgument = argument;
  m_hStoredWindow = window;
  // Only the pointers are kept, so both lists must outlive the command. Export empties them when
  // it is through.
  m_pStoredColumns = columns;
  m_pStoredCells = cells;
  m_nCommand.store(command);
  ++m_nCommandSeq;
  // The thread starts with the first command and is reused afterwards. It blocks on m_cmdLock
  // until this method returns, then finds the command already stored, so it cannot miss it.
  if (!m_thread.joinable()) m_thread = std::thread([this] { ThreadProc(); });
  m_cmdCond.notify_all();
  return true;
}

// Makes the shells' waits give up but does not delete them, since the running command still holds
// on to them and deletes them at its own end.
void CMobileWorker::Abort() {
  {
    std::lock_guard<std::mutex> lock(m_shellLock);
    if (m_pReceiverShell) m_pReceiverShell->Stop();
    if (m_pMainShell) m_pMainShell->Stop();
  }
  m_bStop.store(1);
}

// Lets StartCommand accept a new command while an aborted one is still ending. It stops nothing
// itself, and a command the thread has not yet taken up is dropped by it.
void CMobileWorker::MarkIdle() {
  std::lock_guard<std::mutex> lock(m_cmdLock);
  m_nCommand.store(MobileCmdNone);
}

// Returns a copy, so the caller can walk it while ListPartitions clears or replaces the worker's
// own list.
std::list<MobilePartition> CMobileWorker::GetPartitions() const {
  std::lock_guard<std::mutex> lock(m_partitionLock);
  return m_partitions;
}

void CMobileWorker::ThreadProc() {
  std::unique_lock<std::mutex> lock(m_cmdLock);
  uint64_t done = 0;
  for (;;) {
    // The sequence number tells a new command from the one just finished. If command 5 runs while
    // 6 is stored, done becomes 5 at the end, 6 differs from it, and the wait passes at once.
    m_cmdCond.wait(lock,
                   [&] { return m_bQuit || (m_nCommand.load() != MobileCmdNone && m_nCommandSeq != done); });
    if (m_bQuit) return;
    const auto command = static_cast<MobileCommand>(m_nCommand.load());
    const uint64_t seq = m_nCommandSeq;
    const int argument = m_nStoredArgument;
    const qx::WindowId window = m_hStoredWindow;
    auto* columns = m_pStoredColumns;
    auto* cells = m_pStoredCells;
    m_bRunning.store(true);
    // The previous command has ended: its shells are gone. This one starts afresh, under the
    // lock: a Stop that marks the worker idle first and aborts after it is never lost.
    m_bStop.store(0);
    // The command runs without the lock, on the local copies taken above, so that StartCommand and
    // MarkIdle need not wait until it ends.
    lock.unlock();
    SetNotifyWindow(window);
    switch (command) {
      case MobileCmdConnect:
        Connect();
        break;
      case MobileCmdListPartitions:
        ListPartitions(true);
        break;
      case MobileCmdImagePartition:
        m_nPartitionKind = argument;
        ImagePartition(true);
        break;
      case MobileCmdPullDatabase:
        // The kind is the command's from its start: a copy that fails still names the list
        // the page shows (empty).
        if (argument >= MobileDataSms && argument <= MobileDataCalls) {
          m_nDataKind = argument;
          PullDatabase(argument);
        }
        break;
      case MobileCmdDeepScan:
        DeepScan();
        break;
      case MobileCmdExport:
        Export(columns, cells);
        break;
      default:
        break;
    }
    lock.lock();
    m_bRunning.store(false);
    done = seq;
    // Idle again, unless a newer command was stored meanwhile (it runs next).
    if (m_nCommandSeq == seq) m_nCommand.store(MobileCmdNone);
    m_cmdCond.notify_all();
  }
}

// Hands back the window's answer, so lParam may point to a local that the window fills in. Without
// a window the answer is 0, which the callers that test for 1 take as a refusal.
intptr_t CMobileWorker::Notify(uintptr_t code, intptr_t lParam) {
  if (m_hWnd == qx::kNoWindow) return 0;
  return qx::CMessageBus::Instance().Send(m_hWnd, WM_MOBILE_NOTIFY, code, lParam);
}

void CMobileWorker::Progress(int position, int range, const wchar_t* textKey) {
  PostMobileProgress(m_hWnd, position, range, GetUIText(textKey), 1, 1);
}

// Must succeed before any step is sent through m_pMainShell. A shell that already has its prompt
// is reused without another step; after a failure the shell still exists and the caller deletes
// it.
bool CMobileWorker::MainShellReady() {
  std::lock_guard<std::mutex> lock(m_shellLock);
  if (!m_pMainShell) m_pMainShell = std::make_unique<CMobileShell>();
  // A shell made after a Stop was not there for Abort to reach, so the flag is passed on to it
  // here.
  if (m_bStop.load()) m_pMainShell->Stop();
  if (m_pMainShell->HasPrompt()) return true;
  if (m_pMainShell->RunCommand(MobileReply::Cd)) return true;
  m_szError = m_pMainShell->GetErrorText();
  return false;
}

// The pointer is moved out under the lock but the shell is destroyed after it, so Abort sees
// either a live shell or none and does not wait while the processes are ended.
void CMobileWorker::DeleteMainShell() {
  std::unique_ptr<CMobileShell> shell;
  {
    std::lock_guard<std::mutex> lock(m_shellLock);
    shell = std::move(m_pMainShell);
  }
  shell.reset();
}

bool CMobileWorker::RestartServer() {
  return m_pMainShell->RunCommand(MobileReply::KillServer) &&
         m_pMainShell->RunCommand(MobileReply::StartServer);
}

bool CMobileWorker::OpenRootShell() {
  if (!m_pMainShell->RunCommand(MobileReply::Shell)) {
    m_szError = m_pMainShell->GetErrorText();
    return false;
  }
  if (!m_pMainShell->RunCommand(MobileReply::Su)) {
    // Saved before the exit, which is another step on the same shell and may change its error
    // text. The exit is needed because the phone session is already open at this point.
    m_szError = m_pMainShell->GetErrorText();
    m_pMainShell->RunExit(MobileReply::ExitShell);
    return false;
  }
  return true;
}

// Leaves in reverse order of entry. When the first exit fails, RunExit has ended the whole phone
// session, so there is nothing left to type the second one into.
void CMobileWorker::LeaveRootShell() {
  if (m_pMainShell->RunExit(MobileReply::ExitSu)) m_pMainShell->RunExit(MobileReply::ExitShell);
}

bool CMobileWorker::Connect() {
  m_nConnectState.store(0);
  m_szError.clear();
  bool ok = false;
  if (MainShellReady()) {
    Progress(1, 7, L"MobileConnectTitle");
    if (m_pMainShell->RunCommand(MobileReply::KillServer)) {
      Progress(2, 7, L"MobileConnectTitle");
      if (m_pMainShell->RunCommand(MobileReply::StartServer)) {
        Progress(3, 7, L"MobileConnectTitle");
        if (!m_pMainShell->RunCommand(MobileReply::Shell)) {
          m_szError = m_pMainShell->GetErrorText();
        } else {
          Progress(4, 7, L"MobileConnectTitle");
          if (!m_pMainShell->RunCommand(MobileReply::Su)) {
            m_szError = m_pMainShell->GetErrorText();
            m_pMainShell->RunExit(MobileReply::ExitShell);
          } else {
            // Root access is all this command tests. A failing exit afterwards only leaves the
            // progress at 5 or 6 of 7; the result stays connected.
            ok = true;
            Progress(5, 7, L"MobileConnectTitle");
            if (m_pMainShell->RunExit(MobileReply::ExitSu)) {
              Progress(6, 7, L"MobileConnectTitle");
              if (m_pMainShell->RunExit(MobileReply::ExitShell)) Progress(7, 7, L"MobileConnectTitle");
            }
          }
        }
      }
    }
  }
  DeleteMainShell();
  // Set before the notification, so a window that reads the state in its handler finds 1 or 2 and
  // not the 0 of a running attempt.
  m_nConnectState.store(ok ? 1 : 2);
  if (ok)
    Notify(MobileNotifyConnected);
  else
    Notify(MobileNotifyConnectFailed, reinterpret_cast<intptr_t>(&m_szError));
  return ok;
}

// Looks for a working Busybox step first and installs only when it fails. The closing 505 or 500
// is sent on every path, so callers return on failure without reporting again.
bool CMobileWorker::InstallHelper() {
  m_szError.clear();
  bool ok = false;
  if (MainShellReady()) {
    // The result is not tested, so a phone without this package simply goes on.
    m_pMainShell->RunCommand(MobileReply::Uninstall, {L"com.qxrecovery.helper"});
    if (m_pMainShell->RunCommand(MobileReply::Busybox)) {
      ok = true;
    } else if (!m_bStop.load()) {
      Notify(MobileNotifyInstall, 501);
      bool installed = m_pMainShell->RunCommand(MobileReply::Install, {}, 0);
      if (!installed) {
        m_szError = m_pMainShell->GetErrorText();
        // A package that is already there serves as well as a new one, so this error counts as
        // installed and its text is cleared.
        if (m_szError == L"INSTALL_FAILED_ALREADY_EXISTS") {
          m_szError.clear();
          installed = true;
        }
      }
      if (installed) {
        Notify(MobileNotifyInstall, 502);
        if (m_pMainShell->RunCommand(MobileReply::StartActivity, {}, 0)) {
          Notify(MobileNotifyInstall, 503);
          // Repeats the Busybox step with no limit on the number of tries; only a pass or a Stop
          // ends the loop.
          while (!m_bStop.load()) {
            if (m_pMainShell->RunCommand(MobileReply::Busybox)) {
              Notify(MobileNotifyInstall, 504);
              m_pMainShell->RunCommand(MobileReply::Uninstall, {L"com.bitcubate.root.busybox.complete"});
              ok = true;
              break;
            }
            if (m_pMainShell->IsStopped()) break;
          }
        } else {
          m_szError = m_pMainShell->GetErrorText();
        }
      }
    }
  }
  DeleteMainShell();
  Notify(MobileNotifyInstall, ok ? 505 : 500);
  return ok;
}

bool CMobileWorker::ListPartitions(bool notify) {
  // The stop flag was cleared when the command started; a Stop since then stays.
  m_szError.clear();
  m_bCarvingDone.store(0);
  m_szResultPath.clear();
  m_pScanner->Reset(false);
  m_pColumnList->Clear();
  {
    std::lock_guard<std::mutex> lock(m_partitionLock);
    m_partitions.clear();
  }
  Progress(1, 7, L"MobileGetDiskTitle");
  if (!InstallHelper()) return false;  // the installation has reported 500
  bool ok = false;
  Progress(2, 7, L"MobileGetDiskTitle");
  // InstallHelper deleted its shell, so this makes a new one, whose partition list starts empty.
  if (MainShellReady()) {
    Progress(3, 7, L"MobileGetDiskTitle");
    if (RestartServer()) {
      Progress(4, 7, L"MobileGetDiskTitle");
      const MobileReply steps[] = {MobileReply::Partitions, MobileReply::Mount, MobileReply::Df};
      ok = true;
      // The first failing step ends the loop. The progress runs 5, 6, 7 for i = 0, 1, 2.
      for (int i = 0; i < 3 && ok; ++i) {
        ok = m_pMainShell->RunCommand(steps[i]) == 1;
        if (!ok)
          m_szError = m_pMainShell->GetErrorText();
        else
          Progress(5 + i, 7, L"MobileGetDiskTitle");
      }
      if (ok) {
        // The list is published only after all three steps passed, and before DeleteMainShell
        // destroys the shell that owns it.
        std::lock_guard<std::mutex> lock(m_partitionLock);
        m_partitions = m_pMainShell->GetPartitions();
      }
    }
  }
  DeleteMainShell();
  if (notify) Notify(ok ? MobileNotifyPartitionsListed : MobileNotifyPartitionsFailed);
  return ok;
}

bool CMobileWorker::Export(std::vector<ExportColumn>* columns, std::vector<ExportCell>* cells) {
  if (!columns || !cells) {
    // Here lParam is 0, while the failure below passes a text pointer, so a handler has to test it
    // before reading.
    Notify(MobileNotifyExportFailed, 0);
    return false;
  }
  // No sheet library on this system: the text export is offered at once. The question and
  // the save dialog are the window's, on its own thread.
  std::wstring message;
  bool ok = false;
  if (Notify(MobileNotifyAsk, reinterpret_cast<intptr_t>(L"ExportTxt")) == 1) {
    std::string path;
    if (Notify(MobileNotifyChooseSavePath, reinterpret_cast<intptr_t>(&path)) == 1 && !path.empty())
      ok = WriteTextExport(path, *columns, *cells);
  }
  // Emptied whether or not a text was written, so the caller must fill both lists again for
  // another export.
  columns->clear();
  cells->clear();
  if (ok)
    Notify(MobileNotifyExportDone);
  else
    Notify(MobileNotifyExportFailed, reinterpret_cast<intptr_t>(&message));
  return ok;
}

// Called on the worker thread as a command starts, so a command stored meanwhile for another
// window cannot redirect the notifications of the running one.
void CMobileWorker::SetNotifyWindow(qx::WindowId window) {
  m_hWnd = window;
  m_pColumnList->SetNotifyWindow(window);
  m_pScanner->SetNotifyWindow(window);
}

void CMobileWorker::ResetResults(bool keepRows) {
  // The stop flag stays: it was cleared when the command started, and a Stop since then
  // must still end the command.
  m_pScanner->Reset(keepRows);
  m_pColumnList->Clear();
}

// Reads live rows first, then deleted ones. PullDatabase computes its failure code from the
// result's distance to the first possible failure, so the order of the enum values matters. The
// scanner stays open for the caller to close.
MobileReadResult CMobileWorker::ReadDatabase(int kind, const std::wstring& path) {
  m_nDataKind = kind;
  if (kind == MobileDataContacts) {
    m_nPhoneMimetypeId = -1;
    m_nNameMimetypeId = -1;
    if (!GetMimetypeId(path, kPhoneMimetype, &m_nPhoneMimetypeId) ||
        !GetMimetypeId(path, kNameMimetype, &m_nNameMimetypeId))
      return MobileReadMimetypeFailed;
  }
  const long long root = GetRootPage(kind, path);
  // SQLite numbers its pages from 1 in 32 bits, so anything outside that range cannot be a root
  // page and must not reach the cast below.
  if (root <= 0 || root > UINT32_MAX) return MobileReadNoRootPage;
  if (!m_pColumnList->Load(kind, path)) return MobileReadNoColumns;
  if (!m_pScanner->Open(path)) return MobileReadNotOpened;
  const auto rootPage = static_cast<uint32_t>(root);
  const uint8_t type = m_pScanner->GetPageType(rootPage);
  // In SQLite 2 and 5 mark interior pages of an index and a table, 10 and 13 their leaf pages.
  // With any other type no live rows are read, but the carving still runs.
  if (type == 2 || type == 5) {
    m_pScanner->ReadInteriorPage(rootPage);
  } else if (type == 10 || type == 13) {
    m_pScanner->ReadLeafPage(rootPage);
  }
  m_pScanner->CarveDeletedRows(rootPage);
  if (kind == MobileDataContacts) m_pScanner->MakeContactRows(path, m_nPhoneMimetypeId, m_nNameMimetypeId);
  // Comes last so that carved rows and the rows made for contacts are in the list when the roles
  // are given out.
  m_pScanner->AssignRoles();
  return MobileReadOk;
}
