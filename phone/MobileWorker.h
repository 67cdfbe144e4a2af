// The phone engine's worker: what it holds for reading a database copy (the column list, the
// row scanner, the data kind, the stop flag and the mimetype ids of the contacts database)
// and the reading sequence itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "phone/MobileColumnList.h"
#include "phone/MobileRowText.h"
#include "phone/MobileSQLiteScanner.h"
#include "phone/MobileShell.h"
#include "platform/qx_messages.h"

// What reading a database copy gave.
enum MobileReadResult : int {
  MobileReadOk = 0,
  MobileReadMimetypeFailed = 1,  // contacts: the mimetype ids could not be read
  MobileReadNoRootPage = 2,      // the kind's table is missing
  MobileReadNoColumns = 3,       // its column list could not be read
  MobileReadNotOpened = 4,       // the row scanner could not open the file
};

// The mimetypes of table "mimetypes" whose ids the contacts rows need.
inline constexpr const wchar_t* kPhoneMimetype = L"vnd.android.cursor.item/phone_v2";
inline constexpr const wchar_t* kNameMimetype = L"vnd.android.cursor.item/name";

// The commands the worker runs, one at a time, on its own thread.
enum MobileCommand : int {
  MobileCmdNone = 0,
  MobileCmdConnect = 1,
  MobileCmdListPartitions = 2,
  MobileCmdImagePartition = 3,
  MobileCmdPullDatabase = 4,
  MobileCmdDeepScan = 5,
  MobileCmdExport = 6,
};

// WM_MOBILE_NOTIFY codes (wParam). Every code but the progress is sent: the worker waits
// until the window has handled it.
enum MobileNotifyCode : uintptr_t {
  MobileNotifyConnected = 1,
  MobileNotifyConnectFailed = 2,  // lParam: the error text (const std::wstring*)
  MobileNotifyInstall = 3,        // lParam: 500 + step
  MobileNotifyPartitionsListed = 4,
  MobileNotifyPartitionsFailed = 5,
  MobileNotifyImageReady = 6,  // lParam: the image path (const std::wstring*)
  MobileNotifyNoImage = 7,
  MobileNotifyRowsRead = 9,
  MobileNotifyNoRows = 10,  // lParam: the failure code
  MobileNotifyExportDone = 13,
  MobileNotifyExportFailed = 14,  // lParam: the message (const std::wstring*), may be 0
  // The deep scan: scan this image for databases and carve them (lParam: the image path,
  // const std::wstring*); the carving has ended, the databases are read; reading this one
  // (lParam: its file name, const std::wstring*).
  MobileNotifyScanImage = 21,
  MobileNotifyCarvingEnded = 22,
  MobileNotifyReadingDatabase = 23,
  // Questions and dialogs the worker needs answered on the window's thread.
  MobileNotifyAsk = 30,             // lParam: the message key (const wchar_t*); result 1 is Yes
  MobileNotifyChooseFolder = 31,    // lParam: MobileFolderRequest*; result 1 when chosen
  MobileNotifyChooseSavePath = 32,  // lParam: std::string* to fill; result 1 when chosen
  MobileNotifyMessage = 33,         // lParam: the message key (const wchar_t*)
};

// The kind of volume an image goes to, for the largest file it can hold.
enum MobileVolumeKind : int { MobileVolumeOther = 0, MobileVolumeFat16 = 1, MobileVolumeFat32 = 2 };
// 0 when an image of sizeKiB fits a volume of that kind with freeBytes free, else the message
// key ("InvalidFat16", "InvalidFat32", "DiskNoSpace").
const wchar_t* CheckImageSpace(MobileVolumeKind volume, uint64_t freeBytes, int64_t sizeKiB);

// A folder to choose for an image of sizeKiB (filled by the window).
struct MobileFolderRequest {
  int64_t sizeKiB = 0;
  std::string folder;
};

// The failure codes of a database command (WM_MOBILE_NOTIFY code 10).
inline constexpr intptr_t kMobileCopyFailed = 101;
inline constexpr intptr_t kMobileListingFailed = 201;  // the deep scan's partition listing
inline constexpr intptr_t kMobileImagingFailed = 202;  // the deep scan's image of the data partition

