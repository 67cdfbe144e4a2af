/*
 * Fetches web content through libcurl in two ways: into a file, and into memory as text. A file
 * download checks the address, then lets the header callback accept the reply and open a temporary
 * file, the body callback fill it, and a rename put it in place; a Transfer carries the state
 * between these steps. Text requests collect the raw reply, decode it once at the end and leave
 * result code, HTTP status and text in the client object. Both ways share g_HttpSettings and a
 * one-time start of libcurl, and the global cleanup must come after the last request.
 */
#include "online/http_transport.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/trace.h"
#include "platform/qx_strings.h"

// Read while a request is being prepared, so a change counts from the next request. No lock guards
// it here: set it before requests run on other threads.
HttpTransportSettings g_HttpSettings;

namespace {

std::once_flag g_curlInitOnce;
// Remembers that the global start succeeded, so that HttpGlobalCleanup undoes only a start that
// took place, and only once.
bool g_curlInitDone = false;

// Runs curl_global_init on the first call, and threads that arrive meanwhile wait for it. The once
// flag is never reset, so after HttpGlobalCleanup a further call does not start libcurl again.
void EnsureCurlInit() {
  std::call_once(g_curlInitOnce, [] { g_curlInitDone = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK; });
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    // The casts matter: std::tolower is undefined for negative values, which a plain char above
    // 127 may have.
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

// Strips the blanks around a header value and the line end libcurl leaves on it: " 1234\r\n" gives
// "1234". A value of blanks alone gives an empty text.
std::string TrimHeaderValue(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == ' ')) --end;
  return text.substr(begin, end - begin);
}

// Settings every request shares: the address, the protocols allowed (also on redirects,
// which are not followed), the time limits and the trust of TLS.
void ApplyCommonOptions(CURL* curl, const std::string& url) {
  // libcurl copies string options, so url and the other texts need not outlive this call. This
  // does not hold for the POST body set in PostBytes.
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, g_HttpSettings.ConnectTimeoutMs);
  // Two separate checks: the certificate must lead to a known authority, and (with the value 2) it
  // must be issued for the host asked for.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Without a file of its own, the request keeps libcurl's default certificate store.
  if (!g_HttpSettings.CaFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, g_HttpSettings.CaFile.c_str());
}

bool IsHttpsUrl(const std::wstring& url) { return StartsWithNoCase(qx::WideToUtf8(url), "https://"); }

// With utf8 0 each byte becomes the character of the same value, so 0xE9 gives U+00E9. The loop
// uses unsigned char because a negative char would widen to a wrong value.
std::wstring DecodeReply(const std::string& bytes, int utf8) {
  if (utf8 != 0) return qx::Utf8ToWide(bytes);
  std::wstring text;
  text.reserve(bytes.size());
  for (unsigned char c : bytes) text.push_back(static_cast<wchar_t>(c));
  return text;
}

// libcurl calls this for each piece of the body. Returning any other count than it was given would
// abort the transfer.
size_t AppendReply(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

}  // namespace

void HttpGlobalInit() { EnsureCurlInit(); }

void HttpGlobalCleanup() {
  if (g_curlInitDone) curl_global_cleanup();
  g_curlInitDone = false;
}

