// The registry stand-in over one ini file per hive (see qx_registry.h).
#include <cwchar>

#include "platform/qx_error.h"
#include "platform/qx_folders.h"
#include "platform/qx_profile.h"
#include "platform/qx_registry.h"

namespace qx {
namespace {

// Stores typed values in one ini file per hive, with the type written as a prefix of the raw text.
// The public readers and writers add, check and strip that prefix, while ReadRaw and WriteRaw find
// the file, map key path and value name to section and key, and work on the document under the
// profile lock. Nothing is cached here: a read loads the file afresh, and a change loads it, edits
// it and saves it.
constexpr const wchar_t* kStringTag = L"sz:";
constexpr const wchar_t* kDwordTag = L"dword:";
// These lengths must match the tags above, since the readers use them both to compare the prefix
// and to cut it off.
constexpr size_t kStringTagLength = 3;
constexpr size_t kDwordTagLength = 6;

std::wstring IniKeyOf(const std::wstring& valueName) {
  return valueName.empty() ? std::wstring(L"@") : valueName;
}

// Registry key paths may end with a backslash; "Software\X\" and "Software\X" are one key.
std::wstring SectionOf(const std::wstring& keyPath) {
  std::wstring s = keyPath;
  while (!s.empty() && s.back() == L'\\') s.pop_back();
  return s;
}

// Fetches the tagged text without looking at its type, so the caller must check the prefix. The
// result of Load is not tested: the lookup alone decides, and a miss gives kErrFileNotFound
// whatever its cause.
bool ReadRaw(RegistryHive hive, const std::wstring& keyPath, const std::wstring& valueName,
             std::wstring* raw) {
  const std::string path = GetRegistryHivePath(hive);
  if (path.empty()) {
    SetLastErrorCode(kErrPathNotFound);
    return false;
  }
  bool found = WithProfileLock([&] {
    CProfileFile doc;
    doc.Load(path);
    return doc.GetRawValue(SectionOf(keyPath), IniKeyOf(valueName), raw);
  });
  if (!found) SetLastErrorCode(kErrFileNotFound);
  return found;
}

bool WriteRaw(RegistryHive hive, const std::wstring& keyPath, const std::wstring& valueName,
              const std::wstring& raw) {
  const std::string path = GetRegistryHivePath(hive);
  if (path.empty()) {
    SetLastErrorCode(kErrPathNotFound);
    return false;
  }
  if (!CProfileFile::IsValidSectionName(SectionOf(keyPath)) ||
      !CProfileFile::IsValidKeyName(IniKeyOf(valueName))) {
    SetLastErrorCode(kErrInvalidParameter);
    return false;
  }
  // One hold of the lock spans load, change and save; otherwise two writers could load the same
  // state and the later save would drop the earlier change.
  return WithProfileLock([&] {
    CProfileFile doc;
    // A missing file is normal on the first write and starts an empty document. After another load
    // error, saving would replace contents that were never read, so the write stops.
    if (!doc.Load(path) && GetLastErrorCode() != kErrFileNotFound) return false;
    if (!doc.SetValue(SectionOf(keyPath), IniKeyOf(valueName), raw)) return false;
    return doc.Save(path);
  });
}

}  // namespace

std::string GetRegistryHivePath(RegistryHive hive) {
  FolderInfo config = GetConfigFolder();
  if (!config.ok) return {};
  return config.path + (hive == RegistryHive::CurrentUser ? "/HKCU.ini" : "/HKLM.ini");
}

bool RegReadString(RegistryHive hive, const std::wstring& keyPath, const std::wstring& valueName,
                   std::wstring* out) {
  std::wstring raw;
  if (!ReadRaw(hive, keyPath, valueName, &raw)) return false;
  // A raw text shorter than the tag is compared as far as it goes and simply fails to match.
  if (raw.compare(0, kStringTagLength, kStringTag) != 0) {
    SetLastErrorCode(kErrInvalidParameter);
    return false;
  }
  // Only one outer pair of quotes comes off, so quotes inside the value survive: sz:""a"" gives
  // "a" with its own quotes.
  std::wstring text = raw.substr(kStringTagLength);
  // Written in quotes so that blanks at either end survive the ini's trimming.
  if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"') text = text.substr(1, text.size() - 2);
  if (out) *out = text;
  return true;
}

bool RegReadDword(RegistryHive hive, const std::wstring& keyPath, const std::wstring& valueName,
                  uint32_t* out) {
  std::wstring raw;
  if (!ReadRaw(hive, keyPath, valueName, &raw)) return false;
  if (raw.compare(0, kDwordTagLength, kDwordTag) != 0) {
    SetLastErrorCode(kErrInvalidParameter);
    return false;
  }
  const std::wstring digits = raw.substr(kDwordTagLength);
  // Eight hexadecimal digits fill 32 bits, so these checks keep wcstoul from overflowing or
  // accepting a sign, blanks or an 0x prefix.
  if (digits.empty() || digits.size() > 8 ||
      digits.find_first_not_of(L"0123456789abcdefABCDEF") != std::wstring::npos) {
    SetLastErrorCode(kErrInvalidParameter);
    return false;
  }
  if (out) *out = static_cast<uint32_t>(std::wcstoul(digits.c_str(), nullptr, 16));
  return true;
}

bool RegWriteString(RegistryHive hive, const std::wstring& keyPath, const std::wstring& valueName,
                    const std::wstring& value) {
  if (!CProfileFile::IsValidValue(value)) {
    SetLastErrorCode(kErrInvalidParameter);
    return false;
  }
  return WriteRaw(hive, keyPath, valueName, kStringTag + (L"\"" + value + L"\""));
}

bool RegWriteDword(RegistryHive hive, const std::wstring& keyPath, const std::wstring& valueName,
                   uint32_t value) {
  wchar_t buf[16];
  // Pads to eight digits, so 10 becomes 0000000a, within the limit RegReadDword accepts.
  std::swprintf(buf, 16, L"%08x", value);
  return WriteRaw(hive, keyPath, valueName, kDwordTag + std::wstring(buf));
}

bool RegDeleteValue(RegistryHive hive, const std::wstring& keyPath, const std::wstring& valueName) {
  const std::string path = GetRegistryHivePath(hive);
  if (path.empty()) {
    SetLastErrorCode(kErrPathNotFound);
    return false;
  }
  return WithProfileLock([&] {
    CProfileFile doc;
    // Unlike in WriteRaw, a load failure of whatever kind is reported as an absent value, and
    // nothing is saved.
    if (!doc.Load(path)) {
      SetLastErrorCode(kErrFileNotFound);
      return false;
    }
    if (!doc.DeleteKey(SectionOf(keyPath), IniKeyOf(valueName))) {
      SetLastErrorCode(kErrFileNotFound);
      return false;
    }
    return doc.Save(path);
  });
}

}  // namespace qx
