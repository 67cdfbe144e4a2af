// The phone engine's transfers: a partition image into a chosen folder and a database copy
// into the tools folder, each streamed through the forwarded port from a listener on the
// phone's loopback to our own receiver on the computer's loopback.
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/language/language.h"
#include "phone/MobileWorker.h"
#include "platform/qx_strings.h"

namespace {
constexpr long kMsdosMagic = 0x4d44;  // FAT volumes (statfs f_type)
// How long the receiver waits for a database's companion files ("-wal", "-journal"), which
// most databases do not have.
constexpr int kCompanionTimeout = 3;
}  // namespace

std::string CMobileWorker::LocalDatabasePath(int kind) {
  const char* name = kind == MobileDataSms                                     ? kSmsLocalName
                     : (kind == MobileDataContacts || kind == MobileDataCalls) ? kContactsLocalName
                                                                               : nullptr;
  if (!name) return {};
  const std::string tools = MobileToolsFolder();
  return tools.empty() ? std::string() : tools + "/" + name;
}

const wchar_t* CheckImageSpace(MobileVolumeKind volume, uint64_t freeBytes, int64_t sizeKiB) {
  const uint64_t bytes = static_cast<uint64_t>(sizeKiB) * 1024;
  if (volume == MobileVolumeFat16 && bytes > kMaxFat16File) return L"InvalidFat16";
  if (volume == MobileVolumeFat32 && bytes > kMaxFat32File) return L"InvalidFat32";
  if (freeBytes <= bytes) return L"DiskNoSpace";
  return nullptr;
}

const wchar_t* CMobileWorker::CheckImageFolder(const std::string& folder, int64_t sizeKiB) {
  struct statvfs vfs {};
  struct statfs fs {};
  if (statvfs(folder.c_str(), &vfs) != 0 || statfs(folder.c_str(), &fs) != 0) return L"InvalidSpace";
  // A FAT volume is taken at its larger limit (FAT32): the FAT16 one is for its own check.
  const MobileVolumeKind volume = fs.f_type == kMsdosMagic ? MobileVolumeFat32 : MobileVolumeOther;
  return CheckImageSpace(volume, static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize, sizeKiB);
}

bool CMobileWorker::ChooseImageFolder(int64_t sizeKiB, std::string* folder) {
  m_bFolderCancelled = false;
  while (!m_bStop.load()) {
    MobileFolderRequest request;
    request.sizeKiB = sizeKiB;
    if (Notify(MobileNotifyChooseFolder, reinterpret_cast<intptr_t>(&request)) != 1 ||
        request.folder.empty()) {
      m_bFolderCancelled = true;
      return false;
    }
    while (request.folder.size() > 1 && request.folder.back() == '/') request.folder.pop_back();
    const wchar_t* problem = CheckImageFolder(request.folder, sizeKiB);
    if (!problem) {
      *folder = request.folder;
      return true;
    }
    Notify(MobileNotifyMessage, reinterpret_cast<intptr_t>(problem));
  }
  return false;
}

void CMobileWorker::StartReceiver(const std::string& localPath, int64_t expectedKiB, int timeout) {
  JoinReceiver(0);
  m_bReceiverDone.store(false);
  m_bReceiverOk.store(false);
  m_nReceiverBytes.store(0);
  const qx::WindowId window = expectedKiB > 0 ? m_hWnd : qx::kNoWindow;
  {
    std::lock_guard<std::mutex> lock(m_shellLock);
    m_pReceiverShell =
        std::make_unique<CMobileShell>(window, static_cast<uint64_t>(expectedKiB), qx::Utf8ToWide(localPath));
    m_pReceiverShell->SetTimeout(timeout);
    if (m_bStop.load()) m_pReceiverShell->Stop();
  }
  m_receiver = std::thread([this, localPath] {
    CMobileShell* shell = m_pReceiverShell.get();
    const bool ok = shell->RunCommand(MobileReply::Cd) &&
                    shell->RunCommand(MobileReply::NcReceive, {qx::Utf8ToWide(localPath)}, 0);
    m_nReceiverBytes.store(shell->GetReceivedBytes());
    m_bReceiverOk.store(ok);
    m_bReceiverDone.store(true);
  });
}

