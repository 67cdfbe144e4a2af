// SMART attribute tables, attribute rules, vendor attribute sets, power-on units and the
// health status, over synthetic 512-byte SMART blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "rawdisk/smart/AtaSmart.h"

namespace rawdisk {
namespace {

struct Entry {
  uint8_t id = 0;
  uint8_t cur = 100;
  uint8_t worst = 100;
  std::vector<uint8_t> raw = {};  // up to 6 bytes, little-endian
  uint8_t reserved = 0;
};

// A SMART READ DATA block holding the entries from byte 2 (empty ids stay where given).
void PutAttributes(uint8_t* block, const std::vector<Entry>& entries) {
  std::memset(block, 0, kAtaBlockSize);
  for (size_t i = 0; i < entries.size(); ++i) {
    uint8_t* e = block + 2 + i * 12;
    e[0] = entries[i].id;
    e[1] = 0x0F;
    e[3] = entries[i].cur;
    e[4] = entries[i].worst;
    for (size_t b = 0; b < entries[i].raw.size() && b < 6; ++b) e[5 + b] = entries[i].raw[b];
    e[11] = entries[i].reserved;
  }
}

// A SMART READ THRESHOLDS block: (id, threshold) pairs from byte 2.
void PutThresholds(uint8_t* block, const std::vector<std::pair<uint8_t, uint8_t>>& entries) {
  std::memset(block, 0, kAtaBlockSize);
  for (size_t i = 0; i < entries.size(); ++i) {
    block[2 + i * 12] = entries[i].first;
    block[3 + i * 12] = entries[i].second;
  }
}

std::vector<Entry> Ids(std::initializer_list<uint8_t> ids) {
  std::vector<Entry> out;
  for (uint8_t id : ids) out.push_back({id});
  return out;
}

TEST(SmartAttributes, FillPacksTheEntriesWithAnIdAndClearsTheRest) {
  CAtaSmart smart;
  DiskSmartRecord r;
  // Leftovers of an earlier, longer read.
  PutAttributes(r.SmartReadData, Ids({1, 3, 4, 5, 7, 9}));
  ASSERT_EQ(smart.FillSmartData(&r), 1);
  ASSERT_EQ(r.AttributeCount, 6u);

  PutAttributes(r.SmartReadData, {{0x01, 100}, {0x00, 55}, {0x05, 90}});
  ASSERT_EQ(smart.FillSmartData(&r), 1);
  EXPECT_EQ(r.AttributeCount, 2u);
  EXPECT_EQ(r.Attribute[0].Id, 0x01);
  EXPECT_EQ(r.Attribute[1].Id, 0x05);
  EXPECT_EQ(r.Attribute[1].CurrentValue, 90);
  EXPECT_EQ(static_cast<int>(r.Attribute[1].StatusFlags), 0x0F);
  for (int i = 2; i < kSmartEntryCount; ++i) EXPECT_EQ(r.Attribute[i].Id, 0) << i;

  PutAttributes(r.SmartReadData, {});
  EXPECT_EQ(smart.FillSmartData(&r), 0);
  EXPECT_EQ(r.AttributeCount, 0u);
  EXPECT_EQ(r.Attribute[0].Id, 0);
}

TEST(SmartAttributes, FillThresholdPacksEntriesAndClearsLeftovers) {
  CAtaSmart smart;
  DiskSmartRecord r;
  PutThresholds(r.SmartReadThreshold, {{1, 6}, {3, 21}, {5, 36}, {7, 30}});
  ASSERT_EQ(smart.FillSmartThreshold(&r), 1);
  PutThresholds(r.SmartReadThreshold, {{0, 0}, {5, 36}});
  ASSERT_EQ(smart.FillSmartThreshold(&r), 1);
  EXPECT_EQ(r.Threshold[0].Id, 5);
  EXPECT_EQ(r.Threshold[0].ThresholdValue, 36);
  for (int i = 1; i < kSmartEntryCount; ++i) EXPECT_EQ(r.Threshold[i].Id, 0) << i;
  PutThresholds(r.SmartReadThreshold, {});
  EXPECT_EQ(smart.FillSmartThreshold(&r), 0);
}

// Micron drives without a threshold table keep each threshold in the attribute entry's
// last byte; entries beyond the attribute count are not attributes.
TEST(SmartAttributes, MicronThresholdsComeFromTheAttributeEntriesOnly) {
  CAtaSmart smart;
  DiskSmartRecord r;
  r.DiskVendorId = SSD_VENDOR_MICRON;
  PutAttributes(
      r.SmartReadData,
      {{0x01, 100, 100, {}, 50}, {0x05, 100, 100, {}, 10}, {0x09, 100, 100, {}, 0}, {0x0C, 100, 100, {}, 7}});
  ASSERT_EQ(smart.FillSmartData(&r), 1);
  PutAttributes(r.SmartReadData, {{0x01, 100, 100, {}, 50}, {0x05, 100, 100, {}, 10}});
  ASSERT_EQ(smart.FillSmartData(&r), 1);
  // A slot past the count holding an old entry must not turn into a threshold.
  r.Attribute[3] = SmartAttribute{0x0C, 0, 100, 100, {}, 7};
  PutThresholds(r.SmartReadThreshold, {});
  ASSERT_EQ(smart.FillSmartThreshold(&r), 1);
  EXPECT_EQ(r.Threshold[0].Id, 0x01);
  EXPECT_EQ(r.Threshold[0].ThresholdValue, 50);
  EXPECT_EQ(r.Threshold[1].Id, 0x05);
  EXPECT_EQ(r.Threshold[1].ThresholdValue, 10);
  EXPECT_EQ(r.Threshold[3].Id, 0);
  EXPECT_EQ(r.Threshold[3].ThresholdValue, 0);
}

// One attribute through a fresh fill, on a record prepared by the case.
struct RuleCase {
  const char* name;
  std::function<void(DiskSmartRecord*)> prepare;
  Entry entry;
  std::function<int64_t(const DiskSmartRecord&)> field;
  int64_t expected;
};

TEST(SmartAttributes, AttributeRules) {
  auto vendor = [](int v, int unit = 0) {
    return [v, unit](DiskSmartRecord* r) {
      r->DiskVendorId = v;
      r->HostReadsWritesUnit = unit;
    };
  };
  auto model = [](const wchar_t* m) { return [m](DiskSmartRecord* r) { r->Model = m; }; };
  auto none = [](DiskSmartRecord*) {};
  auto temperature = [](const DiskSmartRecord& r) -> int64_t { return r.Temperature; };
  auto life = [](const DiskSmartRecord& r) -> int64_t { return r.Life; };
  auto writes = [](const DiskSmartRecord& r) -> int64_t { return r.HostWrites; };
  auto reads = [](const DiskSmartRecord& r) -> int64_t { return r.HostReads; };
  auto nand = [](const DiskSmartRecord& r) -> int64_t { return r.NandWrites; };
  const RuleCase cases[] = {
      {"194 plain", none, {194, 100, 100, {0x2D, 0}}, temperature, 45},
      {"194 Samsung SV tenths", model(L"SAMSUNG SV0802N"), {194, 100, 100, {0x00, 0x01}}, temperature, 25},
      {"194 of 100 or more", none, {194, 100, 100, {120}}, temperature, 0},
      {"194 halved",
       [](DiskSmartRecord* r) { r->TemperatureMultiplier = 0.5; },
       {194, 100, 100, {91}},
       temperature,
       45},
      {"194 of 0 keeps",
       [](DiskSmartRecord* r) { r->Temperature = 33; },
       {194, 100, 100, {0}},
       temperature,
       33},
      {"190", none, {190, 100, 100, {40}}, temperature, 40},
      {"190 of 100",
       [](DiskSmartRecord* r) { r->Temperature = 33; },
       {190, 100, 100, {100}},
       temperature,
       33},
      {"9 Intel offset hours",
       model(L"Intel SSD"),
       {9, 100, 100, {0xA0, 0xA7, 0x0D, 0x00}},
       [](const DiskSmartRecord& r) -> int64_t { return r.PowerOnRawValue * 10 + r.DetectedTimeUnitType; },
       776},
      {"9 in minutes",
       [](DiskSmartRecord* r) { r->MeasuredTimeUnitType = POWER_ON_MINUTES; },
       {9, 100, 100, {0x70, 0x17}},  // 6000 minutes
       [](const DiskSmartRecord& r) -> int64_t {
         return r.MeasuredPowerOnHours * 1000 + r.DetectedPowerOnHours;
       },
       100 * 1000 + 0},
      {"9 Indilinx from cur and worst",
       vendor(SSD_VENDOR_INDILINX),
       {9, 2, 1, {0xFF}},
       [](const DiskSmartRecord& r) -> int64_t { return r.PowerOnRawValue; },
       258},
      {"12 Indilinx",
       vendor(SSD_VENDOR_INDILINX),
       {12, 2, 1, {0xFF}},
       [](const DiskSmartRecord& r) -> int64_t { return r.PowerOnCount; },
       258},
      {"12 raw",
       none,
       {12, 2, 1, {0x34, 0x12}},
       [](const DiskSmartRecord& r) -> int64_t { return r.PowerOnCount; },
       0x1234},
      {"231 SandForce life", vendor(SSD_VENDOR_SANDFORCE), {231, 95}, life, 95},
      {"231 SandForce above 100", vendor(SSD_VENDOR_SANDFORCE), {231, 120}, life, -1},
      {"231 general", none, {231, 95}, life, -1},
      {"100 SandForce erased",
       vendor(SSD_VENDOR_SANDFORCE),
       {100, 100, 100, {0x10, 0x27}},
       [](const DiskSmartRecord& r) -> int64_t { return r.GBytesErased; },
       10000},
      {"225 Intel 32 MiB units", vendor(SSD_VENDOR_INTEL), {225, 100, 100, {0x40}}, writes, 2},
      {"241 Intel 32 MiB units", vendor(SSD_VENDOR_INTEL), {241, 100, 100, {0x41}}, writes, 2},
      {"242 Intel 32 MiB units", vendor(SSD_VENDOR_INTEL), {242, 100, 100, {0x20}}, reads, 1},
      {"241 Samsung LBAs", vendor(SSD_VENDOR_SAMSUNG), {241, 100, 100, {0x00, 0x00, 0x20}}, writes, 1},
      {"241 Plextor", vendor(SSD_VENDOR_PLEXTOR), {241, 100, 100, {0x00, 0x04}}, writes, 32},
      {"241 SanDisk GB", vendor(SSD_VENDOR_SANDISK, 3), {241, 100, 100, {0x07}}, writes, 7},
      {"241 SanDisk LBAs", vendor(SSD_VENDOR_SANDISK), {241, 100, 100, {0x00, 0x00, 0x40}}, writes, 2},
      {"241 Toshiba GB", vendor(SSD_VENDOR_TOSHIBA, 3), {241, 100, 100, {0x07}}, writes, 7},
      {"241 general", none, {241, 100, 100, {0x07}}, writes, -1},
      {"242 Micron life", vendor(SSD_VENDOR_MICRON), {242, 80}, life, 80},
      {"232 OCZ LBAs", vendor(SSD_VENDOR_OCZ), {232, 100, 100, {0, 0, 0x60}}, writes, 3},
      {"233 Plextor NAND", vendor(SSD_VENDOR_PLEXTOR), {233, 100, 100, {0x09}}, nand, 9},
      {"233 OCZ life", vendor(SSD_VENDOR_OCZ), {233, 70}, life, 70},
      {"245 Micron NAND pages", vendor(SSD_VENDOR_MICRON), {245, 100, 100, {0, 0, 0x20}}, nand, 16},
      {"249 OCZ Vector NAND", vendor(SSD_VENDOR_OCZ_VECTOR), {249, 100, 100, {0, 0, 0x10}}, nand, 16},
      {"199 OCZ Vector writes", vendor(SSD_VENDOR_OCZ_VECTOR), {199, 100, 100, {0x05}}, writes, 5},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    CAtaSmart smart;
    DiskSmartRecord r;
    c.prepare(&r);
    PutAttributes(r.SmartReadData, {c.entry});
    ASSERT_EQ(smart.FillSmartData(&r), 1);
    EXPECT_EQ(c.field(r), c.expected);
  }
}

TEST(SmartAttributes, A190AfterA194Overrides) {
  CAtaSmart smart;
  DiskSmartRecord r;
  PutAttributes(r.SmartReadData, {{194, 100, 100, {40}}, {190, 100, 100, {38}}});
  smart.FillSmartData(&r);
  EXPECT_EQ(r.Temperature, 38);
}

struct SetCase {
  const wchar_t* model;
  std::vector<uint8_t> ids;
  int isSsdBefore;
  const wchar_t* key;
  int vendor;
  const wchar_t* code;
  int isSsd;
  int raw8;
  int raw7;
};

TEST(SmartAttributes, VendorAttributeSets) {
  const std::vector<uint8_t> none;
  const SetCase cases[] = {
      {L"ST1000DM003-1CH162", none, 0, L"Smart", HDD_VENDOR_SEAGATE, L"st", 0, 0, 0},
      {L"ST240HM000-1G5152 SSD", none, 0, L"SmartSsd", HDD_VENDOR_SEAGATE, L"st", 1, 0, 0},
      {L"STT_FTM28GX25H", none, 0, L"SmartSsd", 0, L"", 1, 0, 0},
      {L"WDC WD10EZEX-08WN4A0", none, 0, L"Smart", HDD_VENDOR_WESTERN_DIGITAL, L"wd", 0, 0, 0},
      {L"MTRON MSD-SATA3025", none, 0, L"SmartMtron", SSD_VENDOR_MTRON, L"mt", 1, 0, 0},
      {L"Generic", {0xBB}, 0, L"SmartMtron", SSD_VENDOR_MTRON, L"mt", 1, 0, 0},
      {L"Generic",
       {0x0C, 0x09, 0xC2, 0xE5, 0xE8, 0xE9},
       0,
       L"SmartJMicron60x",
       SSD_VENDOR_JMICRON,
       L"jm",
       1,
       1,
       0},
      {L"Generic",
       {0x01, 0x02, 0x03, 0x05, 0x07, 0x08, 0x09, 0x0A, 0x0C, 0xA8, 0xAF, 0xC0, 0xC2},
       0,
       L"SmartJMicron61x",
       SSD_VENDOR_JMICRON,
       L"jm",
       1,
       0,
       0},
      {L"Generic",
       {0x01, 0x09, 0x0C, 0xB8, 0xC3, 0xC4},
       0,
       L"SmartIndlinx",
       SSD_VENDOR_INDILINX,
       L"ix",
       1,
       1,
       0},
      {L"INTEL SSDSA2M080G2GC", none, 0, L"SmartIntel", SSD_VENDOR_INTEL, L"il", 1, 0, 0},
      {L"SAMSUNG SSD 830 Series", none, 0, L"SmartSamsung", SSD_VENDOR_SAMSUNG, L"sg", 1, 0, 0},
      {L"SAMSUNG HD103SJ", none, 0, L"Smart", 0, L"", 0, 0, 0},  // a Samsung hard disk: no set
      {L"Crucial_CT256M550SSD1", none, 0, L"SmartMicron", SSD_VENDOR_MICRON, L"mi", 1, 0, 0},
      {L"SandForce 200026BB", none, 0, L"SmartSandForce", SSD_VENDOR_SANDFORCE, L"sf", 1, 0, 1},
      {L"OCZ-VERTEX4",
       {0x01, 0x03, 0x04, 0x05, 0x09, 0x0C, 0xE8, 0xE9},
       0,
       L"SmartOcz",
       SSD_VENDOR_OCZ,
       L"oz",
       1,
       0,
       0},
      {L"OCZ-VECTOR", {0x05, 0x09}, 0, L"SmartOczVector", SSD_VENDOR_OCZ_VECTOR, L"oz", 1, 0, 0},
      {L"PLEXTOR PX-128M5P", none, 0, L"SmartPlextor", SSD_VENDOR_PLEXTOR, L"px", 1, 0, 0},
      {L"SanDisk SDSSDHII240G", {0x05, 0x09}, 0, L"SmartSanDisk", SSD_VENDOR_SANDISK, L"sd", 1, 0, 0},
      {L"SanDisk SDSSDHII240G", {0x05, 0xE9}, 0, L"SmartSanDiskGb", SSD_VENDOR_SANDISK, L"sd", 1, 0, 0},
      {L"TOSHIBA THNSNH128GBST", none, 1, L"SmartToshiba", SSD_VENDOR_TOSHIBA, L"to", 1, 0, 0},
      {L"TOSHIBA DT01ACA100", none, 0, L"Smart", 0, L"", 0, 0, 0},
      {L"Corsair Force GT", none, 0, L"SmartCorsair", SSD_VENDOR_CORSAIR, L"co", 0, 0, 0},
      {L"Hitachi HDS721010CLA332", none, 0, L"Smart", 0, L"", 0, 0, 0},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::string(c.model, c.model + std::wcslen(c.model)));
    CAtaSmart smart;
    DiskSmartRecord r;
    r.Model = c.model;
    r.IsSsd = c.isSsdBefore;
    std::vector<Entry> entries;
    for (uint8_t id : c.ids) entries.push_back({id});
    PutAttributes(r.SmartReadData, entries);
    smart.FillSmartData(&r);
    smart.SelectAttributeSet(&r);
    EXPECT_EQ(r.SmartKeyName, c.key);
    EXPECT_EQ(r.DiskVendorId, c.vendor);
    EXPECT_EQ(r.SsdVendorString, c.code);
    EXPECT_EQ(r.IsSsd, c.isSsd);
    EXPECT_EQ(r.IsRawValues8, c.raw8);
    EXPECT_EQ(r.IsRawValues7, c.raw7);
  }
}

// The vendor pass applies the chosen set's rules to the attributes read before.
TEST(SmartAttributes, VendorPassAppliesTheChosenSetsRules) {
  CAtaSmart smart;
  DiskSmartRecord r;
  r.Model = L"SanDisk SDSSDHII240G";
  PutAttributes(r.SmartReadData, {{0xE9, 100, 100, {0x0C}}, {0xF1, 100, 100, {0x21}}, {9, 100, 100, {0x10}}});
  smart.FillSmartData(&r);
  EXPECT_EQ(r.HostWrites, -1);
  r.PowerOnRawValue = 1;  // the pass leaves power-on alone
  smart.SelectAttributeSet(&r);
  EXPECT_EQ(r.HostReadsWritesUnit, 3);
  EXPECT_EQ(r.NandWrites, 12);
  EXPECT_EQ(r.HostWrites, 0x21);
  EXPECT_EQ(r.PowerOnRawValue, 1);
}

TEST(SmartAttributes, CheckSmartAttributeCorrectComparesCountAndIdsOnly) {
  CAtaSmart smart;
  DiskSmartRecord a;
  DiskSmartRecord b;
  PutAttributes(a.SmartReadData, {{1, 100}, {5, 100}});
  PutAttributes(b.SmartReadData, {{1, 90, 80, {1, 2}}, {5, 1}});
  smart.FillSmartData(&a);
  smart.FillSmartData(&b);
  EXPECT_EQ(CAtaSmart::CheckSmartAttributeCorrect(&a, &b), 1);
  PutAttributes(b.SmartReadData, {{1, 100}, {7, 100}});
  smart.FillSmartData(&b);
  EXPECT_EQ(CAtaSmart::CheckSmartAttributeCorrect(&a, &b), 0);
  PutAttributes(b.SmartReadData, {{1, 100}});
  smart.FillSmartData(&b);
  EXPECT_EQ(CAtaSmart::CheckSmartAttributeCorrect(&a, &b), 0);
}

TEST(SmartAttributes, TimeUnitTypes) {
  struct Case {
    const wchar_t* model;
    const wchar_t* firmware;
    int major;
    int transferMode;
    int unit;
  };
  const Case cases[] = {
      {L"FUJITSU MHV2080AH", L"00850028", 7, 8, POWER_ON_SECONDS},
      {L"FUJITSU MJA2500BH", L"0084001C", 8, 11, POWER_ON_HOURS},
      {L"HITACHI_DK23EA-40", L"00K0A0D1", 5, 7, POWER_ON_MINUTES},
      {L"MAXTOR 6L080J4", L"A93.0500", 7, 8, POWER_ON_HOURS},
      {L"Maxtor 6Y080L0", L"YAR41BW0", 7, 8, POWER_ON_MINUTES},
      {L"MAXTOR STM3500630AS", L"3.AAE", 7, 11, POWER_ON_HOURS},
      {L"SAMSUNG HD103SJ", L"1AJ10001", 8, 11, POWER_ON_HOURS},
      {L"SAMSUNG SP0802N", L"TK200-04", 7, 8, POWER_ON_HALF_MINUTES},
      {L"SAMSUNG HD080HJ", L"WT100-33", 7, 8, POWER_ON_HALF_MINUTES},
      {L"SAMSUNG HD080HJ", L"WT100-41", 7, 8, POWER_ON_HOURS},
      {L"CFD_CSSD-S6TM128NMPQ", L"VM21", 8, 12, POWER_ON_10_MINUTES},
      {L"PLEXTOR PX-128M2P", L"1.02", 8, 12, POWER_ON_10_MINUTES},
      {L"PLEXTOR PX-128M2P", L"1.06", 8, 12, POWER_ON_HOURS},
      {L"Corsair Performance Pro", L"1.03", 8, 12, POWER_ON_10_MINUTES},
      {L"INTEL SSDSC2CW120A3", L"400i", 8, 12, POWER_ON_MILLI_SECONDS},
      {L"INTEL SSDSC2CW120A", L"400i", 8, 12, POWER_ON_HOURS},
      {L"WDC WD10EZEX", L"01.01A01", 9, 12, POWER_ON_HOURS},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CAtaSmart::GetTimeUnitType(c.model, c.firmware, c.major, c.transferMode), c.unit)
        << std::string(c.model, c.model + std::wcslen(c.model));
  }
}

