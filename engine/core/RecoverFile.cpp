// The base of the file readers and writers (see RecoverFile.h).
#include "engine/core/RecoverFile.h"

#include <map>
#include <mutex>

#include "common/ScanMode.h"
#include "common/text_functions.h"
#include "disk/FileSystemType.h"
#include "engine/core/EngineMessages.h"
#include "engine/core/EngineUi.h"
#include "engine/core/SafePath.h"
#include "platform/qx_error.h"
#include "platform/qx_outfile.h"
#include "platform/qx_strings.h"

// Holds the common half of a copy: progress and error posts, creating the target file, handing
// small files to a thread's batch, and the table that makes a reader-writer for a file-system
// code. A file written directly gets its target from OpenTarget. A batched one goes through
// BeginDeferred, has its bytes collected in the batch's scratch buffer, and is queued by
// DeferTarget; CTargetBatch::Tell later brings its end to FinishDeferred, which passes the result
// to m_deferredDone. A writer remembers a single deferred file, so the writer and its item must
// live until that callback.
void CRecoverFile::PostProgress(uint64_t done, uint64_t total) {
  if (total == 0 || m_hOwnerWnd == qx::kNoWindow) return;
  if (m_progressGate && !m_progressGate()) return;
  float perMille = static_cast<float>(done) * 1000.0f / static_cast<float>(total);
  // The cast drops the fraction: 1 of 3 gives 333.33 and posts 333.
  qx::CMessageBus::Instance().Post(m_hOwnerWnd, WM_RECOVER_PROGRESS, static_cast<uintptr_t>(perMille), 0);
}

void CRecoverFile::ReportError(int mode, const FoundFileItem* item) {
  EngineShowErrorByKey(mode == SCAN_MODE_LOST_PARTITION ? L"ErrorAccessLostParttion" : L"ErrorWhenRecover",
                       qx::kNoWindow);
  if (m_hOwnerWnd != qx::kNoWindow) qx::CMessageBus::Instance().Post(m_hOwnerWnd, WM_RECOVER_ERROR, 1, 0);
  // Without an item there is no file to report against, but the run is still told to stop below.
  if (item != nullptr) ReportProblem(*item, RecoverProblem::ReaderInvalid, 0, std::wstring());
  if (m_pEvents) m_pEvents->OnRunError();
}

void CRecoverFile::ReportProblem(const FoundFileItem& item, RecoverProblem problem, uint32_t detail,
                                 const std::wstring& target) {
  if (m_pEvents) m_pEvents->OnRecoverProblem(item, problem, detail, target);
}

bool CRecoverFile::OpenTarget(const FoundFileItem& item, const std::wstring& targetPath, bool singleFile,
                              qx::COutFile* target, std::wstring* path) {
  if (singleFile) {
    *path = targetPath;
    if (target->Open(qx::WideToUtf8(*path), qx::OutFileMode::CreateAlways)) return true;
    // Read before the error box is shown, since later system calls may replace the code.
    const uint32_t err = qx::GetLastErrorCode();
    ShowLastErrorMessage(m_hOwnerWnd, err);
    ReportProblem(item, RecoverProblem::TargetNotCreated, err, *path);
    return false;
  }
  const std::wstring name = TargetFileName(item);
  // One open per name tried: the safe name, then its numbered forms.
  uint32_t err = qx::kErrFileExists;
  // The loop has no upper limit: it ends on a created file, a path outside the folder, or an error
  // other than "exists". Starting at attempt 2 with that name taken, it tries 3 next.
  for (uint64_t attempt = m_nFirstNameAttempt;; ++attempt) {
    *path = NumberedTargetPath(targetPath, name, attempt);
    if (!IsPathInsideFolder(*path, targetPath)) {
      ReportProblem(item, RecoverProblem::OutsideTarget, 0, *path);
      return false;
    }
    // CreateNew tests and creates in one step, so writer threads running side by side cannot both
    // take one name.
    if (target->Open(qx::WideToUtf8(*path), qx::OutFileMode::CreateNew)) return true;
    err = qx::GetLastErrorCode();
    if (err != qx::kErrFileExists) break;
  }
  ReportProblem(item, RecoverProblem::TargetNotCreated, err, *path);
  return false;
}

bool CRecoverFile::BeginDeferred(const FoundFileItem& item, const std::wstring& targetPath) {
  m_pDeferredItem = &item;
  m_strDeferredPath = NumberedTargetPath(targetPath, TargetFileName(item), m_nFirstNameAttempt);
  // The buffer is shared by the files of this thread; bytes left from the previous file would
  // otherwise end up in this one.
  m_pTargetBatch->Scratch().clear();
  if (IsPathInsideFolder(m_strDeferredPath, targetPath)) return true;
  ReportProblem(item, RecoverProblem::OutsideTarget, 0, m_strDeferredPath);
  return false;
}

