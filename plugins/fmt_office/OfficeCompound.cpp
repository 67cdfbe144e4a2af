// Measuring compound files and choosing their extension (see OfficeCompound.h).
#include "plugins/fmt_office/OfficeCompound.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "plugins/fmt_office/OfficeText.h"
#include "plugins/fmt_office/OfficeTitle.h"

namespace office {

namespace {

constexpr size_t kDirEntryBytes = 128;
// Real directories hold tens to a few thousand entries; a walk ends after 65536 entries'
// worth of sectors, so a damaged FAT that chains a whole disk into the directory is not read
// whole for one candidate.
constexpr uint64_t kMaxDirectoryBytes = uint64_t{65536} * kDirEntryBytes;
// SummaryInformation streams read per candidate (documents with embedded objects have one
// per object).
constexpr int kMaxSummaryReads = 16;

// How a directory name row applies in the directory walk (phase 1).
enum class Phase1Rule : uint8_t {
  kAlways,          // a match sets the extension
  kEntryOne,        // only the entry at index 1 of its sector
  kWhileUnset,      // only while no extension is chosen yet
  kSummaryCreator,  // the stream is read and its creator decides
};

struct DirectoryNameRow {
  std::u16string_view Name;  // without the terminating NUL unit
  uint16_t Length;           // the name length field: (units + 1) x 2
  const char* Extension;
  Phase1Rule Rule;
  bool InPhase2;
};

// OfficeDirectoryNameTable.
constexpr DirectoryNameRow kOfficeDirectoryNameTable[] = {
    {u"Scene", 12, "max", Phase1Rule::kAlways, true},
    {u"Licom", 12, "amb", Phase1Rule::kAlways, true},
    {u"doc.det", 16, "psmodel", Phase1Rule::kEntryOne, false},
    {u"Version", 16, "snt", Phase1Rule::kEntryOne, false},
    {u"Workbook", 18, "xls", Phase1Rule::kWhileUnset, true},
    {u"CONTENTS", 18, "wps", Phase1Rule::kAlways, true},
    {u"PageMaker", 20, "p65", Phase1Rule::kAlways, true},
    {u"JNBVersion", 22, "jnb", Phase1Rule::kAlways, true},
    {u"ImagesStore", 24, "albm", Phase1Rule::kAlways, true},
    {u"WksSSWorkBook", 28, "xlr", Phase1Rule::kAlways, true},
    {u"VisioDocument", 28, "vsd", Phase1Rule::kAlways, true},
    {u"swXmlContents", 28, "sld", Phase1Rule::kAlways, true},
    {u"FileHeaderSix", 28, "pcbdoc", Phase1Rule::kAlways, false},
    {u"manifest.camxml", 32, "camrec", Phase1Rule::kAlways, false},
    {u"StarCalcDocument", 34, "sdc", Phase1Rule::kAlways, true},
    {u"StarDrawDocument3", 36, "sda", Phase1Rule::kAlways, true},
    {u"file_COMPANY_FILE", 36, "qbb", Phase1Rule::kAlways, false},
    {u"NativeContent_MAIN", 38, "qpw", Phase1Rule::kAlways, true},
    {u"StarWriterDocument", 38, "sdw", Phase1Rule::kAlways, true},
    {u"\u0005SummaryInformation", 40, "", Phase1Rule::kSummaryCreator, false},
    {u"PowerPoint Document", 40, "ppt", Phase1Rule::kAlways, true},
    {u"__nameid_version1.0", 40, "msg", Phase1Rule::kAlways, true},
    {u"ISolidWorksInformation", 46, "sld", Phase1Rule::kAlways, true},
    {u"\u0005WilcomDesignInformationDDD", 56, "emb", Phase1Rule::kAlways, true},
};

// OfficeCreatorTable, 8-bit application names.
struct CreatorRow {
  std::string_view Value;  // the bytes compared
  uint32_t MinLength;      // the stored length (NUL included) at least ...
  bool Exact;              // ... or exactly, with the NUL compared too
  const char* Extension;
};
constexpr CreatorRow kOfficeCreatorTable[] = {
    {"MicroStation", 12, false, "dgn"},
    {"Microsoft Word", 14, false, "doc"},
    {"Microsoft Excel", 15, false, "xls"},
    {"Microsoft PowerPoint", 20, false, "ppt"},
    {"Microsoft Office Word", 21, false, "doc"},
    {std::string_view("TurboCAD for Windows\0", 21), 21, true, "tcw"},
    {std::string_view("TurboCAD pour Windows\0", 22), 22, true, "tcw"},
};

// OfficeNameSearchTable.
struct NameSearchRow {
  std::u16string_view Names[4];
  const char* Extension;
};
constexpr NameSearchRow kOfficeNameSearchTable[] = {
    {{u"WordDocument"}, "doc"},
    {{u"Workbook", u"Book", u"Worksheet", u"Calc"}, "xls"},
    {{u"Power"}, "ppt"},
    {{u"StarDraw"}, "sda"},
    {{u"StarCalc"}, "sdc"},
    {{u"StarImpress"}, "sdd"},
    {{u"AccessObjSiteData"}, "mdb"},
    {{u"Visio"}, "vsd"},
    {{u"SfxDocument"}, "sdw"},
    {{u"CPicPage"}, "fla"},
    {{u"Microsoft Publisher"}, "pub"},
    {{u"Microsoft Works Database", u"MSWorksDBDoc"}, "wdb"},
    {{u"MetaStock"}, "mws"},
};

uint32_t U32At(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t U16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The name length field of a directory entry.
uint16_t EntryNameLength(const uint8_t* entry) { return U16At(entry + 64); }
uint8_t EntryType(const uint8_t* entry) { return entry[66]; }
uint32_t EntryStart(const uint8_t* entry) { return U32At(entry + 116); }
uint32_t EntrySize(const uint8_t* entry) { return U32At(entry + 120); }

// The entry's name bytes equal the row's name with its NUL unit, and its length field the
// row's length.
bool EntryMatches(const uint8_t* entry, const DirectoryNameRow& row) {
  if (EntryNameLength(entry) != row.Length) return false;
  const size_t units = row.Name.size();
  if ((units + 1) * 2 != row.Length || row.Length > 64) return false;
  for (size_t i = 0; i < units; ++i) {
    if (U16At(entry + 2 * i) != static_cast<uint16_t>(row.Name[i])) return false;
  }
  return U16At(entry + 2 * units) == 0;
}

// The entry's name begins with the units of prefix (the name field holds 32 units).
bool EntryNameBeginsWith(const uint8_t* entry, std::u16string_view prefix) {
  if (prefix.size() > 32) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (U16At(entry + 2 * i) != static_cast<uint16_t>(prefix[i])) return false;
  }
  return true;
}

// The entry's name, up to its NUL unit, equals text.
bool EntryNameIs(const uint8_t* entry, std::u16string_view text) {
  return text.size() < 32 && EntryNameBeginsWith(entry, text) && U16At(entry + 2 * text.size()) == 0;
}

// A set of sector numbers already passed by a chain walk: a chain that comes back to one
// repeats what it already did, so the walk may stop there with the same outcome.
class CVisitedSectors {
 public:
  explicit CVisitedSectors(uint32_t universe) : m_bits((static_cast<size_t>(universe) + 63) / 64, 0) {}
  // True the first time n is seen.
  bool Insert(uint32_t n) {
    const size_t word = n / 64;
    if (word >= m_bits.size()) return false;
    const uint64_t bit = uint64_t{1} << (n % 64);
    if (m_bits[word] & bit) return false;
    m_bits[word] |= bit;
    return true;
  }

