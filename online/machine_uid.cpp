/*
 * Joins disk serial numbers and firmware checksums into one text, hashes it with MD5 into a
 * machine code, then hashes that code again to get the identifier. GetMachineUidWith drives this
 * chain, and only when the registry yields no usable value, so a hardware change leaves a stored
 * identifier alone. Hardware is reached through the IMachineHardware argument, so the derivation
 * itself does not depend on the system's files. The order, trimming and formatting of the parts
 * all feed the hash; changing one of them gives a different identifier wherever none is stored
 * yet.
 */
#include "online/machine_uid.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <fstream>

#include "common/codec/md5.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_registry.h"
#include "platform/qx_strings.h"

std::wstring g_strMachineUid;

namespace {

// A sysfs attribute is a few bytes; anything longer is not a serial number.
constexpr size_t kMaxAttributeBytes = 4096;
// SCSI VPD page 0x80 (unit serial number): 4-byte header, byte 3 the serial's length.
constexpr size_t kVpdHeaderBytes = 4;
// The registry value is read into 520 bytes: 260 UTF-16 units with the terminator.
constexpr size_t kMaxStoredUidChars = 259;

// An existing but empty file gives true with no bytes, so callers check the content as well. On
// false the caller's string keeps its earlier value.
bool ReadSmallFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string data;
  data.resize(kMaxAttributeBytes);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  // A file shorter than the buffer puts the stream in a failed state although its bytes are good,
  // so the count decides, not the state.
  data.resize(static_cast<size_t>(in.gcount()));
  *bytes = std::move(data);
  return true;
}