TEST(SmartAttributes, PowerOnTimeConversion) {
  const std::pair<int, uint32_t> cases[] = {{POWER_ON_UNKNOWN, 0},          {POWER_ON_HOURS, 7200},
                                            {POWER_ON_MINUTES, 120},        {POWER_ON_HALF_MINUTES, 60},
                                            {POWER_ON_SECONDS, 2},          {POWER_ON_10_MINUTES, 1200},
                                            {POWER_ON_MILLI_SECONDS, 7200}, {42, 7200}};
  for (const auto& [unit, hours] : cases) EXPECT_EQ(CAtaSmart::ConvertPowerOnTime(7200, unit), hours) << unit;
}

// A disk with its attributes and thresholds read, and the caution settings of the export.
DiskSmartRecord HealthRecord(const std::vector<Entry>& entries,
                             const std::vector<std::pair<uint8_t, uint8_t>>& thr) {
  CAtaSmart smart;
  DiskSmartRecord r;
  PutAttributes(r.SmartReadData, entries);
  PutThresholds(r.SmartReadThreshold, thr);
  smart.FillSmartData(&r);
  smart.FillSmartThreshold(&r);
  r.IsSmartCorrect = 1;
  r.IsThresholdCorrect = thr.empty() ? 0 : 1;
  r.CautionReallocatedSectors = 1;
  r.CautionCurrentPendingSectors = 1;
  r.CautionUncorrectableSectors = 1;
  r.CautionLife = 0;
  return r;
}