// The deep scan's stages as the page sees them.
inline constexpr int kMobileStageImaging = 2;
inline constexpr int kMobileStageReading = 4;
// The carved databases in the tools folder: our own names, from RecvFile000.db on.
inline constexpr const char* kCarvedPrefix = "RecvFile";
// True for a file name the carving gives ("RecvFile" and digits, ".db").
bool IsCarvedDatabaseName(const std::string& name);

// The phone's databases and their local copies.
inline constexpr const wchar_t* kSmsDatabase =
    L"/data/data/com.android.providers.telephony/databases/mmssms.db";
inline constexpr const wchar_t* kContactsDatabase =
    L"/data/data/com.android.providers.contacts/databases/contacts2.db";
inline constexpr const char* kSmsLocalName = "qxr_s.db";
inline constexpr const char* kContactsLocalName = "qxr_c.db";

// A FAT file holds at most 4 GiB - 1 bytes (FAT32) or 2 GiB - 1 bytes (FAT16).
inline constexpr uint64_t kMaxFat32File = 0xFFFFFFFFull;
inline constexpr uint64_t kMaxFat16File = 0x7FFFFFFFull;
// How long a finished transfer may take to reach the disk after the phone side has ended.
inline constexpr int kMobileReceiveWaitSeconds = 60;

class CMobileWorker {
 public:
  CMobileWorker();
  ~CMobileWorker();
  CMobileWorker(const CMobileWorker&) = delete;
  CMobileWorker& operator=(const CMobileWorker&) = delete;

  // Reads the table of a data kind from the database copy at path: the schema through
  // SQLite, then the live and deleted rows through the row scanner, which keeps them (its file
  // stays open; the caller closes it with the scanner's Close).
  MobileReadResult ReadDatabase(int kind, const std::wstring& path);

  // Stores a command with its arguments and wakes the worker thread; false when a command is
  // stored already. The thread starts the command only after the one it runs has ended.
  bool StartCommand(MobileCommand command, int argument, qx::WindowId window,
                    std::vector<ExportColumn>* columns = nullptr, std::vector<ExportCell>* cells = nullptr);
  // Makes the running command fail at its next wait: stops the shells and sets the stop flag.
  void Abort();
  // Marks the worker idle at once (the page's Stop, after Abort): a new command may be stored
  // while the aborted one is still ending.
  void MarkIdle();
  MobileCommand GetCommand() const { return static_cast<MobileCommand>(m_nCommand.load()); }
  // True while the worker thread runs a command.
  bool IsBusy() const { return m_bRunning.load(); }
  int GetConnectState() const { return m_nConnectState.load(); }
  int GetDeepScanStage() const { return m_nDeepScanStage.load(); }
  std::list<MobilePartition> GetPartitions() const;
  const std::wstring& GetErrorText() const { return m_szError; }
  const std::wstring& GetResultPath() const { return m_szResultPath; }
  void SetCarvingDone() { m_bCarvingDone.store(1); }
  bool IsCarvingDone() const { return m_bCarvingDone.load() != 0; }

  // The commands; each returns whether it succeeded.
  bool Connect();
  bool ListPartitions(bool notify);
  bool ImagePartition(bool notify);
  bool PullDatabase(int kind);
  // Images the data partition, hands the image to the window for the database scan and the
  // carving (code 21), waits for the carving, then reads every database of the tools folder
  // that holds the data kind's table, collecting the rows of all of them.
  bool DeepScan();
  bool Export(std::vector<ExportColumn>* columns, std::vector<ExportCell>* cells);
  bool InstallHelper();
  bool PullViaNc(int kind, std::string* localPath);
  // The local copy of a data kind's database in the tools folder; empty for other kinds.
  static std::string LocalDatabasePath(int kind);
  // Checks a folder for an image of sizeKiB: 0 when it fits, else the message key.
  static const wchar_t* CheckImageFolder(const std::string& folder, int64_t sizeKiB);