// The text up to its first zero byte.
std::string CutAtZero(std::string text) {
  const size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

// The serial number of one block device ("sda", "nvme0n1"), or "" when it reports none.
std::string ReadBlockDeviceSerial(const std::string& name) {
  const std::string base = "/sys/class/block/" + name;
  std::string bytes;
  // The first attribute with text left after trimming wins; one holding only blanks counts as
  // absent and the search goes on.
  for (const char* attribute : {"/device/serial", "/serial"}) {
    if (ReadSmallFile(base + attribute, &bytes)) {
      std::string serial = TrimSerialNumber(CutAtZero(bytes));
      if (!serial.empty()) return serial;
    }
  }
  // More than four bytes are required so that byte 3 exists and the subtraction below cannot wrap.
  if (ReadSmallFile(base + "/device/vpd_pg80", &bytes) && bytes.size() > kVpdHeaderBytes) {
    // The cast keeps lengths above 127 from turning negative. The smaller of stated and present
    // length is used: a stated 30 in a 24-byte file takes the 20 bytes after the header.
    const size_t length = static_cast<uint8_t>(bytes[3]);
    const size_t available = bytes.size() - kVpdHeaderBytes;
    return TrimSerialNumber(
        CutAtZero(bytes.substr(kVpdHeaderBytes, length < available ? length : available)));
  }
  return std::string();
}

class CSystemMachineHardware : public IMachineHardware {
 public:
  std::vector<std::string> ReadDiskSerials() override {
    std::vector<std::string> serials;
    for (int number = 0; number < kMachineUidDriveCount; ++number) {
      qx::MappedDisk disk;
      // Missing drives and disk images leave no gap in the list: with drive 1 absent, drive 2's
      // serial directly follows drive 0's.
      if (!qx::CDriveMap::Instance().FindDisk(number, &disk) || disk.isImage) continue;
      const size_t slash = disk.devicePath.rfind('/');
      const std::string name =
          slash == std::string::npos ? disk.devicePath : disk.devicePath.substr(slash + 1);
      std::string serial = ReadBlockDeviceSerial(name);
      if (!serial.empty()) serials.push_back(std::move(serial));
    }
    return serials;
  }

  bool ReadBiosArea(std::vector<uint8_t>* area) override {
    const int fd = ::open("/dev/mem", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    area->assign(kBiosAreaBytes, 0);
    size_t done = 0;
    // pread may deliver less than asked, so reading resumes at the count reached. An interrupted
    // call is repeated; an end or another error stops the loop, and the partial area is then
    // reported as false.
    while (done < kBiosAreaBytes) {
      const ssize_t n = ::pread(fd, area->data() + done, kBiosAreaBytes - done,
                                static_cast<off_t>(kBiosAreaAddress + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    return done == kBiosAreaBytes;
  }
};

// Four digits are a minimum, not a limit: 0x1A becomes "001A", while 0xDEADBEEF keeps all eight
// digits.
std::string HexUpper(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%04X", value);
  return text;
}

}  // namespace

IMachineHardware& GetSystemMachineHardware() {
  static CSystemMachineHardware hardware;
  return hardware;
}

std::string TrimSerialNumber(const std::string& serial) {
  // The cut comes before the trimming, so leading blanks are kept and use up part of the 20
  // characters.
  std::string text = serial.substr(0, kSerialNumberChars);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t')) {
    text.pop_back();
  }
  return text;
}

uint32_t ComputeCrc32(const uint8_t* data, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    // The subtraction gives all ones when the low bit is set and zero otherwise, so the polynomial
    // is applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string BuildHardwareText(IMachineHardware& hardware) {
  std::string text;
  // Cleaning here covers any implementation of the interface; a serial that is already clean
  // passes unchanged.
  for (const std::string& serial : hardware.ReadDiskSerials()) text += TrimSerialNumber(CutAtZero(serial));
  std::vector<uint8_t> area;
  // An unreadable area adds nothing, so the text may consist of serials alone. The size test keeps
  // the second range, which ends at byte 3072, inside the buffer.
  if (hardware.ReadBiosArea(&area) && area.size() >= kBiosAreaBytes) {
    text += HexUpper(ComputeCrc32(area.data(), 2048));
    text += HexUpper(ComputeCrc32(area.data() + 1024, 2048));
  }
  if (text.size() > kMaxHardwareTextChars) text.resize(kMaxHardwareTextChars);
  return text;
}

int GetMachineCodeFrom(IMachineHardware& hardware, wchar_t out[kMachineCodeChars]) {
  const std::string text = BuildHardwareText(hardware);
  if (text.empty()) return 0;
  const std::wstring code = qx::Utf8ToWide(qx::Md5HexDigest(text.data(), text.size()));
  // Clearing the whole buffer first supplies the terminator after the 32 digits.
  std::wmemset(out, L'\0', kMachineCodeChars);
  std::wmemcpy(out, code.data(), code.size() < kMachineCodeChars ? code.size() : kMachineCodeChars - 1);
  return 1;
}

int GetMachineCode(wchar_t out[kMachineCodeChars]) {
  return GetMachineCodeFrom(GetSystemMachineHardware(), out);
}

std::wstring MachineUidFromCode(const std::wstring& code) {
  const std::string ansi = qx::WideToAnsi(code);
  char digest[33] = {};
  qx::Md5HexString(ansi.c_str(), digest, sizeof(digest));
  std::wstring uid;
  for (size_t i = 0; i < 16 && digest[i] != '\0'; ++i) {
    uid.push_back(static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(digest[i]))));
  }
  return uid;
}

int GetMachineUidWith(IMachineHardware& hardware) {
  std::wstring stored;
  // An overlong stored value counts as missing and is replaced below.
  if (qx::RegReadString(qx::RegistryHive::LocalMachine, kMachineUidKey, kMachineUidValue, &stored) &&
      qx::Utf16Length(stored) <= kMaxStoredUidChars) {
    g_strMachineUid = stored;
    return 1;
  }
  wchar_t code[kMachineCodeChars] = {};
  std::wstring codeText = GetMachineCodeFrom(hardware, code) ? std::wstring(code) : std::wstring();
  // The identifier then depends on this constant alone, so all machines without readable hardware
  // get the same one.
  if (codeText.empty()) codeText = L"1";
  g_strMachineUid = MachineUidFromCode(codeText);
  // The global is set before the write, so this run has an identifier even if storing fails; the
  // next run would compute it again.
  return qx::RegWriteString(qx::RegistryHive::LocalMachine, kMachineUidKey, kMachineUidValue, g_strMachineUid)
             ? 1
             : 0;
}

int GetMachineUid() { return GetMachineUidWith(GetSystemMachineHardware()); }

bool GetOsNameForVersion(uint32_t major, uint32_t minor, wchar_t out[kOsNameChars]) {
  struct Entry {
    uint32_t major;
    uint32_t minor;
    const wchar_t* name;
  };
  static constexpr Entry kNames[] = {
      {5, 0, L"Windows2000"}, {5, 1, L"WindowsXP"}, {5, 2, L"Windows2003"}, {6, 0, L"Vista"},
      {6, 1, L"Windows7"},    {6, 2, L"Windows8"},  {6, 3, L"Windows8.1"},  {10, 0, L"windows10"},
  };
  for (const Entry& e : kNames) {
    // Both numbers must match exactly; 6.4, for instance, finds no entry rather than the nearest
    // name.
    if (e.major == major && e.minor == minor) {
      std::wcsncpy(out, e.name, kOsNameChars - 1);
      out[kOsNameChars - 1] = L'\0';
      return true;
    }
  }
  return false;
}

bool GetOsName(wchar_t out[kOsNameChars]) {
  (void)out;
  return false;
}
