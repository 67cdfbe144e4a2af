// The HTTP transports against a loopback server on 127.0.0.1 (plain and TLS).
#include "online/http_transport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "loopback_server.h"

namespace {

namespace fs = std::filesystem;
using qxtest::LoopbackServer;

// Records every callback as a short text, in order.
class RecordingCallBack : public IDownLoadCallBack {
 public:
  int OnStatus(int code) override {
    events.push_back("status " + std::to_string(code));
    return 0;
  }
  int OnBegin(const std::wstring& path, int length) override {
    events.push_back("begin " + std::string(path.begin(), path.end()) + " " + std::to_string(length));
    return 0;
  }
  // Checks each report as it arrives and keeps it out of events, because the number of steps
  // depends on how the data comes in.
  int OnProgress(int failed, int reserved, uint32_t received, uint32_t length) override {
    ++progressCalls;
    EXPECT_EQ(reserved, 0);
    EXPECT_EQ(failed, 0);
    // received is a running total, so the difference is the size of one step. Both are unsigned: a
    // total that went backwards would wrap to a huge value and fail here too.
    EXPECT_LE(received - lastReceived, kDownloadReadBytes);
    lastReceived = received;
    EXPECT_EQ(length, announced = length);
    // A nonzero return asks the downloader to stop; with cancelAfter at 0 that never happens.
    return (cancelAfter > 0 && progressCalls >= cancelAfter) ? 1 : 0;
  }
  int OnComplete() override {
    events.push_back("complete");
    return 0;
  }
  std::vector<std::string> events;
  int progressCalls = 0;
  int cancelAfter = 0;
  uint32_t lastReceived = 0;
  uint32_t announced = 0;
};

// Gives an empty string for a missing file as well, so tests that care about the difference also
// check fs::exists.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Must match what the server sends for /bytes/n and /slow. The values repeat every 251 bytes,
// which doesn't divide 8192, so a lost or doubled 8192-byte piece shifts the pattern and shows up
// in the comparison.
std::string Pattern(size_t n) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7) % 251);
  return bytes;
}

