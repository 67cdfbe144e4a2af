// AddDisk: one IDENTIFY DEVICE block becomes a DiskSmartRecord (texts, sizes, versions,
// transfer modes, feature flags), its SMART data is read over the disk's transport, and
// the record joins the array unless it is unusable or a better record of the same disk is
// there already.
//
// Word numbers are those of the ATA/ACS IDENTIFY DEVICE data: 16-bit little-endian words,
// word n at byte 2n.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>

#include "rawdisk/smart/AtaSmart.h"

namespace rawdisk {
namespace {

// The array never holds more records than this.
constexpr size_t kMaxDisks = 48;

uint16_t Word(const uint8_t* block, int n) {
  return static_cast<uint16_t>(block[2 * n] | (block[2 * n + 1] << 8));
}
void PutWord(uint8_t* block, int n, uint16_t v) {
  block[2 * n] = static_cast<uint8_t>(v);
  block[2 * n + 1] = static_cast<uint8_t>(v >> 8);
}
uint32_t Dword(const uint8_t* block, int n) {
  return Word(block, n) | (static_cast<uint32_t>(Word(block, n + 1)) << 16);
}

// Text areas of the block: serial number, firmware revision, model.
struct TextArea {
  int offset;
  int length;
};
constexpr TextArea kSerialArea{20, 20};
constexpr TextArea kFirmwareArea{46, 8};
constexpr TextArea kModelArea{54, 40};

// The bytes of an area up to its first zero byte, one character each, blanks cut off
// both ends.
std::wstring AreaText(const uint8_t* block, TextArea area) {
  std::wstring s;
  for (int i = 0; i < area.length && block[area.offset + i] != 0; ++i)
    s.push_back(static_cast<wchar_t>(block[area.offset + i]));
  const size_t first = s.find_first_not_of(L' ');
  if (first == std::wstring::npos) return {};
  const size_t last = s.find_last_not_of(L' ');
  return s.substr(first, last - first + 1);
}

bool TextBegins(const std::wstring& s, const wchar_t* prefix) { return s.rfind(prefix, 0) == 0; }

std::wstring ToUpperText(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towupper(c));
  return s;
}

const wchar_t* CommandTypeCode(int commandType) {
  static const wchar_t* const kCodes[] = {L"pd", L"sm", L"si", L"sa", L"sp", L"io", L"un",
                                          L"jm", L"cy", L"pr", L"cs", L"cp", L"wm"};
  if (commandType < 0 || commandType >= static_cast<int>(sizeof kCodes / sizeof kCodes[0])) return L"";
  return kCodes[commandType];
}

struct MinorText {
  uint16_t value;
  const wchar_t* text;
};
constexpr MinorText kMinorVersions[] = {
    {0x0001, L"ATA (ATA-1) X3T9.2 781D prior to revision 4"},
    {0x0002, L"ATA-1 published, ANSI X3.221-1994"},
    {0x0003, L"ATA (ATA-1) X3T10 781D revision 4"},
    {0x0004, L"ATA-2 published, ANSI X3.279-1996"},
    {0x0005, L"ATA-2 X3T10 948D prior to revision 2k"},
    {0x0006, L"ATA-3 X3T10 2008D revision 1"},
    {0x0007, L"ATA-2 X3T10 948D revision 2k"},
    {0x0008, L"ATA-3 X3T10 2008D revision 0"},
    {0x0009, L"ATA-2 X3T10 948D revision 3"},
    {0x000A, L"ATA-3 published, ANSI X3.298-199x"},
    {0x000B, L"ATA-3 X3T10 2008D revision 6"},
    {0x000C, L"ATA-3 X3T13 2008D revision 7 and 7a"},
    {0x000D, L"ATA/ATAPI-4 X3T13 1153D version 6"},
    {0x000E, L"ATA/ATAPI-4 T13 1153D version 13"},
    {0x000F, L"ATA/ATAPI-4 X3T13 1153D version 7"},
    {0x0010, L"ATA/ATAPI-4 T13 1153D version 18"},
    {0x0011, L"ATA/ATAPI-4 T13 1153D version 15"},
    {0x0012, L"ATA/ATAPI-4 published, ANSI INCITS 317-1998"},
    {0x0013, L"ATA/ATAPI-5 T13 1321D version 3"},
    {0x0014, L"ATA/ATAPI-4 T13 1153D version 14"},
    {0x0015, L"ATA/ATAPI-5 T13 1321D version 1"},
    {0x0016, L"ATA/ATAPI-5 published, ANSI INCITS 340-2000"},
    {0x0017, L"ATA/ATAPI-4 T13 1153D version 17"},
    {0x0018, L"ATA/ATAPI-6 T13 1410D version 0"},
    {0x0019, L"ATA/ATAPI-6 T13 1410D version 3a"},
    {0x001A, L"ATA/ATAPI-7 T13 1532D version 1"},
    {0x001B, L"ATA/ATAPI-6 T13 1410D version 2"},
    {0x001C, L"ATA/ATAPI-6 T13 1410D version 1"},
    {0x001D, L"ATA/ATAPI-7 published ANSI INCITS 397-2005."},
    {0x001E, L"ATA/ATAPI-7 T13 1532D version 0"},
    {0x001F, L"ACS-3 Revision 3b"},
    {0x0021, L"ATA/ATAPI-7 T13 1532D version 4a"},
    {0x0022, L"ATA/ATAPI-6 published, ANSI INCITS 361-2002"},
    {0x0027, L"ATA8-ACS version 3c"},
    {0x0028, L"ATA8-ACS version 6"},
    {0x0029, L"ATA8-ACS version 4"},
    {0x0031, L"ACS-2 Revision 2"},
    {0x0033, L"ATA8-ACS version 3e"},
    {0x0039, L"ATA8-ACS version 4c"},
    {0x0042, L"ATA8-ACS version 3f"},
    {0x0052, L"ATA8-ACS version 3b"},
    {0x0082, L"ACS-2 published, ANSI INCITS 482-2012"},
    {0x0107, L"ATA8-ACS version 2d"},
    {0x0110, L"ACS-2 Revision 3"},
    {0x011B, L"ACS-3 Revision 4"},
};

void SetMajorVersion(DiskSmartRecord& r, uint16_t w) {
  if (w == 0 || w == 0xFFFF) {
    r.Major = 0;
    return;
  }
  int n = 0;
  for (int bit = 14; bit >= 1; --bit) {
    if (w & (1u << bit)) {
      n = bit;
      break;
    }
  }
  r.Major = n;
  wchar_t text[32];
  if (n == 0) {
    r.MajorVersion = L"----";
  } else if (n <= 3) {
    std::swprintf(text, 32, L"ATA-%d", n);
    r.MajorVersion = text;
  } else if (n <= 7) {
    std::swprintf(text, 32, L"ATA/ATAPI-%d", n);
    r.MajorVersion = text;
  } else if (n == 8) {
    r.MajorVersion = L"ATA8-ACS";
  } else if (n == 9) {
    r.MajorVersion = L"ACS-2";
  } else if (n == 10) {
    r.MajorVersion = L"ACS-3";
  } else if (n == 11) {
    r.MajorVersion = L"ACS-4";
  }
}

void SetMinorVersion(DiskSmartRecord& r, uint16_t m) {
  if (m == 0 || m == 0xFFFF) {
    r.MinorVersion = L"----";
    return;
  }
  for (const MinorText& t : kMinorVersions) {
    if (t.value == m) {
      r.MinorVersion = t.text;
      return;
    }
  }
  wchar_t text[32];
  std::swprintf(text, 32, L"---- [%04Xh]", m);
  r.MinorVersion = text;
}

int HighestBit(uint16_t w, int from, int to) {
  for (int bit = to; bit >= from; --bit)
    if (w & (1u << bit)) return bit;
  return -1;
}

void SetTransferModes(DiskSmartRecord& r, const uint8_t* id) {
  static const wchar_t* const kUdma[] = {L"UDMA/16", L"UDMA/25",  L"UDMA/33", L"UDMA/44",
                                         L"UDMA/66", L"UDMA/100", L"UDMA/133"};
  r.TransferModeType = 1;
  r.CurrentTransferMode.clear();
  r.MaxTransferMode.clear();
  r.Interface = L"Parallel ATA";
  r.InterfaceType = INTERFACE_TYPE_PATA;
  const uint16_t w63 = Word(id, 63), w76 = Word(id, 76), w77 = Word(id, 77), w88 = Word(id, 88);
  if (w63 & 0x0700) {
    r.TransferModeType = 2;
    r.CurrentTransferMode = r.MaxTransferMode = L"PIO/DMA";
  }
  const int maxUdma = HighestBit(w88, 0, 6);
  if (maxUdma >= 0) {
    r.TransferModeType = 3 + maxUdma;
    r.MaxTransferMode = kUdma[maxUdma];
  }
  const int curUdma = HighestBit(w88, 8, 14);
  if (curUdma >= 0) r.CurrentTransferMode = kUdma[curUdma - 8];
  if (w76 != 0 && w76 != 0xFFFF) {
    r.CurrentTransferMode = r.MaxTransferMode = L"SATA/150";
    r.Interface = L"Serial ATA";
    r.InterfaceType = INTERFACE_TYPE_SATA;
    if (w76 & 0x0010) {
      r.TransferModeType = 0;
      r.CurrentTransferMode = r.MaxTransferMode = L"----";
    } else if (w76 & 0x0008) {
      r.TransferModeType = 12;
      r.CurrentTransferMode = L"----";
      r.MaxTransferMode = L"SATA/600";
    } else if (w76 & 0x0004) {
      r.TransferModeType = 11;
      r.CurrentTransferMode = L"----";
      r.MaxTransferMode = L"SATA/300";
    } else if (w76 & 0x0002) {
      r.TransferModeType = 10;
      r.CurrentTransferMode = L"----";
      r.MaxTransferMode = L"SATA/150";
    }
    switch ((w77 >> 1) & 0x7) {
      case 3:
        r.CurrentTransferMode = L"SATA/600";
        break;
      case 2:
        r.CurrentTransferMode = L"SATA/300";
        break;
      case 1:
        r.CurrentTransferMode = L"SATA/150";
        break;
      default:
        break;
    }
  }
}

// The ADATA SSD firmware whose temperatures count half degrees: "3.4.6" and the like.
bool IsAdataHalfDegreeFirmware(const DiskSmartRecord& r) {
  if (!TextBegins(r.Model, L"ADATA SSD")) return false;
  std::wstring digits;
  for (wchar_t c : r.FirmwareRev)
    if (c != L'.') digits.push_back(c);
  return !digits.empty() && std::wcstol(digits.c_str(), nullptr, 10) == 346;
}

}  // namespace