// Splits an address with libcurl's own parser and accepts only http and https with a host and a
// port from 1 to 65535. On failure the parts are left in their default state, so no half-filled
// result gets out.
bool CrackHttpUrl(const std::wstring& url, HttpUrlParts* parts) {
  if (parts == nullptr) return false;
  *parts = HttpUrlParts{};
  EnsureCurlInit();
  CURLU* handle = curl_url();
  if (handle == nullptr) return false;
  bool ok = false;
  const std::string text = qx::WideToUtf8(url);
  // With flags 0 the parser guesses nothing: a text without a scheme is refused.
  if (curl_url_set(handle, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* user = nullptr;
    char* port = nullptr;
    char* path = nullptr;
    char* query = nullptr;
    curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(handle, CURLUPART_HOST, &host, 0);
    // An address that carries a user name is refused as a whole, rather than having the name
    // dropped silently.
    const bool hasUser = curl_url_get(handle, CURLUPART_USER, &user, 0) == CURLUE_OK;
    // The flag supplies the scheme's port when the address names none: 443 for https, 80 for http.
    curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    curl_url_get(handle, CURLUPART_PATH, &path, 0);
    curl_url_get(handle, CURLUPART_QUERY, &query, 0);
    if (scheme != nullptr && host != nullptr && port != nullptr && !hasUser) {
      parts->Scheme = scheme;
      std::transform(parts->Scheme.begin(), parts->Scheme.end(), parts->Scheme.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      parts->Host = host;
      parts->Port = std::atoi(port);
      // Path holds what the request line needs: a path "/a" with the query "x=1" becomes "/a?x=1",
      // and an empty path becomes "/". A fragment is not asked for and so is left out.
      parts->Path = path != nullptr && *path != '\0' ? path : "/";
      if (query != nullptr) parts->Path += std::string("?") + query;
      ok = (parts->Scheme == "http" || parts->Scheme == "https") && !parts->Host.empty() && parts->Port > 0 &&
           parts->Port <= 65535 && parts->Host.size() <= kDownloadMaxPathChars &&
           parts->Path.size() <= kDownloadMaxPathChars;
    }
    // These strings belong to libcurl and must go back through curl_free, which accepts null for
    // the parts that were absent.
    curl_free(scheme);
    curl_free(host);
    curl_free(user);
    curl_free(port);
    curl_free(path);
    curl_free(query);
  }
  curl_url_cleanup(handle);
  if (!ok) *parts = HttpUrlParts{};
  return ok;
}

// ---------------------------------------------------------------------------------------------
// HttpDownloader

struct HttpDownloader::Transfer {
  // Lives on the stack of Fetch and is handed to both callbacks, so it is valid only while that
  // call runs.
  HttpDownloader* owner = nullptr;
  std::wstring urlPath;
  std::wstring filePath;
  long status = 0;
  bool haveLength = false;
  uint64_t length = 0;
  // The reply's headers were accepted and the file is open: the body may come.
  bool receiving = false;
  // -1 means no file is open; Fetch closes whatever is left here after the transfer.
  int fd = -1;
  uint32_t received = 0;
  // The last receive or write step failed, or the callback cancelled.
  bool stepFailed = false;
  bool cancelled = false;
};

namespace {

size_t DownloadHeader(char* data, size_t size, size_t count, void* target);
size_t DownloadBody(char* data, size_t size, size_t count, void* target);

}  // namespace

// Fetches into a temporary name and renames at the end, so an existing target keeps its old
// content until a complete file is ready. Returns 0 on success and kDownloadFailed otherwise.
int HttpDownloader::Download(const std::wstring& url, const std::wstring& targetPath) {
  HttpUrlParts parts;
  if (!CrackHttpUrl(url, &parts)) return kDownloadFailed;
  const std::wstring tempPath = targetPath + kDownloadTempSuffix;
  // The limit is tested on the temporary path, the longer of the two names.
  if (targetPath.empty() || tempPath.size() > kDownloadMaxPathChars) return kDownloadFailed;
  if (Fetch(parts, tempPath) != 0) return kDownloadFailed;
  // On POSIX systems rename replaces an existing target in one step, so nobody sees a partly
  // written file under that name.
  if (std::rename(qx::WideToUtf8(tempPath).c_str(), qx::WideToUtf8(targetPath).c_str()) != 0) {
    DebugPrint(L"Download: the finished file could not replace the target\n");
    return kDownloadFailed;
  }
  return 0;
}

// Runs one transfer into filePath, closes the file and then makes the final callback. OnComplete
// comes before Download renames the file, so a callback cannot yet rely on the target name.
int HttpDownloader::Fetch(const HttpUrlParts& url, const std::wstring& filePath) {
  EnsureCurlInit();
  Transfer transfer;
  transfer.owner = this;
  transfer.urlPath = qx::Utf8ToWide(url.Path);
  transfer.filePath = filePath;

  bool ok = false;
  CURL* curl = curl_easy_init();
  if (curl != nullptr) {
    // The address is rebuilt from its parts, so the port is the one that was asked for.
    const std::string address = url.Scheme + "://" +
                                (url.Host.find(':') != std::string::npos ? "[" + url.Host + "]" : url.Host) +
                                ":" + std::to_string(url.Port) + url.Path;
    ApplyCommonOptions(curl, address);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "MyDownLoad");
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, g_HttpSettings.DownloadTimeoutMs);
    // libcurl counts this time in whole seconds and takes 0 as no limit, so 500 ms is raised to 1
    // second; 30500 ms gives 30.
    const long stallSeconds = std::max(1L, g_HttpSettings.DownloadStallMs / 1000);
    // Together with the next option: a transfer slower than 1 byte per second for stallSeconds is
    // ended as timed out.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallSeconds);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kDownloadReadBytes));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, DownloadHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DownloadBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // A result of CURLE_OK alone is not enough: the headers must have been accepted and exactly
    // the announced number of bytes written. An announced length of 0 passes, as receiving is set
    // before any body arrives.
    ok = transfer.receiving && code == CURLE_OK && !transfer.stepFailed && !transfer.cancelled &&
         transfer.received == transfer.length;
  }
  if (transfer.fd >= 0) {
    // Closing can report a write error that came late, so it can still turn success into failure.
    if (::close(transfer.fd) != 0) ok = false;
    transfer.fd = -1;
  }
  if (ok && m_pCallBack != nullptr) m_pCallBack->OnComplete();
  if (!ok && m_pCallBack != nullptr) m_pCallBack->OnStatus(kDownloadFailureStatus);
  return ok ? 0 : 1;
}