TEST(SmartAttributes, HealthStatus) {
  struct Case {
    const char* name;
    DiskSmartRecord record;
    int status;
  };
  auto ssd = [](DiskSmartRecord r, int vendor) {
    r.IsSsd = 1;
    r.DiskVendorId = vendor;
    return r;
  };
  auto with = [](DiskSmartRecord r, const std::function<void(DiskSmartRecord*)>& f) {
    f(&r);
    return r;
  };
  const Case cases[] = {
      {"hard disk good",
       HealthRecord({{1, 100}, {5, 100}, {194, 100, 100, {40}}}, {{1, 6}, {5, 36}, {194, 0}}), 1},
      {"hard disk below threshold", HealthRecord({{1, 5}, {5, 100}}, {{1, 6}, {5, 36}}), 3},
      {"reallocated sectors", HealthRecord({{1, 100}, {5, 100, 100, {3, 0}}}, {{1, 6}, {5, 36}}), 2},
      {"reallocated raw all FF",
       HealthRecord({{1, 100}, {5, 100, 100, {0xFF, 0xFF, 0xFF, 0xFF}}}, {{1, 6}, {5, 36}}), 1},
      {"temperature id below threshold ignored", HealthRecord({{5, 100}, {0xC2, 10}}, {{5, 36}, {0xC2, 50}}),
       1},
      {"unlisted id below threshold ignored", HealthRecord({{5, 100}, {0xF1, 10}}, {{5, 36}, {0xF1, 50}}), 1},
      {"no sector attribute: unknown", HealthRecord({{1, 100}}, {{1, 6}}), 0},
      {"hard disk without thresholds", HealthRecord({{1, 100}, {5, 100}}, {}), 0},
      {"duplicate ids", HealthRecord({{1, 100}, {5, 100}, {1, 100}}, {{1, 6}, {5, 36}, {1, 6}}), 0},
      {"SandForce life good", ssd(HealthRecord({{0xE7, 90}}, {}), SSD_VENDOR_SANDFORCE), 1},
      {"SandForce life worn out", ssd(HealthRecord({{0xE7, 0}}, {}), SSD_VENDOR_SANDFORCE), 3},
      {"SandForce life at caution",
       with(ssd(HealthRecord({{0xE7, 10}}, {}), SSD_VENDOR_SANDFORCE),
            [](DiskSmartRecord* r) { r->CautionLife = 10; }),
       2},
      {"SSD below threshold", ssd(HealthRecord({{0xAB, 5}}, {{0xAB, 10}}), SSD_VENDOR_INTEL), 3},
      {"SSD without life attribute or thresholds", ssd(HealthRecord({{0x09, 100}}, {}), SSD_VENDOR_INTEL), 0},
      {"unreliable firmware",
       with(HealthRecord({{1, 100}, {5, 100}}, {{1, 6}, {5, 36}}),
            [](DiskSmartRecord* r) { r->IsSmartUnreliable = 1; }),
       0},
      {"not confirmed",
       with(HealthRecord({{1, 100}, {5, 100}}, {{1, 6}, {5, 36}}),
            [](DiskSmartRecord* r) { r->IsSmartCorrect = 0; }),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CAtaSmart smart;
    smart.vars.push_back(c.record);
    EXPECT_EQ(smart.CheckDiskStatus(0), c.status);
  }
  CAtaSmart empty;
  EXPECT_EQ(empty.CheckDiskStatus(0), 0);
}

// The SMART blocks QEMU's emulated disks answered through the kernel's ATA pass-through
// (tests/rawdisk/vm/run_drive_probe.sh).
bool LoadBlock(const std::string& name, uint8_t* block) {
  std::ifstream in(std::string(QXR_TEST_SOURCE_DIR) + "/tests/rawdisk/vm/" + name, std::ios::binary);
  return in.read(reinterpret_cast<char*>(block), kAtaBlockSize) && in.gcount() == kAtaBlockSize;
}

TEST(SmartAttributes, BlocksOfQemuDisks) {
  struct Case {
    const char* prefix;
    const wchar_t* model;
    const wchar_t* key;
    int isSsd;
  };
  const Case cases[] = {{"qemu_ide", L"QXR PROBE IDE DISK", L"Smart", 0},
                        {"qemu_sata", L"QXR PROBE SATA SSD", L"SmartSsd", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    CAtaSmart smart;
    DiskSmartRecord r;
    r.Model = c.model;
    r.MeasuredTimeUnitType = CAtaSmart::GetTimeUnitType(r.Model, L"2.5+", 5, 8);
    ASSERT_TRUE(LoadBlock(std::string(c.prefix) + "_smart_data.bin", r.SmartReadData));
    ASSERT_TRUE(LoadBlock(std::string(c.prefix) + "_smart_thresholds.bin", r.SmartReadThreshold));
    ASSERT_EQ(smart.FillSmartData(&r), 1);
    smart.SelectAttributeSet(&r);
    ASSERT_EQ(smart.FillSmartThreshold(&r), 1);
    const uint8_t ids[] = {1, 3, 4, 5, 9, 12, 190};
    ASSERT_EQ(r.AttributeCount, sizeof ids);
    for (size_t i = 0; i < sizeof ids; ++i) EXPECT_EQ(r.Attribute[i].Id, ids[i]);
    EXPECT_EQ(r.Threshold[0].ThresholdValue, 6);
    EXPECT_EQ(r.Threshold[3].ThresholdValue, 36);
    EXPECT_EQ(r.Temperature, 31);
    EXPECT_EQ(r.MeasuredPowerOnHours, 1);
    EXPECT_EQ(r.PowerOnCount, 0);
    EXPECT_EQ(r.SmartKeyName, c.key);
    EXPECT_EQ(r.IsSsd, c.isSsd);

    r.IsSmartCorrect = 1;
    r.IsThresholdCorrect = 1;
    r.CautionReallocatedSectors = r.CautionCurrentPendingSectors = r.CautionUncorrectableSectors = 1;
    smart.vars.push_back(r);
    EXPECT_EQ(smart.CheckDiskStatus(0), 1);
  }
}

}  // namespace
}  // namespace rawdisk