std::wstring MakeModelSerial(const std::wstring& model, const std::wstring& serial) {
  std::wstring out;
  for (wchar_t c : model + serial) {
    if (std::wcschr(L"\\/:*?\"<>|", c) == nullptr || c == 0) out.push_back(c);
  }
  return out;
}

void CAtaSmart::ReadSmartByCommandType(DiskSmartRecord& asi, bool* known) {
  *known = true;
  DiskSmartRecord check;
  // One reading: data, attribute set, a second data read that must agree, thresholds.
  auto sequence = [&](auto readData, auto readThreshold) {
    if (!readData(&asi)) return false;
    SelectAttributeSet(&asi);
    if (readData(&check) && CheckSmartAttributeCorrect(&asi, &check)) asi.IsSmartCorrect = 1;
    if (readThreshold(&asi)) asi.IsThresholdCorrect = 1;
    asi.IsSmartEnabled = 1;
    return true;
  };
  const int pd = asi.PhysicalDriveId;
  const uint8_t target = asi.Target;
  switch (asi.CommandType) {
    case CMD_TYPE_PHYSICAL_DRIVE: {
      auto d = [&](DiskSmartRecord* r) { return GetSmartAttributePd(pd, target, r) != 0; };
      auto t = [&](DiskSmartRecord* r) { return GetSmartThresholdPd(pd, target, r) != 0; };
      SmartTrace(L"GetSmartAttributePd(%d) - 1", pd);
      sequence(d, t);
      if (!asi.IsSmartCorrect && ControlSmartStatusPd(pd, target, kSmartEnableOperations)) {
        SmartTrace(L"GetSmartAttributePd(%d) - 2", pd);
        sequence(d, t);
      }
      if (std::memcmp(asi.SmartReadData, asi.SmartReadThreshold, kAtaBlockSize) == 0 &&
          asi.DiskVendorId != SSD_VENDOR_INDILINX) {
        SmartTrace(L"asi.SmartReadData == asi.SmartReadThreshold");
        asi.IsSmartCorrect = asi.IsThresholdCorrect = asi.IsSmartEnabled = 0;
      }
      break;
    }
    case CMD_TYPE_SCSI_MINIPORT: {
      const int port = asi.ScsiPort, id = asi.ScsiTargetId;
      auto d = [&](DiskSmartRecord* r) { return GetSmartAttributeScsi(port, id, r) != 0; };
      auto t = [&](DiskSmartRecord* r) { return GetSmartThresholdScsi(port, id, r) != 0; };
      sequence(d, t);
      if (!asi.IsSmartCorrect && ControlSmartStatusScsi(port, id, kSmartEnableOperations)) sequence(d, t);
      break;
    }
    case CMD_TYPE_SILICON_IMAGE:
      SmartTrace(L"GetSmartAttributeSi(physicalDriveId, &asi)");
      if (GetSmartAttributeSi(pd, &asi)) {
        SelectAttributeSet(&asi);
        SmartTrace(L"GetSmartAttributeSi(physicalDriveId, &asiCheck)");
        if (GetSmartAttributeSi(pd, &check) && CheckSmartAttributeCorrect(&asi, &check)) {
          SmartTrace(L"CheckSmartAttributeCorrect(&asi, &asiCheck) - 1");
          asi.IsSmartCorrect = 1;
          if (GetSmartAttributePd(pd, 0xA0, &check) && CheckSmartAttributeCorrect(&asi, &check)) {
            SmartTrace(L"CheckSmartAttributeCorrect(&asi, &asiCheck) - 2");
            SmartTrace(L"GetSmartThresholdPd");
            GetSmartThresholdPd(pd, 0xA0, &asi);
            asi.IsThresholdCorrect = 1;
          }
        }
        asi.IsSmartEnabled = 1;
      }
      break;
    case CMD_TYPE_SAT:
    case CMD_TYPE_SUNPLUS:
    case CMD_TYPE_IO_DATA:
    case CMD_TYPE_LOGITEC:
    case CMD_TYPE_JMICRON:
    case CMD_TYPE_CYPRESS: {
      auto d = [&](DiskSmartRecord* r) {
        r->CommandType = asi.CommandType;  // the bridge type of the check record's reads
        return GetSmartAttributeSat(pd, target, r) != 0;
      };
      auto t = [&](DiskSmartRecord* r) { return GetSmartThresholdSat(pd, target, r) != 0; };
      SmartTrace(L"GetSmartAttributeSat(%d) - 1 [%ls]", pd, CommandTypeCode(asi.CommandType));
      if (sequence(d, t)) SmartTrace(L"GetSmartAttributeSat - 1A");
      if (!asi.IsSmartCorrect && ControlSmartStatusSat(pd, target, kSmartEnableOperations, asi.CommandType)) {
        SmartTrace(L"GetSmartAttributeSat - 2");
        if (sequence(d, t)) SmartTrace(L"GetSmartAttributeSat - 2A");
      }
      break;
    }
    case CMD_TYPE_CSMI: {
      const int port = asi.ScsiPort;
      const uint8_t* phy = asi.CsmiPhyEntity;
      auto d = [&](DiskSmartRecord* r) { return GetSmartAttributeCsmi(port, phy, r) != 0; };
      auto t = [&](DiskSmartRecord* r) { return GetSmartThresholdCsmi(port, phy, r) != 0; };
      sequence(d, t);
      if (!asi.IsSmartCorrect && ControlSmartStatusCsmi(port, phy, kSmartEnableOperations)) sequence(d, t);
      break;
    }
    case CMD_TYPE_CSMI_PHYSICAL_DRIVE: {
      SmartTrace(L"GetSmartAttributePd(%d) - 1 CSMI", pd);
      sequence([&](DiskSmartRecord* r) { return GetSmartAttributePd(pd, target, r) != 0; },
               [&](DiskSmartRecord* r) { return GetSmartThresholdPd(pd, target, r) != 0; });
      if (asi.IsSmartEnabled && asi.IsSmartCorrect && asi.IsThresholdCorrect) break;
      const int port = asi.ScsiPort;
      const uint8_t* phy = asi.CsmiPhyEntity;
      auto d = [&](DiskSmartRecord* r) { return GetSmartAttributeCsmi(port, phy, r) != 0; };
      auto t = [&](DiskSmartRecord* r) { return GetSmartThresholdCsmi(port, phy, r) != 0; };
      SmartTrace(L"GetSmartAttributeCsmi - 1 CSMI");
      sequence(d, t);
      if (asi.IsSmartEnabled && asi.IsSmartCorrect && asi.IsThresholdCorrect) {
        asi.CommandType = CMD_TYPE_CSMI;
      } else if (!asi.IsSmartCorrect && ControlSmartStatusCsmi(port, phy, kSmartEnableOperations) &&
                 sequence(d, t)) {
        asi.CommandType = CMD_TYPE_CSMI;
      }
      break;
    }
    case CMD_TYPE_WMI:
      asi.IsSmartCorrect = GetSmartAttributeWmi(&asi);
      asi.IsThresholdCorrect = GetSmartThresholdWmi(&asi);
      if (asi.IsSmartCorrect) {
        SelectAttributeSet(&asi);
        asi.IsSmartEnabled = 1;
      }
      break;
    default:
      *known = false;
      break;
  }
}

