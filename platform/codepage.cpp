// ANSI code-page conversions through iconv (see qx_strings.h).
//
// iconv descriptors are kept per thread (an iconv_t must not be used by two threads at
// once) and per code page and direction, so a conversion costs no iconv_open after the
// first one on a thread.
#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <vector>

#include "platform/qx_strings.h"

namespace qx {
namespace {

struct CodePageName {
  uint32_t codePage;
  const char* name;
  const char* alternative;  // tried when the first name is not known to this iconv
};

constexpr CodePageName kCodePageNames[] = {
    {936, "CP936", "GBK"},
    {950, "CP950", "BIG5"},
    {932, "CP932", "SHIFT_JIS"},
    {949, "CP949", "UHC"},
    {54936, "GB18030", nullptr},
    {437, "CP437", "IBM437"},
    {850, "CP850", "IBM850"},
    {866, "CP866", "IBM866"},
    {874, "CP874", "TIS-620"},
    {1250, "CP1250", "WINDOWS-1250"},
    {1251, "CP1251", "WINDOWS-1251"},
    {1252, "CP1252", "WINDOWS-1252"},
    {1253, "CP1253", "WINDOWS-1253"},
    {1254, "CP1254", "WINDOWS-1254"},
    {1255, "CP1255", "WINDOWS-1255"},
    {1256, "CP1256", "WINDOWS-1256"},
    {1257, "CP1257", "WINDOWS-1257"},
    {1258, "CP1258", "WINDOWS-1258"},
    {20127, "ASCII", "US-ASCII"},
    {28591, "ISO-8859-1", "LATIN1"},
    {28592, "ISO-8859-2", "LATIN2"},
    {28595, "ISO-8859-5", nullptr},
};

// The wide side of every iconv conversion: one 32-bit little-endian unit per code point.
constexpr const char* kWideCharset = "UTF-32LE";

std::atomic<uint32_t> g_ansiCodePage{kDefaultAnsiCodePage};

const CodePageName* FindCodePage(uint32_t codePage) {
  for (const auto& e : kCodePageNames) {
    if (e.codePage == codePage) return &e;
  }
  return nullptr;
}

iconv_t OpenConverter(const char* to, const char* from) { return iconv_open(to, from); }

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// Per-thread cache of converters.
class CConverterCache {
 public:
  ~CConverterCache() {
    for (auto& e : m_entries) {
      if (e.cd != kNoConverter) iconv_close(e.cd);
    }
  }
  // toWide: code page -> UTF-32LE; otherwise UTF-32LE -> code page. kNoConverter when the
  // code page is not available.
  iconv_t Get(uint32_t codePage, bool toWide) {
    for (auto& e : m_entries) {
      if (e.codePage == codePage && e.toWide == toWide) {
        iconv(e.cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
        return e.cd;
      }
    }
    iconv_t cd = kNoConverter;
    if (const CodePageName* name = FindCodePage(codePage)) {
      for (const char* n : {name->name, name->alternative}) {
        if (!n) continue;
        cd = toWide ? OpenConverter(kWideCharset, n) : OpenConverter(n, kWideCharset);
        if (cd != kNoConverter) break;
      }
    }
    m_entries.push_back({codePage, toWide, cd});
    return cd;
  }

 private:
  struct Entry {
    uint32_t codePage;
    bool toWide;
    iconv_t cd;
  };
  std::vector<Entry> m_entries;
};

CConverterCache& Converters() {
  thread_local CConverterCache cache;
  return cache;
}

uint32_t ResolveCodePage(uint32_t codePage) {
  return codePage == kCodePageAnsi ? GetAnsiCodePage() : codePage;
}

void PutUtf32Le(std::vector<char>* out, uint32_t cp) {
  out->push_back(static_cast<char>(cp & 0xFF));
  out->push_back(static_cast<char>((cp >> 8) & 0xFF));
  out->push_back(static_cast<char>((cp >> 16) & 0xFF));
  out->push_back(static_cast<char>((cp >> 24) & 0xFF));
}

std::string WideToAscii(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    auto u = static_cast<uint32_t>(c);
    out.push_back(u < 0x80 ? static_cast<char>(u) : '?');
  }
  return out;
}

std::wstring AsciiToWide(const char* bytes, size_t count) {
  std::wstring out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    auto u = static_cast<uint8_t>(bytes[i]);
    out.push_back(u < 0x80 ? static_cast<wchar_t>(u) : L'?');
  }
  return out;
}

}  // namespace

