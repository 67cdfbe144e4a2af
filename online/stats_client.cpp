/*
 * Reports usage, feedback and crash files to the statistics service. StatsSettings::Load reads the
 * addresses, then InitStatsClient copies what the requests need into g_StatsClient; later changes
 * to the settings do not reach it until it runs again. Actions, queued events and feedback share
 * one path: a Build function makes JSON, PostStatJson encrypts and posts it, and the reply's
 * leading number decides success. Crash files go another way, as a form upload on a worker thread.
 * QueueLock guards the event list only, so initialise before other threads use the client, and
 * call FinishCrashUpload before the program ends.
 */
#include "online/stats_client.h"

#include <curl/curl.h>
#include <json/json.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cwctype>

#include "common/codec/aes.h"
#include "common/codec/base64.h"
#include "common/text_functions.h"
#include "common/trace.h"
#include "online/http_transport.h"
#include "online/machine_uid.h"
#include "online/oem_settings.h"
#include "platform/qx_profile.h"
#include "platform/qx_registry.h"
#include "platform/qx_strings.h"

StatsSettings g_StatsSettings;
// Holds the upload thread: destroying a std::thread that is still joinable terminates the program,
// hence the need for FinishCrashUpload.
StatsClientState g_StatsClient;

namespace {

constexpr const wchar_t* kProductKey = L"Software\\QXRecovery";
// The upload of a crash report (at most 2 MiB) ends as failed after this time.
constexpr long kCrashUploadTimeoutMs = 120000;
// The basic credential's password of the update checks has this many characters.
constexpr size_t kHttpPasswordChars = 4;

// "http://" or "https://", a host, an optional port, nothing after it but an optional '/'.
bool IsUsableBaseUrl(const std::wstring& text, std::wstring* base) {
  HttpUrlParts parts;
  if (!CrackHttpUrl(text, &parts) || parts.Path != "/") return false;
  std::wstring trimmed = text;
  while (!trimmed.empty() && trimmed.back() == L'/') trimmed.pop_back();
  *base = trimmed;
  return true;
}

std::string Utf8(const std::wstring& text) { return qx::WideToUtf8(text); }

// Writes value as jsoncpp's styled writer does: indented, members in key order, a line
// break at the end.
std::string StyledJson(const Json::Value& value) {
  Json::StyledWriter writer;
  return writer.write(value);
}

// Encrypts and posts one JSON text to an endpoint of the service.
bool PostStatJson(const wchar_t* endpoint, const std::string& json) {
  // An empty address switches the statistics off: nothing is encrypted or sent.
  if (g_StatsClient.StatsUrl.empty()) return false;
  const std::string body = EncryptStatBody(json);
  // EncryptStatBody reports failure as an empty text. Stopping here means that the JSON is not
  // sent unencrypted instead.
  if (body.empty()) return false;
  std::wstring reply;
  const std::wstring url = g_StatsClient.StatsUrl + L"/" + endpoint;
  if (!HttpPostString(url, body.data(), static_cast<int>(body.size()), &reply)) return false;
  return IsStatReplySuccess(reply);
}

std::string UrlEncode(const std::string& text) {
  // curl takes a length of 0 as a request to call strlen, which works for an empty text because
  // data() ends with a zero. The result belongs to curl and must go back through curl_free.
  char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  if (escaped == nullptr) return {};
  std::string result = escaped;
  curl_free(escaped);
  return result;
}

// Keeps at most kMaxCrashReplyBytes of the reply but reports the full count as handled. A smaller
// number would make curl abort the transfer with a write error.
size_t KeepReplyHead(char* data, size_t size, size_t count, void* target) {
  auto* reply = static_cast<std::string*>(target);
  const size_t bytes = size * count;
  if (reply->size() < kMaxCrashReplyBytes)
    reply->append(data, std::min(bytes, kMaxCrashReplyBytes - reply->size()));
  return bytes;
}

}  // namespace

