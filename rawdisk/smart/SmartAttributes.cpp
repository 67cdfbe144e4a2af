// CAtaSmart: SMART attribute and threshold tables, vendor attribute sets, power-on time,
// temperature, SSD wear values and the health status.
//
// The tables follow the ATA SMART READ DATA and READ THRESHOLDS layouts: 30 entries of 12
// bytes from byte 2 of the 512-byte block. The vendor attribute sets and the meaning of
// the vendor attributes (wear, host writes, NAND writes) follow the drive makers' own
// attribute lists.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <initializer_list>
#include <string>

#include "rawdisk/smart/AtaSmart.h"

namespace rawdisk {
namespace {

constexpr uint32_t kOffsetHours = 894803;  // what a "hours from an offset" raw value carries too many
// 0xDA000 is 892928, slightly below kOffsetHours, so a raw value between the two gives a negative
// difference, which ApplyPowerOn turns into 0.
constexpr uint32_t kOffsetThreshold = 0xDA000;

bool StartsWith(const std::wstring& s, const wchar_t* prefix) { return s.rfind(prefix, 0) == 0; }
bool Contains(const std::wstring& s, const wchar_t* part) { return s.find(part) != std::wstring::npos; }

bool StartsWithAny(const std::wstring& s, std::initializer_list<const wchar_t*> prefixes) {
  for (const wchar_t* p : prefixes) {
    if (StartsWith(s, p)) return true;
  }
  return false;
}

std::wstring Upper(const std::wstring& s) {
  std::wstring out = s;
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towupper(c));
  return out;
}

// The low four raw bytes, least significant first. Each byte is widened to unsigned before its
// shift, so a top byte of 0x80 or more never reaches a sign bit.
uint32_t Raw32(const SmartAttribute& a) {
  return uint32_t{a.RawValue[0]} | uint32_t{a.RawValue[1]} << 8 | uint32_t{a.RawValue[2]} << 16 |
         uint32_t{a.RawValue[3]} << 24;
}

// All six raw bytes, least significant first: the loop starts at the highest byte and shifts it up
// as lower ones join.
uint64_t Raw48(const SmartAttribute& a) {
  uint64_t v = 0;
  for (int i = 5; i >= 0; --i) v = v << 8 | a.RawValue[i];
  return v;
}

// Counts 512-byte sectors, so 2097152 of them make 1. A 48-bit count times 512 still fits 64 bits,
// and the quotient stays below 2^27, so neither the product nor the cast overflows.
int32_t LbaToGb(uint64_t lbas) { return static_cast<int32_t>(lbas * 512 / 1024 / 1024 / 1024); }

// A signed 32-bit count of 32 MiB units in GB, truncated toward zero.
int32_t Units32MiBToGb(uint32_t raw) { return static_cast<int32_t>(static_cast<int32_t>(raw) * 0.03125); }

// raw × 32 / 1024 in signed 32-bit arithmetic (the product wraps as a 32-bit value would).
int32_t Plextor32(uint32_t raw) { return static_cast<int32_t>(raw * 32u) / 1024; }

// A current value above 100 can't be a percentage and leaves Life as it was.
void LifeFromCurrent(DiskSmartRecord* asi, const SmartAttribute& a) {
  if (a.CurrentValue <= 100) asi->Life = a.CurrentValue;
}

// The first entries' ids are exactly these.
bool IdsBeginWith(const DiskSmartRecord* asi, std::initializer_list<uint8_t> ids) {
  // The length test comes first, so a short table can't match on the zeroed slots behind its
  // entries. AttributeCount must already be set by FillSmartData.
  if (asi->AttributeCount < ids.size()) return false;
  size_t i = 0;
  for (uint8_t id : ids) {
    if (asi->Attribute[i++].Id != id) return false;
  }
  return true;
}

// Host reads (242) and writes (241) share one set of vendor formulas.
bool HostTraffic(const DiskSmartRecord* asi, const SmartAttribute& a, int32_t* out) {
  // The unit-3 tests must stand before the plain tests of the same vendor, or Toshiba and SanDisk
  // counts already in GB would be converted again. A vendor without a formula returns false with
  // *out untouched, which lets the caller give the attribute another meaning.
  const int v = asi->DiskVendorId;
  const bool gbUnit = asi->HostReadsWritesUnit == 3;
  if (v == SSD_VENDOR_TOSHIBA && gbUnit) {
    *out = static_cast<int32_t>(Raw32(a));
  } else if (v == SSD_VENDOR_INTEL || v == SSD_VENDOR_TOSHIBA) {
    *out = Units32MiBToGb(Raw32(a));
  } else if (v == SSD_VENDOR_SANDFORCE || v == SSD_VENDOR_OCZ_VECTOR || v == SSD_VENDOR_CORSAIR) {
    *out = static_cast<int32_t>(Raw32(a));
  } else if (v == SSD_VENDOR_SAMSUNG || v == HDD_VENDOR_WESTERN_DIGITAL) {
    *out = LbaToGb(Raw48(a));
  } else if (v == SSD_VENDOR_PLEXTOR) {
    *out = Plextor32(Raw32(a));
  } else if (v == SSD_VENDOR_SANDISK && gbUnit) {
    *out = static_cast<int32_t>(Raw32(a));
  } else if (v == SSD_VENDOR_SANDISK) {
    *out = LbaToGb(Raw48(a));
  } else {
    return false;
  }
  return true;
}

// Sets the raw count and two readings of it in hours, one by the unit expected for the model and
// one by the unit detected from the value. It runs only during a fill, so the Indilinx form needs
// DiskVendorId set before that fill.
void ApplyPowerOn(DiskSmartRecord* asi, const SmartAttribute& a) {
  uint32_t value = Raw32(a);
  if (asi->DiskVendorId == SSD_VENDOR_INDILINX) {
    // The count sits in the normalized bytes: worst 2 and current 10 give 522.
    value = a.WorstValue * 256u + a.CurrentValue;
  } else if (asi->MeasuredTimeUnitType == POWER_ON_MILLI_SECONDS ||
             (asi->MeasuredTimeUnitType == POWER_ON_HOURS && value >= kOffsetThreshold) ||
             (StartsWith(asi->Model, L"Intel") && value >= kOffsetThreshold)) {
    // Only the low three bytes count here. A raw value of 894976 becomes 894976 - 894803 = 173,
    // already in hours, and ConvertPowerOnTime passes it through unchanged for this unit.
    asi->DetectedTimeUnitType = POWER_ON_MILLI_SECONDS;
    const int64_t v = int64_t{a.RawValue[0]} + (int64_t{a.RawValue[1]} << 8) +
                      (int64_t{a.RawValue[2]} << 16) - kOffsetHours;
    value = v < 0 ? 0 : static_cast<uint32_t>(v);
  }
  asi->PowerOnRawValue = static_cast<int32_t>(value);
  asi->MeasuredPowerOnHours =
      static_cast<int32_t>(CAtaSmart::ConvertPowerOnTime(value, asi->MeasuredTimeUnitType));
  asi->DetectedPowerOnHours =
      static_cast<int32_t>(CAtaSmart::ConvertPowerOnTime(value, asi->DetectedTimeUnitType));
}

void ApplyTemperature(DiskSmartRecord* asi, const SmartAttribute& a) {
  // A low byte of 0 leaves the temperature alone, so a value taken from attribute 190 earlier in
  // the table survives.
  const uint8_t r0 = a.RawValue[0];
  const uint8_t r1 = a.RawValue[1];
  // Bytes 54 and 1 make 310, which is 31 degrees. With a zero second byte and a first byte of 70
  // or less, the value is taken as whole degrees instead.
  if (StartsWith(asi->Model, L"SAMSUNG SV") && (r1 != 0 || r0 > 70)) {
    asi->Temperature = (r1 * 256 + r0) / 10;  // tenths of a degree
  } else if (r0 > 0) {
    // With a multiplier of 0.5 a raw 70 becomes 35; a multiplier of 1.0 or more is ignored.
    asi->Temperature =
        asi->TemperatureMultiplier < 1.0 ? static_cast<int32_t>(r0 * asi->TemperatureMultiplier) : r0;
  }
  // Three-digit results are implausible and become 0.
  if (asi->Temperature >= 100) asi->Temperature = 0;
}

// The rules of one attribute. withFillOnly: also the ids only a fresh fill applies (power-on
// hours and count, temperature).
void ApplyAttributeRule(DiskSmartRecord* asi, const SmartAttribute& a, bool withFillOnly) {
  const int v = asi->DiskVendorId;
  int32_t traffic = 0;
  // Rules run in table order, so when two ids write the same field, such as 190 and 194 or 179 and
  // 180, the later entry wins. Vendor cases do nothing until DiskVendorId is known, which is why
  // SelectAttributeSet runs this switch a second time.
  switch (a.Id) {
    case 9:
      if (withFillOnly) ApplyPowerOn(asi, a);
      break;
    case 12:
      if (withFillOnly) {
        asi->PowerOnCount =
            v == SSD_VENDOR_INDILINX ? a.WorstValue * 256 + a.CurrentValue : static_cast<int32_t>(Raw32(a));
      }
      break;
    case 190:
      if (withFillOnly && a.RawValue[0] > 0 && a.RawValue[0] < 100) asi->Temperature = a.RawValue[0];
      break;
    case 194:
      if (withFillOnly) ApplyTemperature(asi, a);
      break;
    case 100:
      if (v == SSD_VENDOR_SANDFORCE) asi->GBytesErased = static_cast<int32_t>(Raw32(a));
      break;
    case 170:
      // SelectAttributeSet sets IsRawValues8 for the 60x table but not for the 61x one, so this
      // life value is read only where the flag is clear.
      if (v == SSD_VENDOR_JMICRON && asi->IsRawValues8 == 0) LifeFromCurrent(asi, a);
      break;
    case 173:
      if (v == SSD_VENDOR_MICRON) asi->WearLevelingCount = static_cast<int32_t>(Raw32(a));
      break;
    case 177:
      if (v == SSD_VENDOR_SAMSUNG) asi->WearLevelingCount = static_cast<int32_t>(Raw32(a));
      break;
    case 179:
    case 180:
      if (v == SSD_VENDOR_SAMSUNG) LifeFromCurrent(asi, a);
      break;
    case 187:
      if (v == SSD_VENDOR_MTRON) LifeFromCurrent(asi, a);
      break;
    case 198:
      if (v == SSD_VENDOR_OCZ_VECTOR) asi->HostReads = static_cast<int32_t>(Raw32(a));
      break;
    case 199:
      if (v == SSD_VENDOR_OCZ_VECTOR) asi->HostWrites = static_cast<int32_t>(Raw32(a));
      break;
    case 202:
      if (v == SSD_VENDOR_MICRON) LifeFromCurrent(asi, a);
      break;
    case 209:
      if (v == SSD_VENDOR_INDILINX) LifeFromCurrent(asi, a);
      break;
    case 225:
      // The raw value counts 32 MiB units: 3200 of them are 100 GB.
      if (v == SSD_VENDOR_INTEL) asi->HostWrites = Units32MiBToGb(Raw32(a));
      break;
    case 231:
      if (v == SSD_VENDOR_SANDFORCE || v == SSD_VENDOR_CORSAIR) LifeFromCurrent(asi, a);
      break;
    case 232:
      if (v == SSD_VENDOR_INTEL || v == SSD_VENDOR_PLEXTOR || v == SSD_VENDOR_SANDISK) {
        LifeFromCurrent(asi, a);
      } else if (v == SSD_VENDOR_OCZ) {
        asi->HostWrites = LbaToGb(Raw48(a));
      }
      break;
    case 233:
      if (v == SSD_VENDOR_OCZ || v == SSD_VENDOR_OCZ_VECTOR) {
        LifeFromCurrent(asi, a);
      } else if ((v == SSD_VENDOR_SANDISK && asi->HostReadsWritesUnit == 3) || v == SSD_VENDOR_PLEXTOR) {
        asi->NandWrites = static_cast<int32_t>(Raw32(a));
      }
      break;
    case 241:
      if (HostTraffic(asi, a, &traffic)) asi->HostWrites = traffic;
      break;
    case 242:
      if (HostTraffic(asi, a, &traffic)) {
        // HostTraffic has no Micron formula and returns false, so for that vendor 242 is read as
        // remaining life, not as host reads.
        asi->HostReads = traffic;
      } else if (v == SSD_VENDOR_MICRON) {
        LifeFromCurrent(asi, a);
      }
      break;
    case 245:
      // The raw value counts 8 KiB units, so 131072 of them make 1 GB. All 48 bits are used
      // because the product is formed in 64 bits.
      if (v == SSD_VENDOR_MICRON) asi->NandWrites = static_cast<int32_t>(Raw48(a) * 8 / 1024 / 1024);
      break;
    case 246:
      if (v == SSD_VENDOR_MICRON) asi->HostWrites = LbaToGb(Raw48(a));
      break;
    case 249:
      if (v == SSD_VENDOR_INTEL) {
        asi->NandWrites = static_cast<int32_t>(Raw32(a));
      } else if (v == SSD_VENDOR_OCZ_VECTOR) {
        // Here the unit is 16 KiB, so 65536 units make 1 GB.
        asi->NandWrites = static_cast<int32_t>(Raw48(a) * 16 / 1024 / 1024);
      }
      break;
    default:
      break;
  }
}

// ---- Vendor tests --------------------------------------------------------------------

bool IsSsdGeneral(const DiskSmartRecord* asi) {
  // Matches by name only and with case respected. SelectAttributeSet asks this first, because
  // several later choices depend on IsSsd.
  const std::wstring& m = asi->Model;
  return StartsWithAny(m, {L"OCZ", L"SPCC", L"PATRIOT", L"PHOTOFAST", L"STT_FTM", L"Super Talent"}) ||
         Contains(m, L"Solid") || Contains(m, L"SSD") || Contains(m, L"SiliconHardDisk");
}

bool IsSsdMtron(const DiskSmartRecord* asi) {
  // A table holding nothing but 0xBB is enough when the name doesn't tell.
  return StartsWith(asi->Model, L"MTRON") || (asi->AttributeCount == 1 && asi->Attribute[0].Id == 0xBB);
}

bool IsSsdJMicron60x(const DiskSmartRecord* asi) {
  return IdsBeginWith(asi, {0x0C, 0x09, 0xC2, 0xE5, 0xE8, 0xE9});
}

bool IsSsdJMicron61x(const DiskSmartRecord* asi) {
  // The first nine ids are also those of the longest SandForce list; the tenth, 0xA8 here and 0xA7
  // there, tells them apart.
  return IdsBeginWith(asi, {0x01, 0x02, 0x03, 0x05, 0x07, 0x08, 0x09, 0x0A, 0x0C, 0xA8, 0xAF, 0xC0, 0xC2});
}

bool IsSsdIndilinx(const DiskSmartRecord* asi) {
  return IdsBeginWith(asi, {0x01, 0x09, 0x0C, 0xB8, 0xC3, 0xC4});
}

bool IsSsdIntel(const DiskSmartRecord* asi) {
  return Contains(asi->Model, L"INTEL") ||
         IdsBeginWith(asi, {0x03, 0x04, 0x05, 0x09, 0x0C, 0xC0, 0xE8, 0xE9}) ||
         IdsBeginWith(asi, {0x03, 0x04, 0x05, 0x09, 0x0C, 0xC0, 0xE1}) ||
         IdsBeginWith(asi, {0x03, 0x04, 0x05, 0x09, 0x0C, 0xAA, 0xAB, 0xAC});
}

bool IsSsdSamsung(const DiskSmartRecord* asi) {
  // The name counts only for a disk already marked as an SSD, since hard disks carry the SAMSUNG
  // name too. The id lists need no such mark.
  return (asi->IsSsd == 1 && (Contains(asi->Model, L"SAMSUNG") || Contains(asi->Model, L"MZ-"))) ||
         IdsBeginWith(asi, {0x09, 0x0C, 0xB2, 0xB3, 0xB4}) ||
         IdsBeginWith(asi, {0x09, 0x0C, 0xB1, 0xB2, 0xB3, 0xB4, 0xB7}) ||
         IdsBeginWith(asi, {0x09, 0x0C, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4}) ||
         IdsBeginWith(asi, {0x05, 0x09, 0x0C, 0xB1, 0xB3, 0xB5, 0xB6});
}

bool IsSsdMicron(const DiskSmartRecord* asi) {
  // The prefixes are in capitals, so the model is raised to match any spelling. The id list shares
  // its first four ids with the SandForce and Plextor lists and parts from them at the fifth.
  const std::wstring m = Upper(asi->Model);
  return StartsWithAny(
             m, {L"P600", L"C600", L"M6-", L"M600", L"P500", L"C500", L"M5-", L"M500", L"P400", L"C400",
                 L"M4-", L"M400", L"P300", L"C300", L"M3-", L"M300", L"CRUCIAL", L"MICRON"}) ||
         IdsBeginWith(asi, {0x01, 0x05, 0x09, 0x0C, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xB5, 0xB7});
}

bool IsSsdSandForce(const DiskSmartRecord* asi) {
  return Contains(asi->Model, L"SandForce") ||
         IdsBeginWith(asi, {0x01, 0x05, 0x09, 0x0C, 0x0D, 0x64, 0xAA}) ||
         IdsBeginWith(asi, {0x01, 0x05, 0x09, 0x0C, 0xAB, 0xAC}) ||
         IdsBeginWith(asi, {0x01, 0x02, 0x03, 0x05, 0x07, 0x08, 0x09, 0x0A, 0x0C, 0xA7, 0xA8, 0xA9, 0xAA,
                            0xAD, 0xAF, 0xB1});
}

// Needs both the name and the ids. It must be asked before IsSsdOczVector, which accepts every
// name beginning with OCZ and would otherwise take these drives as well.
bool IsSsdOcz(const DiskSmartRecord* asi) {
  return StartsWith(Upper(asi->Model), L"OCZ") &&
         IdsBeginWith(asi, {0x01, 0x03, 0x04, 0x05, 0x09, 0x0C, 0xE8, 0xE9});
}

bool IsSsdOczVector(const DiskSmartRecord* asi) { return StartsWith(Upper(asi->Model), L"OCZ"); }

bool IsSsdPlextor(const DiskSmartRecord* asi) {
  return StartsWithAny(asi->Model, {L"PLEXTOR", L"CSSD-S6T128NM3PQ", L"CSSD-S6T256NM3PQ"}) ||
         IdsBeginWith(asi, {0x01, 0x05, 0x09, 0x0C, 0xB1, 0xB2, 0xB5, 0xB6});
}

// Also chooses the SanDisk key: with attribute 233 (0xE9) its traffic counts are in GB.
bool IsSsdSanDisk(DiskSmartRecord* asi) {
  // Unlike the other vendor tests this one writes to the record, so call it only once the earlier
  // vendors are ruled out. Scanning the whole array is fine because FillSmartData zeroes the slots
  // past the count.
  if (!Contains(asi->Model, L"SanDisk")) return false;
  asi->SmartKeyName = L"SmartSanDisk";
  for (const SmartAttribute& a : asi->Attribute) {
    if (a.Id == 0xE9) {
      asi->HostReadsWritesUnit = 3;
      asi->SmartKeyName = L"SmartSanDiskGb";
    }
  }
  return true;
}

// An integer at the start of the text, as a C library's conversion reads it.
long LeadingInteger(const std::wstring& s) { return std::wcstol(s.c_str(), nullptr, 10); }
// Text that doesn't begin with a number reads as 0, which GetTimeUnitType then treats as a
// firmware below 1.059.
double LeadingNumber(const std::wstring& s) { return std::wcstod(s.c_str(), nullptr); }

}  // namespace

