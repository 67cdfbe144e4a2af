/*
 * Runs the update checks on one worker thread and turns their outcome into messages for the owner
 * window. A start call picks the window and the kind of check, StartCheck launches the thread, and
 * RunFullCheck or RunQuickCheck asks the update host, stores the announcement under a lock and
 * posts to the window, which reads it back through the getters. The stop flag links StopCheck with
 * the running downloads. Registry values carry state from one run to the next: the day of the last
 * daily check, the applied patch version and the version of a downloaded update.
 */
#include "online/update_client.h"

#include <sys/stat.h>

#include "common/app_environment.h"
#include "common/codec/md5.h"
#include "common/config_settings.h"
#include "common/text_functions.h"
#include "common/trace.h"
#include "online/http_transport.h"
#include "online/machine_uid.h"
#include "online/oem_settings.h"
#include "online/stats_client.h"
#include "online/update_support.h"
#include "platform/qx_folders.h"
#include "platform/qx_registry.h"
#include "platform/qx_strings.h"
#include "platform/qx_time.h"

// The language fixes no construction order between this object and the globals of other source
// files, so code reached from the constructor must not depend on them.
CUpdate g_Update;

namespace {

constexpr auto kHkcu = qx::RegistryHive::CurrentUser;

qx::LockedValue<CUpdate::MessageFn> g_messageFn;

// Without an installed function the result is 7, and AskRunSetup accepts kUpdateMsgYes (6) alone,
// so no setup starts unasked. The call goes through a local copy, which stays usable if
// SetMessageFunction replaces the stored function meanwhile.
int ShowUpdateMessage(const wchar_t* key, qx::WindowId owner, unsigned flags) {
  const CUpdate::MessageFn fn = g_messageFn.Get();
  return fn ? fn(key, owner, flags) : 7;
}

bool FileExists(const std::wstring& path) {
  struct stat st {};
  return !path.empty() && ::stat(qx::WideToUtf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::wstring RemoveAll(std::wstring text, const std::wstring& chars) {
  std::wstring out;
  for (wchar_t c : text) {
    if (chars.find(c) == std::wstring::npos) out += c;
  }
  return out;
}

// Cancels a download once the client is asked to stop.
class StopWatch final : public IDownLoadCallBack {
 public:
  explicit StopWatch(const std::atomic<bool>& stop) : m_stop(stop) {}
  int OnStatus(int) override { return 0; }
  int OnBegin(const std::wstring&, int) override { return 0; }
  // A nonzero result cancels the transfer, so a stop takes effect at the next progress report and
  // not at once.
  int OnProgress(int, int, uint32_t, uint32_t) override { return m_stop.load() ? 1 : 0; }
  int OnComplete() override { return 0; }

 private:
  // A reference, not a copy: a stop raised in the middle of a download must be seen here. The flag
  // has to outlive this object.
  const std::atomic<bool>& m_stop;
};

}  // namespace

const wchar_t* UpdateAnswerKey(int answer) {
  switch (answer) {
    case kUpdateAnswerNoVersion:
      return L"NoVersion";
    case kUpdateAnswerNotUpdate:
      return L"NotUpdate";
    case kUpdateAnswerUpdating:
      return L"Updating";
    case kUpdateAnswerNotSetUp:
      return L"UpdateNotSetUp";
  }
  return nullptr;
}

void CUpdate::SetMessageFunction(MessageFn fn) { g_messageFn.Set(std::move(fn)); }

CUpdate::CUpdate() { LoadUpdaterLibrary(qx::GetProgramFolder()); }

CUpdate::CUpdate(const std::string& programFolder) { LoadUpdaterLibrary(programFolder); }

CUpdate::~CUpdate() {
  // The check thread uses this object: it is stopped (its downloads cancel, its text requests
  // have their time limits) and awaited before the object goes.
  StopCheck();
}

void CUpdate::LoadUpdaterLibrary(const std::string& programFolder) {
  if (programFolder.empty()) {
    DebugPrint(L"Update: program folder unknown, updater library not loaded\n");
    return;
  }
  // The library runs with the program's rights: it is loaded by the rules of the format
  // plug-ins, from a program folder nobody else can write.
  const std::string folderProblem = qx::DescribeUntrustedPath(programFolder, true);
  if (!folderProblem.empty()) {
    DebugPrint(L"Update: program folder %ls %ls, updater library not loaded\n",
               qx::Utf8ToWide(programFolder).c_str(), qx::Utf8ToWide(folderProblem).c_str());
    return;
  }
  // For the root folder the prefix becomes empty, which gives "/libKorvane.so" and not
  // "//libKorvane.so".
  const std::string folder = programFolder == "/" ? std::string() : programFolder;
  for (const char* name : kUpdaterLibraryNames) {
    // Only the program folder is looked at, never the library search path.
    const std::string path = folder + "/" + name;
    struct stat st {};
    // An absent name is passed over without a trace. lstat looks at the entry itself, so a
    // dangling link counts as present and its failed load is traced.
    if (::lstat(path.c_str(), &st) != 0) continue;
    // Any shared object of this machine: the updater's exports are not looked at here.
    if (m_hUpdaterLib.LoadInspected(path, {})) return;
    DebugPrint(L"Update: loading %ls failed: %ls\n", qx::Utf8ToWide(path).c_str(),
               qx::Utf8ToWide(m_hUpdaterLib.GetLastErrorText()).c_str());
  }
  DebugPrint(L"Update: no usable updater library Korvane in %ls\n", qx::Utf8ToWide(programFolder).c_str());
}

std::wstring CUpdate::GetOwnVersion() const { return GetOwnFileVersion(); }

std::wstring CUpdate::GetNewVersion() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_strNewVersion;
}

std::wstring CUpdate::GetInformation() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_strInformation;
}

