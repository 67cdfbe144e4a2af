// The phone engine's command shell: runs the Android debug bridge ("adb", found on PATH) for
// every step, collects what it prints and decides from that text when a step has finished
// and whether it worked.
//
// Two kinds of step exist. A computer step ("adb kill-server", "adb shell cat
// /proc/partitions", ...) runs as its own adb process started from an argument vector; its
// end counts as "prompt seen": the shell then adds its prompt text (the tools folder
// followed by ">") to the output, so every reply test reads the same texts. The phone
// session ("adb shell") is one adb process with a forced remote terminal ("adb shell -t
// -t"); the phone steps (su, exit, cat, busybox nc, the empty line) are typed into it.
//
// The output is kept as decoded text, at most kMobileOutputChars characters since the last
// answer; the waiting thread blocks on new output, the stop or the time limit.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "phone/MobileTypes.h"
#include "platform/qx_messages.h"

// The kind of a step; it selects the command text and the reply test.
enum class MobileReply : int {
  ExitPipe = 0,
  Cd = 1,
  RootCat = 2,
  Pull = 3,
  Remove = 4,
  StartServer = 5,
  KillServer = 6,
  Shell = 7,
  ExitShell = 8,
  Su = 9,
  ExitSu = 10,
  Busybox = 11,
  Install = 12,
  Uninstall = 13,
  StartActivity = 14,
  Forward = 15,
  NcListen = 16,
  TransferEnd = 17,
  NcReceive = 18,
  Partitions = 19,
  Mount = 20,
  Df = 21,
  SdcardCheck = 22,
};

// What kind of phone partition a record describes.
enum MobilePartitionKind : int {
  MobilePartitionInternal = 0,  // /dev/block/mmcblk0
  MobilePartitionExternal = 1,  // /dev/block/mmcblk1
  MobilePartitionData = 2,      // the device mounted on /data
};

struct MobilePartition {
  int64_t sizeKiB = 0;
  std::wstring devicePath;
  int kind = MobilePartitionInternal;
};

// Characters of output kept since the last answer (one more would be the terminator).
inline constexpr size_t kMobileOutputChars = 10239;
// Time limits of a step, in seconds.
inline constexpr int kMobileDefaultTimeout = 60;
inline constexpr int kMobileExitTimeout = 5;
// The port forwarded between the computer and the phone.
inline constexpr int kMobilePort = 52330;
// The error text of a missing tools folder (the shell's own message).
inline constexpr const wchar_t* kMobileNoToolsFolder = L"tools folder missing";

// The tools folder: "ADBshell" in the per-user data folder, made with mode 0700 when missing;
// empty when it cannot be had.
std::string MobileToolsFolder();

// Position of the last occurrence of pattern in text; npos when either is empty or it does
// not occur.
size_t FindLast(const std::wstring& text, const std::wstring& pattern);

// True for a phone device path we accept from the phone's own output: "/dev/block/" followed
// by letters, digits and "._-/" only, no "..".
bool IsSafeDevicePath(const std::wstring& path);

class CMobileShell {
 public:
  // window: where the receiver shell posts its progress (kNoWindow for the others).
  explicit CMobileShell(qx::WindowId window = qx::kNoWindow, uint64_t expectedKiB = 0,
                        const std::wstring& receivedPath = L"");
  ~CMobileShell();
  CMobileShell(const CMobileShell&) = delete;
  CMobileShell& operator=(const CMobileShell&) = delete;

  // Runs one step: 1 the reply test passed, 0 it failed, timed out, or the shell is stopped
  // or cannot start. args fill the step's command text (RootCat: database path, local name;
  // Pull: local name, local path; Remove: local name; Uninstall: package; NcListen: source
  // path; NcReceive: local path). timeoutSec -1 is the default, 0 none.
  int RunCommand(MobileReply kind, const std::vector<std::wstring>& args = {}, int timeoutSec = -1);
  // Types "exit" with the kind (ExitSu or ExitShell) and a 5-second limit; when that fails the
  // phone session is ended. The result of the "exit".
  int RunExit(MobileReply kind);
  // Abandons the shell: every wait gives up, the processes it started are ended.
  void Stop();
  void Close();
  // The default time limit of this shell's steps, in seconds (the receiver's connect wait).
  void SetTimeout(int seconds) { m_nTimeout = seconds; }

  const std::wstring& GetErrorText() const { return m_szError; }
  bool HasPrompt() const { return !m_szPrompt.empty(); }
  const std::wstring& GetLastCommand() const { return m_szLastCommand; }
  const std::list<MobilePartition>& GetPartitions() const { return m_partitions; }
  bool IsStopped() const { return m_bStop.load(); }
  // Bytes the NcReceive step wrote to its file.
  uint64_t GetReceivedBytes() const { return m_nReceived; }
  // The command text of a step, as it is shown in the trace and typed on the phone.
  std::wstring MakeCommandText(MobileReply kind, const std::vector<std::wstring>& args) const;
  // Reply test: 1 done, 0 failed, -1 keep reading. Done and failed empty the output. Public so
  // that the parsers can be tried on recorded phone output.
  int ParseReply(MobileReply kind);
  // Adds text to the output as the reader does (for the parsers' tests as well).
  void AppendOutput(const std::wstring& text);
  void SetPromptForTest(const std::wstring& prompt) { m_szPrompt = prompt; }

 private:
  struct Child {
    pid_t pid = -1;
    int inputFd = -1;
    int outputFd = -1;
    std::thread reader;
  };
  bool StartHostStep(const std::vector<std::string>& argv);
  bool StartSession();
  void ReaderLoop(Child* child, bool hostStep);
  void EndChild(Child* child);
  int Receive(const std::wstring& path);
  bool ParsePartitions(const std::wstring& out);
  bool ParseMount(const std::wstring& out);
  bool ParseDf(const std::wstring& out);
  MobilePartition& DataRecord();
  bool PromptSeen(const std::wstring& out) const;

  qx::WindowId m_hWnd;
  MobileReply m_nReply = MobileReply::ExitPipe;
  std::wstring m_szLastCommand;
  std::wstring m_szPrompt;
  std::wstring m_szError;
  std::string m_toolsFolder;
  std::atomic<bool> m_bStop{false};
  int m_nTimeout = kMobileDefaultTimeout;
  uint64_t m_nExpectedKiB;
  std::wstring m_szReceivedPath;
  std::atomic<uint64_t> m_nReceived{0};

  std::mutex m_lock;  // the output, the children
  std::condition_variable m_cond;
  std::wstring m_output;
  Child m_step;     // the running computer step
  Child m_session;  // the phone session
  std::list<MobilePartition> m_partitions;
};
