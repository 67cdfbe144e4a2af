// Usage statistics, events, feedback and the crash-report upload.
//
// The program reports to a statistics service: actions (installation, uninstallation, the
// daily update check, an applied patch), usage events queued during the run and sent at
// exit, the user's feedback and the crash report of the last run. Every report but the
// crash report is a small JSON text (jsoncpp's styled writer), encrypted with AES-128-ECB
// under the statistics key (a setting), Base64-encoded and posted. The crash report, which
// can hold names and parts of recovered files, goes up as a multipart form only when the
// user agrees in the message that reports the crash.
//
// Nothing is sent unless the deployment names the service: oem.ini, section "Online":
//
//   [Online]
//   StatsUrl=https://stats.example:8443   the service's base address (http or https)
//   StatsKey=<16 printable characters>    the AES key (read by OnlineSettings)
//   CaFile=/path/ca.pem                   certificates to trust in place of the system's
//   HttpPassword=<4 characters>           the basic credential's password of update checks
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The product's number at the statistics service.
constexpr int kStatsAppId = 11;
// A crash report larger than this is not uploaded.
constexpr uint64_t kMaxCrashUploadBytes = 2097152;
// At most this many bytes of the upload's reply are read.
constexpr size_t kMaxCrashReplyBytes = 1023;
// The registry value (HKCU "Software\QXRecovery") with the low 32 bits of the modification
// time of the last crash report considered for upload.
constexpr const wchar_t* kUpDumpDayValue = L"UpDumpDay";

// TypeId of the action request.
enum StatActionType : int {
  kStatActionInstall = 1,
  kStatActionUninstall = 2,
  kStatActionUpdateCheck = 3,
  kStatActionPatchApplied = 4,
};

// The deployment's statistics settings (see the top of this file).
struct StatsSettings {
  // The service's base address without a trailing '/'; empty: nothing is sent.
  std::wstring StatsUrl;
  // Reads section "Online" of an ini file, and hands CaFile and HttpPassword to the HTTP
  // transports. A value that is not usable is dropped (traced). Always 1.
  int Load(const std::wstring& path);
};

extern StatsSettings g_StatsSettings;

struct StatEvent {
  std::string Code;
  std::string Value;
  int Times = 1;
  // 2 when the caller's flag was nonzero, else 1.
  int Mode = 1;
};

// The process-wide statistics record: filled by InitStatsClient, read-only afterwards apart
// from the event queue and the upload thread.
struct StatsClientState {
  // The statistics service's base address; empty before InitStatsClient or when none is set.
  std::wstring StatsUrl;
  int AppId = 0;
  int OsBit = 0;
  std::string ChannelCode;
  std::string Version;
  std::string MachineCode;
  std::string Os;
  std::string Username;  // always empty

  std::mutex QueueLock;
  std::vector<std::unique_ptr<StatEvent>> Events;

  std::thread UploadThread;
  std::atomic<bool> UploadRunning{false};
  std::atomic<bool> UploadSucceeded{false};
  std::wstring CrashFilePath;
};

extern StatsClientState g_StatsClient;

// Fills g_StatsClient from g_StatsSettings, the partner id, the program's version, the
// machine identifier and the system's name.
void InitStatsClient();

// Appends one event; value may be null. Safe from any thread.
void QueueStatEvent(const std::wstring& code, int flag, const wchar_t* value);

// Synchronous requests; true when the service completed the request and answered with a
// number of at least 1. False without a request when no service is set.
bool SendActionStat(int typeId);
// False without a request when the queue is empty; the queue is emptied either way.
bool SendQueuedEvents();
bool SendFeedback(const std::wstring& content, const std::wstring& contact);

// The crash report of the last run, crashFile: skipped when it was considered before (its
// modification time is "UpDumpDay"), otherwise its time is stored; a report that is empty or
// larger than kMaxCrashUploadBytes is not uploaded. Then askUser is called (on this thread)
// with the question that reports the crash; only when it answers true is the upload thread
// started. True when an upload thread was started. Nothing happens without a service.
bool UploadCrashDump(const std::wstring& crashFile, const std::function<bool()>& askUser);
// Waits for an upload thread that is still running (its time limit bounds the wait).
void FinishCrashUpload();

// The request bodies as JSON text (styled writer: members in key order, indented, a
// trailing line break).
std::string BuildActionJson(int typeId);
std::string BuildEventsJson(const std::vector<std::unique_ptr<StatEvent>>& events);
std::string BuildFeedbackJson(const std::wstring& content, const std::wstring& contact);

// AES-128-ECB with PKCS#7 padding under the statistics key, then Base64; empty on failure.
std::string EncryptStatBody(const std::string& json);

// A reply read as a decimal number the way _wtoi reads it (leading blanks, a sign, digits)
// is at least 1.
bool IsStatReplySuccess(const std::wstring& reply);

// The upload itself (the upload thread's body): a multipart form with one part "file".
bool UploadCrashFile(const std::wstring& crashFile);