// Both texts change under one lock while the getters return copies, so the window's thread can
// read while the check thread writes.
void CUpdate::SetAnnouncement(const std::wstring& version, const std::wstring& information) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_strNewVersion = version;
  m_strInformation = information;
}

void CUpdate::PostAnswer(int answer) const {
  if (!qx::CMessageBus::Instance().Post(m_hOwner, kWmUpdateAnswer, static_cast<uintptr_t>(answer)))
    DebugPrint(L"Update: the answer %d found no window\n", answer);
}

// More than a query: it also collects a thread that has finished, which is why it is not const.
bool CUpdate::IsChecking() {
  if (m_thread.IsRunning()) return true;
  m_thread.Join(0);  // a finished thread is joined
  return false;
}

// The flag is read by StopWatch during downloads and by RunFullCheck between its steps. A text
// request through GetUrlString does not see it and runs to its own end.
bool CUpdate::StopCheck(uint32_t timeoutMs) {
  m_bStop.store(true);
  const bool ended = m_thread.Join(timeoutMs);
  m_bStop.store(false);
  return ended;
}

bool CUpdate::StartCheck(qx::WindowId owner, int fullCheck) {
  if (IsChecking()) return false;
  // Owner, kind and stop flag are set before the thread starts, because its body reads them
  // without a lock.
  m_hOwner = owner;
  m_bFullCheck = fullCheck;
  m_bStop.store(false);
  return m_thread.Start([this] {
    try {
      if (m_bFullCheck == 1) {
        RunFullCheck();
      } else {
        RunQuickCheck();
      }
    } catch (const std::exception& e) {
      DebugPrint(L"Update: the check ended by an exception: %s\n", e.what());
    } catch (...) {
      DebugPrint(L"Update: the check ended by an exception\n");
    }
  });
}

bool CUpdate::StartDailyCheck(qx::WindowId owner) {
  return StartDailyCheckOn(owner, qx::GetLocalTimeNow().wDay);
}

// Day 0 stands for a missing value and matches no real day, so a first run starts a check. With 15
// stored, a call for day 15 returns false, while one for day 16 stores 16 and starts.
bool CUpdate::StartDailyCheckOn(qx::WindowId owner, int dayOfMonth) {
  uint32_t stored = 0;
  if (!qx::RegReadDword(kHkcu, kUpdateProductKey, kUpdateDayValue, &stored)) stored = 0;
  if (static_cast<uint32_t>(dayOfMonth) == (stored & 0xFFFF)) return false;
  // Tested before the day is stored, so that a manual check still running does not use up the
  // daily one.
  if (IsChecking()) return false;
  qx::RegWriteDword(kHkcu, kUpdateProductKey, kUpdateDayValue, static_cast<uint32_t>(dayOfMonth));
  return StartCheck(owner, 1);
}

