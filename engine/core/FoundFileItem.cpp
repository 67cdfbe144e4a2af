// Found-file records (see FoundFileItem.h) and the scan messages' record.
#include "engine/core/FoundFileItem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include "common/text_functions.h"
#include "engine/core/EngineMessages.h"
#include "platform/qx_strings.h"

// Builds found-file records, makes compact copies of them and converts them to and from the saved
// form. A new item holds one UTF-16 block with its path, its name and, when it does not pack into
// 32 bits, its time text; the accessors convert from these units at each call. The private
// constructor builds a second item over name and folder storage supplied by its caller and takes
// over the extra data, while the source keeps its own block. The type text is either a pointer to
// an interned string or worked out from the name on request.
std::atomic<int> g_nScanMode{SCAN_MODE_DELETED};

void FreeScanProgress(ScanProgress* progress) { delete progress; }

qx::CMessagePayload MakeScanProgressPayload(ScanProgress* progress) {
  return qx::CMessagePayload::MakeWith<ScanProgress, FreeScanProgress>(progress);
}

namespace {

constexpr size_t kMaxItemTextUnits = 0xFFFF;

// An item's own texts before a store takes it: folder path, name, then the time text when
// it is not packed, in one block.
struct DetachedTexts : FoundFolder {
  // The item's name pointer and the base's Text point into this buffer, so it must not change once
  // the constructor has set them.
  std::u16string units;
};

// Appends the UTF-16 units of text (null: none) to out, at most maxUnits of them (a
// surrogate pair is never split); how many were appended. A value beyond U+10FFFF becomes
// U+FFFD, as the string conversions make it.
size_t AppendItemUnits(std::u16string* out, const wchar_t* text, size_t maxUnits) {
  if (text == nullptr) return 0;
  size_t n = 0;
  for (const wchar_t* p = text; *p != L'\0'; ++p) {
    auto cp = static_cast<uint32_t>(*p);
    if (cp > 0x10FFFF) cp = 0xFFFD;
    if (cp >= 0x10000) {
      // A pair needs two units: with a limit of 65535 it still fits after 65533 units, but after
      // 65534 the text ends there instead of keeping half a pair.
      if (n + 2 > maxUnits) break;
      cp -= 0x10000;
      // U+1F600 less 0x10000 is 0xF600: the upper ten bits, 0x3D, give 0xD83D and the lower ten,
      // 0x200, give 0xDE00.
      out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
      n += 2;
    } else {
      if (n + 1 > maxUnits) break;
      out->push_back(static_cast<char16_t>(cp));
      ++n;
    }
  }
  return n;
}

// The common time text "YYYY-MM-DD  hh:mm" (years 1601 to 5696) in 32 bits, 0 for any
// other text. The month is never 0 in a packed value.
uint32_t PackTimeText(std::u16string_view t) {
  if (t.size() != 17) return 0;
  auto digits = [&t](size_t at, size_t n, uint32_t* out) {
    uint32_t v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (t[i] < u'0' || t[i] > u'9') return false;
      v = v * 10 + static_cast<uint32_t>(t[i] - u'0');
    }
    *out = v;
    return true;
  };
  if (t[4] != u'-' || t[7] != u'-' || t[10] != u' ' || t[11] != u' ' || t[14] != u':') return 0;
  uint32_t year, month, day, hour, minute;
  if (!digits(0, 4, &year) || !digits(5, 2, &month) || !digits(8, 2, &day) || !digits(12, 2, &hour) ||
      !digits(15, 2, &minute)) {
    return 0;
  }
  // These ranges keep each field within its share of the 32 bits: 12 for the year offset (up to
  // 4095), 4 for the month, 5 each for day and hour, 6 for the minute. Day 0 is accepted and comes
  // back as "00".
  if (year < 1601 || year > 1601 + 4095 || month < 1 || month > 12 || day > 31 || hour > 23 || minute > 59) {
    return 0;
  }
  // For "2024-03-15  10:30" the year offset is 423, and the steps give 6771 with the month, 216687
  // with the day, 6933994 with the hour and 443775646 with the minute.
  return ((((year - 1601) * 16 + month) * 32 + day) * 32 + hour) * 64 + minute;
}

std::wstring UnpackTimeText(uint32_t packed) {
  // Takes the fields off in the reverse order of packing; the divisors must match the multipliers
  // in PackTimeText.
  unsigned minute = packed % 64;
  packed /= 64;
  unsigned hour = packed % 32;
  packed /= 32;
  unsigned day = packed % 32;
  packed /= 32;
  unsigned month = packed % 16;
  unsigned year = packed / 16 + 1601;
  wchar_t text[24];
  std::swprintf(text, 24, L"%04u-%02u-%02u  %02u:%02u", year, month, day, hour, minute);
  return text;
}