int StatsSettings::Load(const std::wstring& path) {
  const std::wstring url = qx::TrimBlanks(qx::ReadProfileString(L"Online", L"StatsUrl", L"", path));
  if (!url.empty()) {
    std::wstring base;
    if (IsUsableBaseUrl(url, &base)) {
      StatsUrl = base;
    } else {
      DebugPrint(L"oem.ini: StatsUrl is not an http or https base address; no statistics are sent\n");
    }
  }
  const std::wstring caFile = qx::TrimBlanks(qx::ReadProfileString(L"Online", L"CaFile", L"", path));
  if (!caFile.empty()) g_HttpSettings.CaFile = Utf8(caFile);
  // Not trimmed, unlike the two values above: blanks count towards the four characters. "ab:c" has
  // the right length but is refused for its colon.
  const std::wstring password = qx::ReadProfileString(L"Online", L"HttpPassword", L"", path);
  if (!password.empty()) {
    if (password.size() == kHttpPasswordChars && password.find(L':') == std::wstring::npos) {
      g_HttpSettings.GetPassword = Utf8(password);
    } else {
      DebugPrint(L"oem.ini: HttpPassword is not 4 characters; the default stays\n");
    }
  }
  return 1;
}

// Needs g_StatsSettings, g_OemSettings and g_strMachineUid to be filled already, since their
// values are copied here. It takes no lock.
void InitStatsClient() {
  g_StatsClient.StatsUrl = g_StatsSettings.StatsUrl;
  g_StatsClient.AppId = kStatsAppId;
  // The width of this build, not of the system: 8-byte pointers give 64, and a 32-bit build
  // reports 32 on a 64-bit system too.
  g_StatsClient.OsBit = static_cast<int>(sizeof(void*) * 8);
  g_StatsClient.ChannelCode = Utf8(g_OemSettings.Id);
  g_StatsClient.Version = Utf8(GetOwnFileVersion());
  g_StatsClient.MachineCode = Utf8(g_strMachineUid);
  wchar_t os[kOsNameChars] = {};
  g_StatsClient.Os = GetOsName(os) ? Utf8(os) : std::string();
  g_StatsClient.Username.clear();
}

// May be called from several threads. The event is built before the lock is taken, which keeps the
// locked part to one push_back. Equal codes are not merged: each call adds an entry with Times 1.
// A null value becomes an empty text.
void QueueStatEvent(const std::wstring& code, int flag, const wchar_t* value) {
  auto event = std::make_unique<StatEvent>();
  event->Code = Utf8(code);
  event->Value = value != nullptr ? Utf8(value) : std::string();
  event->Times = 1;
  event->Mode = flag != 0 ? 2 : 1;
  std::lock_guard<std::mutex> lock(g_StatsClient.QueueLock);
  g_StatsClient.Events.push_back(std::move(event));
}

// The order of the assignments does not matter, as jsoncpp keeps members sorted by name.
std::string BuildActionJson(int typeId) {
  Json::Value root(Json::objectValue);
  root["AppId"] = g_StatsClient.AppId;
  root["TypeId"] = typeId;
  root["OsBit"] = g_StatsClient.OsBit;
  root["ChannelCode"] = g_StatsClient.ChannelCode;
  root["Version"] = g_StatsClient.Version;
  root["MachineCode"] = g_StatsClient.MachineCode;
  root["Os"] = g_StatsClient.Os;
  return StyledJson(root);
}

// Takes no lock, so events must be a list that no other thread can reach, such as the one
// SendQueuedEvents swaps out. Log entries keep the order in which they were queued.
std::string BuildEventsJson(const std::vector<std::unique_ptr<StatEvent>>& events) {
  Json::Value root(Json::objectValue);
  root["AppId"] = g_StatsClient.AppId;
  root["OsBit"] = g_StatsClient.OsBit;
  root["Version"] = g_StatsClient.Version;
  root["Username"] = g_StatsClient.Username;
  root["MachineCode"] = g_StatsClient.MachineCode;
  root["ChannelCode"] = g_StatsClient.ChannelCode;
  // Created as an array so that "Logs" is written as [] and not null when there are no events.
  Json::Value logs(Json::arrayValue);
  for (const auto& event : events) {
    Json::Value item(Json::objectValue);
    item["Code"] = event->Code;
    item["Value"] = event->Value;
    item["Times"] = event->Times;
    item["Mode"] = event->Mode;
    logs.append(item);
  }
  root["Logs"] = logs;
  return StyledJson(root);
}

