// The two HTTP transports of the online services, both on libcurl.
//
// HttpDownloader fetches one URL into a file and reports its progress through
// IDownLoadCallBack: the update client fetches the channel file and the patch with it, the
// update dialog the new setup, the installers their setups. CurlHttpClient sends small text
// requests: GetUrlString performs a GET and returns the reply text (the update checks),
// HttpPostString a POST of a byte body (the statistics, event and feedback requests).
//
// Addresses may be http or https, with a port; libcurl verifies TLS certificates (against
// the system's store, or the CA file of the settings below). Every request has a connect
// time limit and an overall one; a failure reaches the caller as a result, never as a
// silently empty success. Basic credentials go only over TLS.
#pragma once

#include <cstdint>
#include <string>

#include "platform/qx_messages.h"

// Posted by a download assistant to the window it was given: wParam is the identifier that
// window gave the assistant, lParam the per cent done (the single-precision percentage
// truncated toward zero). The same number means WM_SCAN_PROGRESS to the main window; the
// two never go to the same window.
constexpr uint32_t WM_DOWNLOAD_PROGRESS = qx::kWmUser + 7;

// The result of a failed download (the value of the Windows HRESULT E_FAIL, which the
// callers compare against).
constexpr int kDownloadFailed = static_cast<int>(0x80004005u);
// The status a download reports through OnStatus for any failure.
constexpr int kDownloadFailureStatus = 500;
// A download receives and reports in steps of at most this many bytes.
constexpr size_t kDownloadReadBytes = 8192;
// The longest path of the temporary download file (target path and ".upd").
constexpr size_t kDownloadMaxPathChars = 259;
// The suffix of the temporary download file.
constexpr const wchar_t* kDownloadTempSuffix = L".upd";

// Progress of one download, called on the downloading thread.
class IDownLoadCallBack {
 public:
  virtual ~IDownLoadCallBack() = default;
  // code: the HTTP status of the reply, or 500 for any failure. Result ignored.
  virtual int OnStatus(int code) = 0;
  // The URL path being fetched and its announced length in bytes. Result ignored.
  virtual int OnBegin(const std::wstring& urlPath, int length) = 0;
  // failed: 1 when the last receive or write step failed, else 0; reserved: always 0.
  // Returning 1 cancels the transfer.
  virtual int OnProgress(int failed, int reserved, uint32_t received, uint32_t length) = 0;
  // The whole announced length arrived and was written. Result ignored.
  virtual int OnComplete() = 0;
};

// Time limits and trust of every request; process-wide, set at start-up from the settings
// (or by tests) before any request starts and only read afterwards.
struct HttpTransportSettings {
  // Connecting (name lookup, TCP and TLS handshake) must finish within this time.
  long ConnectTimeoutMs = 5000;
  // The whole of a text request (GET or POST) ends as failed after this time.
  long RequestTimeoutMs = 10000;
  // The whole of a download ends as failed after this time.
  long DownloadTimeoutMs = 30L * 60 * 1000;
  // A download that receives nothing for this long ends as failed.
  long DownloadStallMs = 60000;
  // A PEM file of certificates to trust in place of the system's store; empty: the store.
  std::string CaFile;
  // The basic credential that GetUrlString sends over https ("root", a colon and this).
  std::string GetPassword = "qx7r";
};

extern HttpTransportSettings g_HttpSettings;

// An address split into its parts. Scheme is "http" or "https" (lower case), Port the
// explicit port or the scheme's default, Path begins with '/' and holds the query.
struct HttpUrlParts {
  std::string Scheme;
  std::string Host;
  int Port = 0;
  std::string Path;
};

// Splits an http or https address. False for another scheme, no host, a bad port, user
// information in the address, or a host or path longer than kDownloadMaxPathChars.
bool CrackHttpUrl(const std::wstring& url, HttpUrlParts* parts);

class HttpDownloader {
 public:
  explicit HttpDownloader(IDownLoadCallBack* callBack = nullptr) : m_pCallBack(callBack) {}

  // Fetches url into targetPath: the reply goes to targetPath + ".upd" and replaces the
  // target only when complete. 0 on success, kDownloadFailed on any failure.
  int Download(const std::wstring& url, const std::wstring& targetPath);

  // One GET of the cracked address into filePath. 0 on success, nonzero on failure; every
  // failure ends with OnStatus(500).
  int Fetch(const HttpUrlParts& url, const std::wstring& filePath);

  // The borrowed progress target; null: no progress is reported.
  IDownLoadCallBack* m_pCallBack = nullptr;

  // The state of one transfer (used by the transfer's own callbacks).
  struct Transfer;
  // Readies the accepted reply's body to be received into filePath (created, replacing an
  // older file); false when the file cannot be created.
  bool ReceiveToFile(Transfer* transfer, const std::wstring& filePath, uint32_t length);
};

// One small text request.
class CurlHttpClient {
 public:
  // A GET with the basic credential over https only; the reply text (empty on failure).
  std::wstring Get(const std::wstring& url);
  // A POST of body (sent as its UTF-8 bytes) with user:password (over https only). True
  // when the request completed (an HTTP error status still completes it); reply, when
  // given, receives the reply text in either case.
  bool Post(const std::wstring& url, const std::wstring& user, const std::wstring& password,
            const std::wstring& body, std::wstring* reply);
  // The same with the body as raw bytes, sent unchanged.
  bool PostBytes(const std::wstring& url, const std::wstring& user, const std::wstring& password,
                 const std::string& body, std::wstring* reply);

  // The reply text received so far.
  std::wstring m_strResult;
  // 1: the reply bytes are UTF-8; 0: Latin-1 / the single-byte code page.
  int m_bUtf8 = 1;
  // The libcurl result of the last request (0: completed) and its HTTP status (0: none).
  int m_nCurlCode = 0;
  long m_nHttpStatus = 0;

 private:
  std::string m_rawReply;
};

// libcurl's global set-up and tear-down: once per process, before the first request and at
// the program's end. Requests set it up themselves when nobody did.
void HttpGlobalInit();
void HttpGlobalCleanup();

// A GET of url; the reply text, or an empty text on any failure (no connection, time-out,
// an HTTP status other than 2xx).
std::wstring GetUrlString(const std::wstring& url, int utf8);
// The same, and whether the request succeeded with a 2xx status.
bool GetUrlStringChecked(const std::wstring& url, int utf8, std::wstring* reply);
// A POST of body bytes sent unchanged; true when the request completed.
bool HttpPostString(const std::wstring& url, const char* body, int length, std::wstring* reply);
