// The update client: its one global instance, g_Update, is built while the program's static
// data is initialised and loads the maker's updater library Korvane from the program folder.
// The library is loaded by the rules of the format plug-ins (qx::CDynamicLibrary::
// LoadInspected): a trusted program folder, a trusted file, and an ELF shared object of this
// machine. Nothing in the library is called; a missing or refused library is only traced.
//
// Checks run on one worker thread at a time:
//   - the daily full check (StartDailyCheck, once per day of the month, after the main window
//     is up): install and daily reports to the statistics service, the report of an installed
//     update to the report host, the channel file, a newer patch library (loaded only once its
//     signature checks out), and the notice of a newer version (kWmUpdateAvailable to the
//     owner window);
//   - the quick check (StartManualCheck, the "Check for updates" button and menu item): the
//     channel file and the announcement, answered with the notice or with kWmUpdateAnswer.
// Without an update host in the settings nothing is asked of it, and the quick check answers
// that the service is not set up.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "platform/qx_dylib.h"
#include "platform/qx_messages.h"
#include "platform/qx_thread.h"

// The file names the updater library may have in the program folder, tried in this order.
constexpr const char* kUpdaterLibraryNames[] = {"libKorvane.so", "Korvane.so"};

// Posted to the owner window (wParam 0, lParam 0) once a newer version was announced; the
// version and its description are then GetNewVersion and GetInformation.
constexpr uint32_t kWmUpdateAvailable = qx::kWmUser + 24;
// Posted to the owner window with wParam one of UpdateAnswer: the owner shows the message of
// UpdateAnswerKey on its own thread.
constexpr uint32_t kWmUpdateAnswer = qx::kWmUser + 41;

enum UpdateAnswer : int {
  kUpdateAnswerNoVersion = 1,  // no announcement could be read
  kUpdateAnswerNotUpdate = 2,  // nothing newer is announced
  kUpdateAnswerUpdating = 3,   // a check is still running
  kUpdateAnswerNotSetUp = 4,   // no update host is set up
};

// The "Message" key of an answer (null for an unknown one).
const wchar_t* UpdateAnswerKey(int answer);

// Message flags as the program's message boxes take them.
constexpr unsigned kUpdateMsgInformation = 0x40;
constexpr unsigned kUpdateMsgTwoButtons = 4;
constexpr int kUpdateMsgYes = 6;

class CUpdate {
 public:
  // Loads the updater library from the folder of the running executable.
  CUpdate();
  // Loads it from programFolder (a POSIX path).
  explicit CUpdate(const std::string& programFolder);
  // Stops a running check and waits for it, then unloads the libraries.
  virtual ~CUpdate();
  CUpdate(const CUpdate&) = delete;
  CUpdate& operator=(const CUpdate&) = delete;

  // Downloads the channel file from the update host into the data folder; a failure keeps
  // the previous file. True when a new file arrived.
  virtual bool DownloadChannelFile();

  bool HasUpdaterLibrary() const { return m_hUpdaterLib.IsLoaded(); }

  // The daily full check: nothing when HKCU "UpdateDay" (its low 16 bits) is today's day of
  // the month (local time); otherwise stores the day and starts the check. True when started.
  bool StartDailyCheck(qx::WindowId owner);
  // The same for a given day of the month.
  bool StartDailyCheckOn(qx::WindowId owner, int dayOfMonth);
  // The quick check of the update button: answers "Updating" while a check runs, offers a
  // pending downloaded setup instead of checking, else starts the check. True when started.
  bool StartManualCheck(qx::WindowId owner);
  // True while the check thread runs.
  bool IsChecking();
  // Asks a running check to stop and waits up to timeoutMs for it; true when none runs.
  bool StopCheck(uint32_t timeoutMs = qx::kInfinite);

  // The downloaded setup (and its signature) lies in the data folder.
  bool HasDownloadedSetup() const;
  // Asks "HasUpdate"; on yes starts the downloaded setup after its signature checked out.
  // True when it started (the program then ends).
  bool AskRunSetup();

  // The bodies of the check thread (public for the tests).
  void RunFullCheck();
  void RunQuickCheck();

  // The program's own version; tests put in their own.
  virtual std::wstring GetOwnVersion() const;

  // The announcement of the last check (read on the UI thread after kWmUpdateAvailable).
  std::wstring GetNewVersion() const;
  std::wstring GetInformation() const;
  // Sets both (the check thread, before it posts the notice; tests).
  void SetAnnouncement(const std::wstring& version, const std::wstring& information);

  // The message boxes the client shows itself (AskRunSetup, on the UI thread): key, owner,
  // flags; returns the button. The program installs its message boxes; without them the
  // answer is "no".
  using MessageFn = std::function<int(const wchar_t* key, qx::WindowId owner, unsigned flags)>;
  static void SetMessageFunction(MessageFn fn);

  // The updater library; not loaded when it is missing.
  qx::CDynamicLibrary m_hUpdaterLib;
  // The patch library of the last full check, once verified and loaded.
  qx::CDynamicLibrary m_hPatchLib;
  // 1 for the daily full check, 0 for the quick check.
  int m_bFullCheck = 0;
  // The window that receives the update notice.
  qx::WindowId m_hOwner = qx::kNoWindow;

 private:
  void LoadUpdaterLibrary(const std::string& programFolder);
  bool StartCheck(qx::WindowId owner, int fullCheck);
  void ReportInstalledUpdate(const std::wstring& ownVersion, const std::wstring& partner);
  void UpdatePatch();
  void PostAnswer(int answer) const;
  bool IsSetupPending() const;

  qx::CWorkerThread m_thread;
  std::atomic<bool> m_bStop{false};
  mutable std::mutex m_lock;  // guards the two texts below
  // The description and number of the announced version.
  std::wstring m_strInformation;
  std::wstring m_strNewVersion;
};

extern CUpdate g_Update;