// Packs the non-empty entries to the front in table order and applies each one's rules on the way.
// Returns 1 when at least one entry was found. Fields such as Life or Temperature aren't reset, so
// a value no rule writes stays from an earlier read.
int CAtaSmart::FillSmartData(DiskSmartRecord* asi) {
  asi->AttributeCount = 0;
  uint32_t count = 0;
  for (int j = 0; j < kSmartEntryCount; ++j) {
    SmartAttribute& slot = asi->Attribute[count];
    // Copying whole entries relies on SmartAttribute having exactly the 12-byte layout of the
    // block. The slot index never passes j, so it stays inside the array.
    std::memcpy(&slot, asi->SmartReadData + kSmartTableOffset + j * sizeof(SmartAttribute), sizeof slot);
    if (slot.Id == 0) continue;  // overwritten by the next entry
    ApplyAttributeRule(asi, slot, true);
    ++count;
  }
  // No slot past the count keeps an entry of this block or of an earlier read.
  for (uint32_t j = count; j < kSmartEntryCount; ++j) asi->Attribute[j] = SmartAttribute{};
  asi->AttributeCount = count;
  return count > 0 ? 1 : 0;
}

// Packs the thresholds like the attributes. CheckDiskStatus pairs the two tables by position, not
// by id, so their order matters. Run it after FillSmartData and, for the Micron fallback, after
// DiskVendorId is set.
int CAtaSmart::FillSmartThreshold(DiskSmartRecord* asi) {
  uint32_t count = 0;
  for (int j = 0; j < kSmartEntryCount; ++j) {
    SmartThreshold& slot = asi->Threshold[count];
    std::memcpy(&slot, asi->SmartReadThreshold + kSmartTableOffset + j * sizeof(SmartThreshold), sizeof slot);
    if (slot.Id != 0) ++count;
  }
  for (uint32_t j = count; j < kSmartEntryCount; ++j) asi->Threshold[j] = SmartThreshold{};
  // Micron drives without a threshold table keep each threshold in its attribute entry's
  // last byte; only the entries of the attribute table count.
  if (asi->DiskVendorId == SSD_VENDOR_MICRON && count == 0) {
    const uint32_t attributes = std::min<uint32_t>(asi->AttributeCount, kSmartEntryCount);
    for (uint32_t i = 0; i < attributes; ++i) {
      // Skipping an entry leaves its slot zeroed rather than closing the gap, so threshold i still
      // belongs to attribute i. If only attribute 3 has a last byte of 10, Threshold[3] gets 10
      // and slots 0 to 2 stay empty.
      if (asi->Attribute[i].Reserved == 0) continue;
      asi->Threshold[i].Id = asi->Attribute[i].Id;
      asi->Threshold[i].ThresholdValue = asi->Attribute[i].Reserved;
      ++count;
    }
  }
  return count > 0 ? 1 : 0;
}

