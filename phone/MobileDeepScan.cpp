// The phone engine's deep scan: the data partition is imaged, the window scans the image for
// databases and carves them into the tools folder, and the worker then reads every database
// there that holds the wanted table, collecting the rows of all of them.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "phone/MobileQueries.h"
#include "phone/MobileWorker.h"
#include "platform/qx_strings.h"

bool IsCarvedDatabaseName(const std::string& name) {
  const std::string prefix = kCarvedPrefix;
  const std::string suffix = ".db";
  if (name.size() <= prefix.size() + suffix.size()) return false;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  for (size_t i = prefix.size(); i < name.size() - suffix.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

bool CMobileWorker::DeepScan() {
  if (!m_pColumnList || !m_pScanner) return false;
  ResetResults(false);
  m_bCarvingDone.store(0);
  m_nDeepScanStage.store(kMobileStageImaging);
  if (!ListPartitions(false)) {
    Notify(MobileNotifyNoRows, kMobileListingFailed);
    return false;
  }
  m_nPartitionKind = MobilePartitionData;
  m_nDeepScanStage.store(kMobileStageImaging);
  m_bFolderCancelled = false;
  if (!ImagePartition(false)) {
    // The folder request answered without a folder reports that itself first.
    if (m_bFolderCancelled) Notify(MobileNotifyNoImage);
    Notify(MobileNotifyNoRows, kMobileImagingFailed);
    return false;
  }
  Notify(MobileNotifyScanImage, reinterpret_cast<intptr_t>(&m_szResultPath));
  // The window scans the image and carves what it found; the carving sets the flag.
  while (!m_bCarvingDone.load()) {
    if (m_bStop.load()) {
      Notify(MobileNotifyNoRows, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  m_nDeepScanStage.store(kMobileStageReading);
  Notify(MobileNotifyCarvingEnded);
  const intptr_t failure = ReadToolsDatabases();
  m_pScanner->Close();
  if (failure == 0 && !m_bStop.load()) {
    Notify(MobileNotifyRowsRead);
    return true;
  }
  Notify(MobileNotifyNoRows, failure);
  return false;
}

intptr_t CMobileWorker::ReadToolsDatabases() {
  const int kind =
      m_nDataKind >= MobileDataSms && m_nDataKind <= MobileDataCalls ? m_nDataKind : MobileDataNone;
  const std::string tools = MobileToolsFolder();
  if (tools.empty()) return 0;
  // The names first: the loop deletes files of the folder it lists.
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(tools, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->path().extension() == ".db" && it->is_regular_file(ec)) names.push_back(name);
  }
  // In name order: the carved files in the order they were found.
  std::sort(names.begin(), names.end());
  // The result covers every database read: good when one of them was read through (the
  // rows of all of them are shown), the first failure's code when every one failed, good
  // when none held the table (the imaging's result).
  bool anyRead = false;
  intptr_t firstFailure = 0;
  for (const std::string& name : names) {
    if (m_bStop.load()) break;
    const std::string path = tools + "/" + name;
    const std::wstring widePath = qx::Utf8ToWide(path);
    if (GetRootPage(kind, widePath) <= 0) {
      // Only what the carving made is ours to delete; any other database stays.
      if (IsCarvedDatabaseName(name)) std::filesystem::remove(path, ec);
      continue;
    }
    const std::wstring wideName = qx::Utf8ToWide(name);
    Notify(MobileNotifyReadingDatabase, reinterpret_cast<intptr_t>(&wideName));
    // The rows read so far stay; a Stop given meanwhile is kept, so that it ends the loop.
    m_pScanner->Reset(true);
    m_pColumnList->Clear();
    m_bCarvingDone.store(0);
    m_szError.clear();
    m_szResultPath.clear();
    const MobileReadResult r = ReadDatabase(kind, widePath);
    if (r == MobileReadOk) {
      m_pScanner->RemoveDuplicates();
      anyRead = true;
    } else if (firstFailure == 0) {
      const int first = kind == MobileDataContacts ? MobileReadMimetypeFailed : MobileReadNoRootPage;
      firstFailure = 102 + (r - first);
    }
    m_pScanner->Close();
  }
  return anyRead ? 0 : firstFailure;
}