// A port on 127.0.0.1 that nobody listens on (bound, then closed).
int ClosedPort() {
  // The zeroed sin_port makes bind pick a free port, and getsockname then tells which one it was.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Widens char by char without decoding UTF-8, so it suits ASCII text only.
std::wstring W(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// libcurl takes proxies from these variables; one set in the environment could draw the loopback
// requests away from the test server.
void UnsetProxies() {
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    unsetenv(name);
}

// One server for the whole suite (starting it costs about a second).
class HttpTransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    UnsetProxies();
    shared_ = new LoopbackServer();
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  void SetUp() override {
    // Saved before the assertion: GoogleTest runs TearDown even when SetUp fails, and it would
    // otherwise overwrite the global settings with the unset copy.
    saved_ = g_HttpSettings;
    ASSERT_TRUE(server_.Running()) << "the loopback server did not start";
    target_ = fs::path(server_.Folder()) / "target.bin";
    // The name under which the downloader keeps unfinished data, beside the target. Both files are
    // removed because the folder is shared by the whole suite and may hold leftovers of an earlier
    // test.
    temp_ = fs::path(server_.Folder()) / "target.bin.upd";
    fs::remove(target_);
    fs::remove(temp_);
  }
  void TearDown() override { g_HttpSettings = saved_; }

  static inline LoopbackServer* shared_ = nullptr;
  // Bound when each test object is constructed, which GoogleTest does after SetUpTestSuite, so
  // shared_ is already set.
  LoopbackServer& server_ = *shared_;

  int Download(const std::string& path, RecordingCallBack* cb) {
    HttpDownloader downloader(cb);
    return downloader.Download(server_.Url(path), target_.wstring());
  }

  HttpTransportSettings saved_;
  fs::path target_;
  fs::path temp_;
};

// Pins down that the scheme comes back in lower case while the host keeps its spelling, that the
// port defaults to 80 or 443 and the path to "/", and that a refused address leaves the parts
// empty.
TEST(CrackHttpUrlTest, SplitsHttpAndHttpsAddresses) {
  struct Case {
    const wchar_t* url;
    bool ok;
    const char* scheme;
    const char* host;
    int port;
    const char* path;
  };
  const Case cases[] = {
      {L"http://127.0.0.1:8080/a/b.ini?x=1&y=2", true, "http", "127.0.0.1", 8080, "/a/b.ini?x=1&y=2"},
      {L"HTTPS://Update.example/x", true, "https", "Update.example", 443, "/x"},
      {L"http://update.example", true, "http", "update.example", 80, "/"},
      {L"ftp://update.example/x", false, "", "", 0, ""},
      {L"file:///etc/passwd", false, "", "", 0, ""},
      {L"http://root:pw@update.example/", false, "", "", 0, ""},
      {L"http://update.example:70000/", false, "", "", 0, ""},
      {L"", false, "", "", 0, ""},
      {L"no address", false, "", "", 0, ""},
  };
  for (const Case& c : cases) {
    HttpUrlParts parts;
    EXPECT_EQ(CrackHttpUrl(c.url, &parts), c.ok) << std::string(c.url, c.url + wcslen(c.url));
    EXPECT_EQ(parts.Scheme, c.scheme);
    EXPECT_EQ(parts.Host, c.host);
    EXPECT_EQ(parts.Port, c.port);
    EXPECT_EQ(parts.Path, c.path);
  }
  // A well-formed address is refused for its length alone, here 309 characters.
  HttpUrlParts parts;
  EXPECT_FALSE(CrackHttpUrl(L"http://h/" + std::wstring(300, L'a'), &parts));
}

// The server listens on a port of its own, never 80: every download here honours the port.
TEST_F(HttpTransportTest, DownloadReplacesTargetOnlyWhenComplete) {
  // The temporary stream closes at the end of the statement, so the old content is on disk before
  // the download starts.
  std::ofstream(target_) << "old";
  RecordingCallBack cb;
  ASSERT_EQ(Download("/bytes/20000", &cb), 0);
  EXPECT_EQ(ReadAll(target_), Pattern(20000));
  EXPECT_FALSE(fs::exists(temp_));
  EXPECT_EQ(cb.events, (std::vector<std::string>{"status 200", "begin /bytes/20000 20000", "complete"}));
  // At least three steps: 8192 + 8192 + 3616 = 20000.
  EXPECT_GE(cb.progressCalls, 3);  // 8192-byte steps at most
  EXPECT_EQ(cb.lastReceived, 20000u);
}

TEST_F(HttpTransportTest, RefusedRepliesFailAndLeaveTargetAlone) {
  struct Case {
    const char* path;
    std::vector<std::string> events;
    // Whether the temporary file remains: replies refused before OnBegin leave none, while one
    // that breaks off after it leaves the part received. The closing "status 500" is the
    // downloader's own report of failure, not a reply of the server.
    bool tempLeft;
  };
  const Case cases[] = {
      {"/missing", {"status 404", "status 500"}, false},
      {"/chunked", {"status 200", "status 500"}, false},
      // The server closes after 100 of 10000 bytes: a failure, not a spin.
      {"/early", {"status 200", "begin /early 10000", "status 500"}, true},
  };
  for (const Case& c : cases) {
    // Target and temporary file are reset for each case, so that a leftover of one can't decide
    // the next.
    std::ofstream(target_) << "old";
    fs::remove(temp_);
    RecordingCallBack cb;
    EXPECT_EQ(Download(c.path, &cb), kDownloadFailed) << c.path;
    EXPECT_EQ(cb.events, c.events) << c.path;
    EXPECT_EQ(ReadAll(target_), "old") << c.path;
    EXPECT_EQ(fs::exists(temp_), c.tempLeft) << c.path;
  }
}

TEST_F(HttpTransportTest, ZeroLengthGivesEmptyFile) {
  RecordingCallBack cb;
  ASSERT_EQ(Download("/empty", &cb), 0);
  // With no bytes to report there is no progress call, yet begin and complete still arrive and the
  // target is created.
  EXPECT_EQ(cb.progressCalls, 0);
  EXPECT_EQ(cb.events, (std::vector<std::string>{"status 200", "begin /empty 0", "complete"}));
  EXPECT_TRUE(fs::exists(target_));
  EXPECT_EQ(fs::file_size(target_), 0u);
}

TEST_F(HttpTransportTest, CancelKeepsPartialTemporaryFile) {
  std::ofstream(target_) << "old";
  RecordingCallBack cb;
  // The first progress call already returns 1. A count that stays at 1 shows that the downloader
  // stopped there instead of reading on, and the cancel is reported like any other failure.
  cb.cancelAfter = 1;
  EXPECT_EQ(Download("/slow", &cb), kDownloadFailed);
  EXPECT_EQ(cb.progressCalls, 1);
  EXPECT_EQ(cb.events.back(), "status 500");
  EXPECT_TRUE(fs::exists(temp_));
  EXPECT_EQ(ReadAll(target_), "old");
}

// The same reply as in the cancel test, this time read to its end, so pauses in the data aren't
// taken for the end of it.
TEST_F(HttpTransportTest, SlowReplyArrivesWhole) {
  RecordingCallBack cb;
  ASSERT_EQ(Download("/slow", &cb), 0);
  EXPECT_EQ(ReadAll(target_), Pattern(20000));
}

TEST_F(HttpTransportTest, ReplyThatNeverComesEndsAtTimeLimit) {
  // Shortens the global limit for this test only; TearDown puts it back. The 10 seconds allowed
  // below leave room for a loaded machine while still catching a hang.
  g_HttpSettings.DownloadTimeoutMs = 1500;
  RecordingCallBack cb;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Download("/never", &cb), kDownloadFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(cb.events, (std::vector<std::string>{"status 500"}));
}

TEST_F(HttpTransportTest, UnusableAddressesFailWithoutCallBack) {
  RecordingCallBack cb;
  HttpDownloader downloader(&cb);
  EXPECT_EQ(downloader.Download(L"ftp://127.0.0.1/x", target_.wstring()), kDownloadFailed);
  // The 255-character file name plus the folder makes the target path too long, which is refused
  // before any request is made.
  const std::wstring longTarget = W(server_.Folder() + "/" + std::string(255, 'a'));
  EXPECT_EQ(downloader.Download(server_.Url("/bytes/10"), longTarget), kDownloadFailed);
  // Has to come before the closed-port download, which adds an event to the same recorder.
  EXPECT_TRUE(cb.events.empty());
  // Nobody listens: the connection fails and the failure is reported.
  const std::wstring closed = L"http://127.0.0.1:" + std::to_wstring(ClosedPort()) + L"/x";
  EXPECT_EQ(downloader.Download(closed, target_.wstring()), kDownloadFailed);
  EXPECT_EQ(cb.events, (std::vector<std::string>{"status 500"}));
  // Without a callback the download still works.
  HttpDownloader quiet;
  EXPECT_EQ(quiet.Download(server_.Url("/bytes/10"), target_.wstring()), 0);
}

TEST_F(HttpTransportTest, GetUrlStringReturnsReplyOrNothing) {
  EXPECT_EQ(GetUrlString(server_.Url("/text"), 1), L"version 2.1.0.10");
  std::wstring reply = L"x";
  EXPECT_TRUE(GetUrlStringChecked(server_.Url("/text"), 1, &reply));
  // An error page is no answer.
  EXPECT_FALSE(GetUrlStringChecked(server_.Url("/missing"), 1, &reply));
  // A failed call must empty the reply, not leave what the previous call put there.
  EXPECT_EQ(reply, L"");
  // Longer than one libcurl piece, with characters of 2, 3 and 4 bytes.
  std::wstring expected;
  // One round is 1 + 2 + 3 + 4 = 10 bytes, 100000 in all. Since 16384 isn't a multiple of 10, a
  // piece of that size ends inside a character, which decoding piece by piece would break.
  for (int i = 0; i < 10000; ++i) expected += L"a\u00e4\u20ac\U0001d11e";
  EXPECT_EQ(GetUrlString(server_.Url("/utf8"), 1), expected);
  // Not UTF-8: one character per byte.
  EXPECT_EQ(GetUrlString(server_.Url("/utf8"), 0).size(), 10000u * 10);
}

TEST_F(HttpTransportTest, GetUrlStringFailuresEndInTime) {
  // Covers both ways to get no answer: a server that stays silent, ended by this limit, and a port
  // that refuses the connection. Each must return an empty string well within the bound checked.
  g_HttpSettings.RequestTimeoutMs = 1000;
  std::wstring reply;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(GetUrlStringChecked(server_.Url("/never"), 1, &reply));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(reply, L"");
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(GetUrlString(L"http://127.0.0.1:" + std::to_wstring(ClosedPort()) + L"/", 1), L"");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
}

TEST_F(HttpTransportTest, CredentialsStayOffPlainHttp) {
  // The same request over TLS gives the user name and password, see
  // TrustedCertificateCarriesRequestsAndCredentials; over plain HTTP the server must see none.
  EXPECT_EQ(GetUrlString(server_.Url("/auth"), 1), L"none");
  CurlHttpClient client;
  std::wstring reply;
  // Passing a name and password to a plain address is no error: the request still goes through and
  // returns its body.
  EXPECT_TRUE(client.Post(server_.Url("/echo"), L"user", L"word", L"body", &reply));
  EXPECT_EQ(reply, L"body");
}

TEST_F(HttpTransportTest, PostSendsBodyUnchanged) {
  // Holds "+", "/" and "=", which form encoding would alter, so an exact echo shows that the body
  // went out as given.
  const std::string body = "SGVsbG8sIHdvcmxkIQ+/==";
  std::wstring reply;
  EXPECT_TRUE(HttpPostString(server_.Url("/echo"), body.data(), static_cast<int>(body.size()), &reply));
  EXPECT_EQ(reply, W(body));
  // An error status with a body still completes the request.
  EXPECT_TRUE(HttpPostString(server_.Url("/nothing-here"), "x", 1, &reply));
  EXPECT_FALSE(HttpPostString(L"http://127.0.0.1:" + std::to_wstring(ClosedPort()) + L"/", "x", 1, &reply));
  // Set only now, so that the requests above keep the normal limit and just the unanswered one is
  // cut short.
  g_HttpSettings.RequestTimeoutMs = 1000;
  EXPECT_FALSE(HttpPostString(server_.Url("/never"), "x", 1, &reply));
}

class HttpsTransportTest : public ::testing::Test {
 protected:
  // Repeated here because a test filter may run this suite without the other one.
  static void SetUpTestSuite() { UnsetProxies(); }
  void SetUp() override {
    saved_ = g_HttpSettings;
    ASSERT_TRUE(server_.Running()) << "the TLS loopback server did not start (openssl or python3 missing?)";
  }
  void TearDown() override { g_HttpSettings = saved_; }
  HttpTransportSettings saved_;
  // A member, not shared: each test starts its own TLS server and gets a fresh folder with it.
  LoopbackServer server_{true};
};

TEST_F(HttpsTransportTest, TrustedCertificateCarriesRequestsAndCredentials) {
  // Naming the server's own certificate as the CA file lets verification succeed; the test below
  // leaves this setting alone and is refused.
  g_HttpSettings.CaFile = server_.CertFile();
  const fs::path target = fs::path(server_.Folder()) / "setup.bin";
  RecordingCallBack cb;
  HttpDownloader downloader(&cb);
  ASSERT_EQ(downloader.Download(server_.Url("/bytes/9000"), target.wstring()), 0);
  EXPECT_EQ(ReadAll(target), Pattern(9000));
  // Counterpart of the "none" expected over plain HTTP: here the credentials are sent.
  EXPECT_EQ(GetUrlString(server_.Url("/auth"), 1), W("root:" + g_HttpSettings.GetPassword));
  std::wstring reply;
  EXPECT_TRUE(CurlHttpClient().Post(server_.Url("/echo"), L"u", L"p", L"text", &reply));
  EXPECT_EQ(reply, L"text");
}

TEST_F(HttpsTransportTest, UntrustedCertificateIsRefused) {
  const fs::path target = fs::path(server_.Folder()) / "setup.bin";
  RecordingCallBack cb;
  HttpDownloader downloader(&cb);
  EXPECT_EQ(downloader.Download(server_.Url("/bytes/9000"), target.wstring()), kDownloadFailed);
  // The handshake fails before any HTTP status arrives, so the failure report is the only event,
  // and no target is created.
  EXPECT_EQ(cb.events, (std::vector<std::string>{"status 500"}));
  EXPECT_FALSE(fs::exists(target));
  std::wstring reply;
  // The string and POST helpers must verify the certificate as well, not just the downloader.
  EXPECT_FALSE(GetUrlStringChecked(server_.Url("/text"), 1, &reply));
  EXPECT_FALSE(HttpPostString(server_.Url("/echo"), "x", 1, &reply));
}

}  // namespace