bool CMobileWorker::JoinReceiver(int seconds) {
  if (!m_receiver.joinable()) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!m_bReceiverDone.load()) {
    if (m_bStop.load() || std::chrono::steady_clock::now() >= deadline) {
      std::lock_guard<std::mutex> lock(m_shellLock);
      if (m_pReceiverShell) m_pReceiverShell->Stop();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  m_receiver.join();
  std::lock_guard<std::mutex> lock(m_shellLock);
  m_pReceiverShell.reset();
  return true;
}

uint64_t CMobileWorker::ReceivedSoFar() {
  if (m_bReceiverDone.load()) return m_nReceiverBytes.load();
  std::lock_guard<std::mutex> lock(m_shellLock);
  return m_pReceiverShell ? m_pReceiverShell->GetReceivedBytes() : m_nReceiverBytes.load();
}

bool CMobileWorker::Transfer(const std::wstring& phonePath, const std::string& localPath, int64_t expectedKiB,
                             int receiveTimeout, uint64_t* bytes) {
  *bytes = 0;
  bool ok = true;
  if (!m_pMainShell->RunCommand(MobileReply::NcListen, {phonePath})) {
    m_szError = m_pMainShell->GetErrorText();
    ok = false;
  }
  StartReceiver(localPath, expectedKiB, receiveTimeout);
  // The phone's root prompt comes back once dd and the listener on the phone have ended.
  if (!m_pMainShell->RunCommand(MobileReply::TransferEnd, {}, 0)) {
    if (m_pMainShell->GetErrorText() == L"copy file error") {
      m_szError = L"copy file error";
      Notify(MobileNotifyMessage, reinterpret_cast<intptr_t>(L"FileIsUsed"));
    }
    ok = false;
  }
  // The receiver has the rest of the data in flight: a limited wait that ends on Stop. When
  // nothing at all has arrived a few seconds after the phone side ended, nothing will. The
  // bytes are counted as they arrive (the receiver's total is only set when it ends), so a
  // receiver that is slow to start on a busy machine is not cut off while data flows.
  const auto start = std::chrono::steady_clock::now();
  while (!m_bReceiverDone.load() && ReceivedSoFar() == 0 && !m_bStop.load() &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(kCompanionTimeout))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  JoinReceiver(ReceivedSoFar() == 0 ? 0 : kMobileReceiveWaitSeconds);
  *bytes = m_nReceiverBytes.load();
  if (!m_bReceiverOk.load() || m_bStop.load()) ok = false;
  if (expectedKiB > 0 && *bytes != static_cast<uint64_t>(expectedKiB) * 1024) ok = false;
  return ok;
}

bool CMobileWorker::ImagePartition(bool notify) {
  if (notify) {
    m_bCarvingDone.store(0);
    m_szError.clear();
    m_szResultPath.clear();
    m_pScanner->Reset(false);
    m_pColumnList->Clear();
  }
  MobilePartition record;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(m_partitionLock);
    for (const MobilePartition& p : m_partitions)
      if (p.kind == m_nPartitionKind) {
        record = p;
        found = true;
        break;
      }
  }
  std::string folder;
  if (!found || !ChooseImageFolder(record.sizeKiB, &folder)) {
    if (notify) Notify(MobileNotifyNoImage);
    return false;
  }
  const char* names[] = {"mmcblk0.img", "mmcblk1.img", "userdata.img"};
  const std::string path = folder + "/" + names[record.kind];
  m_szResultPath = qx::Utf8ToWide(path);
  std::error_code ec;
  if (std::filesystem::exists(path, ec) &&
      Notify(MobileNotifyAsk, reinterpret_cast<intptr_t>(L"FileExist")) != 1) {
    if (notify) Notify(MobileNotifyImageReady, reinterpret_cast<intptr_t>(&m_szResultPath));
    return true;
  }
  bool ok = false;
  if (MainShellReady() && RestartServer()) {
    if (!m_pMainShell->RunCommand(MobileReply::Forward)) {
      m_szError = m_pMainShell->GetErrorText();
    } else if (OpenRootShell()) {
      uint64_t bytes = 0;
      ok =
          Transfer(record.devicePath, path, record.sizeKiB, m_pMainShell ? kMobileDefaultTimeout : 0, &bytes);
      LeaveRootShell();
    }
  }
  DeleteMainShell();
  // Only a complete image is reported ready; a part of one is not kept under the image's name.
  if (!ok) std::filesystem::remove(path, ec);
  if (notify) {
    if (ok)
      Notify(MobileNotifyImageReady, reinterpret_cast<intptr_t>(&m_szResultPath));
    else
      Notify(MobileNotifyNoImage);
  }
  return ok;
}