// Called by DownloadHeader once a reply is accepted. When the file cannot be opened, receiving
// stays false and the caller aborts the transfer.
bool HttpDownloader::ReceiveToFile(Transfer* transfer, const std::wstring& filePath, uint32_t length) {
  // The file is created (replacing an older one) only once the reply was accepted, so a
  // refused reply leaves no temporary file behind.
  transfer->fd = ::open(qx::WideToUtf8(filePath).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (transfer->fd < 0) return false;
  transfer->length = length;
  transfer->received = 0;
  // From here on DownloadBody takes bytes; before this it refuses them.
  transfer->receiving = true;
  return true;
}

namespace {

// Called for every header line; the empty line ends a header block. The last block that
// is not an interim (1xx) one decides whether the body is taken.
size_t DownloadHeader(char* data, size_t size, size_t count, void* target) {
  auto* transfer = static_cast<HttpDownloader::Transfer*>(target);
  const size_t bytes = size * count;
  const std::string line(data, bytes);
  // A status line begins a new header block, so a length from an earlier block must not carry
  // over. "HTTP/2 404" gives 404; a line without a space gives 0, which is refused later.
  if (StartsWithNoCase(line, "HTTP/")) {
    const size_t space = line.find(' ');
    transfer->status = space == std::string::npos ? 0 : std::atol(line.c_str() + space + 1);
    transfer->haveLength = false;
    return bytes;
  }
  if (StartsWithNoCase(line, "Content-Length:")) {
    // 15 is the length of "Content-Length:".
    const std::string value = TrimHeaderValue(line.substr(15));
    char* end = nullptr;
    errno = 0;
    const unsigned long long length = value.empty() ? 0 : std::strtoull(value.c_str(), &end, 10);
    // strtoull would read "-1" as a huge number and stop quietly at the letters in "12abc", so
    // both are ruled out here, as is an overflow. The upper bound is there because the byte
    // counters have 32 bits.
    transfer->haveLength = !value.empty() && errno == 0 && end != nullptr && *end == '\0' &&
                           value[0] != '-' && length <= UINT32_MAX;
    transfer->length = transfer->haveLength ? length : 0;
    return bytes;
  }
  if (line != "\r\n" && line != "\n") return bytes;
  // The real reply follows an interim one, so neither the callback nor the file is touched yet.
  if (transfer->status >= 100 && transfer->status < 200) return bytes;

  IDownLoadCallBack* callBack = transfer->owner->m_pCallBack;
  // The callback learns the status before the decision, and so also hears of replies that are
  // refused.
  if (callBack != nullptr) callBack->OnStatus(static_cast<int>(transfer->status));
  // Returning 0 for a line that is not empty makes libcurl end the transfer with an error.
  // Redirects such as 301 stop here, as do replies that announce no usable length.
  if (transfer->status != 200 || !transfer->haveLength) return 0;
  if (callBack != nullptr) callBack->OnBegin(transfer->urlPath, static_cast<int>(transfer->length));
  if (!transfer->owner->ReceiveToFile(transfer, transfer->filePath, static_cast<uint32_t>(transfer->length)))
    return 0;
  return bytes;
}

// Writes the body in steps of at most kDownloadReadBytes with one progress call per step.
size_t DownloadBody(char* data, size_t size, size_t count, void* target) {
  auto* transfer = static_cast<HttpDownloader::Transfer*>(target);
  const size_t bytes = size * count;
  if (!transfer->receiving) return 0;
  IDownLoadCallBack* callBack = transfer->owner->m_pCallBack;
  size_t done = 0;
  while (done < bytes) {
    // With 10 bytes announced and 8 received, a piece of 5 is written as a step of 2; the next
    // round finds left at 0 and the transfer fails.
    const uint32_t left = static_cast<uint32_t>(transfer->length) - transfer->received;
    // Bytes beyond the announced length are not taken.
    if (left == 0) return 0;
    const size_t step = std::min({bytes - done, kDownloadReadBytes, static_cast<size_t>(left)});
    size_t written = 0;
    // write may take fewer bytes than offered, so the rest is offered again; an interruption by a
    // signal is simply repeated.
    while (written < step) {
      const ssize_t n = ::write(transfer->fd, data + done + written, step - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      written += static_cast<size_t>(n);
    }
    const bool failed = written != step;
    if (!failed) transfer->received += static_cast<uint32_t>(step);
    done += step;
    // A failed step is still reported, with 1 as the first argument and received unchanged. Only
    // the answer 1 cancels, and after a failure the answer no longer matters.
    const int answer = callBack != nullptr ? callBack->OnProgress(failed ? 1 : 0, 0, transfer->received,
                                                                  static_cast<uint32_t>(transfer->length))
                                           : 0;
    if (failed) {
      transfer->stepFailed = true;
      return 0;
    }
    if (answer == 1) {
      transfer->cancelled = true;
      return 0;
    }
  }
  return bytes;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CurlHttpClient

namespace {

// Performs the prepared request into client's reply; the libcurl result.
CURLcode PerformText(CURL* curl, std::string* reply, long* status) {
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, g_HttpSettings.RequestTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendReply);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, reply);
  const CURLcode code = curl_easy_perform(curl);
  *status = 0;
  // The status stays 0 when no reply came. The returned code speaks of the transfer alone: a 404
  // page still gives CURLE_OK.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, status);
  return code;
}

// Basic credentials travel only over TLS: over plain http they are left out.
void ApplyCredentials(CURL* curl, const std::wstring& url, const std::string& userPassword) {
  if (!IsHttpsUrl(url)) return;
  curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  curl_easy_setopt(curl, CURLOPT_USERPWD, userPassword.c_str());
}

}  // namespace

std::wstring CurlHttpClient::Get(const std::wstring& url) {
  EnsureCurlInit();
  // Results of an earlier request are cleared first, so a failure to create the handle shows as
  // CURLE_FAILED_INIT, status 0 and an empty text.
  m_rawReply.clear();
  m_strResult.clear();
  m_nCurlCode = CURLE_FAILED_INIT;
  m_nHttpStatus = 0;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return m_strResult;
  ApplyCommonOptions(curl, qx::WideToUtf8(url));
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  const std::string credential = "root:" + g_HttpSettings.GetPassword;
  ApplyCredentials(curl, url, credential);
  m_nCurlCode = PerformText(curl, &m_rawReply, &m_nHttpStatus);
  curl_easy_cleanup(curl);
  // The reply is decoded once, whole, so a character split between two pieces survives.
  m_strResult = DecodeReply(m_rawReply, m_bUtf8);
  return m_strResult;
}

bool CurlHttpClient::Post(const std::wstring& url, const std::wstring& user, const std::wstring& password,
                          const std::wstring& body, std::wstring* reply) {
  return PostBytes(url, user, password, qx::WideToUtf8(body), reply);
}

// Sends the bytes unchanged, without any conversion. True means only that the transfer worked; a
// caller who cares about error pages must look at m_nHttpStatus as well.
bool CurlHttpClient::PostBytes(const std::wstring& url, const std::wstring& user,
                               const std::wstring& password, const std::string& body, std::wstring* reply) {
  EnsureCurlInit();
  m_rawReply.clear();
  m_strResult.clear();
  m_nCurlCode = CURLE_FAILED_INIT;
  m_nHttpStatus = 0;
  CURL* curl = curl_easy_init();
  if (curl != nullptr) {
    ApplyCommonOptions(curl, qx::WideToUtf8(url));
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps only the pointer, so body must live until PerformText has returned.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    // The explicit size lets the body contain zero bytes; without it libcurl would measure the
    // text up to the first one.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // libcurl splits this text at the first colon, so a password may contain colons but a user
    // name may not.
    const std::string credential = qx::WideToUtf8(user) + ":" + qx::WideToUtf8(password);
    if (!user.empty() || !password.empty()) ApplyCredentials(curl, url, credential);
    m_nCurlCode = PerformText(curl, &m_rawReply, &m_nHttpStatus);
    curl_easy_cleanup(curl);
    m_strResult = DecodeReply(m_rawReply, m_bUtf8);
  }
  // Written on failure too: empty when no handle could be made, otherwise whatever part of the
  // reply had arrived.
  if (reply != nullptr) *reply = m_strResult;
  return m_nCurlCode == CURLE_OK;
}

// A failure and an empty reply look the same here; GetUrlStringChecked tells them apart.
std::wstring GetUrlString(const std::wstring& url, int utf8) {
  std::wstring reply;
  GetUrlStringChecked(url, utf8, &reply);
  return reply;
}

bool GetUrlStringChecked(const std::wstring& url, int utf8, std::wstring* reply) {
  CurlHttpClient client;
  client.m_bUtf8 = utf8 != 0 ? 1 : 0;
  client.Get(url);
  // A failed request, or an error page, is no answer: the caller sees an empty text.
  const bool ok = client.m_nCurlCode == CURLE_OK && client.m_nHttpStatus >= 200 && client.m_nHttpStatus < 300;
  if (reply != nullptr) *reply = ok ? client.m_strResult : std::wstring();
  return ok;
}

// A null body or a length of 0 or less sends an empty POST. The reply is decoded as UTF-8, and an
// error status such as 500 still returns true, as in PostBytes.
bool HttpPostString(const std::wstring& url, const char* body, int length, std::wstring* reply) {
  CurlHttpClient client;
  client.m_bUtf8 = 1;
  const std::string bytes =
      body != nullptr && length > 0 ? std::string(body, static_cast<size_t>(length)) : "";
  return client.PostBytes(url, L"", L"", bytes, reply);
}