// Unlike the action and event texts, this one carries no MachineCode.
std::string BuildFeedbackJson(const std::wstring& content, const std::wstring& contact) {
  Json::Value root(Json::objectValue);
  root["AppId"] = g_StatsClient.AppId;
  root["OsBit"] = g_StatsClient.OsBit;
  root["Version"] = g_StatsClient.Version;
  root["ChannelCode"] = g_StatsClient.ChannelCode;
  root["Content"] = Utf8(content);
  root["Contact"] = Utf8(contact);
  return StyledJson(root);
}

// Returns the cipher text as Base64, or an empty text on failure. For example, 32 cipher bytes
// become 44 characters.
std::string EncryptStatBody(const std::string& json) {
  const std::string& key = g_OnlineSettings.StatsKey;
  // The cipher reads 16 bytes through a bare pointer, so a key of another length must not get that
  // far.
  if (key.size() != kStatsKeyBytes) return {};
  uint8_t* cipher = nullptr;
  int cipherLen = 0;
  if (qx::AesEncryptWithStatsKey(reinterpret_cast<const uint8_t*>(json.data()), static_cast<int>(json.size()),
                                 &cipher, &cipherLen, reinterpret_cast<const uint8_t*>(key.data())) != 0 ||
      cipher == nullptr) {
    return {};
  }
  std::string body = qx::Base64Encode(cipher, static_cast<unsigned>(cipherLen));
  // The buffer comes from the encryption call and is ours to release once it has been encoded.
  std::free(cipher);
  return body;
}

// Reads the leading number as atoi would and ignores what follows: " 1", "+2" and "1 ok" succeed,
// while "0", "-1", "ok" and an empty reply fail.
bool IsStatReplySuccess(const std::wstring& reply) {
  size_t i = 0;
  while (i < reply.size() && std::iswspace(static_cast<wint_t>(reply[i]))) ++i;
  bool negative = false;
  if (i < reply.size() && (reply[i] == L'+' || reply[i] == L'-')) negative = reply[i++] == L'-';
  long long value = 0;
  bool digits = false;
  for (; i < reply.size() && reply[i] >= L'0' && reply[i] <= L'9'; ++i) {
    digits = true;
    // Digits are dropped once value reaches 1000000000, so a long number cannot overflow.
    // "123456789012" stops at 1234567890, which still counts as at least 1.
    if (value < 1000000000LL) value = value * 10 + (reply[i] - L'0');
  }
  return digits && !negative && value >= 1;
}

bool SendActionStat(int typeId) { return PostStatJson(L"action.ashx", BuildActionJson(typeId)); }

// Swapping the list out keeps the lock short, so QueueStatEvent does not wait for the network. The
// events now belong to this call: if the post fails, they are not put back. An empty queue sends
// nothing and gives false.
bool SendQueuedEvents() {
  std::vector<std::unique_ptr<StatEvent>> events;
  {
    std::lock_guard<std::mutex> lock(g_StatsClient.QueueLock);
    events.swap(g_StatsClient.Events);
  }
  if (events.empty()) return false;
  return PostStatJson(L"event.ashx", BuildEventsJson(events));
}

bool SendFeedback(const std::wstring& content, const std::wstring& contact) {
  return PostStatJson(L"suggest.ashx", BuildFeedbackJson(content, contact));
}

