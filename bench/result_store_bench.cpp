// Memory and speed of the result store at the scale of a deep scan of a large disk.
//
//   bench_result_store [items] [deep-scan finds]
//
// A worker thread appends `items` found files (default 10,000,000) as a file-system scan
// hands them over: realistic file names, a few thousand folders, the NTFS scans' time text.
// Then `deep-scan finds` (default 1,000,000) deep-scan finds are appended the same way. The
// driver reports per list:
//  - bytes per item: the growth of the heap in use (the allocator's count) and of the
//    resident set, each less the names' own bytes (their UTF-16 units, what a saved result
//    stores), divided by the count;
//  - the append rate on the worker thread, and the store's own share of it (the time of
//    making the same items without the store taken off);
//  - the time ClearFoundFiles / ClearRawFoundItems takes on the calling (UI) thread, and the
//    time until the memory is back with the allocator.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "engine/core/FoundFileItem.h"
#include "engine/core/ResultStore.h"
#include "engine/deepscan/RawFoundItem.h"

namespace {

using qxbench::Now;
using qxbench::Rng;

size_t HeapInUse() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

size_t ResidentBytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Folders as a user's disk holds them: a few thousand, two to six levels deep.
std::vector<std::wstring> MakeFolders(size_t count) {
  const wchar_t* top[] = {L"Users\\anna\\Pictures",
                          L"Users\\anna\\Documents",
                          L"Users\\anna\\Music",
                          L"Users\\anna\\AppData\\Local\\Mozilla\\Firefox\\Profiles",
                          L"Program Files\\Common Files",
                          L"Windows\\System32\\DriverStore",
                          L"Projects\\website\\node_modules",
                          L"Backup\\2019"};
  std::vector<std::wstring> folders;
  Rng rng;
  for (size_t i = 0; i < count; ++i) {
    std::wstring path = L"C:\\";
    path += top[i % (sizeof(top) / sizeof(top[0]))];
    path += L"\\";
    int levels = static_cast<int>(rng.Next() % 4);
    for (int l = 0; l < levels; ++l) path += L"sub" + std::to_wstring(rng.Next() % 50) + L"\\";
    path += L"folder " + std::to_wstring(i) + L"\\";
    folders.push_back(path);
  }
  return folders;
}

std::wstring MakeName(Rng& rng, size_t i) {
  switch (rng.Next() % 6) {
    case 0:
      return L"IMG_2019" + std::to_wstring(1000 + rng.Next() % 9000) + L"_" + std::to_wstring(i) + L".JPG";
    case 1:
      return L"Quarterly report " + std::to_wstring(rng.Next() % 100) + L" (final).docx";
    case 2:
      return L"index-" + std::to_wstring(i) + L".js";
    case 3:
      return L"Track " + std::to_wstring(rng.Next() % 20) + L" - Artist Name.mp3";
    case 4:
      return L"cache_" + std::to_wstring(i) + L".tmp";
    default:
      return L"libsomething.so." + std::to_wstring(rng.Next() % 10);
  }
}

size_t Utf16Units(const std::wstring& text) {
  size_t n = 0;
  for (wchar_t c : text) n += static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
  return n;
}

// One found file as a walk hands it over; its name's UTF-16 bytes are added to *nameBytes.
FoundFileItem* MakeItem(Rng& rng, size_t i, const std::vector<std::wstring>& folders, size_t* nameBytes) {
  std::wstring name = MakeName(rng, i);
  *nameBytes += 2 * Utf16Units(name);
  // Files of one folder arrive together, as a walk finds them.
  const std::wstring& folder = folders[(i / 64) % folders.size()];
  wchar_t time[24];
  std::swprintf(time, 24, L"%04d-%02d-%02d  %02d:%02d", 2000 + static_cast<int>(rng.Next() % 25),
                1 + static_cast<int>(rng.Next() % 12), 1 + static_cast<int>(rng.Next() % 28),
                static_cast<int>(rng.Next() % 24), static_cast<int>(rng.Next() % 60));
  auto* item = new FoundFileItem(name.c_str(), folder.c_str(), time, rng.Next() % 50'000'000, i);
  item->Recoverable = static_cast<int32_t>(rng.Next() % 101);
  return item;
}

void Report(const char* what, size_t count, size_t nameBytes, size_t heapBefore, size_t heapAfter,
            size_t rssBefore, size_t rssAfter, double appendSeconds) {
  auto perItem = [&](size_t before, size_t after) {
    double grown = static_cast<double>(after) - static_cast<double>(before) - static_cast<double>(nameBytes);
    return grown / static_cast<double>(count);
  };
  std::printf("%s: %zu items, names %.1f MB (%.1f bytes an item)\n", what, count, nameBytes / 1e6,
              static_cast<double>(nameBytes) / static_cast<double>(count));
  std::printf("  heap in use   +%.1f MB: %.1f bytes an item beyond the names\n",
              (heapAfter - heapBefore) / 1e6, perItem(heapBefore, heapAfter));
  std::printf("  resident set  +%.1f MB: %.1f bytes an item beyond the names\n", (rssAfter - rssBefore) / 1e6,
              perItem(rssBefore, rssAfter));
  std::printf("  append: %.2f s, %.2f million items/s (worker thread)\n", appendSeconds,
              static_cast<double>(count) / appendSeconds / 1e6);
}

// Waits until the heap in use is back below `target` (the store may free on a worker); the
// seconds waited, or -1 after 60 s.
double WaitForHeapBelow(size_t target) {
  double start = Now();
  while (HeapInUse() > target) {
    if (Now() - start > 60) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return Now() - start;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t items = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10'000'000;
  const size_t finds = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1'000'000;
  const std::vector<std::wstring> folders = MakeFolders(4000);

  auto store = std::make_unique<CResultStore>();

  // ---- found files ----
  size_t nameBytes = 0;
  size_t heapBefore = HeapInUse(), rssBefore = ResidentBytes();
  double appendSeconds = 0;
  std::thread scan([&] {
    Rng rng;
    double start = Now();
    for (size_t i = 0; i < items; ++i) {
      FoundFileItem* item = MakeItem(rng, i, folders, &nameBytes);
      store->AddFoundFile(item);
    }
    appendSeconds = Now() - start;
  });
  scan.join();
  size_t heapAfter = HeapInUse(), rssAfter = ResidentBytes();
  Report("found files", store->FoundFileCount(), nameBytes, heapBefore, heapAfter, rssBefore, rssAfter,
         appendSeconds);
  {
    // The same items made and freed without the store: what the driver itself costs.
    Rng rng;
    size_t ignored = 0;
    double start = Now();
    for (size_t i = 0; i < items; ++i) delete MakeItem(rng, i, folders, &ignored);
    double makeSeconds = Now() - start;
    std::printf("  making the items alone: %.2f s; the store's own share %.2f s, %.2f million items/s\n",
                makeSeconds, appendSeconds - makeSeconds,
                static_cast<double>(items) / std::max(appendSeconds - makeSeconds, 1e-9) / 1e6);
  }

  double start = Now();
  store->ClearFoundFiles();
  double clearSeconds = Now() - start;
  double freedSeconds = WaitForHeapBelow(heapBefore + (heapAfter - heapBefore) / 100);
  malloc_trim(0);
  std::printf("  clear: %.3f s on the calling thread, memory back after %.3f s, resident %.1f MB\n",
              clearSeconds, freedSeconds < 0 ? -1 : clearSeconds + freedSeconds, ResidentBytes() / 1e6);

  // ---- deep-scan finds ----
  heapBefore = HeapInUse();
  rssBefore = ResidentBytes();
  nameBytes = 0;
  std::thread deep([&] {
    double begin = Now();
    for (size_t i = 0; i < finds; ++i) {
      auto* item = new RawFoundItem{};  // zeroed, as the scan allocates it
      item->Start = i * 4096;
      item->Size = 100000;
      item->Valid = 1;
      std::snprintf(item->Name, sizeof item->Name, "File%.7zu.jpg", i + 1);
      std::snprintf(item->Extension, sizeof item->Extension, "jpg");
      store->AddRawFoundItem(item);
    }
    appendSeconds = Now() - begin;
  });
  deep.join();
  heapAfter = HeapInUse();
  rssAfter = ResidentBytes();
  Report("deep-scan finds (317-byte records)", store->RawFoundItemCount(), 0, heapBefore, heapAfter,
         rssBefore, rssAfter, appendSeconds);
  start = Now();
  store->ClearRawFoundItems();
  clearSeconds = Now() - start;
  freedSeconds = WaitForHeapBelow(heapBefore + (heapAfter - heapBefore) / 100);
  std::printf("  clear: %.3f s on the calling thread, memory back after %.3f s\n", clearSeconds,
              freedSeconds < 0 ? -1 : clearSeconds + freedSeconds);
  store.reset();
  return 0;
}