bool CUpdate::StartManualCheck(qx::WindowId owner) {
  // Stored first because the answers below are posted to this window.
  m_hOwner = owner;
  if (IsChecking()) {
    PostAnswer(kUpdateAnswerUpdating);
    return false;
  }
  // Comes before the test for an update host: a setup that is already downloaded can be offered
  // without one. The result tells whether a check started, so it is false here even when the setup
  // was launched.
  if (IsSetupPending()) {
    AskRunSetup();
    return false;
  }
  if (!IsUpdateServiceSetUp()) {
    PostAnswer(kUpdateAnswerNotSetUp);
    return false;
  }
  return StartCheck(owner, 0);
}

bool CUpdate::HasDownloadedSetup() const { return FileExists(GetAppDataPath(kSetupFileName)); }

bool CUpdate::IsSetupPending() const {
  // Loaded is tested first, so the settings are not read before they are loaded. The flag alone is
  // not enough; the file must still be there.
  return g_ConfigSettings.Loaded && g_ConfigSettings.ReadHasNewInstaller() != 0 && HasDownloadedSetup();
}

bool CUpdate::AskRunSetup() {
  if (!HasDownloadedSetup()) return false;
  if (ShowUpdateMessage(L"HasUpdate", qx::kNoWindow, kUpdateMsgTwoButtons) != kUpdateMsgYes) return false;
  // The signature is checked after the user agreed. If it fails, StartVerifiedSetup removes the
  // file, and HasDownloadedSetup then ends later calls before the question.
  return StartVerifiedSetup(GetAppDataPath(kSetupFileName));
}

bool CUpdate::DownloadChannelFile() {
  if (!IsUpdateServiceSetUp()) return false;
  const std::wstring target = GetPrivateDataPath(kChannelFileName);
  if (target.empty()) return false;
  StopWatch stop(m_bStop);
  HttpDownloader downloader(&stop);
  return downloader.Download(g_OnlineSettings.UpdateUrl(kChannelFilePath), target) == 0;
}

// The stored version tells which update was downloaded. While it differs from the running version
// it stays, so the report waits for the check made by the updated program.
void CUpdate::ReportInstalledUpdate(const std::wstring& ownVersion, const std::wstring& partner) {
  std::wstring downloaded;
  if (!qx::RegReadString(kHkcu, kUpdateProductKey, kDownloadedUpdateVersionValue, &downloaded) ||
      downloaded.empty())
    return;
  if (downloaded == ownVersion && !g_UpdateSettings.ReportUrl.empty()) {
    // An MD5 digest in hexadecimal takes 32 characters, plus the terminating null.
    char check[33] = {};
    qx::Md5HexString((g_UpdateSettings.CheckWord + qx::WideToUtf8(partner)).c_str(), check, sizeof check);
    // The report carries the installed version; every value is URL-encoded.
    const std::string query = "?p=qexora&ver=" + UrlEncode(ownVersion) + "&partner=" + UrlEncode(partner) +
                              "&v=" + check + "&hd=" + UrlEncode(g_strMachineUid);
    const std::wstring url = g_UpdateSettings.ReportUrl + L"/update.php" + qx::Utf8ToWide(query);
    const std::wstring reply = GetUrlString(url, 0);
    DebugPrint(L"[QXRecovery update success] url=%ls, return %ls\n", url.c_str(), reply.c_str());
  }
  // Not tied to the report: without a ReportUrl no request is made, yet the value is still
  // cleared.
  if (downloaded == ownVersion) qx::RegDeleteValue(kHkcu, kUpdateProductKey, kDownloadedUpdateVersionValue);
}

