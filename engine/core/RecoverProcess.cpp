// The recovery run (see RecoverProcess.h).
#include "engine/core/RecoverProcess.h"

#include <pthread.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <exception>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "common/language/language.h"
#include "common/language/ui_texts.h"
#include "common/text_functions.h"
#include "common/trace.h"
#include "common/ui_format.h"
#include "disk/fscodes.h"
#include "engine/core/EngineMessages.h"
#include "engine/core/EngineUi.h"
#include "engine/core/ResultStore.h"
#include "engine/core/SafePath.h"
#include "engine/core/ScanControl.h"
#include "platform/qx_deviceid.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_error.h"
#include "platform/qx_outfile.h"
#include "platform/qx_strings.h"

extern char** environ;

namespace {

std::wstring ReplaceAll(std::wstring text, const std::wstring& from, const std::wstring& to) {
  if (from.empty()) return text;
  size_t at = 0;
  while ((at = text.find(from, at)) != std::wstring::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// The folder a single target file lies in.
std::wstring ParentFolder(const std::wstring& path) {
  size_t slash = path.find_last_of(L'/');
  if (slash == std::wstring::npos) return L".";
  if (slash == 0) return L"/";
  return path.substr(0, slash);
}

}  // namespace

CRecoverProcess::CRecoverProcess(RecoverRunSetup setup, IRecoverRunView* view)
    : m_setup(std::move(setup)), m_pView(view), m_strTargetPath(m_setup.targetPath) {}

CRecoverProcess::~CRecoverProcess() {
  StopRun();
  if (m_thread.GetId() != std::this_thread::get_id()) m_thread.Join(qx::kInfinite);
}

bool CRecoverProcess::Start() {
  if (m_thread.IsRunning()) return false;
  m_nStopFlag.store(0);
  return m_thread.Start([this] { RecoverThread(); });
}

void CRecoverProcess::StopRun() { m_nStopFlag.store(1); }

bool CRecoverProcess::Wait(uint32_t timeoutMs) { return m_thread.Join(timeoutMs); }

std::vector<RecoverFailure> CRecoverProcess::GetFailures() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_vecFailures;
}

std::wstring CRecoverProcess::GetTargetPath() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_strTargetPath;
}

void CRecoverProcess::RecordFailure(const RecoverFailure& failure) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_vecFailures.push_back(failure);
  }
  if (m_pView) m_pView->OnFileFailed(failure);
}

unsigned CRecoverProcess::DefaultWriterThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, kMaxDefaultWriterThreads);
}

bool CRecoverProcess::GetTargetFreeBytes(uint64_t* freeBytes) const {
  std::wstring target = GetTargetPath();
  std::wstring folder = m_setup.singleFile ? ParentFolder(target) : target;
  struct statvfs vfs;
  if (::statvfs(qx::WideToUtf8(folder).c_str(), &vfs) != 0) return false;
  *freeBytes = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
  return true;
}