// Type texts set on items, kept once each for the whole process (there are few: the
// extensions and the categories a user sees).
const std::wstring* InternTypeText(const std::wstring& text) {
  // The mutex and the set are never deleted, so interned pointers held by items stay valid even
  // while static objects are destroyed at exit.
  static std::mutex* lock = new std::mutex;
  static auto* texts = new std::unordered_set<std::wstring>;
  std::lock_guard<std::mutex> guard(*lock);
  // The address of an unordered_set element survives rehashing, and nothing is erased here, so the
  // pointer can be kept without the lock.
  return &*texts->insert(text).first;
}

}  // namespace

std::wstring MakeTypeText(const std::wstring& name) {
  size_t dot = std::wstring::npos;
  for (size_t i = 0; i < name.size(); ++i) {
    wchar_t c = name[i];
    if (c == L'\\' || c == L' ') {
      // A blank cancels an earlier dot, so "a.b c" has no type, while "a b.TXT" gives "txt".
      dot = std::wstring::npos;
    } else if (c == L'.') {
      dot = i;
    }
  }
  if (dot == std::wstring::npos) return L"unknow";
  std::wstring ext = name.substr(dot + 1);
  size_t units = qx::Utf16Length(ext);
  // A name ending in a dot has 0 units after it and "x.torrent" has 7; both fall outside the
  // range.
  if (units < 1 || units > 6) return L"unknow";
  for (wchar_t& c : ext) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return ext;
}

FoundFileItem::FoundFileItem(const wchar_t* name, const wchar_t* path, const wchar_t* timeText, uint64_t size,
                             uint64_t fileId)
    : Size(fileId > kMaxPlausibleFileId ? 0 : size), FileId(fileId) {
  // One block: path, name and (when it is not packed) the time text, converted in place.
  auto* texts = new DetachedTexts;
  std::u16string& units = texts->units;
  // Only an estimate: where wchar_t is 32 bits wide, a character above U+FFFF takes two units and
  // the block may still grow.
  units.reserve((path ? std::wcslen(path) : 0) + (name ? std::wcslen(name) : 0) +
                (timeText ? std::wcslen(timeText) : 0));
  const size_t pathUnits = AppendItemUnits(&units, path, UINT32_MAX);
  const size_t nameUnits = AppendItemUnits(&units, name, kMaxItemTextUnits);
  const size_t timeUnits = AppendItemUnits(&units, timeText, kMaxItemTextUnits);
  // Packing reads the time text from the end of the block, so it has to come before the resize
  // below drops that text.
  m_nPackedTime = PackTimeText(std::u16string_view(units).substr(pathUnits + nameUnits));
  if (m_nPackedTime == 0) {
    m_nTimeUnits = static_cast<uint16_t>(timeUnits);
  } else {
    units.resize(pathUnits + nameUnits);
  }
  // The pointers are taken only now, since an append could have moved the buffer.
  texts->Text = units.data();
  texts->Units = static_cast<uint32_t>(pathUnits);
  m_nNameUnits = static_cast<uint16_t>(nameUnits);
  m_pName = units.data() + pathUnits;
  m_pFolder = texts;
  m_bOwnsTexts = 1;
}

// The copy leaves m_bOwnsTexts at 0 and so never frees the folder or the name, which must both
// outlive it. When the time is not packed, its units must follow the name at pooledName, because
// GetTimeText reads them there.
FoundFileItem::FoundFileItem(FoundFileItem& source, const char16_t* pooledName, const FoundFolder* folder)
    : Size(source.Size),
      FileId(source.FileId),
      Recoverable(source.Recoverable),
      PartitionFsType(source.PartitionFsType),
      PartitionOffset(source.PartitionOffset),
      FirstCluster(source.FirstCluster),
      Deleted(source.Deleted),
      Checked(source.Checked),
      Encrypted(source.Encrypted),
      Compressed(source.Compressed),
      m_nTypeState(source.m_nTypeState),
      m_nNameUnits(source.m_nNameUnits),
      m_nTimeUnits(source.m_nTimeUnits),
      m_nPackedTime(source.m_nPackedTime),
      m_pName(pooledName),
      m_pFolder(folder),
      m_pExtra(source.m_pExtra),
      m_pTypeText(source.m_pTypeText) {
  // Without this both destructors would delete the same extra data.
  source.m_pExtra = nullptr;
}

FoundFileItem::~FoundFileItem() {
  delete m_pExtra;
  // The cast back is required: the block was allocated as DetachedTexts, and its base has no
  // virtual destructor that would free the string.
  if (m_bOwnsTexts) delete static_cast<const DetachedTexts*>(m_pFolder);
}

std::wstring FoundFileItem::GetName() const { return qx::Utf16ToWide(m_pName, m_nNameUnits); }