void CUpdate::UpdatePatch() {
  // Line feeds and tabs go here, a carriage return remains. From "version=1.2" with CR LF the rest
  // after the 8 characters of "version=" is "1.2" with CR, which StripLineEnds reduces to "1.2".
  const std::wstring reply =
      RemoveAll(GetUrlString(g_OnlineSettings.UpdateUrl(kPatchVersionPath), 0), L"\n\t");
  if (reply.compare(0, 8, L"version=") != 0) return;
  const std::wstring version = StripLineEnds(reply.substr(8));
  if (version.empty()) return;
  std::wstring applied;
  // With nothing applied yet the comparison runs against an empty text, and a version such as
  // "1.0" counts as newer than that.
  if (!qx::RegReadString(kHkcu, kUpdateProductKey, kPatchVersionValue, &applied)) applied.clear();
  if (!IsNewerVersion(version, applied)) return;
  const std::wstring target = GetPrivateDataPath(kPatchFileName);
  if (target.empty()) return;
  StopWatch stop(m_bStop);
  // Any result but kOk leaves the stored patch version as it was, so the next full check tries
  // again.
  if (qx::online::DownloadSignedFile(g_OnlineSettings.UpdateUrl(kPatchPath), target, &stop) !=
      qx::online::SignedDownload::kOk)
    return;
  // Its own initialisation does the patch's work; nothing in it is called by name.
  if (!m_hPatchLib.LoadInspected(qx::WideToUtf8(target), {})) {
    DebugPrint(L"Update: the patch %ls did not load: %ls\n", target.c_str(),
               qx::Utf8ToWide(m_hPatchLib.GetLastErrorText()).c_str());
    return;
  }
  // Only a patch that was verified and loaded counts as applied.
  qx::RegWriteString(kHkcu, kUpdateProductKey, kPatchVersionValue, version);
  SendActionStat(kStatActionPatchApplied);
}

void CUpdate::RunFullCheck() {
  const std::wstring ownVersion = GetOwnVersion();
  std::wstring partner = GetPartnerId();
  // An id from the OEM settings wins over the stored partner and is written back, so later calls
  // of GetPartnerId return it too.
  if (!g_OemSettings.Id.empty() && g_OemSettings.Id != partner) {
    partner = g_OemSettings.Id;
    qx::RegWriteString(kHkcu, kUpdateProductKey, kPartnerValue, partner);
  }
  // The installer leaves the value in either type.
  std::wstring text;
  uint32_t number = 0;
  if (qx::RegReadString(kHkcu, kUpdateProductKey, kSendInstallMessageValue, &text) ||
      qx::RegReadDword(kHkcu, kUpdateProductKey, kSendInstallMessageValue, &number)) {
    SendActionStat(kStatActionInstall);
    qx::RegDeleteValue(kHkcu, kUpdateProductKey, kSendInstallMessageValue);
  }
  SendActionStat(kStatActionUpdateCheck);
  ReportInstalledUpdate(ownVersion, partner);
  // The statistics and the update report above do not need the update host, so they come before
  // this test.
  if (!IsUpdateServiceSetUp() || m_bStop.load()) return;

  DownloadChannelFile();
  if (m_bStop.load()) return;
  UpdatePatch();
  if (m_bStop.load()) return;

  // Cleared before the request, so that a failed or empty reply leaves no earlier version behind
  // in the getters.
  SetAnnouncement({}, {});
  const std::wstring reply = GetUrlString(g_OnlineSettings.UpdateUrl(kNewVersionPath), 1);
  const std::wstring version = StripLineEnds(ParseTaggedValue(reply, L"version"));
  // Unlike RunQuickCheck, this check ends silently when there is nothing to announce. A setup that
  // is already waiting also suppresses the notice.
  if (version.empty() || !g_ConfigSettings.Loaded || IsSetupPending() || !IsNewerVersion(version, ownVersion))
    return;
  // The texts must be in place before the post, since the window may read them as soon as the
  // message arrives.
  SetAnnouncement(version, ParseTaggedValue(reply, L"information"));
  qx::CMessageBus::Instance().Post(m_hOwner, kWmUpdateAvailable);
}

// The user is waiting for a result, so each way through posts one message: the notice of a newer
// version or one of the answers.
void CUpdate::RunQuickCheck() {
  if (!IsUpdateServiceSetUp()) {
    PostAnswer(kUpdateAnswerNotSetUp);
    return;
  }
  // Taking out line feeds and tabs before parsing also joins the lines of the information text
  // shown later.
  const std::wstring reply = RemoveAll(GetUrlString(g_OnlineSettings.UpdateUrl(kNewVersionPath), 1), L"\n\t");
  DownloadChannelFile();
  SetAnnouncement({}, {});
  const std::wstring version = StripLineEnds(ParseTaggedValue(reply, L"version"));
  if (version.empty()) {
    PostAnswer(kUpdateAnswerNoVersion);
  } else if (IsNewerVersion(version, GetOwnVersion())) {
    SetAnnouncement(version, ParseTaggedValue(reply, L"information"));
    qx::CMessageBus::Instance().Post(m_hOwner, kWmUpdateAvailable);
  } else {
    PostAnswer(kUpdateAnswerNotUpdate);
  }
}
