// The machine identifier: 16 upper-case hexadecimal characters derived once from the disks'
// serial numbers and a checksum of the firmware area, and kept in the registry stand-in so
// that it stays the same across runs. Sent with every statistics request and in the update
// report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Output buffers of the callers, in characters.
constexpr size_t kMachineCodeChars = 256;
constexpr size_t kOsNameChars = 260;

// The hardware text is cut at this length: serials of four disks and two checksums are
// far shorter.
constexpr size_t kMaxHardwareTextChars = 4096;
// Physical drives 0 to 3 are asked for their serial numbers.
constexpr int kMachineUidDriveCount = 4;
// The firmware area that is checksummed: 4096 bytes at physical address 0xFE000.
constexpr uint64_t kBiosAreaAddress = 0xFE000;
constexpr size_t kBiosAreaBytes = 4096;
// An ATA serial number is 20 characters.
constexpr size_t kSerialNumberChars = 20;

// Where the registry stand-in keeps the identifier.
constexpr const wchar_t* kMachineUidKey = L"Software\\Microsoft\\QXRecovery";
constexpr const wchar_t* kMachineUidValue = L"uid";

// The hardware the identifier is derived from; the system's, or a test's own.
class IMachineHardware {
 public:
  virtual ~IMachineHardware() = default;
  // The serial numbers of the physical drives 0 to 3 that answer, in drive order, as the
  // drives report them (TrimSerialNumber is applied by the caller).
  virtual std::vector<std::string> ReadDiskSerials() = 0;
  // The kBiosAreaBytes bytes of the firmware area; false when they cannot be read.
  virtual bool ReadBiosArea(std::vector<uint8_t>* area) = 0;
};

// This computer: serial numbers from the block devices' attributes under /sys of the
// physical drives 0 to 3 of the drive map; the firmware area from /dev/mem (readable by the
// administrator only, so usually nothing).
IMachineHardware& GetSystemMachineHardware();

// The first 20 characters of a serial number without trailing blanks (a line end from the
// system counts as a blank).
std::string TrimSerialNumber(const std::string& serial);

// The standard CRC-32 (reflected polynomial 0xEDB88320, initial all ones, final complement).
uint32_t ComputeCrc32(const uint8_t* data, size_t length);

// The disk serial numbers followed by "%04X" of the CRC-32 of the firmware area's bytes
// 0..2047 and 1024..3071; cut at kMaxHardwareTextChars.
std::string BuildHardwareText(IMachineHardware& hardware);

// 1 and the MD5 digest of the hardware text (32 lower-case hex digits) in out; 0 when the
// hardware text is empty (out untouched).
int GetMachineCode(wchar_t out[kMachineCodeChars]);
int GetMachineCodeFrom(IMachineHardware& hardware, wchar_t out[kMachineCodeChars]);

// The identifier of a machine code: the first 16 characters, upper-cased, of the MD5 digest
// of the code in the ANSI code page.
std::wstring MachineUidFromCode(const std::wstring& code);

// The machine identifier: empty until GetMachineUid sets it at start (after
// InitAppEnvironment, whose folders it does not need but whose order it keeps), then only read.
extern std::wstring g_strMachineUid;

// Sets g_strMachineUid: the stored value when there is one, otherwise a newly computed
// identifier (from the text "1" when no hardware answers), which is then stored. 1 when the
// value was read or stored, 0 when storing failed (the identifier is set either way).
int GetMachineUid();
int GetMachineUidWith(IMachineHardware& hardware);

// The short Windows name of a version ("Windows7", "windows10", ...); false and out
// untouched for a version that has none.
bool GetOsNameForVersion(uint32_t major, uint32_t minor, wchar_t out[kOsNameChars]);
// The name of the running system's Windows version: this system is no Windows version, so
// false and out untouched.
bool GetOsName(wchar_t out[kOsNameChars]);
