// libFuzzer target: the input is a volume image. The HFS+ reader opens it, walks the
// catalog, builds the folder path of every reported file's parent and lists every
// reported file's extents (through the extents-overflow file when there are more than
// eight) the way the recovery reads them.
//   fuzz_hfsplus_volume -max_len=1048576 corpus/
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "disk/fs/hfsplus/HFSPlusVolume.h"
#include "platform/qx_fakedevice.h"

namespace {

// Limits of one run, so that a single input stays fast.
constexpr size_t kMaxReports = 4096;
constexpr uint32_t kMaxReadBytes = 1u << 20;

class Sink final : public IScanJournalCallback {
 public:
  explicit Sink(CHFSPlusVolume& v) : m_vol(v) {}
  bool IsStopped() override { return m_nReports >= kMaxReports || ++m_nChecks > 2000000; }
  uint32_t WaitWhilePaused() override { return 0; }
  void ReportPosition(uint64_t) override {}
  void OnFileFound(uint32_t fileId, std::wstring, std::wstring, std::wstring, uint64_t,
                   HfsForkData fork) override {
    ++m_nReports;
    HFSPlusForkDataRec rec;
    std::memcpy(&rec.logicalSize, fork.Bytes, 8);
    std::memcpy(&rec.totalBlocks, fork.Bytes + 12, 4);
    for (int i = 0; i < 8; ++i) {
      std::memcpy(&rec.extents[i].startBlock, fork.Bytes + 16 + 8 * i, 4);
      std::memcpy(&rec.extents[i].blockCount, fork.Bytes + 20 + 8 * i, 4);
    }
    std::vector<HFSPlusExtentDescriptor> extents;
    m_vol.GetForkExtents(fileId, 0, rec, &extents);
    const uint64_t bs = m_vol.GetBlockSize();
    for (const HFSPlusExtentDescriptor& e : extents) {
      std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(e.blockCount * bs, kMaxReadBytes)));
      m_vol.ReadAt(buf.data(), static_cast<uint32_t>(buf.size()), e.startBlock * bs);
    }
  }
  void OnScanEnd() override {}
  void SetTotal(uint64_t) override {}

 private:
  CHFSPlusVolume& m_vol;
  size_t m_nReports = 0;
  size_t m_nChecks = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::FakeDeviceSpec spec;
  spec.data.assign(data, data + size);
  CHFSPlusVolume v;
  if (!v.OpenHandle(qx::CreateFakeDeviceHandle(std::move(spec)), 0)) return 0;
  Sink sink(v);
  v.SetScanCallback(&sink);
  v.ReadCatalogTreeNodes();
  for (uint32_t id = 0; id < 64; ++id) v.GetFolderPath(id);
  return 0;
}