// Compares two reads by their ids and order alone; the values may differ from one read to the
// next. Two empty tables count as equal.
int CAtaSmart::CheckSmartAttributeCorrect(const DiskSmartRecord* asi1, const DiskSmartRecord* asi2) {
  if (asi1->AttributeCount != asi2->AttributeCount) {
    SmartTrace(L"asi1->AttributeCount != asi2->AttributeCount");
    return 0;
  }
  const uint32_t count = std::min<uint32_t>(asi1->AttributeCount, kSmartEntryCount);
  for (uint32_t i = 0; i < count; ++i) {
    if (asi1->Attribute[i].Id != asi2->Attribute[i].Id) {
      SmartTrace(L"asi1->Attribute[i].Id != asi2->Attribute[i].Id");
      return 0;
    }
  }
  return 1;
}

// Picks the vendor from the model name and the attribute ids, first match winning, then applies
// that vendor's rules to the table. FillSmartData must have run before, since the id tests read
// the packed attributes.
void CAtaSmart::SelectAttributeSet(DiskSmartRecord* asi) {
  if (IsSsdGeneral(asi)) asi->IsSsd = 1;
  const std::wstring& m = asi->Model;
  struct Choice {
    const wchar_t* key;  // null: the plain or SSD key
    int vendor;
    const wchar_t* code;
  };
  Choice c{nullptr, asi->DiskVendorId, nullptr};
  bool ssd = true;  // rows c to n mark the disk as an SSD
  // STT is excluded because Super Talent drives, named STT_FTM, would otherwise pass for Seagate
  // ones.
  if (StartsWith(m, L"ST") && !StartsWith(m, L"STT")) {
    c = {nullptr, HDD_VENDOR_SEAGATE, L"st"};
    ssd = false;
  } else if (StartsWith(m, L"WDC ") && asi->IsSsd == 0) {
    // A WDC disk already marked as an SSD skips this row and goes on to the vendor tests below.
    c = {L"Smart", HDD_VENDOR_WESTERN_DIGITAL, L"wd"};
    ssd = false;
  } else if (IsSsdMtron(asi)) {
    c = {L"SmartMtron", SSD_VENDOR_MTRON, L"mt"};
  } else if (IsSsdJMicron60x(asi)) {
    c = {L"SmartJMicron60x", SSD_VENDOR_JMICRON, L"jm"};
    // This flag also makes CheckDiskStatus skip the threshold comparison for the drive.
    asi->IsRawValues8 = 1;
  } else if (IsSsdJMicron61x(asi)) {
    c = {L"SmartJMicron61x", SSD_VENDOR_JMICRON, L"jm"};
  } else if (IsSsdIndilinx(asi)) {
    c = {L"SmartIndlinx", SSD_VENDOR_INDILINX, L"ix"};
    asi->IsRawValues8 = 1;
  } else if (IsSsdIntel(asi)) {
    c = {L"SmartIntel", SSD_VENDOR_INTEL, L"il"};
  } else if (IsSsdSamsung(asi)) {
    c = {L"SmartSamsung", SSD_VENDOR_SAMSUNG, L"sg"};
  } else if (IsSsdMicron(asi)) {
    c = {L"SmartMicron", SSD_VENDOR_MICRON, L"mi"};
  } else if (IsSsdSandForce(asi)) {
    c = {L"SmartSandForce", SSD_VENDOR_SANDFORCE, L"sf"};
    asi->IsRawValues7 = 1;
  } else if (IsSsdOcz(asi)) {
    c = {L"SmartOcz", SSD_VENDOR_OCZ, L"oz"};
  } else if (IsSsdOczVector(asi)) {
    c = {L"SmartOczVector", SSD_VENDOR_OCZ_VECTOR, L"oz"};
  } else if (IsSsdPlextor(asi)) {
    c = {L"SmartPlextor", SSD_VENDOR_PLEXTOR, L"px"};
  } else if (IsSsdSanDisk(asi)) {
    // This pointer looks into asi->SmartKeyName itself and stays valid only until that string is
    // assigned.
    c = {asi->SmartKeyName.c_str(), SSD_VENDOR_SANDISK, L"sd"};
  } else if (StartsWith(m, L"TOSHIBA") && asi->IsSsd == 1) {
    c = {L"SmartToshiba", SSD_VENDOR_TOSHIBA, L"to"};
    ssd = false;
  } else if (StartsWith(m, L"Corsair")) {
    c = {L"SmartCorsair", SSD_VENDOR_CORSAIR, L"co"};
    // The name alone doesn't prove an SSD, so IsSsd keeps what was found before.
    ssd = false;
  } else {
    // No vendor set: the general key, and no vendor pass.
    asi->SmartKeyName = asi->IsSsd ? L"SmartSsd" : L"Smart";
    // DiskVendorId keeps the value it came with.
    return;
  }
  if (ssd) asi->IsSsd = 1;
  // The copy is needed before the assignment: for SanDisk, c.key points into the very string about
  // to be overwritten.
  const std::wstring key = c.key != nullptr ? std::wstring(c.key) : (asi->IsSsd ? L"SmartSsd" : L"Smart");
  asi->SmartKeyName = key;
  asi->DiskVendorId = c.vendor;
  asi->SsdVendorString = c.code;

  const uint32_t count = std::min<uint32_t>(asi->AttributeCount, kSmartEntryCount);
  // The generic ids were handled by the fill, so false limits this pass to the vendor ids.
  // Repeating those is harmless, as each rule overwrites its field and adds nothing up.
  for (uint32_t i = 0; i < count; ++i) ApplyAttributeRule(asi, asi->Attribute[i], false);
}

