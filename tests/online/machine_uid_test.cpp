// The machine identifier.
#include "online/machine_uid.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/app_environment.h"
#include "common/codec/md5.h"
#include "platform/qx_registry.h"
#include "platform/qx_strings.h"
#include "test_support.h"

namespace {

// Feeds chosen disk serials and BIOS bytes into the identifier code and checks each stage: serials
// and checksums become a hardware text, its MD5 becomes the machine code, and a second MD5 gives
// the sixteen-digit identifier. The fixture tests share two places where an identifier lives, the
// global g_strMachineUid and the registry value, which XDG_CONFIG_HOME moves into a scratch
// folder. Clearing the global while leaving the registry value imitates a new run of the program.
class CFakeHardware : public IMachineHardware {
 public:
  CFakeHardware(std::vector<std::string> serials, std::optional<std::vector<uint8_t>> bios)
      : m_serials(std::move(serials)), m_bios(std::move(bios)) {}
  std::vector<std::string> ReadDiskSerials() override {
    // Counts serial reads but not BIOS reads. A count of zero shows that an identifier was found
    // without asking the disks.
    ++m_calls;
    return m_serials;
  }
  bool ReadBiosArea(std::vector<uint8_t>* area) override {
    // An empty optional makes the read fail and leaves *area alone. A vector of the wrong size
    // still counts as a successful read, so the caller has to check the size.
    if (!m_bios) return false;
    *area = *m_bios;
    return true;
  }
  int Calls() const { return m_calls; }

 private:
  std::vector<std::string> m_serials;
  std::optional<std::vector<uint8_t>> m_bios;
  int m_calls = 0;
};

// The registry stand-in in a scratch configuration folder, and no identifier in memory.
class MachineUidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The text is copied before setenv, which may invalidate the pointer from getenv. The optional
    // keeps "not set" apart from "set to empty", so TearDown can restore either.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old != nullptr) m_oldConfig = old;
    setenv("XDG_CONFIG_HOME", m_dir.Path().c_str(), 1);
    g_strMachineUid.clear();
  }
  void TearDown() override {
    if (m_oldConfig) {
      setenv("XDG_CONFIG_HOME", m_oldConfig->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    g_strMachineUid.clear();
  }
  static std::wstring StoredUid() {
    std::wstring value;
    if (!qx::RegReadString(qx::RegistryHive::LocalMachine, kMachineUidKey, kMachineUidValue, &value))
      return L"<none>";
    return value;
  }
  qxtest::ScratchDir m_dir;
  std::optional<std::string> m_oldConfig;
};

// Needs at least 16 characters in hex, as the index is not checked.
std::wstring Upper16(const std::string& hex) {
  std::wstring s;
  for (size_t i = 0; i < 16; ++i)
    s.push_back(static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(hex[i]))));
  return s;
}