bool IsCodePageSupported(uint32_t codePage) {
  if (codePage == kCodePageUtf8) return true;
  return Converters().Get(codePage, true) != kNoConverter &&
         Converters().Get(codePage, false) != kNoConverter;
}

bool SetAnsiCodePage(uint32_t codePage) {
  if (codePage == kCodePageAnsi || !IsCodePageSupported(codePage)) return false;
  g_ansiCodePage.store(codePage, std::memory_order_relaxed);
  return true;
}

uint32_t GetAnsiCodePage() { return g_ansiCodePage.load(std::memory_order_relaxed); }

std::string WideToAnsi(const std::wstring& text, uint32_t codePage) {
  codePage = ResolveCodePage(codePage);
  if (codePage == kCodePageUtf8) return WideToUtf8(text);
  if (text.empty()) return {};
  iconv_t cd = Converters().Get(codePage, false);
  if (cd == kNoConverter) return WideToAscii(text);

  // Code points that cannot be in any code page (surrogates, out of range) become '?'
  // before iconv sees them.
  std::vector<char> in;
  in.reserve(text.size() * 4);
  for (wchar_t c : text) {
    auto u = static_cast<uint32_t>(c);
    if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) u = '?';
    PutUtf32Le(&in, u);
  }
  std::string out;
  std::vector<char> buf(text.size() * 4 + 16);
  char* inPtr = in.data();
  size_t inLeft = in.size();
  while (true) {
    char* outPtr = buf.data();
    size_t outLeft = buf.size();
    size_t rc = iconv(cd, inLeft ? &inPtr : nullptr, &inLeft, &outPtr, &outLeft);
    out.append(buf.data(), buf.size() - outLeft);
    if (rc != static_cast<size_t>(-1)) {
      if (inLeft == 0) {
        // Flush the shift state (stateful code pages) and stop.
        outPtr = buf.data();
        outLeft = buf.size();
        iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        out.append(buf.data(), buf.size() - outLeft);
        break;
      }
      continue;
    }
    if (errno == E2BIG) continue;
    if (errno == EILSEQ || errno == EINVAL) {
      // A character this code page lacks: one '?' for it, then go on after it.
      out.push_back('?');
      size_t skip = inLeft < 4 ? inLeft : 4;
      inPtr += skip;
      inLeft -= skip;
      if (inLeft == 0) break;
      continue;
    }
    break;  // any other failure: keep what was converted
  }
  return out;
}

std::wstring AnsiToWide(const char* bytes, size_t count, uint32_t codePage) {
  if (!bytes || count == 0) return {};
  codePage = ResolveCodePage(codePage);
  if (codePage == kCodePageUtf8) return Utf8ToWide(bytes, count);
  iconv_t cd = Converters().Get(codePage, true);
  if (cd == kNoConverter) return AsciiToWide(bytes, count);

  std::wstring out;
  out.reserve(count);
  std::vector<char> buf(count * 4 + 16);
  // iconv takes a non-const input pointer; it never writes through it.
  char* inPtr = const_cast<char*>(bytes);
  size_t inLeft = count;
  auto takeOutput = [&](size_t produced) {
    for (size_t i = 0; i + 3 < produced; i += 4) {
      uint32_t cp = static_cast<uint8_t>(buf[i]) | (static_cast<uint8_t>(buf[i + 1]) << 8) |
                    (static_cast<uint8_t>(buf[i + 2]) << 16) |
                    (static_cast<uint32_t>(static_cast<uint8_t>(buf[i + 3])) << 24);
      out.push_back(static_cast<wchar_t>(cp));
    }
  };
  while (inLeft > 0) {
    char* outPtr = buf.data();
    size_t outLeft = buf.size();
    size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    takeOutput(buf.size() - outLeft);
    if (rc != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    if (errno == EILSEQ) {
      // A byte that starts no valid character: '?' for it, then resynchronise on the next.
      out.push_back(L'?');
      ++inPtr;
      --inLeft;
      continue;
    }
    if (errno == EINVAL) {
      // An incomplete character at the end of the input.
      out.push_back(L'?');
      break;
    }
    break;
  }
  return out;
}

std::wstring AnsiToWide(const std::string& bytes, uint32_t codePage) {
  return AnsiToWide(bytes.data(), bytes.size(), codePage);
}

}  // namespace qx