 private:
  std::vector<uint64_t> m_bits;
};

// The chain from start, size bytes, each sector a number below the FAT's count. Empty on a
// failure (a sector out of range, a loop, a failed read).
bool ReadSectorChain(CSectorReader& sectors, const CompoundFat& fat, uint32_t start, uint32_t size,
                     std::vector<uint8_t>* out) {
  const uint32_t s = sectors.SectorSize();
  const size_t rounded = (static_cast<size_t>(size) + s - 1) / s * s;
  out->assign(rounded, 0);
  size_t copied = 0;
  uint32_t current = start;
  CVisitedSectors visited(fat.Count());
  while (copied < size) {
    if (current >= fat.Count() || !visited.Insert(current) || !sectors.Read(current, out->data() + copied)) {
      out->clear();
      return false;
    }
    copied += s;
    current = fat.Entries[current];
  }
  return true;
}

// The SummaryInformation stream of the entry (start, size), through the mini stream when it
// is shorter than the cutoff; its creator rule applied to extension.
void ReadSummaryStream(const CompoundHeader& header, CSectorReader& sectors, const CompoundFat& fat,
                       uint32_t rootStart, uint32_t rootSize, uint32_t start, uint32_t size,
                       std::string* extension) {
  if (size < kMinSummaryBytes || size > kMaxSummaryBytes) return;
  std::vector<uint8_t> stream;
  if (size < header.MiniCutoff) {
    if (header.MiniFatSectorCount == 0 || rootSize < 1 || rootSize > kMaxMiniContainerBytes) return;
    // The mini FAT: its chain, at most the header's count of sectors; a sector number out of
    // range ends it early. A loop ends it too (the sectors again would add nothing new).
    const uint32_t s = sectors.SectorSize();
    // The container holds at most 16384 mini sectors; a mini FAT of 1 MiB maps far more.
    const uint32_t maxSectors = std::min<uint32_t>(header.MiniFatSectorCount, (1u << 20) / s);
    std::vector<uint32_t> miniFat;
    std::vector<uint8_t> sector(s);
    CVisitedSectors visited(fat.Count());
    uint32_t current = header.FirstMiniFatSector;
    for (uint32_t i = 0; i < maxSectors; ++i) {
      if (current >= fat.Count() || !visited.Insert(current)) break;
      if (!sectors.Read(current, sector.data())) return;
      for (uint32_t k = 0; k < s / 4; ++k) miniFat.push_back(U32At(sector.data() + 4 * k));
      current = fat.Entries[current];
    }
    std::vector<uint8_t> container;
    if (!ReadSectorChain(sectors, fat, rootStart, rootSize, &container)) return;
    stream.assign((static_cast<size_t>(size) + 63) / 64 * 64, 0);
    uint32_t m = start;
    for (size_t k = 0; k < size; k += 64) {
      if (m >= miniFat.size()) return;
      const uint64_t at = static_cast<uint64_t>(m) * 64;
      if (at + 64 <= rootSize) std::memcpy(stream.data() + k, container.data() + at, 64);
      m = miniFat[m];
    }
  } else if (!ReadSectorChain(sectors, fat, start, size, &stream)) {
    return;
  }
  DetectCreatorFromSummary(stream.data(), size, extension);
}

}  // namespace

bool ParseCompoundHeader(const CByteView& bytes, CompoundHeader* h) {
  if (!bytes.Has(0, 512)) return false;
  h->MajorVersion = bytes.GetU16LE(26);
  if (h->MajorVersion != 3 && h->MajorVersion != 4) return false;
  if (bytes.GetU16LE(28) != 0xFFFE) return false;
  const uint16_t shift = bytes.GetU16LE(30);
  if (shift != (h->MajorVersion == 3 ? 9 : 12)) return false;
  if (bytes.GetU16LE(32) != 6) return false;
  if (bytes.GetU16LE(34) != 0 || bytes.GetU32LE(36) != 0) return false;
  h->SectorSize = 1u << shift;
  h->DirSectorCount = bytes.GetU32LE(40);
  if ((h->MajorVersion == 3) != (h->DirSectorCount == 0)) return false;
  h->FatSectorCount = bytes.GetU32LE(44);
  h->FirstDirSector = bytes.GetU32LE(48);
  h->MiniCutoff = bytes.GetU32LE(56);
  h->FirstMiniFatSector = bytes.GetU32LE(60);
  h->MiniFatSectorCount = bytes.GetU32LE(64);
  h->FirstDifatSector = bytes.GetU32LE(68);
  h->DifatSectorCount = bytes.GetU32LE(72);
  for (uint32_t i = 0; i < kHeaderDifatEntries; ++i) h->HeaderDifat[i] = bytes.GetU32LE(76 + 4 * i);
  if (h->FatSectorCount == 0 || h->DifatSectorCount > kMaxDifatSectors) return false;
  const uint64_t maxFat =
      kHeaderDifatEntries + static_cast<uint64_t>(h->DifatSectorCount) * (h->SectorSize / 4 - 1);
  return h->FatSectorCount <= maxFat;
}

// ---- sectors ----

CSectorReader::CSectorReader(CDiskMappingPointer* reader, uint32_t sectorSize)
    : m_pReader(reader), m_nStart(ReaderPosition(reader)), m_uSectorSize(sectorSize) {
  m_held = ViewReaderBytes(reader);
}

CSectorReader::~CSectorReader() = default;

bool CSectorReader::Read(uint32_t n, uint8_t* out, bool difat) {
  if (n > 0xFFFFFFFA) return false;  // the special values name no sector
  const uint64_t offset = (static_cast<uint64_t>(n) + 1) * m_uSectorSize;
  if (m_held.Has(offset, m_uSectorSize)) {
    std::memcpy(out, m_held.Ptr(offset, m_uSectorSize), m_uSectorSize);
    return true;
  }
  const int64_t position = m_nStart + static_cast<int64_t>(offset);
  if (position + m_uSectorSize > m_pReader->TotalLength || m_bSideFailed) return false;
  if (!m_pSide) {
    // A reader of its own on the caller's device, its first window read at this sector; the
    // device's length is the caller's.
    try {
      m_pSide = std::make_unique<CDiskMappingPointer>(m_pReader->Device, position, 1, kSectorWindowBytes);
    } catch (const std::bad_alloc&) {
      m_bSideFailed = true;
      return false;
    }
    m_pSide->TotalLength = m_pReader->TotalLength;
    ++m_uSideReads;
  }
  const int64_t before = m_pSide->WindowBase;
  if (m_pSide->SeekTo(position) == 0) return false;
  if (m_pSide->WindowBase != before) ++m_uSideReads;
  if (difat && m_pSide->LastError != 0) return false;
  if (m_pSide->GetAvailableBytes() < m_uSectorSize) return false;
  std::memcpy(out, m_pSide->Buffer + m_pSide->Cursor, m_uSectorSize);
  return true;
}

// ---- the FAT and the length ----

bool LoadCompoundFat(const CompoundHeader& h, CSectorReader& sectors, CompoundFat* fat) {
  const uint32_t s = h.SectorSize;
  const uint32_t perDifat = s / 4 - 1;
  std::vector<uint32_t> difat(kHeaderDifatEntries + static_cast<size_t>(h.DifatSectorCount) * (s / 4), 0);
  std::copy(std::begin(h.HeaderDifat), std::end(h.HeaderDifat), difat.begin());
  std::vector<uint8_t> sector(s);
  uint32_t next = h.FirstDifatSector;
  size_t filled = kHeaderDifatEntries;
  for (uint32_t i = 0; i < h.DifatSectorCount; ++i) {
    if (next == kFreeSector || next == kEndOfChain) break;
    if (!sectors.Read(next, sector.data(), true)) return false;
    for (uint32_t k = 0; k < perDifat; ++k) difat[filled++] = U32At(sector.data() + 4 * k);
    next = U32At(sector.data() + 4 * perDifat);
  }
  // FAT sectors are read in device order, so that each part of the device is read once
  // however the DIFAT lists them.
  const uint32_t perFat = s / 4;
  fat->Entries.assign(static_cast<size_t>(h.FatSectorCount) * perFat, 0);
  std::vector<uint32_t> order(h.FatSectorCount);
  for (uint32_t i = 0; i < h.FatSectorCount; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return difat[a] < difat[b]; });
  for (uint32_t i : order) {
    if (!sectors.Read(difat[i], sector.data())) {
      fat->Entries.clear();
      return false;
    }
    for (uint32_t k = 0; k < perFat; ++k)
      fat->Entries[static_cast<size_t>(i) * perFat + k] = U32At(sector.data() + 4 * k);
  }
  return true;
}

