// Statistics bodies, their encryption and their requests against a loopback server that
// decrypts them with its own AES (python3-cryptography); the crash-report upload.
#include "online/stats_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>

#include "loopback_server.h"
#include "online/http_transport.h"
#include "online/oem_settings.h"
#include "platform/qx_registry.h"
#include "platform/qx_strings.h"

namespace {

namespace fs = std::filesystem;
using qxtest::LoopbackServer;

// Builds statistics bodies from the fixed values in g_StatsClient and compares them with literal
// JSON or with openssl's own encryption, then sends them to a LoopbackServer and reads back what
// it decrypted. StatsTest gives each test a new folder and an empty StatsUrl, which means no
// service; a test that sends starts a server and passes its address to FillClientForTest first.
// Last fetches the newest request the server recorded for an endpoint. The crash-report tests
// write a report, set its modification time and call FinishCrashUpload before they look at what
// arrived.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Gives two lower-case digits per byte, high half first, the form openssl's -K takes: byte 0x6b
// becomes "6b". Reading the bytes as unsigned char matters, since a negative char from 0x80
// upwards would index outside the digits.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

// Fixed values of the record, so the bodies are the same on every machine.
void FillClientForTest(const std::wstring& url) {
  g_StatsClient.StatsUrl = url;
  g_StatsClient.AppId = kStatsAppId;
  g_StatsClient.OsBit = 64;
  g_StatsClient.ChannelCode = "oem7";
  g_StatsClient.Version = "2.1.0.10";
  g_StatsClient.MachineCode = "0123456789ABCDEF";
  g_StatsClient.Os = "";
  g_StatsClient.Username = "";
}

class StatsTest : public ::testing::Test {
 protected:
  // The key and the transport settings are process-wide and some tests change them, so both are
  // saved before anything else and put back in TearDown.
  void SetUp() override {
    savedKey_ = g_OnlineSettings.StatsKey;
    savedHttp_ = g_HttpSettings;
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      unsetenv(name);
    // An array rather than a pointer to a literal, because mkdtemp writes the chosen name over the
    // XXXXXX.
    char folder[] = "/tmp/qxr-stats-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    // By the XDG convention per-user configuration goes below this folder, so whatever follows it
    // lands in the folder that TearDown deletes.
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    FillClientForTest(L"");
  }
  void TearDown() override {
    // Comes first, so that an upload still under way is finished before the settings and the
    // folder it may use are taken away.
    FinishCrashUpload();
    g_OnlineSettings.StatsKey = savedKey_;
    g_HttpSettings = savedHttp_;
    g_StatsClient.StatsUrl.clear();
    g_StatsClient.Events.clear();
    // With an error code remove_all reports a failure here instead of throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  // The plain text of the last request the server received at endpoint; empty when none.
  static std::string Last(const LoopbackServer& server, const std::string& endpoint) {
    // Read one character per byte, so the bytes come back exactly.
    std::wstring reply;
    if (!GetUrlStringChecked(server.Url("/last/" + endpoint), 0, &reply)) return {};
    std::string bytes;
    for (wchar_t c : reply) bytes.push_back(static_cast<char>(c));
    return bytes;
  }

  // StatsKey as it was before the test; KeyIsASetting also gives it to a second server as the key
  // that does not fit.
  std::string savedKey_;
  HttpTransportSettings savedHttp_;
  std::string folder_;
};

TEST_F(StatsTest, EncryptStatBodyMatchesOpenssl) {
  // The lengths lie on both sides of the 16-byte block: 15 is padded to one block, while 16 needs
  // a second block that holds nothing but padding.
  for (size_t length : {0u, 5u, 15u, 16u, 32u, 100u}) {
    std::string json;
    for (size_t i = 0; i < length; ++i) json += static_cast<char>('a' + i % 26);
    const std::string file = folder_ + "/plain";
    std::ofstream(file, std::ios::binary) << json;
    // openssl enc pads by PKCS#7 unless told otherwise, as the body must too. The -w0 keeps base64
    // from breaking long output into lines, which would spoil the comparison.
    const std::string expected = RunCommand("openssl enc -aes-128-ecb -K " + Hex(g_OnlineSettings.StatsKey) +
                                            " -in " + file + " | base64 -w0");
    const std::string body = EncryptStatBody(json);
    EXPECT_EQ(body, expected) << length;
    // Padding rounds up to the next full block, and Base64 turns each 3 bytes into 4 characters.
    // Length 5 gives 16 bytes: 16 / 3 * 4 is 20, and the byte left over adds 4, so 24. Length 100
    // gives 112 bytes and 152 characters.
    EXPECT_EQ(body.size(), (length / 16 + 1) * 16 / 3 * 4 + ((length / 16 + 1) * 16 % 3 != 0 ? 4 : 0))
        << length;
  }
  // 32 bytes of text: 48 bytes of cipher text, 64 Base64 characters.
  EXPECT_EQ(EncryptStatBody(std::string(32, 'x')).size(), 64u);
  // AES-128 needs a 16-byte key; with 5 bytes the result is an empty body, not one under a padded
  // key.
  g_OnlineSettings.StatsKey = "short";
  EXPECT_EQ(EncryptStatBody("{}"), "");
}

// A reply succeeds when the number at its start is above zero. Blanks or a plus sign before it and
// text after it do no harm; "-5", "00" and a reply that starts with a word fail.
TEST(StatsReplyTest, ReadsLeadingNumber) {
  const struct {
    const wchar_t* reply;
    bool ok;
  } cases[] = {{L"1", true},   {L"12abc", true}, {L" 3", true}, {L"0", false}, {L"", false},
               {L"ok", false}, {L"-5", false},   {L"+2", true}, {L"00", false}};
  for (const auto& c : cases) EXPECT_EQ(IsStatReplySuccess(c.reply), c.ok) << qx::WideToUtf8(c.reply);
}

// The bodies are compared whole, so the alphabetical key order, the three-space indent and the
// final line break all count. Empty values such as Os are written, not left out.
TEST_F(StatsTest, BodiesAreStyledJsonInKeyOrder) {
  EXPECT_EQ(BuildActionJson(3),
            "{\n"
            "   \"AppId\" : 11,\n"
            "   \"ChannelCode\" : \"oem7\",\n"
            "   \"MachineCode\" : \"0123456789ABCDEF\",\n"
            "   \"Os\" : \"\",\n"
            "   \"OsBit\" : 64,\n"
            "   \"TypeId\" : 3,\n"
            "   \"Version\" : \"2.1.0.10\"\n"
            "}\n");
  std::vector<std::unique_ptr<StatEvent>> events;
  // The initialisers run code, value, times, mode: the 1, 2 that ends the second event comes out
  // as Times 1 and Mode 2.
  events.push_back(std::make_unique<StatEvent>(StatEvent{"RozazuzUroruzir", "", 1, 1}));
  events.push_back(std::make_unique<StatEvent>(StatEvent{"QxReocery", "v", 1, 2}));
  EXPECT_EQ(BuildEventsJson(events),
            "{\n"
            "   \"AppId\" : 11,\n"
            "   \"ChannelCode\" : \"oem7\",\n"
            "   \"Logs\" : [\n"
            "      {\n"
            "         \"Code\" : \"RozazuzUroruzir\",\n"
            "         \"Mode\" : 1,\n"
            "         \"Times\" : 1,\n"
            "         \"Value\" : \"\"\n"
            "      },\n"
            "      {\n"
            "         \"Code\" : \"QxReocery\",\n"
            "         \"Mode\" : 2,\n"
            "         \"Times\" : 1,\n"
            "         \"Value\" : \"v\"\n"
            "      }\n"
            "   ],\n"
            "   \"MachineCode\" : \"0123456789ABCDEF\",\n"
            "   \"OsBit\" : 64,\n"
            "   \"Username\" : \"\",\n"
            "   \"Version\" : \"2.1.0.10\"\n"
            "}\n");
  EXPECT_EQ(BuildFeedbackJson(L"slow \"scan\"", L"a@b.example"),
            "{\n"
            "   \"AppId\" : 11,\n"
            "   \"ChannelCode\" : \"oem7\",\n"
            "   \"Contact\" : \"a@b.example\",\n"
            "   \"Content\" : \"slow \\\"scan\\\"\",\n"
            "   \"OsBit\" : 64,\n"
            "   \"Version\" : \"2.1.0.10\"\n"
            "}\n");
}

// SetUp left StatsUrl empty, and that alone must make each call below return false.
TEST_F(StatsTest, NothingIsSentWithoutService) {
  QueueStatEvent(L"code", 0, nullptr);
  EXPECT_FALSE(SendActionStat(kStatActionUpdateCheck));
  EXPECT_FALSE(SendFeedback(L"text", L""));
  EXPECT_FALSE(SendQueuedEvents());
  const std::string crash = folder_ + "/Error.tmp";
  std::ofstream(crash) << "report";
  bool asked = false;
  // The callback would agree, so a false result cannot come from a refusal; asked staying false
  // shows that the user is not bothered when there is nowhere to send to.
  EXPECT_FALSE(UploadCrashDump(qx::Utf8ToWide(crash), [&] { return asked = true; }));
  EXPECT_FALSE(asked);
}

TEST_F(StatsTest, ServerDecryptsEveryRequest) {
  LoopbackServer server(false, g_OnlineSettings.StatsKey);
  ASSERT_TRUE(server.Running());
  FillClientForTest(server.Base());

  EXPECT_TRUE(SendActionStat(kStatActionUpdateCheck));
  EXPECT_EQ(Last(server, "action.ashx"), BuildActionJson(kStatActionUpdateCheck));

  EXPECT_FALSE(SendQueuedEvents());  // nothing queued: no request
  EXPECT_EQ(Last(server, "event.ashx"), "");
  QueueStatEvent(L"RozazuzUroruzir", 0, nullptr);
  QueueStatEvent(L"QxReocery", 1, L"v");
  // Built before sending, because a successful send empties the queue.
  const std::string events = BuildEventsJson(g_StatsClient.Events);
  EXPECT_TRUE(SendQueuedEvents());
  EXPECT_TRUE(g_StatsClient.Events.empty());
  EXPECT_EQ(Last(server, "event.ashx"), events);
  EXPECT_NE(events.find("\"Mode\" : 2"), std::string::npos);

  EXPECT_TRUE(SendFeedback(L"Gr\u00fc\u00dfe \u6062\u590d", L"me@example.org"));
  EXPECT_EQ(Last(server, "suggest.ashx"),
            BuildFeedbackJson(L"Gr\u00fc\u00dfe \u6062\u590d", L"me@example.org"));
  // The writer escapes the UTF-8 text's characters beyond ASCII.
  EXPECT_NE(Last(server, "suggest.ashx").find("Gr\\u00fc\\u00dfe \\u6062\\u590d"), std::string::npos);

  // The service's answer decides.
  for (const auto& [reply, ok] : std::vector<std::pair<std::string, bool>>{
           {"0", false}, {"", false}, {"word", false}, {"12abc", true}, {"1", true}}) {
    // Sets the text the server answers with before the next action is sent. The request itself
    // gets through in each round, so the result depends on the reply alone.
    ASSERT_TRUE(GetUrlStringChecked(server.Url("/stats-reply?text=" + reply), 1, nullptr));
    EXPECT_EQ(SendActionStat(kStatActionPatchApplied), ok) << reply;
  }
}

TEST_F(StatsTest, KeyIsASetting) {
  // Set before anything is sent, and equal to the key the first server is given; its 16 characters
  // are one AES-128 key.
  g_OnlineSettings.StatsKey = "0123456789abcdef";
  LoopbackServer server(false, "0123456789abcdef");
  ASSERT_TRUE(server.Running());
  FillClientForTest(server.Base());
  EXPECT_TRUE(SendActionStat(kStatActionInstall));
  EXPECT_EQ(Last(server, "action.ashx"), BuildActionJson(kStatActionInstall));
  // A server with the other key cannot read it.
  LoopbackServer other(false, savedKey_);
  ASSERT_TRUE(other.Running());
  FillClientForTest(other.Base());
  SendActionStat(kStatActionInstall);
  // rfind with position 0 tries the start of the text alone, which makes this a test for the
  // prefix. The result of the send is ignored above, since what the server could read is the point
  // here.
  EXPECT_EQ(Last(other, "action.ashx").rfind("UNDECRYPTABLE", 0), 0u);
}

TEST_F(StatsTest, RequestsGoOverTls) {
  LoopbackServer server(true, g_OnlineSettings.StatsKey);
  ASSERT_TRUE(server.Running());
  FillClientForTest(server.Base());
  EXPECT_FALSE(SendActionStat(kStatActionUninstall));  // an untrusted certificate
  // The same server and the same call succeed once its certificate is named here, so the setting
  // has to take effect on the next request without a restart. TearDown restores it.
  g_HttpSettings.CaFile = server.CertFile();
  EXPECT_TRUE(SendActionStat(kStatActionUninstall));
  EXPECT_EQ(Last(server, "action.ashx"), BuildActionJson(kStatActionUninstall));
}

// Despite the name, the stored value is the report's modification time in seconds, such as
// 1700000000. It starts at 0 because the result of the read is not looked at.
uint32_t StoredDumpDay() {
  uint32_t day = 0;
  qx::RegReadDword(qx::RegistryHive::CurrentUser, L"Software\\QXRecovery", kUpDumpDayValue, &day);
  return day;
}

// Sets the access and modification times alike. The modification time is how a report is
// recognised as one already dealt with, so the tests choose it instead of taking the clock's.
void SetModified(const std::string& path, time_t when) {
  struct utimbuf times {
    when, when
  };
  utime(path.c_str(), &times);
}

TEST_F(StatsTest, CrashReportLeavesOnlyWithConsent) {
  LoopbackServer server(false, g_OnlineSettings.StatsKey);
  ASSERT_TRUE(server.Running());
  FillClientForTest(server.Base());
  g_StatsClient.Version = "2.1 beta&x";
  const std::string crash = folder_ + "/Error.tmp";
  const std::wstring crashW = qx::Utf8ToWide(crash);
  // Exactly the largest size that is still accepted; the next test covers one byte more.
  std::string report(kMaxCrashUploadBytes, '\0');
  // As 13 is odd, the low byte of i * 13 runs through all 256 values, zero and line breaks
  // included, so a transfer that treats the report as text would show.
  for (size_t i = 0; i < report.size(); ++i) report[i] = static_cast<char>(i * 13);
  std::ofstream(crash, std::ios::binary) << report;
  // Has to follow the write, which sets the time to now.
  SetModified(crash, 1700000000);

  // The user says no: nothing leaves, and the report is not offered again.
  int asked = 0;
  EXPECT_FALSE(UploadCrashDump(crashW, [&] { return ++asked, false; }));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(StoredDumpDay(), 1700000000u);
  // This time the callback would agree, but the file's time equals the stored one, so it is not
  // called and asked stays at 1.
  EXPECT_FALSE(UploadCrashDump(crashW, [&] { return ++asked, true; }));
  EXPECT_EQ(asked, 1);
  FinishCrashUpload();
  EXPECT_EQ(Last(server, "errorfile.ashx"), "");

  // A new crash (exactly 2 MiB), and the user agrees.
  SetModified(crash, 1700000100);
  // The changed time makes the same file a new crash. True is returned before the outcome is
  // known; FinishCrashUpload has to come before UploadSucceeded and the server's record are read.
  EXPECT_TRUE(UploadCrashDump(crashW, [&] { return ++asked, true; }));
  FinishCrashUpload();
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(g_StatsClient.UploadSucceeded.load());
  // The version "2.1 beta&x" arrives as "2.1%20beta%26x"; a bare ampersand would have started
  // another query field.
  const std::string head = "query=aid=11&v=2.1%20beta%26x&os=\npart=file filename=Error.tmp\n";
  const std::string received = Last(server, "errorfile.ashx");
  EXPECT_EQ(received.substr(0, head.size()), head);
  EXPECT_EQ(received.size(), head.size() + report.size());
  // Compared to a bool, so that a failure does not print 2 MiB of bytes.
  EXPECT_TRUE(received.compare(head.size(), std::string::npos, report) == 0) << "the report arrived changed";
}

TEST_F(StatsTest, CrashReportsOfWrongSizeAreSkippedAndRemembered) {
  LoopbackServer server(false, g_OnlineSettings.StatsKey);
  ASSERT_TRUE(server.Running());
  FillClientForTest(server.Base());
  const std::string crash = folder_ + "/Error.tmp";
  time_t when = 1700000200;
  for (size_t size : {size_t{0}, kMaxCrashUploadBytes + 1}) {
    std::ofstream(crash, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
    // Each size gets a time of its own; with the stored one the report would be skipped as already
    // seen and its size would prove nothing.
    SetModified(crash, ++when);
    bool asked = false;
    EXPECT_FALSE(UploadCrashDump(qx::Utf8ToWide(crash), [&] { return asked = true; })) << size;
    EXPECT_FALSE(asked) << size;
    EXPECT_EQ(StoredDumpDay(), static_cast<uint32_t>(when)) << size;
  }
  EXPECT_FALSE(UploadCrashDump(qx::Utf8ToWide(folder_ + "/absent.tmp"), [] { return true; }));
}

// A trailing slash is dropped and a port kept, while another scheme or a path leaves the address
// empty, which turns the service off.
TEST_F(StatsTest, SettingsNameTheService) {
  const std::string ini = folder_ + "/oem.ini";
  const struct {
    const char* line;
    const wchar_t* url;
  } cases[] = {
      {"StatsUrl=https://stats.example:8443/", L"https://stats.example:8443"},
      {"StatsUrl=http://127.0.0.1:81", L"http://127.0.0.1:81"},
      {"StatsUrl=ftp://stats.example", L""},
      {"StatsUrl=http://stats.example/path", L""},
      {"StatsUrl=", L""},
  };
  for (const auto& c : cases) {
    std::ofstream(ini, std::ios::trunc) << "[Online]\n"
                                        << c.line << "\nHttpPassword=abcd\nCaFile=/x/ca.pem\n";
    // The object is local, yet Load also fills the process-wide g_HttpSettings, with HttpPassword
    // going to GetPassword.
    StatsSettings settings;
    settings.Load(qx::Utf8ToWide(ini));
    EXPECT_EQ(settings.StatsUrl, c.url) << c.line;
    EXPECT_EQ(g_HttpSettings.GetPassword, "abcd");
    EXPECT_EQ(g_HttpSettings.CaFile, "/x/ca.pem");
  }
}

}  // namespace
