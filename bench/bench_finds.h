// The synthetic finds of a large scan that the result-file and packer benchmarks share: found
// files with realistic names in a few thousand folders, and deep-scan finds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "engine/core/FoundFileItem.h"
#include "engine/deepscan/RawFoundItem.h"

namespace qxbench {

// The found file number i (from 0), drawing three values from rng.
inline std::unique_ptr<FoundFileItem> MakeBenchFile(size_t i, Rng& rng) {
  static const wchar_t* const kExtensions[] = {L"jpg", L"png", L"docx", L"txt",
                                               L"mp4", L"pdf", L"dll",  L"xlsx"};
  const uint32_t folder = rng.Next() % 3000;
  const std::wstring path = L"C:\\Users\\someone\\Documents\\project " + std::to_wstring(folder / 10) +
                            L"\\part " + std::to_wstring(folder) + L"\\";
  const std::wstring name = L"document-" + std::to_wstring(rng.Next() % 100000) + L" version " +
                            std::to_wstring(i % 7) + L"." + kExtensions[i % 8];
  auto item = std::make_unique<FoundFileItem>(name.c_str(), path.c_str(), L"2023-11-04  09:41",
                                              1000 + rng.Next() % 5000000, 100000 + i);
  item->Recoverable = 100;
  return item;
}

// The deep-scan find number i (from 0), drawing one value from rng.
inline RawFoundItem MakeBenchRawFind(size_t i, Rng& rng) {
  RawFoundItem raw{};
  raw.PluginIndex = static_cast<int32_t>(i % 4);
  raw.Start = uint64_t{4096} * i;
  raw.Size = 1000 + rng.Next() % 5000000;
  std::snprintf(raw.Name, sizeof raw.Name, "File%07zu.jpg", i + 1);
  std::snprintf(raw.Extension, sizeof raw.Extension, "jpg");
  raw.Valid = 1;
  return raw;
}

}  // namespace qxbench