uint64_t ComputeCompoundFileSize(const CompoundHeader& h, CSectorReader& sectors, CompoundFat* fat) {
  const uint64_t maxFat =
      kHeaderDifatEntries + static_cast<uint64_t>(h.DifatSectorCount) * (h.SectorSize / 4 - 1);
  if (h.FatSectorCount == 0 || h.DifatSectorCount > kMaxDifatSectors || h.FatSectorCount > maxFat) return 0;
  if (static_cast<uint64_t>(h.FatSectorCount) * h.SectorSize > kMaxFatBytes) return 0;
  if (!LoadCompoundFat(h, sectors, fat)) return 0;

  const uint32_t e = fat->Count();
  uint32_t free = 0;
  for (uint32_t n = e - 1; n >= 1 && fat->Entries[n] == kFreeSector; --n) ++free;
  const uint64_t size = (static_cast<uint64_t>(e) - free + 1) * h.SectorSize;

  // Every stream the directory lists must fit in that length.
  std::vector<uint8_t> sector(h.SectorSize);
  CVisitedSectors visited(e);
  const uint64_t maxWalk = std::min<uint64_t>(e, kMaxDirectoryBytes / h.SectorSize);
  uint32_t current = h.FirstDirSector;
  for (uint32_t walked = 0; current != kEndOfChain && walked < maxWalk; ++walked) {
    if (current >= e) return 0;
    if (!visited.Insert(current)) break;  // a loop: the sectors again check nothing new
    if (!sectors.Read(current, sector.data())) return 0;
    for (uint32_t j = 0; j < h.SectorSize / kDirEntryBytes; ++j) {
      const uint8_t* entry = sector.data() + j * kDirEntryBytes;
      if (EntryType(entry) == 0) break;
      const uint32_t start = EntryStart(entry);
      const uint32_t streamSize = EntrySize(entry);
      if (start == 0 || streamSize == 0) continue;
      if (streamSize >= h.MiniCutoff && start > e) return 0;
      if (streamSize > size) return 0;
    }
    current = fat->Entries[current];
  }
  return size;
}