std::vector<std::wstring> CRecoverProcess::KeepStructureRawComponents(const std::wstring& itemPath,
                                                                      int scanMode) {
  std::wstring p = itemPath;
  if (scanMode != SCAN_MODE_LOST_PARTITION) p = p.size() > 2 ? p.substr(2) : std::wstring();
  const std::wstring recycle = g_strRecycle.empty() ? std::wstring(L"Recycle") : g_strRecycle;
  p = ReplaceAll(p, L"$RECYCLE.BIN", recycle);
  p = ReplaceAll(p, L"com1.{", L"_com1.{");
  std::vector<std::wstring> parts;
  std::wstring current;
  for (wchar_t c : p) {
    if (c == L'\\' || c == L'/') {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

std::vector<std::wstring> CRecoverProcess::KeepStructureComponents(const std::wstring& itemPath,
                                                                   int scanMode) {
  std::vector<std::wstring> parts = KeepStructureRawComponents(itemPath, scanMode);
  for (std::wstring& part : parts) part = MakeSafePathComponent(part);
  return parts;
}

bool CRecoverProcess::IsTargetOnScannedSource(const std::vector<FoundFileItem*>& files) {
  std::vector<std::string> sources;
  qx::CDriveMap& map = qx::CDriveMap::Instance();
  auto addVolume = [&](const VolumeEntry* volume) {
    qx::MappedVolume mapped;
    if (volume != nullptr && !volume->Root.empty() && map.FindVolume(volume->Root[0], &mapped) &&
        !mapped.devicePath.empty()) {
      sources.push_back(mapped.devicePath);
    }
  };
  if (m_setup.scanMode == SCAN_MODE_LOST_PARTITION) {
    qx::MappedDisk disk;
    if (m_setup.partitionScan != nullptr && map.FindDisk(*m_setup.partitionScan, &disk)) {
      sources.push_back(disk.devicePath);
    }
  } else {
    addVolume(m_setup.volume);
  }
  if (m_setup.scanMode == SCAN_MODE_RECYCLE_BIN && m_setup.findVolumeByLetter) {
    // Recycle-bin results come from several volumes.
    std::wstring letters;
    for (const FoundFileItem* item : files) {
      const wchar_t letter = item ? item->GetDriveLetter() : L'\0';
      if (letter != L'\0' && letters.find(letter) == std::wstring::npos) letters.push_back(letter);
    }
    for (wchar_t letter : letters) addVolume(m_setup.findVolumeByLetter(letter));
  }
  const std::string target = qx::WideToUtf8(GetTargetPath());
  for (const std::string& source : sources) {
    if (qx::IsTargetOnSource(target, source)) return true;
  }
  return false;
}

void CRecoverProcess::MarkNotAttempted(const std::vector<FoundFileItem*>& files, size_t from, bool report,
                                       uint32_t detail) {
  for (size_t k = from; k < files.size(); ++k) {
    if (files[k] == nullptr) continue;
    m_nNotAttempted.fetch_add(1);
    if (report) {
      RecordFailure(RecoverFailure{files[k]->GetName(), files[k]->GetPath(), std::wstring(),
                                   RecoverProblem::NotAttempted, detail});
    }
  }
}

bool CRecoverProcess::ItemFits(uint64_t size) {
  const std::wstring target = GetTargetPath();
  if (target.size() >= 2 && target[0] == L'\\' && target[1] == L'\\') return true;  // a network path
  if (m_bFreeKnown && size <= m_nFreeLeft) {
    m_nFreeLeft -= size;
    return true;
  }
  uint64_t freeBytes = 0;
  if (!GetTargetFreeBytes(&freeBytes)) return true;  // cannot be told: the writes will tell
  m_bFreeKnown = true;
  m_nFreeLeft = freeBytes;
  if (size > m_nFreeLeft) return false;
  m_nFreeLeft -= size;
  return true;
}

void CRecoverProcess::RecoverThread() {
  m_nWritten.store(0);
  m_nFailed.store(0);
  m_nNotAttempted.store(0);
  m_bTargetRefused.store(false);
  m_bRunError = false;
  m_bFreeKnown = false;
  if (m_setup.scanControl == nullptr || m_setup.results == nullptr) {
    EndRun();
    return;
  }
  std::vector<FoundFileItem*> files;
  int anyEncrypted = 0;
  m_setup.results->GetCheckedFiles(&files, &anyEncrypted);
  m_nItems.store(files.size());

  if (m_setup.scanMode == SCAN_MODE_DEEP) {
    RecoverRawItems();
    EndRun();
    return;
  }

  // A target on the scanned volume would overwrite what is being recovered: refused before
  // anything is created.
  if (IsTargetOnScannedSource(files)) {
    m_bTargetRefused.store(true);
    if (m_pView) m_pView->ShowMessageByKey(kMsgBoxError, L"RecoverDiffDrive");
    MarkNotAttempted(files, 0, false, 0);
    EndRun();
    return;
  }

  RecoverFileItems(files);
  m_readers.Clear();
  EndRun();
}

// One item of the file-result run: what the run's thread decided for it, and what its copy
// reported (kept until the item's turn comes to be counted and shown).
struct CRecoverProcess::FileJob final : IRecoverEvents {
  CRecoverProcess* run = nullptr;
  size_t index = 0;
  FoundFileItem* item = nullptr;
  VolumeEntry* volume = nullptr;
  std::unique_ptr<CRecoverFile> writer;  // null: the item was settled before any copy
  // The target folder, or the target file with singleFile; shared by the jobs of a folder.
  std::shared_ptr<const std::wstring> folderOrFile;
  std::vector<RecoverFailure> problems;
  int written = 0;
  bool itemFailed = false;
  bool showTexts = true;          // the dialog names it while it is the oldest in work
  bool notAttempted = false;      // the run was stopped before the copy began
  bool stoppedAfter = false;      // the stop flag was set when the copy returned
  std::atomic<bool> done{false};  // set by the writer thread when the copy is over
  CWriterPool* pool = nullptr;    // the pool that runs it (null: the run's thread)

  void OnRecoverProblem(const FoundFileItem& it, RecoverProblem problem, uint32_t detail,
                        const std::wstring& targetPath) override {
    problems.push_back(RecoverFailure{it.GetName(), it.GetPath(), targetPath, problem, detail});
    itemFailed = true;
  }
  void OnRunError() override {
    run->m_bRunError = true;
    run->StopRun();
  }
};

// Writer threads. Each thread has a queue of its own and readers of its own: the run gives
// the files of one folder to one thread, so that threads do not wait for each other on one
// folder's creations; a thread whose queue is empty takes the oldest job of another.
class CRecoverProcess::CWriterPool {
 public:
  // Jobs go to the threads and are taken by them a few at a time: one lock for several.
  static constexpr size_t kBatch = 8;

  CWriterPool(CRecoverProcess& run, unsigned threads) : m_run(run), m_queues(threads) {
    for (unsigned t = 0; t < threads; ++t) m_threads.emplace_back([this, t] { Work(t); });
  }
  ~CWriterPool() {
    Flush();
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_bClosing = true;
    }
    m_work.notify_all();
    for (std::thread& t : m_threads) t.join();
  }
  // Queues job for the thread of lane (a folder's number); handed over with the next few,
  // or at once when a thread has nothing to do.
  void Submit(FileJob* job, size_t lane) {
    job->pool = this;
    m_pending.emplace_back(job, lane % m_queues.size());
    if (m_pending.size() >= kBatch || m_nSleeping.load() != 0) Flush();
  }
  static bool IsDone(const FileJob* job) { return job->done.load(); }
  // A job's copy is over: the run's thread is woken when it waits.
  void Finished(FileJob* job) {
    // A job told from this writer thread's target batch leaves the thread's list first: once
    // done is set, the run's thread may retire and free it.
    if (std::vector<FileJob*>* held = s_pInTargets)
      held->erase(std::remove(held->begin(), held->end(), job), held->end());
    // The run's thread looks at done without the lock; it is woken only when it waits.
    job->done.store(true);
    if (m_bWaiting.load()) {
      std::lock_guard<std::mutex> guard(m_lock);
      m_finished.notify_all();
    }
  }
  void WaitDone(FileJob* job) {
    Flush();
    std::unique_lock<std::mutex> guard(m_lock);
    m_pWaitedFor.store(job);
    m_bWaiting.store(true);
    m_finished.wait(guard, [job] { return job->done.load(); });
    m_bWaiting.store(false);
    m_pWaitedFor.store(nullptr);
  }

 private:
  void Flush() {
    if (m_pending.empty()) return;
    bool wake;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      for (const auto& [job, queue] : m_pending) m_queues[queue].push_back(job);
      m_nQueued += m_pending.size();
      wake = m_nSleeping.load() != 0;
    }
    m_pending.clear();
    if (wake) m_work.notify_all();
  }
  // The next jobs for thread t: up to kBatch of its own queue, else the oldest job of the
  // others; none when every queue is empty.
  void Take(unsigned t, std::vector<FileJob*>* batch) {
    batch->clear();
    std::deque<FileJob*>& own = m_queues[t];
    if (!own.empty()) {
      while (!own.empty() && batch->size() < kBatch) {
        batch->push_back(own.front());
        own.pop_front();
      }
    } else {
      std::deque<FileJob*>* from = nullptr;
      for (auto& q : m_queues) {
        if (!q.empty() && (from == nullptr || q.front()->index < from->front()->index)) from = &q;
      }
      if (from == nullptr) return;
      batch->push_back(from->front());
      from->pop_front();
    }
    m_nQueued -= batch->size();
  }
  void Work(unsigned t) {
    pthread_setname_np(pthread_self(), "qxr-writer");
    CVolumeReaderCache readers;
    // Small files of this thread's copies, made together: submitted when the batch is full
    // (made while the thread copies on), flushed before the thread sleeps and when the run's
    // thread waits for a job whose file it holds, so that no job waits on a batch that
    // nothing completes.
    CTargetBatch targets;
    std::vector<FileJob*> inTargets;  // the jobs whose files are in targets (Finished removes them)
    s_pInTargets = &inTargets;
    auto flush = [&] {
      targets.Flush();
      inTargets.clear();
    };
    std::vector<FileJob*> batch;
    for (;;) {
      {
        std::unique_lock<std::mutex> guard(m_lock);
        if (!m_bClosing && m_nQueued == 0 && !targets.Empty()) {
          guard.unlock();
          flush();
          continue;
        }
        if (!m_bClosing && m_nQueued == 0) {
          m_nSleeping.fetch_add(1);
          m_work.wait(guard, [this] { return m_bClosing || m_nQueued != 0; });
          m_nSleeping.fetch_sub(1);
        }
        Take(t, &batch);
        if (batch.empty()) break;  // closing and nothing left
      }
      for (FileJob* job : batch) {
        if (m_run.RunJob(*job, readers, &targets)) {
          Finished(job);
        } else {
          inTargets.push_back(job);
        }
        FileJob* waited = m_pWaitedFor.load();
        if (waited != nullptr && std::find(inTargets.begin(), inTargets.end(), waited) != inTargets.end()) {
          flush();
        } else if (targets.Full()) {
          // On their way while this thread copies the next files.
          targets.Submit();
        }
      }
    }
    flush();
    s_pInTargets = nullptr;
  }

  // The list of jobs in the target batch of the writer thread that runs (null elsewhere).
  static inline thread_local std::vector<FileJob*>* s_pInTargets = nullptr;
  CRecoverProcess& m_run;
  std::mutex m_lock;
  std::condition_variable m_work, m_finished;
  std::vector<std::deque<FileJob*>> m_queues;
  std::vector<std::pair<FileJob*, size_t>> m_pending;  // the run's thread's, not yet handed over
  size_t m_nQueued = 0;
  std::atomic<unsigned> m_nSleeping{0};  // changed under the lock
  bool m_bClosing = false;
  std::atomic<bool> m_bWaiting{false};          // the run's thread waits in WaitDone
  std::atomic<FileJob*> m_pWaitedFor{nullptr};  // for this job
  std::vector<std::thread> m_threads;
};

bool CRecoverProcess::RunJob(FileJob& job, CVolumeReaderCache& readers, CTargetBatch* targets) {
  if (m_nStopFlag.load() != 0) {
    job.notAttempted = true;
    return true;
  }
  job.writer->SetEvents(&job);
  job.writer->SetReaderCache(&readers);
  if (targets != nullptr) {
    // The batch has made the file: the copy is over. Nothing of the job is touched after
    // FinishJob (the run's thread may count it and let it go at once).
    job.writer->SetTargetBatch(targets, [&job](int written) {
      job.written = written;
      job.stoppedAfter = job.run->m_nStopFlag.load() != 0;
      FinishJob(job);
    });
  }
  int written;
  try {
    written = job.writer->Recover(job.volume, m_setup.partitionScan, job.item, m_setup.scanMode,
                                  *job.folderOrFile, &m_nStopFlag, m_setup.singleFile);
  } catch (const std::exception&) {
    written = 0;
  }
  if (written == kRecoverDeferred) return false;
  job.written = written;
  job.stoppedAfter = m_nStopFlag.load() != 0;
  return true;
}

void CRecoverProcess::FinishJob(FileJob& job) {
  if (job.pool != nullptr) {
    job.pool->Finished(&job);
  } else {
    job.done.store(true);
  }
}

void CRecoverProcess::RetireJob(FileJob& job) {
  for (const RecoverFailure& failure : job.problems) RecordFailure(failure);
  if (job.notAttempted) {
    m_nNotAttempted.fetch_add(1);
    if (m_bRunError) {
      RecordFailure(RecoverFailure{job.item->GetName(), job.item->GetPath(), std::wstring(),
                                   RecoverProblem::NotAttempted, 0});
    }
  } else if (job.written != 0) {
    m_nWritten.fetch_add(1);
  } else if (!job.stoppedAfter || job.itemFailed) {
    if (!job.itemFailed) {
      RecordFailure(RecoverFailure{job.item->GetName(), job.item->GetPath(), std::wstring(),
                                   RecoverProblem::NoWriter, 0});
    }
    m_nFailed.fetch_add(1);
  } else {
    m_nNotAttempted.fetch_add(1);  // stopped during its copy: its partial target is gone
  }
}

void CRecoverProcess::RecoverFileItems(const std::vector<FoundFileItem*>& files) {
  const size_t count = files.size();
  DebugPrint(L"RecoverFile total %d, RemainFullPath %d\n", static_cast<int>(count), m_setup.keepStructure);
  const std::wstring countFormat = GetUIText(L"RecoveredCount");
  const std::wstring nameFormat = GetUIText(L"InRecovering");
  const unsigned threads = m_setup.singleFile ? 1 : std::max(1u, m_nWriterThreads);
  // Items handed out and not yet counted, in their order. The oldest is the one the dialog
  // shows (its name, its place in the count and its copy's progress); the window reaches a
  // few folders' worth ahead of it, so that each thread has a folder of its own. Declared
  // before the pool: the pool's threads are joined before the items go.
  std::deque<std::unique_ptr<FileJob>> window;
  std::unique_ptr<CWriterPool> pool;
  if (threads > 1) pool = std::make_unique<CWriterPool>(*this, threads);
  // Without writer threads the run's thread copies, and its small files are made in
  // batches as well: the window then reaches a batch's worth ahead.
  std::unique_ptr<CTargetBatch> targets;
  if (!pool && !m_setup.singleFile) targets = std::make_unique<CTargetBatch>();
  const size_t maxAhead = pool      ? std::max<size_t>(static_cast<size_t>(threads) * 16, 4096)
                          : targets ? 256
                                    : 1;
  auto showHead = [&] {
    if (window.empty()) return;
    FileJob* head = window.front().get();
    m_nProgressHead.store(head->index);
    if (head->showTexts && m_pView) {
      m_pView->SetFileCountText(
          FormatUiText(countFormat, {static_cast<unsigned>(head->index), static_cast<unsigned>(count)}));
      m_pView->SetFileNameText(FormatUiText(nameFormat, {head->item->GetName()}));
    }
  };
  // Counts and shows the finished items at the front; all: waits for every item.
  auto retire = [&](bool all) {
    while (!window.empty()) {
      FileJob* head = window.front().get();
      const bool ready = head->writer == nullptr || CWriterPool::IsDone(head);
      if (!ready) {
        if (!all && window.size() < maxAhead) return;
        if (pool) {
          pool->WaitDone(head);
        } else if (targets) {
          targets->Flush();  // the head's file is in the batch
        }
      }
      RetireJob(*head);
      window.pop_front();
      showHead();
    }
  };
  auto handOut = [&](std::unique_ptr<FileJob> job, size_t lane) {
    FileJob* raw = job.get();
    window.push_back(std::move(job));
    if (window.size() == 1) showHead();
    if (raw->writer == nullptr) {
      // Settled already.
    } else if (pool) {
      pool->Submit(raw, lane);
    } else {
      if (RunJob(*raw, m_readers, targets.get())) FinishJob(*raw);
      if (targets && targets->Full()) targets->Submit();
    }
    retire(false);
  };
  auto newJob = [&](size_t i, FoundFileItem* item) {
    auto job = std::make_unique<FileJob>();
    job->run = this;
    job->index = i;
    job->item = item;
    return job;
  };
  // The first item of each source is copied alone: a source whose reader cannot be opened
  // stops the run after one error box, as it would one copy after the other.
  std::set<std::tuple<int, const void*, int, uint64_t>> sources;

  std::unique_ptr<CTargetFolderTree> folders;
  const FoundFolder* lastFolder = nullptr;  // the folder record whose node lastNode is
  size_t lastNode = 0;
  // The writer thread of each folder that receives files: folders in the order they first
  // get one, spread over the threads in turn.
  std::map<size_t, size_t> laneOfFolder;
  auto laneOf = [&](size_t node) { return laneOfFolder.emplace(node, laneOfFolder.size()).first->second; };
  // The target: asked for once, and again only when the user chose another folder.
  std::wstring target = GetTargetPath();
  // The folder (or file) the last job was given, shared by the jobs that follow it there.
  std::shared_ptr<const std::wstring> jobTarget;
  size_t jobTargetNode = 0;
  for (size_t i = 0; i < count; ++i) {
    FoundFileItem* item = files[i];
    if (item == nullptr) continue;

    // Free space for this item; a full target drive asks for another folder.
    bool cancelled = false;
    while (!ItemFits(item->Size)) {
      retire(true);
      if (m_pView) m_pView->ShowMessageByKey(kMsgBoxError, L"DiskNoSpace");
      std::wstring chosen = m_pView ? m_pView->BrowseForFolder() : std::wstring();
      if (chosen.empty() || m_setup.singleFile) {
        cancelled = true;
        break;
      }
      std::lock_guard<std::mutex> guard(m_lock);
      m_strTargetPath = chosen;
      target = chosen;
      m_bFreeKnown = false;
    }
    if (cancelled) {
      // Every item left gets its own line: the target had no room for it.
      MarkNotAttempted(files, i, true, qx::kErrDiskFull);
      break;
    }

    size_t node = 0;
    if (!m_setup.singleFile) {
      if (!folders || folders->Target() != target) {
        folders = std::make_unique<CTargetFolderTree>(target);
        laneOfFolder.clear();
        lastFolder = nullptr;
        jobTarget.reset();
      }
      // Items of one folder mostly come one after the other and share its folder record:
      // the folder's node is looked up once for them.
      const FoundFolder* itemFolder = item->GetFolder();
      if (itemFolder != nullptr && itemFolder == lastFolder) {
        node = lastNode;
      } else if (std::vector<std::wstring> raw =
                     m_setup.keepStructure ? KeepStructureRawComponents(item->GetPath(), m_setup.scanMode)
                                           : std::vector<std::wstring>();
                 folders->ResolveNode(raw, &node)) {
        lastFolder = itemFolder;
        lastNode = node;
      } else {
        const uint32_t err = qx::GetLastErrorCode();
        auto job = newJob(i, item);
        job->showTexts = false;
        job->itemFailed = true;
        job->problems.push_back(
            RecoverFailure{item->GetName(), item->GetPath(),
                           JoinTargetPath(target, KeepStructureComponents(item->GetPath(), m_setup.scanMode)),
                           RecoverProblem::TargetNotCreated, err});
        handOut(std::move(job), 0);
        continue;
      }
      if (!jobTarget || jobTargetNode != node) {
        jobTarget = std::make_shared<const std::wstring>(folders->NodePath(node));
        jobTargetNode = node;
      }
    } else if (!jobTarget) {
      jobTarget = std::make_shared<const std::wstring>(target);
    }
    if (m_nStopFlag.load() != 0) {
      retire(true);
      MarkNotAttempted(files, i, m_bRunError, 0);
      break;
    }

    // The item's volume and its file system's reader-writer.
    auto job = newJob(i, item);
    job->folderOrFile = jobTarget;
    VolumeEntry* volume = m_setup.volume;
    if (m_setup.scanMode == SCAN_MODE_RECYCLE_BIN) {
      volume = m_setup.findVolumeByLetter ? m_setup.findVolumeByLetter(item->GetDriveLetter()) : nullptr;
    }
    job->volume = volume;
    int code = 0;
    if (m_setup.scanMode == SCAN_MODE_LOST_PARTITION) {
      code = item->PartitionFsType;
    } else if (volume == nullptr) {
      handOut(std::move(job), node);  // nothing to read it from: counted as failed
      continue;
    } else {
      code = GetFileSystemTypeFromName(volume->FileSystem);
    }
    job->writer = CreateRecoverFile(code, m_setup.dialogWindow);
    if (!job->writer) {
      retire(true);
      if (m_pView) m_pView->ShowMessageByKey(kMsgBoxInfo, L"FileSystemUnknow");
      job->itemFailed = true;
      job->problems.push_back(RecoverFailure{item->GetName(), item->GetPath(), std::wstring(),
                                             RecoverProblem::NoWriter, static_cast<uint32_t>(code)});
      // The dialog stops the run on WM_RECOVER_ERROR; the run stops itself as well, so that
      // a run without a window ends the same way. Posted, never sent: the dialog's thread
      // may be waiting for this worker.
      if (m_setup.dialogWindow != qx::kNoWindow) {
        qx::CMessageBus::Instance().Post(m_setup.dialogWindow, WM_RECOVER_ERROR, 1, 0);
      }
      m_bRunError = true;
      StopRun();
      handOut(std::move(job), node);
      continue;
    }
    if (!m_setup.singleFile) {
      job->writer->SetFirstNameAttempt(folders->ReserveFileName(node, job->writer->TargetFileName(*item)));
    }
    if (pool) {
      const size_t index = i;
      job->writer->SetProgressGate([this, index] { return m_nProgressHead.load() == index; });
    }
    const bool lost = m_setup.scanMode == SCAN_MODE_LOST_PARTITION;
    const int disk = lost && m_setup.partitionScan ? *m_setup.partitionScan : 0;
    const uint64_t partition = lost ? item->PartitionOffset : 0;
    const bool firstOfSource = sources.emplace(code, volume, disk, partition).second;
    handOut(std::move(job), laneOf(node));
    if (firstOfSource) retire(true);
  }
  retire(true);
}

// ---------------------------------------------------------------------------------------
// Deep-scan finds

namespace {

std::mutex g_rawHooksLock;
RawRecoverHooks* g_pRawHooks = nullptr;  // never freed: runs may go on up to exit

}  // namespace

void SetRawRecoverHooks(RawRecoverHooks hooks) {
  std::lock_guard<std::mutex> guard(g_rawHooksLock);
  if (g_pRawHooks == nullptr) g_pRawHooks = new RawRecoverHooks;
  *g_pRawHooks = std::move(hooks);
}

RawRecoverHooks GetRawRecoverHooks() {
  std::lock_guard<std::mutex> guard(g_rawHooksLock);
  return g_pRawHooks ? *g_pRawHooks : RawRecoverHooks{};
}

int CompareRawItemsByExtension(const RawFoundItem* a, const RawFoundItem* b) {
  if (a == nullptr || b == nullptr) return 0;
  const std::string x = RawItemExtension(*a);
  const std::string y = RawItemExtension(*b);
  const int c = std::memcmp(x.data(), y.data(), std::min(x.size(), y.size()));
  if (c != 0) return c < 0 ? -1 : 1;
  if (x.size() == y.size()) return 0;
  return x.size() < y.size() ? -1 : 1;
}

void CRecoverProcess::OnRawProblem(const RawFoundItem& item, RecoverProblem problem, uint32_t detail,
                                   const std::wstring& targetPath) {
  wchar_t where[40];
  std::swprintf(where, 40, L"@0x%016llX", static_cast<unsigned long long>(RawItemFileStart(item)));
  (problem == RecoverProblem::NotAttempted ? m_nNotAttempted : m_nFailed).fetch_add(1);
  RecordFailure(RecoverFailure{qx::AnsiToWide(RawItemName(item)), where, targetPath, problem, detail});
}

void CRecoverProcess::RecoverRawItems() {
  std::vector<RawFoundItem*> items;
  m_setup.results->GetCheckedRawItems(&items);
  const size_t count = items.size();
  m_nItems.store(count);
  const RawRecoverHooks hooks = GetRawRecoverHooks();
  if (!hooks.writeRawFile) {
    DebugPrint(L"[QXRestore] this build has no writer for deep-scan finds\n");
    for (RawFoundItem* item : items) {
      if (item != nullptr) OnRawProblem(*item, RecoverProblem::NoWriter, 0, std::wstring());
    }
    return;
  }
  CScanControl& scan = *m_setup.scanControl;
  const std::wstring target = GetTargetPath();
  // Checked before anything is created: a target on the scanned device is refused.
  if (hooks.isFolderOnSource && hooks.isFolderOnSource(scan, target)) {
    m_bTargetRefused.store(true);
    if (m_pView) m_pView->ShowMessageByKey(kMsgBoxError, L"RecoverDiffDrive");
    for (RawFoundItem* item : items) {
      if (item != nullptr) m_nNotAttempted.fetch_add(1);
    }
    return;
  }
  std::stable_sort(items.begin(), items.end(), [](const RawFoundItem* a, const RawFoundItem* b) {
    return CompareRawItemsByExtension(a, b) < 0;
  });
  // The items from index from on were not come to; with reason, each is reported.
  auto notAttempted = [&](size_t from, bool report, uint32_t detail) {
    for (size_t k = from; k < count; ++k) {
      if (items[k] == nullptr) continue;
      if (report) {
        OnRawProblem(*items[k], RecoverProblem::NotAttempted, detail, std::wstring());
      } else {
        m_nNotAttempted.fetch_add(1);
      }
    }
  };

  // A device that no longer reads (gone, closed) is opened again once, before the first item.
  qx::FileHandle device = m_setup.results->GetDeepScanDevice();
  if ((device == qx::kInvalidHandle || qx::GetHandlePosition(device) < 0) && hooks.reopenDevice) {
    device = hooks.reopenDevice(scan);
  }

  const std::wstring countFormat = GetUIText(L"RecoveredCount");
  const std::wstring nameFormat = GetUIText(L"InRecovering");
  CTargetFolderTree folders(target);
  std::wstring folder, baseName, lastExtension;
  int folderNo = 0;
  int inFolder = 0;
  for (size_t i = 0; i < count; ++i) {
    if (m_nStopFlag.load() == 1) {
      notAttempted(i, false, 0);
      break;
    }
    if (m_pView) {
      m_pView->SetFileCountText(
          FormatUiText(countFormat, {static_cast<unsigned>(i), static_cast<unsigned>(count)}));
    }
    RawFoundItem* item = items[i];
    if (item == nullptr) continue;
    if (!ItemFits(item->Size)) {
      if (m_pView) m_pView->ShowMessageByKey(kMsgBoxError, L"DiskNoSpace");
      notAttempted(i, true, qx::kErrDiskFull);
      break;
    }

    std::wstring path;
    const std::wstring name = ReplaceInvalidFileNameChars(qx::AnsiToWide(RawItemName(*item)));
    if (m_setup.singleFile) {
      path = target;
      size_t slash = target.find_last_of(L'/');
      if (m_pView) m_pView->SetFileNameText(FormatUiText(nameFormat, {target.substr(slash + 1)}));
    } else {
      // One folder per extension, or one common folder; a new numbered folder after every
      // kRawItemsPerFolder finds.
      bool newGroup = false;
      if (m_setup.keepStructure != 0) {
        const std::wstring extension = qx::AnsiToWide(RawItemExtension(*item));
        if (i == 0 || folder.empty() || extension != lastExtension) {
          baseName = extension;
          lastExtension = extension;
          newGroup = true;
        }
      } else if (folder.empty()) {
        baseName = L"QXRestore";
        newGroup = true;
      }
      if (newGroup) {
        folderNo = 0;
        inFolder = 0;
      }
      if (++inFolder == kRawItemsPerFolder) {
        ++folderNo;
        inFolder = 0;
        newGroup = true;
      }
      if (newGroup) {
        std::wstring folderName = folderNo == 0 ? baseName : baseName + std::to_wstring(folderNo);
        if (!folders.Resolve({folderName}, &folder)) {
          const uint32_t err = qx::GetLastErrorCode();
          OnRawProblem(*item, RecoverProblem::TargetNotCreated, err,
                       JoinTargetPath(target, {MakeSafePathComponent(folderName)}));
          folder.clear();
          continue;
        }
      }
      path = MakeUniqueTargetPath(folder, name);
      if (path.empty() || !IsPathInsideFolder(path, folder)) {
        OnRawProblem(*item, RecoverProblem::OutsideTarget, 0, path);
        continue;
      }
      if (m_pView) m_pView->SetFileNameText(FormatUiText(nameFormat, {name}));
    }

    if (m_setup.dialogWindow != qx::kNoWindow) {
      const float perMille = static_cast<float>(i) * 1000.0f / static_cast<float>(count);
      qx::CMessageBus::Instance().Post(m_setup.dialogWindow, WM_RECOVER_PROGRESS,
                                       static_cast<uintptr_t>(perMille), 0);
    }
    RawWriteReport report;
    try {
      report =
          hooks.writeRawFile(device, path, *item, scan.m_nTargetKind, m_setup.dialogWindow, &m_nStopFlag);
    } catch (const std::exception&) {
      report = RawWriteReport{};
      report.problem = RecoverProblem::WriteFailed;
    }
    if (report.written) {
      m_nWritten.fetch_add(1);
    } else if (!report.stopped) {
      OnRawProblem(*item, report.problem, report.detail, path);
    } else {
      m_nNotAttempted.fetch_add(1);  // stopped during its copy: its partial target is gone
    }
    if (report.stopRun) StopRun();
  }
}

void CRecoverProcess::EndRun() {
  const uint64_t written = m_nWritten.load();
  if (written != 0 && m_pView != nullptr) {
    std::wstring text =
        FormatUiText(GetUIText(L"RecoverSuccess"), {static_cast<unsigned long long>(written)});
    if (m_pView->ShowSuccess(text, GetUIText(L"SuccessTitle")) == kMsgBoxResultYes) {
      std::wstring target = GetTargetPath();
      OpenFolderOnDesktop(qx::WideToUtf8(m_setup.singleFile ? ParentFolder(target) : target));
    }
  }
  if (m_pView) m_pView->CloseDialog();
}

bool OpenFolderOnDesktop(const std::string& posixFolder) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  bool desktop = (display && *display) || (wayland && *wayland);
  if (!desktop || posixFolder.empty()) return false;
  // An argument beginning with '-' would be read as an option: a relative path gets "./".
  std::string folder = posixFolder[0] == '/' ? posixFolder : "./" + posixFolder;
  std::string program = "xdg-open";
  char* argv[] = {program.data(), folder.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
  // Reaped in the background: the file manager may take its time.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}