// Chooses the unit of the power-on count from the model, with the first matching rule deciding and
// hours as the fallback. The model is compared in capitals, the firmware as given.
int CAtaSmart::GetTimeUnitType(const std::wstring& model, const std::wstring& firmware, int major,
                               int transferMode) {
  const std::wstring m = Upper(model);
  if (StartsWith(m, L"FUJITSU")) return major >= 8 ? POWER_ON_HOURS : POWER_ON_SECONDS;
  if (StartsWith(m, L"HITACHI_DK")) return POWER_ON_MINUTES;
  if (StartsWith(m, L"MAXTOR")) {
    if (transferMode >= 11 ||
        StartsWithAny(m, {L"MAXTOR 6H", L"MAXTOR 7H500", L"MAXTOR 6L0", L"MAXTOR 4K"})) {
      return POWER_ON_HOURS;
    }
    return POWER_ON_MINUTES;
  }
  if (StartsWith(m, L"SAMSUNG")) {
    if (transferMode >= 11) return POWER_ON_HOURS;
    // Only the last three characters matter: firmware ending in "-30" reads as -30, inside the
    // range, and means half minutes. Shorter firmware text is used whole.
    const std::wstring tail = firmware.size() >= 3 ? firmware.substr(firmware.size() - 3) : firmware;
    const long n = LeadingInteger(tail);
    if (n >= -39 && n <= -23) return POWER_ON_HALF_MINUTES;
    if (StartsWithAny(m, {L"SAMSUNG SV", L"SAMSUNG SP", L"SAMSUNG HM", L"SAMSUNG MP"}))
      return POWER_ON_HALF_MINUTES;
    return POWER_ON_HOURS;
  }
  if (StartsWithAny(m, {L"CFD_CSSD-S6TM128NMPQ", L"CFD_CSSD-S6TM256NMPQ"}) &&
      (StartsWith(firmware, L"VM21") || StartsWith(firmware, L"VN21"))) {
    return POWER_ON_10_MINUTES;
  }
  if ((Contains(m, L"PX-128M2P") || Contains(m, L"PX-256M2P")) && LeadingNumber(firmware) < 1.059) {
    return POWER_ON_10_MINUTES;
  }
  if (StartsWith(m, L"CORSAIR PERFORMANCE PRO") && LeadingNumber(firmware) < 1.059)
    return POWER_ON_10_MINUTES;
  if (StartsWithAny(m, {L"INTEL SSDSC2CW", L"INTEL SSDSC2BW", L"INTEL SSDSC2CT"})) {
    // Without "A3" in the name, these models fall through to plain hours.
    const size_t a3 = m.find(L"A3", 1);
    if (a3 != std::wstring::npos) return POWER_ON_MILLI_SECONDS;
  }
  return POWER_ON_HOURS;
}