// ---- the extension ----

std::string DetectTypeFromDirectory(const CompoundHeader& h, CSectorReader& sectors, const CompoundFat& fat) {
  const uint32_t e = fat.Count();
  std::string x;
  std::vector<uint8_t> sector(h.SectorSize);
  CVisitedSectors visited(e);
  uint32_t rootStart = 0;
  uint32_t rootSize = 0;
  int summaryReads = 0;
  const uint64_t maxWalk = std::min<uint64_t>(e, kMaxDirectoryBytes / h.SectorSize);
  uint32_t current = h.FirstDirSector;
  for (uint32_t walked = 0; current != kEndOfChain && walked < maxWalk && current < e; ++walked) {
    if (!visited.Insert(current)) break;
    if (!sectors.Read(current, sector.data())) return {};
    if (walked == 0) {
      rootStart = EntryStart(sector.data());
      rootSize = EntrySize(sector.data());
    }
    for (uint32_t j = 0; j < h.SectorSize / kDirEntryBytes; ++j) {
      const uint8_t* entry = sector.data() + j * kDirEntryBytes;
      if (EntryType(entry) == 0) continue;
      for (const DirectoryNameRow& row : kOfficeDirectoryNameTable) {
        if (!EntryMatches(entry, row)) continue;
        switch (row.Rule) {
          case Phase1Rule::kAlways:
            x = row.Extension;
            break;
          case Phase1Rule::kEntryOne:
            if (j == 1) x = row.Extension;
            break;
          case Phase1Rule::kWhileUnset:
            if (x.empty()) x = row.Extension;
            break;
          case Phase1Rule::kSummaryCreator:
            if (summaryReads++ < kMaxSummaryReads) {
              ReadSummaryStream(h, sectors, fat, rootStart, rootSize, EntryStart(entry), EntrySize(entry),
                                &x);
            }
            break;
        }
        break;
      }
      if (j == 1 && EntryNameLength(entry) >= 6 && EntryNameBeginsWith(entry, u"Dgn")) x = "dgn";
    }
    current = fat.Entries[current];
  }
  return x;
}

