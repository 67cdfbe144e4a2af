#include "online/http_transport.h"

HttpTransportSettings g_HttpSettings;

bool CrackHttpUrl(const std::wstring&, HttpUrlParts*) { return false; }

int HttpDownloader::Download(const std::wstring&, const std::wstring&) { return kDownloadFailed; }

int HttpDownloader::Fetch(const HttpUrlParts&, const std::wstring&) { return 1; }

bool HttpDownloader::ReceiveToFile(Transfer*, const std::wstring&, uint32_t) { return false; }

std::wstring CurlHttpClient::Get(const std::wstring&) { return {}; }

bool CurlHttpClient::Post(const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&,
                          std::wstring*) {
  return false;
}

bool CurlHttpClient::PostBytes(const std::wstring&, const std::wstring&, const std::wstring&,
                               const std::string&, std::wstring*) {
  return false;
}

void HttpGlobalInit() {}
void HttpGlobalCleanup() {}

std::wstring GetUrlString(const std::wstring&, int) { return {}; }

bool GetUrlStringChecked(const std::wstring&, int, std::wstring* reply) {
  if (reply != nullptr) reply->clear();
  return false;
}

bool HttpPostString(const std::wstring&, const char*, int, std::wstring* reply) {
  if (reply != nullptr) reply->clear();
  return false;
}