bool CMobileWorker::PullViaNc(int kind, std::string* localPath) {
  m_szError.clear();
  const std::wstring phonePath = kind == MobileDataSms ? kSmsDatabase : kContactsDatabase;
  *localPath = LocalDatabasePath(kind);
  if (localPath->empty()) return false;
  const char* companions[] = {"-wal", "-journal"};
  std::error_code ec;
  std::filesystem::remove(*localPath, ec);
  for (const char* c : companions) std::filesystem::remove(*localPath + c, ec);
  bool ok = false;
  if (MainShellReady()) {
    Progress(3, 12, L"MobileCopyTitle");
    if (RestartServer()) {
      Progress(5, 12, L"MobileCopyTitle");
      if (!m_pMainShell->RunCommand(MobileReply::Forward)) {
        m_szError = m_pMainShell->GetErrorText();
      } else {
        Progress(6, 12, L"MobileCopyTitle");
        if (OpenRootShell()) {
          Progress(8, 12, L"MobileCopyTitle");
          uint64_t bytes = 0;
          ok = Transfer(phonePath, *localPath, 0, kMobileDefaultTimeout, &bytes) && bytes > 0;
          Progress(9, 12, L"MobileCopyTitle");
          // The companions hold rows not yet written into the database itself; most
          // databases have neither.
          for (const char* c : companions) {
            if (!ok || m_bStop.load()) break;
            uint64_t n = 0;
            if (!Transfer(phonePath + qx::Utf8ToWide(c), *localPath + c, 0, kCompanionTimeout, &n) || n == 0)
              std::filesystem::remove(*localPath + c, ec);
          }
          Progress(10, 12, L"MobileCopyTitle");
          LeaveRootShell();
          Progress(12, 12, L"MobileCopyTitle");
        }
      }
    }
  }
  DeleteMainShell();
  if (!ok) {
    std::filesystem::remove(*localPath, ec);
    for (const char* c : companions) std::filesystem::remove(*localPath + c, ec);
  }
  return ok;
}

bool CMobileWorker::PullDatabase(int kind) {
  if (!m_pColumnList || !m_pScanner) return false;
  ResetResults(false);
  Progress(1, 12, L"MobileCopyTitle");
  if (!InstallHelper()) return false;  // the installation has reported 500
  Progress(2, 12, L"MobileCopyTitle");
  std::string local;
  if (!PullViaNc(kind, &local)) {
    Notify(MobileNotifyNoRows, kMobileCopyFailed);
    return false;
  }
  const MobileReadResult r = ReadDatabase(kind, qx::Utf8ToWide(local));
  m_pScanner->Close();
  // The copies are evidence taken off the phone for this reading only.
  std::error_code ec;
  for (const char* c : {"", "-wal", "-journal", "-shm"}) std::filesystem::remove(local + c, ec);
  if (r == MobileReadOk) {
    Notify(MobileNotifyRowsRead);
    return true;
  }
  // The failure codes go from 102 in the order of the reading's steps.
  const int first = kind == MobileDataContacts ? MobileReadMimetypeFailed : MobileReadNoRootPage;
  Notify(MobileNotifyNoRows, 102 + (r - first));
  return false;
}