std::string DetectTypeFromWindow(const CompoundHeader& h, const CByteView& held, uint32_t fatEntries) {
  const uint32_t s = h.SectorSize;
  // The run of FAT entries that the held bytes show from the first FAT sector on.
  const uint64_t fatOffset = (static_cast<uint64_t>(h.HeaderDifat[0]) + 1) * s;
  uint32_t n = 0;
  if (fatOffset <= held.Size()) {
    n = static_cast<uint32_t>(std::min<uint64_t>(fatEntries, (held.Size() - fatOffset) / 4));
  }
  auto fatEntry = [&](uint32_t i) { return held.GetU32LE(static_cast<size_t>(fatOffset + 4 * uint64_t{i})); };
  CVisitedSectors visited(n);
  uint32_t current = h.FirstDirSector;
  for (uint32_t walked = 0; walked < n; ++walked) {
    if (current >= n || !visited.Insert(current)) return {};
    const uint64_t o = (static_cast<uint64_t>(current) + 1) * s;
    if (!held.Has(static_cast<size_t>(std::min<uint64_t>(o, SIZE_MAX)), 512)) return {};
    const uint8_t* dir = held.Ptr(static_cast<size_t>(o), 512);
    int count = 0;
    bool workbook = false;
    for (uint32_t j = 0; j < 4; ++j) {
      const uint8_t* entry = dir + j * kDirEntryBytes;
      if (EntryType(entry) == 0) break;
      if ((j == 1 && EntryNameIs(entry, u"1")) ||
          (j == 2 && (EntryNameIs(entry, u"2") || EntryNameBeginsWith(entry, u"Catalog")))) {
        ++count;
      }
      for (const DirectoryNameRow& row : kOfficeDirectoryNameTable) {
        if (!row.InPhase2 || !EntryMatches(entry, row)) continue;
        if (std::string_view(row.Extension) == "xls") {
          workbook = true;
          break;
        }
        return row.Extension;
      }
      if (j == 1 && EntryNameBeginsWith(entry, u"Dgn")) return "dgn";
    }
    if (workbook) return "xls";
    if (count == 2) return "db";
    current = fatEntry(current);
  }
  return {};
}