int CAtaSmart::AddDisk(int physicalDriveId, int scsiPort, int scsiTargetId, int scsiBus, uint8_t target,
                       int commandType, uint8_t* identify, int siliconImageType, const uint8_t* phyEntity,
                       const std::wstring& pnpDeviceId) {
  if (identify == nullptr || vars.size() >= kMaxDisks) return 0;

  DiskSmartRecord asi;
  std::memcpy(asi.IdentifyDevice, identify, kAtaBlockSize);
  asi.PhysicalDriveId = physicalDriveId;
  asi.ScsiPort = scsiPort;
  asi.ScsiTargetId = scsiTargetId;
  asi.ScsiBus = scsiBus;
  asi.SiliconImageType = siliconImageType;
  asi.CommandType = commandType;
  asi.Target = target;
  if (phyEntity != nullptr) std::memcpy(asi.CsmiPhyEntity, phyEntity, sizeof asi.CsmiPhyEntity);
  asi.PnpDeviceId = pnpDeviceId;
  asi.CommandTypeString = CommandTypeCode(commandType);
  if (commandType == CMD_TYPE_PHYSICAL_DRIVE || (commandType >= CMD_TYPE_SAT && commandType <= 9))
    asi.CommandTypeString += target == 0xB0 ? L"2" : L"1";

  // Text areas: a byte 127 before any control byte makes the block unusable.
  for (TextArea area : {kSerialArea, kFirmwareArea, kModelArea}) {
    if (CheckIdentifyString(identify + area.offset, area.length)) return 0;
  }
  asi.SerialNumberReverse = AreaText(identify, kSerialArea);
  asi.FirmwareRevReverse = AreaText(identify, kFirmwareArea);
  asi.ModelReverse = AreaText(identify, kModelArea);
  for (TextArea area : {kSerialArea, kFirmwareArea, kModelArea})
    SwapBytePairs(identify + area.offset, area.length);
  asi.SerialNumber = AreaText(identify, kSerialArea);
  asi.FirmwareRev = AreaText(identify, kFirmwareArea);
  asi.Model = AreaText(identify, kModelArea);
  if (asi.Model.empty() || asi.FirmwareRev.empty()) {
    SmartTrace(L"asi.Model.IsEmpty() || asi.FirmwareRev.IsEmpty()");
    return 0;
  }

  // The same disk over another path.
  size_t replaceIndex = SIZE_MAX;
  for (size_t i = 0; i < vars.size(); ++i) {
    DiskSmartRecord& dup = vars[i];
    if (dup.Model != asi.Model || dup.SerialNumber != asi.SerialNumber) continue;
    if (dup.PhysicalDriveId == -1) {
      dup.PhysicalDriveId = physicalDriveId;
      if (CsmiType != 1) return 0;
      SmartTrace(L"vars[i].CommandType = CMD_TYPE_CSMI_PHYSICAL_DRIVE");
      dup.CommandType = CMD_TYPE_CSMI_PHYSICAL_DRIVE;
      dup.CommandTypeString = L"cp";
      replaceIndex = i;
      break;
    }
    if (!dup.WmiModel.empty()) return 0;
    replaceIndex = i;
  }

  if (IsAdataHalfDegreeFirmware(asi)) asi.TemperatureMultiplier = 0.5;
  asi.ModelSerial = MakeModelSerial(asi.Model, asi.SerialNumber);

  SetMajorVersion(asi, Word(identify, 80));
  SetMinorVersion(asi, Word(identify, 81));
  SetTransferModes(asi, identify);

  asi.MeasuredTimeUnitType = GetTimeUnitType(asi.Model, asi.FirmwareRev, asi.Major, asi.TransferModeType);
  if (asi.MeasuredTimeUnitType == POWER_ON_MILLI_SECONDS || asi.MeasuredTimeUnitType == POWER_ON_10_MINUTES)
    asi.DetectedTimeUnitType = asi.MeasuredTimeUnitType;

  const uint16_t w82 = Word(identify, 82), w83 = Word(identify, 83), w76 = Word(identify, 76);
  if (asi.Major > 2) {
    asi.IsSmartSupported = w82 & 1;
    asi.IsApmSupported = (w83 >> 3) & 1;
  }
  if (asi.Major > 4) {
    asi.IsAamSupported = (w83 >> 9) & 1;
    asi.IsLba48Supported = (w83 >> 10) & 1;
  }
  if (asi.Major > 5) asi.IsNcqSupported = (w76 >> 8) & 1;
  if (asi.Major > 6) {
    asi.IsNvCacheSupported = Word(identify, 214) & 1;
    asi.IsTrimSupported = Word(identify, 169) & 1;
    asi.IsDeviceSleepSupported = (Word(identify, 78) >> 8) & 1;
    const uint16_t rate = Word(identify, 217);
    if (rate == 1) {
      asi.IsSsd = 1;
      asi.NominalMediaRotationRate = 1;
    } else if (rate > 1024 && rate != 0xFFFF) {
      asi.NominalMediaRotationRate = rate;
    }
    static const wchar_t* const kFormFactors[] = {L"5.25 inch", L"3.5 inch", L"2.5 inch", L"1.8 inch",
                                                  L"< 1.8 inch"};
    const int ff = Word(identify, 168) & 0xF;
    if (ff >= 1 && ff <= 5) asi.DeviceNominalFormFactor = kFormFactors[ff - 1];
  }
  asi.IsMaxtorMinute =
      TextBegins(ToUpperText(asi.Model), L"MAXTOR") && asi.MeasuredTimeUnitType == POWER_ON_MINUTES;

  // Geometry, clamped in the caller's block.
  const struct {
    int word;
    uint16_t max;
  } kClamps[] = {{1, 16383}, {3, 16}, {6, 63}};
  for (const auto& c : kClamps) {
    if (Word(identify, c.word) > c.max) {
      PutWord(identify, c.word, c.max);
      asi.IsIdInfoIncorrect = 1;
    }
  }
  asi.Cylinder = Word(identify, 1);
  asi.Head = Word(identify, 3);
  asi.Sector = Word(identify, 6);
  const uint32_t lba28Words = Dword(identify, 60);
  asi.Sector28 = static_cast<int32_t>(lba28Words & 0x0FFFFFFF);
  asi.Sector48 = Word(identify, 100) | (static_cast<uint64_t>(Word(identify, 101)) << 16) |
                 (static_cast<uint64_t>(Word(identify, 102)) << 32);
  asi.IsSmartForcedBySectorCount = lba28Words == 0x01100003;
  if (asi.Cylinder == 0 || asi.Head == 0 || asi.Sector == 0) return 0;

  // Sizes in MB of 1,000,000 bytes.
  const uint64_t chsSectors = static_cast<uint64_t>(asi.Cylinder) * asi.Head * asi.Sector;
  const uint64_t chsBytes = chsSectors * 512;
  asi.DiskSizeChs = static_cast<uint32_t>(chsBytes / 1000 / 1000 - (chsBytes / 1000 > 1000 ? 49 : 0));
  asi.NumberOfSectors = chsSectors;
  const uint64_t m28 = static_cast<uint64_t>(asi.Sector28) * 512 / 1000 / 1000;
  if (asi.Sector28 != 0 && m28 > 49) {
    asi.DiskSizeLba28 = static_cast<uint32_t>(m28 - 49);
    asi.NumberOfSectors = static_cast<uint32_t>(asi.Sector28);
  }
  const uint64_t m48 = asi.Sector48 * 512 / 1000 / 1000;
  if (asi.IsLba48Supported && m48 > 49) {
    asi.DiskSizeLba48 = static_cast<uint32_t>(m48 - 49);
    asi.NumberOfSectors = asi.Sector48;
  }
  asi.BufferSize = Word(identify, 21) * 512;
  if (asi.IsNvCacheSupported) asi.NvCacheSize = static_cast<uint64_t>(Dword(identify, 215)) * 512;
  if (lba28Words > 0x0FFFFFFF || asi.DiskSizeChs == 0) {
    asi.TotalDiskSize = 0;
  } else if (asi.DiskSizeLba48 > asi.DiskSizeLba28) {
    asi.TotalDiskSize = asi.DiskSizeLba48;
  } else if (asi.DiskSizeLba28 > asi.DiskSizeChs) {
    asi.TotalDiskSize = asi.DiskSizeLba28;
  } else {
    asi.TotalDiskSize = asi.DiskSizeChs;
  }
  if (asi.IsLba48Supported && lba28Words < 0x0FFFFFFF && asi.DiskSizeLba28 != asi.DiskSizeLba48)
    asi.DiskSizeLba48 = 0;

  if (asi.IsSmartSupported || asi.IsSmartForcedBySectorCount || FlagAdvancedDiskSearch) {
    bool known = true;
    ReadSmartByCommandType(asi, &known);
    if (!known) return 0;
  }

  if ((asi.DiskVendorId == SSD_VENDOR_SANDFORCE &&
       ((TextBegins(asi.Model, L"OCZ-VERTEX3") && TextBegins(asi.FirmwareRev, L"2.02")) ||
        (TextBegins(asi.Model, L"OCZ-VERTEX2") && TextBegins(asi.FirmwareRev, L"1.27")))) ||
      (TextBegins(asi.Model, L"SSD G2 Series") && TextBegins(asi.FirmwareRev, L"3.6.5"))) {
    asi.IsSmartUnreliable = 1;
  }
  if (!asi.IsSmartCorrect) {
    asi.MeasuredPowerOnHours = asi.DetectedPowerOnHours = asi.PowerOnRawValue = -1;
    asi.PowerOnCount = 0;
    asi.Temperature = 0;
    asi.DiskStatus = 0;
  }
  constexpr int kIntelHourOffset = 894803;
  if (TextBegins(asi.Model, L"Intel") && asi.DetectedPowerOnHours > kIntelHourOffset) {
    asi.PowerOnRawValue -= kIntelHourOffset;
    asi.MeasuredPowerOnHours -= kIntelHourOffset;
    asi.DetectedPowerOnHours -= kIntelHourOffset;
  }

  if (asi.IsIdInfoIncorrect == 0 || (FlagAdvancedDiskSearch && commandType < CMD_TYPE_SAT)) {
    if (replaceIndex != SIZE_MAX) {
      if (asi.IsSmartCorrect != 1) return 0;
      vars.erase(vars.begin() + static_cast<std::ptrdiff_t>(replaceIndex));
    }
    vars.push_back(asi);
    return 1;
  }
  return 0;
}

}  // namespace rawdisk