// Whole hours, rounded down: 90 minutes give 1, and 13 ten-minute units give 2. Hours pass through
// the default, as does the millisecond unit, whose offset ApplyPowerOn has already removed.
uint32_t CAtaSmart::ConvertPowerOnTime(uint32_t value, int unit) {
  switch (unit) {
    case POWER_ON_UNKNOWN:
      return 0;
    case POWER_ON_MINUTES:
      return value / 60;
    case POWER_ON_HALF_MINUTES:
      return value / 120;
    case POWER_ON_SECONDS:
      return value / 3600;
    case POWER_ON_10_MINUTES:
      return value / 6;
    default:
      return value;
  }
}

namespace {

// Ids whose threshold a hard disk fails on.
bool IsThresholdCheckedId(uint8_t id) {
  // Ids 190 and 194, which ApplyAttributeRule reads as temperatures, are left out, so a hot disk
  // doesn't fail here.
  return (id >= 1 && id <= 13) || (id >= 187 && id <= 189) || (id >= 191 && id <= 193) ||
         (id >= 195 && id <= 209) || id == 211 || id == 212 || (id >= 220 && id <= 228) || id == 230 ||
         id == 231 || id == 240 || id == 250 || id == 254;
}

// The hex ids match the decimal cases that call LifeFromCurrent: 0xE8 is 232, 0xBB is 187, 0xB3
// and 0xB4 are 179 and 180, 0xD1 is 209, 0xE7 is 231, 0xAA is 170, 0xCA is 202 and 0xE9 is 233.
// Keep both places in mind when changing one.
bool IsLifeAttribute(const DiskSmartRecord& r, uint8_t id) {
  const int v = r.DiskVendorId;
  switch (id) {
    case 0xE8:
      return v == SSD_VENDOR_INTEL || v == SSD_VENDOR_PLEXTOR || v == SSD_VENDOR_SANDISK;
    case 0xBB:
      return v == SSD_VENDOR_MTRON;
    case 0xB3:
    case 0xB4:
      return v == SSD_VENDOR_SAMSUNG;
    case 0xD1:
      return v == SSD_VENDOR_INDILINX;
    case 0xE7:
      return v == SSD_VENDOR_SANDFORCE;
    case 0xAA:
      return v == SSD_VENDOR_JMICRON && r.IsRawValues8 == 0;
    case 0xCA:
      return v == SSD_VENDOR_MICRON;
    case 0xE9:
      return v == SSD_VENDOR_OCZ || v == SSD_VENDOR_OCZ_VECTOR;
    default:
      return false;
  }
}

}  // namespace