int64_t FindBytes(const uint8_t* data, size_t size, const uint8_t* needle, size_t needleSize) {
  if (needleSize == 0 || needleSize > size) return -1;
  const uint8_t* end = data + size;
  const uint8_t* hit = std::search(data, end, needle, needle + needleSize);
  return hit == end ? -1 : hit - data;
}

std::string DetectTypeFromNames(const CByteView& bytes) {
  const uint8_t* data = bytes.Ptr(0, bytes.Size());
  for (const NameSearchRow& row : kOfficeNameSearchTable) {
    for (const std::u16string_view& name : row.Names) {
      if (name.empty()) continue;
      std::vector<uint8_t> needle;
      for (char16_t u : name) {
        needle.push_back(static_cast<uint8_t>(u & 0xFF));
        needle.push_back(static_cast<uint8_t>(u >> 8));
      }
      if (data != nullptr && FindBytes(data, bytes.Size(), needle.data(), needle.size()) >= 0)
        return row.Extension;
    }
  }
  return "ole";
}

void DetectCreatorFromSummary(const uint8_t* bytes, size_t size, std::string* extension) {
  const CByteView v(bytes, size);
  if (v.GetU8(0) != 0xFE || v.GetU8(1) != 0xFF) return;
  uint32_t section = 0;
  uint32_t count = 0;
  if (!v.GetU32LE(44, &section)) return;
  const uint64_t z = size;
  if (uint64_t{section} + 8 > z) return;
  count = v.GetU32LE(section + 4);
  if (uint64_t{section} + 8 + 8 * uint64_t{count} > z || count == 0) return;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t pair = uint64_t{section} + 8 + 8 * uint64_t{i};
    const uint32_t id = v.GetU32LE(static_cast<size_t>(pair));
    const uint32_t valueOffset = v.GetU32LE(static_cast<size_t>(pair + 4));
    const uint64_t value = uint64_t{section} + 4 + valueOffset;
    if (value >= z) return;
    if (id != 18) continue;
    // The value begins at section + value offset (its type first).
    const uint64_t at = uint64_t{section} + valueOffset;
    uint32_t type = 0;
    uint32_t length = 0;
    if (!v.GetU32LE(static_cast<size_t>(at), &type) || !v.GetU32LE(static_cast<size_t>(at + 4), &length))
      return;
    if (type == 30) {
      if (at + 8 + length > z) return;
      const std::string_view text(reinterpret_cast<const char*>(bytes + at + 8), length);
      for (const CreatorRow& row : kOfficeCreatorTable) {
        const bool fits = row.Exact ? length == row.MinLength : length >= row.MinLength;
        if (fits && text.substr(0, row.Value.size()) == row.Value) {
          *extension = row.Extension;
          break;
        }
      }
    } else if (type == 31) {
      if (at + 8 + 2 * uint64_t{length} > z) return;
      static constexpr std::u16string_view kPowerShape = u"Delcam PowerSHAPE";
      bool match = length >= kPowerShape.size();
      for (size_t k = 0; match && k < kPowerShape.size(); ++k) {
        match = U16At(bytes + at + 8 + 2 * k) == static_cast<uint16_t>(kPowerShape[k]);
      }
      *extension = match ? "psmodel" : "";
    }
  }
}

