// libFuzzer target of the HFS+ journal scan. The input is a journal: byte 0 holds options,
// the rest is the journal's bytes. A small HFS+ volume is built around it (4096-byte blocks,
// the extents-overflow file at block 1, a catalog of four nodes at block 2 with the root
// folder's thread in its leaf node 1, the journal info block at block 6 and the journal
// from block 7), and the scan runs as the engine drives it: info block, loading, used
// size, the pending and the expired block lists. With option bit 0 the target signs what
// a fuzzer cannot: the journal header and the block list headers along the pending chain
// and at every 512-byte step, so that the parsers behind the checksums are reached.
//   fuzz_hfsplus_journal -max_len=262144 corpus/
#include <cstdint>
#include <cstring>
#include <vector>

#include "disk/fs/hfsplus/HFSPlusJournal.h"
#include "disk/fs/hfsplus/HFSPlusVolume.h"
#include "platform/qx_fakedevice.h"

namespace {

constexpr uint32_t kBlock = 4096;
constexpr uint32_t kInfoBlock = 6;
constexpr uint32_t kJournalBlock = 7;

void Be(uint8_t* p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}
uint64_t Le(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n; i-- > 0;) v = v << 8 | p[i];
  return v;
}
void PutLe(uint8_t* p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Sign(uint8_t* p, size_t n, size_t field) {
  PutLe(p + field, 0, 4);
  PutLe(p + field, hfsjournal::Checksum(p, n), 4);
}

void HeaderNode(uint8_t* p, uint32_t root, uint32_t nodes) {
  p[8] = 1;
  Be(p + 10, 3, 2);
  Be(p + 14 + 2, root, 4);
  Be(p + 14 + 18, kBlock, 2);
  Be(p + 14 + 20, 516, 2);
  Be(p + 14 + 22, nodes, 4);
  Be(p + kBlock - 2, 14, 2);
}

std::vector<uint8_t> Volume(const uint8_t* journal, size_t size) {
  const size_t journalBlocks = (size + kBlock - 1) / kBlock;
  std::vector<uint8_t> d((kJournalBlock + journalBlocks + 4) * kBlock, 0);
  uint8_t* vh = d.data() + 1024;
  Be(vh, 0x482B, 2);
  Be(vh + 2, 4, 2);
  Be(vh + 4, 0x2000, 4);
  Be(vh + 12, kInfoBlock, 4);
  Be(vh + 40, kBlock, 4);
  Be(vh + 44, d.size() / kBlock, 4);
  // extents-overflow file: one node at block 1; catalog: four nodes at blocks 2 to 5.
  Be(vh + 192, kBlock, 8);
  Be(vh + 192 + 12, 1, 4);
  Be(vh + 192 + 16, 1, 4);
  Be(vh + 192 + 20, 1, 4);
  Be(vh + 272, 4 * kBlock, 8);
  Be(vh + 272 + 12, 4, 4);
  Be(vh + 272 + 16, 2, 4);
  Be(vh + 272 + 20, 4, 4);
  HeaderNode(d.data() + kBlock, 0, 1);
  HeaderNode(d.data() + 2 * kBlock, 1, 4);
  // Leaf node 1: the thread of the root folder (ID 2), named "Vol".
  uint8_t* leaf = d.data() + 3 * kBlock;
  leaf[8] = 0xFF;
  Be(leaf + 10, 1, 2);
  uint8_t* r = leaf + 14;
  Be(r, 6, 2);
  Be(r + 2, 2, 4);
  Be(r + 8, 3, 2);
  Be(r + 8 + 4, 1, 4);
  Be(r + 8 + 8, 3, 2);
  Be(r + 8 + 10, 'V', 2);
  Be(r + 8 + 12, 'o', 2);
  Be(r + 8 + 14, 'l', 2);
  Be(leaf + kBlock - 2, 14, 2);
  Be(leaf + kBlock - 4, 14 + 8 + 16, 2);
  uint8_t* info = d.data() + kInfoBlock * kBlock;
  Be(info, 1, 4);
  Be(info + 36, uint64_t{kJournalBlock} * kBlock, 8);
  Be(info + 44, size, 8);
  std::memcpy(d.data() + kJournalBlock * kBlock, journal, size);
  return d;
}

// Signs the journal header and the block list headers a scan would look at.
void SignJournal(uint8_t* j, size_t size) {
  if (size < 512) return;
  Sign(j, 44, 36);
  const uint64_t jhdr = Le(j + 40, 4);
  const uint64_t start = Le(j + 8, 8);
  uint64_t pos = start;
  for (int step = 0; step < 64 && pos <= size - 32; ++step) {
    Sign(j + pos, 32, 8);
    const int32_t used = static_cast<int32_t>(Le(j + pos + 4, 4));
    if (used <= 0) break;
    pos += static_cast<uint32_t>(used);
    if (pos >= size && jhdr < size && pos - size < size - jhdr) pos = jhdr + (pos - size);
  }
  for (size_t at = 512; at + 32 <= size; at += 512) {
    if (Le(j + at, 2) == hfsjournal::kExpiredMaxBlocks) Sign(j + at, 32, 8);
  }
}

class Sink final : public IScanJournalCallback {
 public:
  bool IsStopped() override { return ++m_nChecks > 200000; }
  uint32_t WaitWhilePaused() override { return 0; }
  void ReportPosition(uint64_t) override {}
  void OnFileFound(uint32_t, std::wstring, std::wstring, std::wstring, uint64_t, HfsForkData) override {}
  void OnScanEnd() override {}
  void SetTotal(uint64_t) override {}

 private:
  size_t m_nChecks = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t options = data[0];
  std::vector<uint8_t> journal(data + 1, data + size);
  if (options & 1) SignJournal(journal.data(), journal.size());
  // The ring search on its own, from a position the input chooses.
  if (journal.size() >= 4) {
    FindExpiredJournalStart(journal.data(), static_cast<uint32_t>(journal.size()),
                            static_cast<uint32_t>(Le(journal.data(), 4) % (journal.size() + 1)));
  }
  qx::FakeDeviceSpec spec;
  spec.data = Volume(journal.data(), journal.size());
  CHFSPlusVolume v;
  if (!v.OpenHandle(qx::CreateFakeDeviceHandle(std::move(spec)), 0)) return 0;
  Sink sink;
  v.SetScanCallback(&sink);
  if (!v.ReadJournalInfoBlock()) return 0;
  if (!v.LoadJournal()) {
    v.FreeJournal();
    return 0;
  }
  v.GetJournalUsedSize();
  v.ScanLiveBlockLists(&sink);
  v.ScanExpiredBlockLists(&sink);
  v.FreeJournal();
  return 0;
}