  // Resets the row scanner (keeping its rows when asked) and empties the column list. The
  // stop flag is left as it is: each command clears it when it starts.
  void ResetResults(bool keepRows);

  CMobileColumnList* GetColumnList() const { return m_pColumnList.get(); }
  CMobileSQLiteScanner* GetScanner() const { return m_pScanner.get(); }
  int GetDataKind() const { return m_nDataKind; }
  void SetDataKind(int kind) { m_nDataKind = kind; }
  bool IsStopped() const { return m_bStop.load() != 0; }
  void SetStop(bool stop) { m_bStop.store(stop ? 1 : 0); }
  int GetPhoneMimetypeId() const { return m_nPhoneMimetypeId; }
  int GetNameMimetypeId() const { return m_nNameMimetypeId; }
  qx::WindowId GetNotifyWindow() const { return m_hWnd; }
  // The window that gets the progress reports (also given to the column list and scanner).
  void SetNotifyWindow(qx::WindowId window);

 private:
  void ThreadProc();
  void RunStored();
  intptr_t Notify(uintptr_t code, intptr_t lParam = 0);
  void Progress(int position, int range, const wchar_t* textKey);
  bool MainShellReady();
  void DeleteMainShell();
  bool RestartServer();
  bool OpenRootShell();
  void LeaveRootShell();
  bool ChooseImageFolder(int64_t sizeKiB, std::string* folder);
  // The deep scan's reading of the tools folder's databases; its failure code (0: good).
  intptr_t ReadToolsDatabases();
  // Streams one phone file through the forwarded port into localPath; true with *bytes when
  // the phone side ended and the receiver got its data. The root shell must be open.
  bool Transfer(const std::wstring& phonePath, const std::string& localPath, int64_t expectedKiB,
                int receiveTimeout, uint64_t* bytes);
  void StartReceiver(const std::string& localPath, int64_t expectedKiB, int timeout);
  bool JoinReceiver(int seconds);
  // The bytes the running receiver has written so far (its total once it ended).
  uint64_t ReceivedSoFar();

  std::unique_ptr<CMobileColumnList> m_pColumnList;
  std::unique_ptr<CMobileSQLiteScanner> m_pScanner;
  int m_nDataKind = MobileDataNone;
  qx::WindowId m_hWnd = qx::kNoWindow;
  std::atomic<uint8_t> m_bStop{0};
  int m_nPhoneMimetypeId = -1;
  int m_nNameMimetypeId = -1;
  std::atomic<int> m_nDeepScanStage{0};
  std::atomic<uint8_t> m_bCarvingDone{0};
  std::atomic<int> m_nConnectState{0};
  std::wstring m_szError;
  std::wstring m_szResultPath;
  bool m_bFolderCancelled = false;  // the last folder request was answered without a folder
  int m_nPartitionKind = MobilePartitionInternal;
  mutable std::mutex m_partitionLock;
  std::list<MobilePartition> m_partitions;

  std::mutex m_shellLock;  // the two shell pointers (Abort reaches them from the window thread)
  std::unique_ptr<CMobileShell> m_pMainShell;
  std::unique_ptr<CMobileShell> m_pReceiverShell;
  std::thread m_receiver;
  std::atomic<bool> m_bReceiverDone{true};
  std::atomic<bool> m_bReceiverOk{false};
  std::atomic<uint64_t> m_nReceiverBytes{0};

  // The stored command and its arguments; the thread copies them when it starts the command.
  std::mutex m_cmdLock;
  std::condition_variable m_cmdCond;
  std::atomic<int> m_nCommand{MobileCmdNone};
  uint64_t m_nCommandSeq = 0;
  int m_nStoredArgument = 0;
  qx::WindowId m_hStoredWindow = qx::kNoWindow;
  std::vector<ExportColumn>* m_pStoredColumns = nullptr;
  std::vector<ExportCell>* m_pStoredCells = nullptr;
  std::atomic<bool> m_bRunning{false};
  bool m_bQuit = false;
  std::thread m_thread;
};