// Returns 3 for a failed threshold or spent life, 2 for a caution, 1 when neither was found, and 0
// when the data allows no verdict.
int CAtaSmart::CheckDiskStatus(size_t index) const {
  if (index >= vars.size()) return 0;
  const DiskSmartRecord& r = vars[index];
  // An SSD may be judged without a threshold table, because its life attribute can decide; a hard
  // disk may not.
  if (r.IsSmartCorrect == 0 || (r.IsSsd == 0 && r.IsThresholdCorrect == 0) || r.IsSmartUnreliable == 1)
    return 0;

  int error = 0;
  bool caution = false;
  bool unknown = true;
  const uint32_t count = std::min<uint32_t>(r.AttributeCount, kSmartEntryCount);
  for (uint32_t j = 0; j < count; ++j) {
    const SmartAttribute& a = r.Attribute[j];
    const uint8_t id = a.Id;
    const uint8_t cur = a.CurrentValue;
    const uint8_t thr = r.Threshold[j].ThresholdValue;
    for (uint32_t k = 0; k < j; ++k) {
      if (r.Attribute[k].Id == id) return 0;  // the same attribute twice: nothing to trust
    }

    // Three cases aren't held against their threshold: a SandForce 0x01 entry whose current value
    // and low raw bytes are all zero, temperature (0xC2), and SSDs flagged IsRawValues8.
    const bool skipThreshold = (r.DiskVendorId == SSD_VENDOR_SANDFORCE && id == 0x01 && cur == 0 &&
                                a.RawValue[0] == 0 && a.RawValue[1] == 0) ||
                               id == 0xC2 || (r.IsSsd && r.IsRawValues8);
    if (!skipThreshold) {
      if (r.IsSsd) {
        // A zero threshold means there is nothing to compare, and equality passes: with a
        // threshold of 10, a current value of 10 is fine and 9 fails.
        if (thr != 0 && cur < thr) ++error;
      } else if (IsThresholdCheckedId(id) && thr != 0 && cur < thr) {
        ++error;
      }
    }
    // One non-zero threshold makes an SSD's state known, even if the comparison above was skipped.
    if (r.IsSsd && thr != 0) unknown = false;

    if (id == 0x05 || id == 0xC5 || id == 0xC6) {
      // Four 0xFF bytes are taken as no count at all; otherwise they would read as 65535 bad
      // sectors.
      const bool allSet =
          a.RawValue[0] == 0xFF && a.RawValue[1] == 0xFF && a.RawValue[2] == 0xFF && a.RawValue[3] == 0xFF;
      if (!allSet) {
        // Only the low two bytes are counted: 3 and 1 make 259.
        const uint32_t v = a.RawValue[0] + a.RawValue[1] * 256u;
        const uint16_t limit = id == 0x05   ? r.CautionReallocatedSectors
                               : id == 0xC5 ? r.CautionCurrentPendingSectors
                                            : r.CautionUncorrectableSectors;
        // A limit of 0 turns the caution off, and SSDs never get one from these sector counts.
        if (limit > 0 && v >= limit && !r.IsSsd) caution = true;
      }
      if (!r.IsSsd) unknown = false;
      continue;
    }

    if (IsLifeAttribute(r, id)) {
      unknown = false;
      // A current value of 0 fails even without a threshold. With CautionLife at 10 and a
      // threshold of 5, 4 fails, 10 is a caution and 11 is fine.
      if (cur == 0 || cur < thr) {
        error = 1;
      } else if (cur <= r.CautionLife) {
        caution = true;
      }
    }
  }
  // Errors are tested before the unknown state, so a failed threshold is reported even on a hard
  // disk that lists none of the three sector counts.
  if (error > 0) return 3;
  if (unknown) return 0;
  return caution ? 2 : 1;
}

}  // namespace rawdisk
