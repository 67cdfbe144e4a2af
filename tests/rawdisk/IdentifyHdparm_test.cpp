// IDENTIFY interpretation against a second opinion: hdparm --Istdin reads the same block
// and names model, serial number, firmware, the highest supported ATA major version, the
// feature sets, the SATA signalling speeds and the rotation rate.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "rawdisk/smart/AtaSmart.h"
#include "tests/rawdisk/FakeDriveTransport.h"
#include "tests/rawdisk/IdentifyBlock.h"

namespace rawdisk {
namespace {

using testing::FakeDriveTransport;
using testing::IdentifyBlock;
using testing::ScopedDriveTransport;
using testing::TypicalSataDisk;

// Returns the first path that exists and may be executed, or an empty string, which the caller
// takes as the sign to skip the test.
std::string FindHdparm() {
  for (const char* p : {"/usr/sbin/hdparm", "/sbin/hdparm", "/usr/bin/hdparm"})
    if (access(p, X_OK) == 0) return p;
  return {};
}

// hdparm's report of a block given as 256 hexadecimal words, eight a line.
std::string HdparmReport(const std::string& hdparm, const IdentifyBlock& b) {
  // mkstemp writes the chosen name over the X's, so this has to be a writable array; the same
  // array later names the file for the shell and for unlink.
  char path[] = "/tmp/qxr_identify_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  std::string text;
  for (int i = 0; i < 256; ++i) {
    char word[8];
    // The low byte comes first in the block, so the halves are joined before printing: a model
    // starting "WD" is stored as 'D', 'W' and comes out as 5744. Four digits, one separator and
    // the terminator take 6 of the 8 bytes.
    std::snprintf(word, sizeof word, "%04x%c", b.bytes[2 * i] | (b.bytes[2 * i + 1] << 8),
                  i % 8 == 7 ? '\n' : ' ');
    text += word;
  }
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  std::string out;
  if (written) {
    // The shell feeds the file to hdparm and drops its error output. If hdparm cannot run or
    // prints nothing, the result stays empty, and the caller's check for an empty report stops the
    // test there.
    FILE* p = popen((hdparm + " --Istdin < " + path + " 2>/dev/null").c_str(), "r");
    if (p != nullptr) {
      char buf[512];
      while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
      pclose(p);
    }
  }
  // Reached whether or not the write or popen succeeded, so no temporary file is left behind.
  unlink(path);
  return out;
}

// The value after "label" up to the line end, blanks cut.
std::string Field(const std::string& report, const std::string& label) {
  const size_t at = report.find(label);
  if (at == std::string::npos) return {};
  size_t from = at + label.size();
  // On a last line without a line end this is npos, and substr then takes everything up to the end
  // of the report.
  const size_t end = report.find('\n', from);
  std::string v = report.substr(from, end - from);
  // A value of blanks only is erased whole here; the next line then finds nothing, and npos + 1
  // wraps to 0, which is harmless on an empty string.
  v.erase(0, v.find_first_not_of(" \t"));
  v.erase(v.find_last_not_of(" \t") + 1);
  return v;
}

bool Has(const std::string& report, const std::string& text) {
  return report.find(text) != std::string::npos;
}

// Cuts each wide character down to a char, which keeps the text intact only for ASCII, as in the
// identification strings used here.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// Each block goes to hdparm and to AddDisk, and the two readings are compared field by field. The
// three cases differ in the words behind those fields, so that most feature checks see both a
// present and an absent feature.
TEST(IdentifySecondOpinion, AgreesWithHdparm) {
  const std::string hdparm = FindHdparm();
  if (hdparm.empty()) GTEST_SKIP() << "hdparm is not installed (tools/packages-dev.txt)";

  struct Case {
    const char* name;
    IdentifyBlock block;
  };
  std::vector<Case> cases;
  cases.push_back({"SATA/300 hard disk", TypicalSataDisk()});
  IdentifyBlock ssd = TypicalSataDisk();
  ssd.Model("Samsung SSD 860 EVO 500GB").Serial("S3Z1NB0K123456A").Firmware("RVT03B6Q");
  // Word 76 carries the bits of all three SATA speeds and NCQ, word 80 reaches up to bit 10
  // (ACS-3), and word 169 announces TRIM. A 1 in word 217 means a non-rotating medium. Word 83
  // keeps bit 10 for LBA48 but drops bits 3 and 9, so APM and AAM must be reported as missing.
  ssd.Word(76, 0x050E).Word(77, 0x0006).Word(80, 0x07F0).Word(169, 1).Word(217, 1).Word(83, 0x7400);
  cases.push_back({"SATA/600 solid-state disk, ACS-3", ssd});
  IdentifyBlock pata = TypicalSataDisk();
  pata.Model("Maxtor 6Y080L0").Serial("Y2ABCDEF").Firmware("YAR41BW0");
  // With word 76 at zero no SATA speed is listed, and the highest bit of word 80 is 6. Word 83
  // leaves AAM (bit 9) without LBA48 or APM. Word 217 at zero means that no rotation rate is
  // reported.
  pata.Word(76, 0).Word(77, 0).Word(80, 0x007E).Word(83, 0x4000 | (1 << 9)).Word(217, 0);
  cases.push_back({"parallel disk, ATA/ATAPI-6", pata});

  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string report = HdparmReport(hdparm, c.block);
    ASSERT_FALSE(report.empty());
    FakeDriveTransport fake;
    ScopedDriveTransport scope(&fake);
    CAtaSmart smart;
    // AddDisk takes a writable pointer, so it gets a copy and the block in the table stays as
    // hdparm saw it.
    IdentifyBlock copy = c.block;
    ASSERT_EQ(smart.AddDisk(0, -1, -1, -1, 0xA0, CMD_TYPE_PHYSICAL_DRIVE, copy.bytes, 0, nullptr, L""), 1);
    const DiskSmartRecord& r = smart.vars[0];

    EXPECT_EQ(Narrow(r.Model), Field(report, "Model Number:"));
    EXPECT_EQ(Narrow(r.SerialNumber), Field(report, "Serial Number:"));
    EXPECT_EQ(Narrow(r.FirmwareRev), Field(report, "Firmware Revision:"));
    // "Supported: 10 9 8 ..." lists the major versions, highest first.
    EXPECT_EQ(std::to_string(r.Major),
              Field(report, "Supported:").substr(0, Field(report, "Supported:").find(' ')));
    // Both sides are reduced to a yes or no, so a feature that only one of the two reports fails
    // the check in either direction.
    EXPECT_EQ(r.IsSmartSupported == 1, Has(report, "SMART feature set"));
    EXPECT_EQ(r.IsLba48Supported == 1, Has(report, "48-bit Address feature set"));
    EXPECT_EQ(r.IsApmSupported == 1, Has(report, "Advanced power management"));
    EXPECT_EQ(r.IsAamSupported == 1, Has(report, "Automatic Acoustic Management"));
    EXPECT_EQ(r.IsNcqSupported == 1, Has(report, "Native Command Queueing"));
    EXPECT_EQ(r.IsTrimSupported == 1, Has(report, "TRIM supported"));
    EXPECT_EQ(r.MaxTransferMode == L"SATA/600", Has(report, "Gen3 signaling speed (6.0Gb/s)"));
    // hdparm lists every speed a disk supports, so a SATA/600 disk shows the Gen2 line too; only
    // the absence of Gen3 marks a SATA/300 disk.
    EXPECT_EQ(r.MaxTransferMode == L"SATA/300",
              Has(report, "Gen2 signaling speed (3.0Gb/s)") && !Has(report, "Gen3 signaling speed"));
    EXPECT_EQ(r.InterfaceType == INTERFACE_TYPE_SATA, Has(report, "signaling speed"));
    // hdparm prints words instead of a number for a solid-state disk. A rate of 0 means the disk
    // did not report one, and then there is nothing to compare.
    if (r.IsSsd) {
      EXPECT_EQ(Field(report, "Nominal Media Rotation Rate:"), "Solid State Device");
    } else if (r.NominalMediaRotationRate != 0) {
      EXPECT_EQ(Field(report, "Nominal Media Rotation Rate:"), std::to_string(r.NominalMediaRotationRate));
    }
  }
}

// A file that cannot be opened gives an empty vector; the size and emptiness checks in the test
// below turn that into a failure for the IDENTIFY block and its report.
std::vector<uint8_t> LoadVm(const std::string& name) {
  std::ifstream in(std::string(QXR_TEST_SOURCE_DIR) + "/tests/rawdisk/vm/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The IDENTIFY and SMART blocks QEMU's IDE and SATA (AHCI) disks answered in the fixture
// VM, with hdparm's report of each IDENTIFY block beside them.
TEST(IdentifySecondOpinion, QemuDisksAgreeWithHdparmsReport) {
  for (const std::string kind : {"ide", "sata"}) {
    SCOPED_TRACE(kind);
    std::vector<uint8_t> identify = LoadVm("qemu_" + kind + "_identify.bin");
    const std::vector<uint8_t> hd = LoadVm("qemu_" + kind + "_identify.hdparm.txt");
    const std::string report(hd.begin(), hd.end());
    // Comes before AddDisk, which receives only a bare pointer and cannot tell how long the block
    // is.
    ASSERT_EQ(identify.size(), 512u);
    ASSERT_FALSE(report.empty());
    FakeDriveTransport fake;
    ScopedDriveTransport scope(&fake);
    // Lets the fake open drive 0; without this entry OpenPhysicalDrive fails and no SMART command
    // could follow.
    fake.drives[0] = std::vector<uint8_t>(4096, 0);
    // The fake hands out answers strictly in this order, whatever the command is: the data block
    // twice, then the thresholds. A change in the number or order of the SMART commands would pair
    // them with the wrong blocks.
    fake.answers.push_back({.data = LoadVm("qemu_" + kind + "_smart_data.bin")});
    fake.answers.push_back({.data = LoadVm("qemu_" + kind + "_smart_data.bin")});
    fake.answers.push_back({.data = LoadVm("qemu_" + kind + "_smart_thresholds.bin")});
    CAtaSmart smart;
    ASSERT_EQ(smart.AddDisk(0, -1, -1, -1, 0xA0, CMD_TYPE_PHYSICAL_DRIVE, identify.data(), 0, nullptr, L""),
              1);
    const DiskSmartRecord& r = smart.vars[0];
    EXPECT_EQ(Narrow(r.Model), Field(report, "Model Number:"));
    EXPECT_EQ(Narrow(r.SerialNumber), Field(report, "Serial Number:"));
    EXPECT_EQ(Narrow(r.FirmwareRev), Field(report, "Firmware Revision:"));
    // One digit is enough for these disks; a version of 10 or above would need the cut at the
    // first blank used in the test above.
    EXPECT_EQ(std::to_string(r.Major), Field(report, "Supported:").substr(0, 1));
    EXPECT_EQ(r.IsSmartSupported == 1, Has(report, "SMART feature set"));
    EXPECT_EQ(r.IsLba48Supported == 1, Has(report, "48-bit Address feature set"));
    // IDE: udma5 is the fastest mode hdparm lists. AHCI: word 76 announces NCQ only (no
    // signalling speed for hdparm to list), which makes it a first-generation SATA disk.
    EXPECT_EQ(r.MaxTransferMode, kind == "ide" ? L"UDMA/100" : L"SATA/150");
    EXPECT_EQ(r.IsNcqSupported == 1, Has(report, "Native Command Queueing"));
    EXPECT_EQ(r.IsSsd == 1, Field(report, "Nominal Media Rotation Rate:") == "Solid State Device");
    // SMART read twice alike, thresholds read.
    EXPECT_EQ(r.IsSmartCorrect, 1);
    EXPECT_EQ(r.IsThresholdCorrect, 1);
    EXPECT_GT(r.AttributeCount, 0u);
  }
}

}  // namespace
}  // namespace rawdisk
