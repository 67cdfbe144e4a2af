// File names, size texts, error messages and the program version (see text_functions.h).
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cwchar>
#include <string_view>

#include "common/text_functions.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_error.h"
#include "platform/qx_strings.h"

#ifndef QXR_VERSION_MAJOR
#define QXR_VERSION_MAJOR 0
#endif
#ifndef QXR_VERSION_MINOR
#define QXR_VERSION_MINOR 0
#endif
#ifndef QXR_VERSION_PATCH
#define QXR_VERSION_PATCH 0
#endif
#ifndef QXR_VERSION_TWEAK
#define QXR_VERSION_TWEAK 0
#endif

namespace {

// Set A: what a recovered file's numbered name may not hold.
constexpr std::wstring_view kInvalidNameChars = L"\\/*?<>|\"";
// Set B, apart from the control characters U+0000..U+001F and U+007F.
constexpr std::wstring_view kFileNameCharsB = L"\\/:*?\"<|";

// The "Byte" text is cut to what its 32-character buffer holds.
constexpr size_t kByteTextChars = 31;

std::wstring g_strSizeByteText;
std::atomic<MessageDialogHandler> g_messageDialog{nullptr};

bool IsControlChar(uint32_t c) { return c < 0x20 || c == 0x7F; }

bool IsSetB(uint32_t c) {
  return IsControlChar(c) ||
         (c < 0x80 && kFileNameCharsB.find(static_cast<wchar_t>(c)) != std::wstring_view::npos);
}

// True when a file, folder or link of that path exists; a path that names no known drive
// exists nowhere.
bool PathExists(const std::wstring& path) {
  const std::string os = qx::ToOsPath(path);
  if (os.empty()) return false;
  struct stat st {};
  return lstat(os.c_str(), &st) == 0;
}

}  // namespace

std::wstring ReplaceInvalidFileNameChars(const std::wstring& name) {
  std::wstring result = name;
  for (wchar_t bad : kInvalidNameChars) {
    for (wchar_t& c : result) {
      if (c == bad) c = L'_';
    }
  }
  return result;
}

std::wstring MakeSafeFileName(const std::wstring& name) {
  std::wstring safe = name;
  for (wchar_t& c : safe) {
    const auto u = static_cast<uint32_t>(c);
    if (c == L'/' || c == L'\\' || IsControlChar(u)) c = L'_';
  }
  // An empty name, "." and ".." name the folder itself or its parent.
  if (safe.empty()) return L"_";
  if (safe == L"." || safe == L"..") return std::wstring(safe.size(), L'_');
  return safe;
}

std::wstring MakeUniqueFileName(const wchar_t* name, const wchar_t* folder) {
  return MakeUniqueFileName(std::wstring(name != nullptr ? name : L""),
                            std::wstring(folder != nullptr ? folder : L""));
}

std::wstring MakeUniqueFileName(const std::wstring& name, const std::wstring& folder) {
  // Without a folder the name would be joined to the root of the file system.
  if (folder.empty()) return std::wstring();
  const wchar_t separator = folder[0] == L'/' ? L'/' : L'\\';
  std::wstring base = folder;
  if (base.back() != separator) base.push_back(separator);

  const std::wstring safeName = MakeSafeFileName(name);
  const size_t dot = safeName.rfind(L'.');
  const std::wstring stem = dot == std::wstring::npos ? std::wstring() : safeName.substr(0, dot);
  const std::wstring ext = dot == std::wstring::npos ? safeName : safeName.substr(dot);

  std::wstring candidate = base + safeName;
  if (!PathExists(candidate)) return candidate;
  const std::wstring filteredStem = ReplaceInvalidFileNameChars(stem);
  for (uint64_t n = 1;; ++n) {
    candidate = base + filteredStem + L"(" + std::to_wstring(n) + L")" + ext;
    if (!PathExists(candidate)) return candidate;
  }
}

std::wstring ReplaceFileNameCharsW(std::wstring& name, wchar_t replacement) {
  for (wchar_t& c : name) {
    if (IsSetB(static_cast<uint32_t>(c))) c = replacement;
  }
  return name;
}

std::string ReplaceFileNameCharsA(std::string& name) {
  for (char& c : name) {
    if (IsSetB(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

std::string StripFileNameChars(std::string& name) {
  std::string kept;
  kept.reserve(name.size());
  for (char c : name) {
    if (!IsSetB(static_cast<unsigned char>(c))) kept.push_back(c);
  }
  name = kept;
  return name;
}

void SetSizeByteText(const std::wstring& text) { g_strSizeByteText = text; }

const std::wstring& GetSizeByteText() { return g_strSizeByteText; }

int FormatSizeText(wchar_t out[kSizeTextChars], uint64_t size) {
  std::wmemset(out, L'\0', kSizeTextChars);
  const wchar_t* unit = nullptr;
  double scale = 1.0;
  if ((size >> 32) != 0 || size > 0x40000000) {
    unit = L"GB";
    scale = 1.0 / (1u << 30);
  } else if (size > 0x100000) {
    unit = L"MB";
    scale = 1.0 / (1u << 20);
  } else if (size > 1024) {
    unit = L"KB";
    scale = 1.0 / (1u << 10);
  }
  if (unit == nullptr) {
    const std::wstring text = std::to_wstring(size) + g_strSizeByteText.substr(0, kByteTextChars);
    std::wmemcpy(out, text.c_str(), std::min(text.size(), kSizeTextChars - 1));
    return 1;
  }
  // Computed in double precision, then rounded to single precision before printing; the
  // number is written without the locale, so the decimal point is always '.'.
  const float value = static_cast<float>(static_cast<double>(size) * scale);
  char digits[64];
  const auto done =
      std::to_chars(digits, digits + sizeof(digits), static_cast<double>(value), std::chars_format::fixed, 2);
  std::wstring text(digits, done.ptr);
  text += unit;
  std::wmemcpy(out, text.c_str(), std::min(text.size(), kSizeTextChars - 1));
  return 1;
}

std::wstring FormatSizeText(uint64_t size) {
  wchar_t text[kSizeTextChars];
  FormatSizeText(text, size);
  return text;
}

std::wstring FormatLastErrorMessage(uint32_t code) {
  return L" failed with error " + std::to_wstring(static_cast<int32_t>(code)) + L": " +
         qx::GetErrorText(code);
}

void SetMessageDialogHandler(MessageDialogHandler handler) { g_messageDialog.store(handler); }

void ShowLastErrorMessage(qx::WindowId parent, uint32_t code) {
  if (code == 0) code = qx::GetLastErrorCode();
  if (code == 0) return;
  const std::wstring text = FormatLastErrorMessage(code);
  if (MessageDialogHandler handler = g_messageDialog.load()) {
    handler(parent, text.c_str(), L"Error", 0x10, true);
    return;
  }
  const std::string line = "Error:" + qx::WideToUtf8(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::wstring GetOwnFileVersion() {
  wchar_t text[64];
  std::swprintf(text, 64, L"%d.%d.%d.%d", QXR_VERSION_MAJOR, QXR_VERSION_MINOR, QXR_VERSION_PATCH,
                QXR_VERSION_TWEAK);
  return text;
}