TEST(MachineHardwareTest, SerialNumbersAndChecksums) {
  struct Case {
    std::string raw;
    std::string serial;
  };
  // Trailing white space goes, including a newline, but leading blanks stay. At most 20 characters
  // are kept, so the 26 letters end at T.
  const Case cases[] = {
      {"WD-12A               ", "WD-12A"},  // padded to 20 with blanks: six characters
      {"  S3Z9NB0K123456X    ", "  S3Z9NB0K123456X"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOPQRST"},
      {"1234\n", "1234"},
      {"", ""},
      {"                    ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSerialNumber(c.raw), c.serial) << c.raw;

  // "123456789" is the customary check input for CRC-32. With no bytes the initial value and the
  // final inversion cancel out, giving 0.
  const std::string check = "123456789";
  EXPECT_EQ(ComputeCrc32(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
  EXPECT_EQ(ComputeCrc32(nullptr, 0), 0u);

  // Serials in drive order, then the checksums of bytes 0..2047 and 1024..3071.
  std::vector<uint8_t> bios(kBiosAreaBytes, 0);
  // In an area of zeros both 2048-byte windows have the same content, so one checksum is expected
  // twice.
  CFakeHardware zeros({"WD-12A               ", "ABC"}, bios);
  const uint32_t crcZeros = ComputeCrc32(bios.data(), 2048);
  char expect[64];
  // %04X sets a minimum width and cuts nothing: a checksum such as CBF43926 prints with eight
  // digits.
  std::snprintf(expect, sizeof(expect), "WD-12AABC%04X%04X", crcZeros, crcZeros);
  EXPECT_EQ(BuildHardwareText(zeros), expect);

  const std::vector<uint8_t> pattern = qxtest::PatternBytes(kBiosAreaBytes, 7);
  CFakeHardware biosOnly({}, pattern);
  // The second window starts at 1024, so it overlaps the first by 1024 bytes. With no serials the
  // text is just the two checksums.
  std::snprintf(expect, sizeof(expect), "%04X%04X", ComputeCrc32(pattern.data(), 2048),
                ComputeCrc32(pattern.data() + 1024, 2048));
  EXPECT_EQ(BuildHardwareText(biosOnly), expect);

  CFakeHardware shortBios({"X"}, std::vector<uint8_t>(100, 1));  // not the whole area: no checksums
  EXPECT_EQ(BuildHardwareText(shortBios), "X");

  // 300 serials of 20 characters make 6000, which the builder must cut to exactly the limit.
  CFakeHardware many(std::vector<std::string>(300, std::string(20, 'S')), std::nullopt);
  EXPECT_EQ(BuildHardwareText(many).size(), kMaxHardwareTextChars);
}

TEST(MachineHardwareTest, MachineCodeIsTheDigestOfTheHardwareText) {
  wchar_t code[kMachineCodeChars];
  // The fill makes a write on the failing path visible, and leaves no terminator in the buffer, so
  // the later reading of code as a string relies on the successful call to write one.
  std::wmemset(code, L'#', kMachineCodeChars);
  CFakeHardware none({}, std::nullopt);
  EXPECT_EQ(GetMachineCodeFrom(none, code), 0);
  EXPECT_EQ(code[0], L'#');  // untouched

  CFakeHardware disk({"SERIAL-1"}, std::nullopt);
  EXPECT_EQ(GetMachineCodeFrom(disk, code), 1);
  EXPECT_EQ(std::wstring(code), qx::Utf8ToWide(qx::Md5HexDigest("SERIAL-1", 8)));
}

TEST_F(MachineUidTest, NoHardwareGivesTheIdentifierOfOne) {
  CFakeHardware none({}, std::nullopt);
  // Without hardware there is no machine code, yet the call succeeds: the text "1" stands in for
  // the code, and the first 16 digits of its MD5 are stored in upper case.
  EXPECT_EQ(GetMachineUidWith(none), 1);
  // MD5("1") = c4ca4238a0b923820dcc509a6f75849b
  EXPECT_EQ(g_strMachineUid, L"C4CA4238A0B92382");
  EXPECT_EQ(StoredUid(), L"C4CA4238A0B92382");
}

TEST_F(MachineUidTest, DeterministicStoredOnceAndReadBack) {
  CFakeHardware first({"WD-12A"}, qxtest::PatternBytes(kBiosAreaBytes, 3));
  wchar_t code[kMachineCodeChars] = {};
  ASSERT_EQ(GetMachineCodeFrom(first, code), 1);
  // 32 is the length of the machine code, an MD5 in hex digits, without its terminator.
  const std::wstring expected = Upper16(qx::Md5HexDigest(qx::WideToUtf8(code).data(), 32));

  EXPECT_EQ(GetMachineUidWith(first), 1);
  EXPECT_EQ(g_strMachineUid, expected);
  EXPECT_EQ(StoredUid(), expected);
  EXPECT_EQ(MachineUidFromCode(code), expected);  // the same input always gives the same identifier

  // Stored once: later runs read it back, whatever the hardware says now.
  CFakeHardware other({"OTHER"}, std::nullopt);
  // Forces the next call to go to the registry rather than to the copy in memory.
  g_strMachineUid.clear();
  EXPECT_EQ(GetMachineUidWith(other), 1);
  EXPECT_EQ(g_strMachineUid, expected);
  EXPECT_EQ(other.Calls(), 0);
  EXPECT_EQ(StoredUid(), expected);
}

TEST_F(MachineUidTest, ExistingValueIsReturnedUnchanged) {
  // The text is neither hexadecimal nor 16 characters long, so this pins that a stored value is
  // taken as it stands.
  ASSERT_TRUE(
      qx::RegWriteString(qx::RegistryHive::LocalMachine, kMachineUidKey, kMachineUidValue, L"hand made id"));
  CFakeHardware disk({"SERIAL"}, std::nullopt);
  EXPECT_EQ(GetMachineUidWith(disk), 1);
  EXPECT_EQ(g_strMachineUid, L"hand made id");
}

// Program start calls GetMachineUid once, right after the environment is set up: a stored
// identifier is what the process then knows.
TEST_F(MachineUidTest, StartUpReadsTheStoredIdentifier) {
  ASSERT_TRUE(qx::RegWriteString(qx::RegistryHive::LocalMachine, kMachineUidKey, kMachineUidValue,
                                 L"0123456789ABCDEF"));
  EXPECT_EQ(GetMachineUid(), 1);
  EXPECT_EQ(g_strMachineUid, L"0123456789ABCDEF");
}

TEST_F(MachineUidTest, ComputedIdentifiersAreSixteenUpperHexDigits) {
  const std::wregex form(L"[0-9A-F]{16}");
  // regex_match must match the whole text, so 15 or 17 digits fail. The empty and non-ASCII codes
  // show that the form does not depend on the input.
  for (const std::wstring code : {L"1", L"0123456789abcdef0123456789abcdef", L"\u4E2D", L""}) {
    EXPECT_TRUE(std::regex_match(MachineUidFromCode(code), form));
  }
}

TEST(MachineHardwareTest, SystemHardwareAnswersWithoutFailing) {
  IMachineHardware& system = GetSystemMachineHardware();
  // What is found depends on the machine running the test, so no serials and an unreadable BIOS
  // both pass. Limits apply just to what is returned.
  for (const std::string& serial : system.ReadDiskSerials()) {
    EXPECT_LE(serial.size(), kSerialNumberChars);
    EXPECT_FALSE(serial.empty());
  }
  std::vector<uint8_t> area;
  if (system.ReadBiosArea(&area)) {
    EXPECT_EQ(area.size(), kBiosAreaBytes);
  }
}

TEST(MachineHardwareTest, OsNames) {
  struct Case {
    uint32_t major;
    uint32_t minor;
    const wchar_t* name;
  };
  const Case cases[] = {{5, 0, L"Windows2000"}, {5, 1, L"WindowsXP"}, {5, 2, L"Windows2003"},
                        {6, 0, L"Vista"},       {6, 1, L"Windows7"},  {6, 2, L"Windows8"},
                        {6, 3, L"Windows8.1"},  {10, 0, L"windows10"}};
  for (const Case& c : cases) {
    // A fresh buffer for each version keeps one case's name from satisfying the next.
    wchar_t out[kOsNameChars] = {};
    EXPECT_TRUE(GetOsNameForVersion(c.major, c.minor, out));
    EXPECT_EQ(std::wstring(out), c.name);
  }
  // One buffer goes through three failing calls, so the single check at the end covers them
  // together. Version 6.4 must not fall back to the name for 6.3.
  wchar_t out[kOsNameChars] = L"kept";
  EXPECT_FALSE(GetOsNameForVersion(6, 4, out));
  EXPECT_FALSE(GetOsNameForVersion(11, 0, out));
  EXPECT_FALSE(GetOsName(out));
  EXPECT_EQ(std::wstring(out), L"kept");
}

}  // namespace
