/*
 * Decodes UTF-16LE names and raises them to upper case one code unit at a time. Both upcase
 * functions look units up in a shared 65536-entry table, built on first use from the pair list.
 */
#include "disk/fs/ntfs/ntfs_text.h"

#include <array>

extern const uint16_t kNtfsUpcasePairs[][2];
extern const size_t kNtfsUpcasePairCount;

std::u16string NtfsReadUtf16Le(const uint8_t* p, size_t units) {
  std::u16string s(units, u'\0');
  for (size_t i = 0; i < units; ++i) s[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  return s;
}

namespace {

const std::array<uint16_t, 65536>& UpcaseTable() {
  static const std::array<uint16_t, 65536>* table = [] {
    auto* t = new std::array<uint16_t, 65536>;  // lives for the process
    // Starting from the identity mapping leaves each unit without a pair unchanged; the pairs then
    // overwrite their own slots.
    for (uint32_t i = 0; i < 65536; ++i) (*t)[i] = static_cast<uint16_t>(i);
    for (size_t i = 0; i < kNtfsUpcasePairCount; ++i) (*t)[kNtfsUpcasePairs[i][0]] = kNtfsUpcasePairs[i][1];
    return t;
  }();
  return *table;
}

}  // namespace

uint16_t NtfsUpcaseUnit(uint16_t unit) { return UpcaseTable()[unit]; }

std::u16string NtfsUpcase(const std::u16string& s) {
  const auto& t = UpcaseTable();
  std::u16string out(s);
  for (auto& c : out) c = static_cast<char16_t>(t[static_cast<uint16_t>(c)]);
  return out;
}