// ---- the export ----

int32_t FillOfficeInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
  if (reader == nullptr || info == nullptr) return 0;
  const CByteView held = ViewReaderBytes(reader);
  CompoundHeader header;
  if (!ParseCompoundHeader(held, &header)) return 0;

  CSectorReader sectors(reader, header.SectorSize);
  CompoundFat fat;
  const uint64_t size = ComputeCompoundFileSize(header, sectors, &fat);
  if (size == 0) return 0;
  info->Size = size;
  info->Flags |= kRawInfoHasSize;

  std::string extension = DetectTypeFromDirectory(header, sectors, fat);
  if (extension.empty()) extension = DetectTypeFromWindow(header, held, fat.Count());
  if (extension.empty()) {
    const uint64_t n = std::min<uint64_t>({size, static_cast<uint64_t>(reader->WindowSize), held.Size()});
    extension = DetectTypeFromNames(held.Sub(0, static_cast<size_t>(n)));
  }
  SetRawFileInfoFound(info, size, extension);

  if (static_cast<uint8_t>(info->Title[0]) == kNoTitleWantedMarker) return 1;
  if (!FillOfficeTitleFromProperties(reader, size, info))
    FillOfficeTitleFromText(reader, size, extension, info);
  return 1;
}

}  // namespace office