int CRecoverFile::DeferTarget(const FoundFileItem& item, std::vector<AfterWrite> after) {
  // Only the address is kept, and it is read again in FinishDeferred.
  m_pDeferredItem = &item;
  m_deferredAfter = std::move(after);
  const std::vector<uint8_t>& bytes = m_pTargetBatch->Scratch();
  m_pTargetBatch->Add(qx::WideToUtf8(m_strDeferredPath), bytes.data(), bytes.size(),
                      [this](const qx::FileBatchResult& result, const uint8_t* data, size_t length) {
                        FinishDeferred(result, data, length);
                      });
  return kRecoverDeferred;
}

void CRecoverFile::FinishDeferred(const qx::FileBatchResult& result, const uint8_t* data, size_t length) {
  const FoundFileItem& item = *m_pDeferredItem;
  bool written = false;
  switch (result.stage) {
    case qx::FileBatchStage::Written:
      written = true;
      break;
    case qx::FileBatchStage::OpenFailed:
      if (result.error == qx::kErrFileExists) {
        // Something took the name since it was decided: the next numbered names, one open
        // each, and the bytes written at once.
        ++m_nFirstNameAttempt;
        qx::COutFile target;
        std::wstring path;
        // The folder is the decided path's own (a path inside it, as BeginDeferred checked).
        const size_t slash = m_strDeferredPath.find_last_of(L'/');
        // For "/a.txt" the slash is at 0 and substr would give an empty folder, hence the explicit
        // root.
        const std::wstring folder = slash == 0 ? std::wstring(L"/") : m_strDeferredPath.substr(0, slash);
        if (!OpenTarget(item, folder, false, &target, &path)) break;  // reported
        // Close is checked too, because a write error may surface only there.
        if (!target.Write(data, length) || !target.Close()) {
          const uint32_t err = qx::GetLastErrorCode();
          target.CloseAndDelete();
          ReportProblem(item, RecoverProblem::WriteFailed, err, path);
          break;
        }
        // The reports below must name the file that was really made, not the one first decided.
        m_strDeferredPath = path;
        written = true;
      } else {
        ReportProblem(item, RecoverProblem::TargetNotCreated, result.error, m_strDeferredPath);
      }
      break;
    case qx::FileBatchStage::WriteFailed:
    case qx::FileBatchStage::CloseFailed:
      ReportProblem(item, RecoverProblem::WriteFailed, result.error, m_strDeferredPath);
      break;
  }
  int recovered = written ? 1 : 0;
  if (written) {
    for (const AfterWrite& a : m_deferredAfter) {
      ReportProblem(item, a.problem, a.detail, m_strDeferredPath);
      // The file stays on disk, but one such problem is enough to make the result 0.
      recovered = 0;
    }
  }
  // Must stay last: in a recovery run this callback marks the job done, after which the run's
  // thread may free the job and this writer with it.
  if (m_deferredDone) m_deferredDone(recovered);
}

void CTargetBatch::Add(std::string posixPath, const uint8_t* data, size_t length, Done done) {
  m_batch.Add(std::move(posixPath), data, length);
  // One callback per queued file, in the same order as m_batch, which lets Tell match them by
  // position alone.
  m_done.push_back(std::move(done));
}

void CTargetBatch::Tell(const qx::FileBatchResult& result, const uint8_t* data, size_t length) {
  // The batch tells the files in the order they came.
  Done done = std::move(m_done.front());
  // Removed before the call, so Empty no longer counts this file while its callback runs.
  m_done.pop_front();
  done(result, data, length);
}

void CTargetBatch::Submit() {
  m_batch.Submit([this](const qx::FileBatchResult& result, const uint8_t* data, size_t length) {
    Tell(result, data, length);
  });
}

void CTargetBatch::Flush() {
  // m_done also holds files submitted but not yet told, so an empty queue means nothing is
  // outstanding.
  if (m_done.empty()) return;
  m_batch.Flush([this](const qx::FileBatchResult& result, const uint8_t* data, size_t length) {
    Tell(result, data, length);
  });
}

namespace {

struct FactoryTable {
  std::mutex lock;
  std::map<int, RecoverFileFactory> factories;
};

FactoryTable& Factories() {
  // The static is initialised once even when several threads arrive here first.
  static FactoryTable* table = [] {
    auto* t = new FactoryTable;  // never destroyed: recoveries may run up to exit
    return t;
  }();
  return *table;
}

}  // namespace

std::unique_ptr<CRecoverFile> CreateRecoverFile(int fsCode, qx::WindowId owner) {
  RecoverFileFactory factory;
  {
    FactoryTable& t = Factories();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.factories.find(fsCode);
    // The factory is copied under the lock and called after it is released, so a slow factory
    // holds up nobody and one that uses this table does not deadlock. An unknown code leaves it
    // empty and yields null.
    if (it != t.factories.end()) factory = it->second;
  }
  return factory ? factory(owner) : nullptr;
}

void SetRecoverFileFactory(int fsCode, RecoverFileFactory factory) {
  FactoryTable& t = Factories();
  std::lock_guard<std::mutex> guard(t.lock);
  if (factory) {
    t.factories[fsCode] = std::move(factory);
  } else {
    t.factories.erase(fsCode);
  }
}