std::wstring FoundFileItem::GetPath() const {
  return m_pFolder ? qx::Utf16ToWide(m_pFolder->Text, m_pFolder->Units) : std::wstring();
}

std::wstring FoundFileItem::GetTimeText() const {
  if (m_nPackedTime != 0) return UnpackTimeText(m_nPackedTime);
  return qx::Utf16ToWide(m_pName + m_nNameUnits, m_nTimeUnits);
}

std::wstring FoundFileItem::GetSizeText() const { return FormatSizeText(Size); }

std::wstring FoundFileItem::GetTypeText() const {
  // A set text wins over the state; an item with neither a set nor a derived type gives an empty
  // text.
  if (m_pTypeText != nullptr) return *m_pTypeText;
  if (m_nTypeState == kTypeFromName) return MakeTypeText(GetName());
  return std::wstring();
}

void FoundFileItem::SetTypeText(const std::wstring& typeText) {
  m_pTypeText = InternTypeText(typeText);
  m_nTypeState = kTypeSet;
}

void FoundFileItem::DeriveTypeText() {
  m_pTypeText = nullptr;
  m_nTypeState = kTypeFromName;
}

wchar_t FoundFileItem::GetDriveLetter() const {
  if (m_pFolder == nullptr || m_pFolder->Units == 0) return L'\0';
  // Two units are converted so that a path starting with a surrogate pair is not cut in the middle
  // of it.
  return qx::Utf16ToWide(m_pFolder->Text, std::min<size_t>(m_pFolder->Units, 2))[0];
}

const HfsForkData* FoundFileItem::GetHfsForkData() const {
  // The flag is tested as well because the extra data may exist for UDF descriptors alone.
  return m_pExtra && m_pExtra->HasFork ? &m_pExtra->Fork : nullptr;
}

const UdfAllocDescCopy* FoundFileItem::GetUdfAllocDescs() const {
  return m_pExtra ? m_pExtra->AllocDescs.get() : nullptr;
}

FoundFileExtra& FoundFileItem::Extra() {
  if (m_pExtra == nullptr) m_pExtra = new FoundFileExtra;
  return *m_pExtra;
}

// Checked, Encrypted and Compressed have no field in the record and are not carried over; a
// derived type text is written out in full.
int FoundFileItem::ToSavedRecord(SavedFileItem* out) const {
  qx::WriteUtf16LeField(out->Name, kSavedTextUnits, GetName());
  qx::WriteUtf16LeField(out->TimeText, kSavedTextUnits, GetTimeText());
  qx::WriteUtf16LeField(out->TypeText, kSavedTextUnits, GetTypeText());
  qx::WriteUtf16LeField(out->Path, kSavedTextUnits, GetPath());
  out->Size = Size;
  out->FileId = FileId;
  out->PartitionOffset = PartitionOffset;
  out->FirstCluster = FirstCluster;
  out->Deleted = Deleted;
  out->Recoverable = Recoverable;
  out->PartitionFsType = PartitionFsType;
  return 1;
}

std::unique_ptr<FoundFileItem> FoundFileItem::FromSavedRecord(const SavedFileItem& record) {
  auto text = [](const uint8_t* field) { return qx::Utf16LeBytesToWide(field, kSavedTextUnits * 2, true); };
  std::wstring name = text(record.Name);
  std::wstring path = text(record.Path);
  std::wstring time = text(record.TimeText);
  // The constructor applies its file id limit again, so a record with an id above it gets size 0
  // whatever size was saved.
  auto item =
      std::make_unique<FoundFileItem>(name.c_str(), path.c_str(), time.c_str(), record.Size, record.FileId);
  std::wstring type = text(record.TypeText);
  // The usual type text is the one the name gives: nothing to keep for it.
  if (type == MakeTypeText(name)) {
    item->DeriveTypeText();
  } else {
    // Also the way for an empty saved type: MakeTypeText never returns an empty text, so the item
    // keeps "" as a set type.
    item->SetTypeText(type);
  }
  item->PartitionOffset = record.PartitionOffset;
  item->FirstCluster = record.FirstCluster;
  item->Deleted = record.Deleted;
  item->Recoverable = record.Recoverable;
  item->PartitionFsType = record.PartitionFsType;
  return item;
}

void FoundFileItem::SetHfsForkData(const HfsForkData& fork) {
  // GetHfsForkData answers null until this flag is set, even when the extra data exists.
  Extra().HasFork = true;
  Extra().Fork = fork;
}

void FoundFileItem::SetUdfAllocDescs(std::unique_ptr<UdfAllocDescCopy> descs) {
  // Takes ownership; descriptors stored earlier are freed by the assignment.
  Extra().AllocDescs = std::move(descs);
}