// True means that the upload was started, not that it succeeded; the result appears in
// UploadSucceeded once UploadRunning is false. The calls must come from one thread, because
// UploadThread has no lock.
bool UploadCrashDump(const std::wstring& crashFile, const std::function<bool()>& askUser) {
  if (g_StatsClient.StatsUrl.empty() || crashFile.empty()) return false;
  uint32_t lastDay = 0;
  if (!qx::RegReadDword(qx::RegistryHive::CurrentUser, kProductKey, kUpDumpDayValue, &lastDay)) lastDay = 0;
  struct stat st {};
  if (::stat(Utf8(crashFile).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The marker is the low 32 bits of the modification time in seconds, not a day number. A report
  // written one second later already counts as new, while an unchanged one is skipped.
  const auto day = static_cast<uint32_t>(static_cast<uint64_t>(st.st_mtime) & 0xFFFFFFFFu);
  if (day == lastDay) return false;
  // Stored before the size test, so a report that is too large is not looked at again.
  qx::RegWriteDword(qx::RegistryHive::CurrentUser, kProductKey, kUpDumpDayValue, day);
  if (st.st_size <= 0 || static_cast<uint64_t>(st.st_size) > kMaxCrashUploadBytes) return false;
  if (g_StatsClient.UploadRunning.load()) return false;
  // An upload that has ended leaves its thread joinable, and assigning a new thread over a
  // joinable one terminates the program. The test above ensures that this join hardly waits.
  if (g_StatsClient.UploadThread.joinable()) g_StatsClient.UploadThread.join();
  // The report can hold names and parts of recovered files: it leaves only with consent.
  if (!askUser || !askUser()) return false;
  g_StatsClient.CrashFilePath = crashFile;
  // Both flags are set before the thread starts; set afterwards, they could overwrite the result
  // of a quick upload.
  g_StatsClient.UploadSucceeded = false;
  g_StatsClient.UploadRunning = true;
  // The path is captured by value because the thread outlives this call and its crashFile
  // reference.
  g_StatsClient.UploadThread = std::thread([path = crashFile] {
    g_StatsClient.UploadSucceeded = UploadCrashFile(path);
    // Cleared last, so whoever sees the upload as ended finds the result already stored.
    g_StatsClient.UploadRunning = false;
  });
  return true;
}

// Can block until the upload ends, for which curl is given at most 120 seconds. Calling it without
// an upload, or twice, does nothing.
void FinishCrashUpload() {
  if (g_StatsClient.UploadThread.joinable()) g_StatsClient.UploadThread.join();
}

// Runs the whole upload on the calling thread; UploadCrashDump gives it a thread of its own and
// asks for consent first.
bool UploadCrashFile(const std::wstring& crashFile) {
  if (g_StatsClient.StatsUrl.empty()) return false;
  HttpGlobalInit();
  const std::string url = Utf8(g_StatsClient.StatsUrl) +
                          "/errorfile.ashx?aid=" + std::to_string(g_StatsClient.AppId) +
                          "&v=" + UrlEncode(g_StatsClient.Version) + "&os=" + UrlEncode(g_StatsClient.Os);
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return false;
  curl_mime* form = curl_mime_init(curl);
  curl_mimepart* part = curl_mime_addpart(form);
  curl_mime_name(part, "file");
  const std::string path = Utf8(crashFile);
  // If the form or its part could not be made, curl returns an error here for the null part, and
  // the transfer is skipped.
  bool ok = curl_mime_filedata(part, path.c_str()) == CURLE_OK;
  std::string reply;
  long status = 0;
  char* contentType = nullptr;
  if (ok) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its timeouts, which is needed because this runs on a
    // worker thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, g_HttpSettings.ConnectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kCrashUploadTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!g_HttpSettings.CaFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, g_HttpSettings.CaFile.c_str());
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepReplyHead);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    ok = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType);
  }
  // Copied before the cleanup, since the text belongs to the curl handle and goes with it.
  const std::string type = contentType != nullptr ? contentType : "";
  curl_easy_cleanup(curl);
  // Freed after the handle, because the handle refers to the form until its own cleanup.
  curl_mime_free(form);
  // Media types ignore case, so the prefix "text/" is compared letter by letter: "Text/plain"
  // passes, "application/json" does not.
  const bool textReply = type.size() >= 5 && (type[0] == 't' || type[0] == 'T') &&
                         (type[1] == 'e' || type[1] == 'E') && (type[2] == 'x' || type[2] == 'X') &&
                         (type[3] == 't' || type[3] == 'T') && type[4] == '/';
  // Stricter than IsStatReplySuccess: the body must be exactly "1", so "1" with a line break after
  // it counts as a failure.
  ok = ok && status == 200 && textReply && reply == "1";
  if (!ok) DebugPrint(L"crash report upload failed\n");
  return ok;
}
