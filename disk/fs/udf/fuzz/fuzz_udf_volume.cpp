// libFuzzer target: the input is a volume image. The UDF reader opens it, walks the live
// tree, scans the partition for deleted entries and reads every reported file's extents
// the way the recovery reads them.
//   fuzz_udf_volume -max_len=1048576 corpus/
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "disk/fs/udf/UDFVolume.h"
#include "platform/qx_fakedevice.h"

namespace {

// Limits of one run, so that a single input stays fast.
constexpr size_t kMaxReports = 4096;
constexpr uint32_t kMaxReadBytes = 1u << 20;
constexpr uint32_t kMaxExtents = 64;

class Sink final : public IUDFScanCallback {
 public:
  explicit Sink(CUDFVolume& v) : m_vol(v) {}
  void OnFileFound(std::wstring, uint64_t, std::wstring, std::wstring,
                   const UdfDescriptorRecord* d) override {
    ++m_nReports;
    if (!d || !d->Data) return;
    uint32_t size = 0;
    if (m_vol.GetAllocatedSize(*d, &size) == 0 || size == 0) return;
    for (uint32_t n = 0; n < d->Length / size && n < kMaxExtents; ++n) {
      uint32_t first = 0, end = 0;
      if (!m_vol.GetExtent(*d, &first, &end, static_cast<int>(n))) continue;
      std::vector<uint8_t> buf(std::min(end - first, kMaxReadBytes));
      m_vol.ReadSectors(first, buf.size(), buf.data());
    }
  }
  bool IsStopped() override { return m_nReports >= kMaxReports || ++m_nChecks > 2000000; }
  uint32_t WaitWhilePaused() override { return 0; }
  void ReportPosition(uint64_t) override {}
  void SetTotal(uint64_t) override {}

 private:
  CUDFVolume& m_vol;
  size_t m_nReports = 0;
  size_t m_nChecks = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::FakeDeviceSpec spec;
  spec.data.assign(data, data + size);
  CUDFVolume v;
  if (!v.OpenHandle(qx::CreateFakeDeviceHandle(std::move(spec)), 0)) return 0;
  Sink sink(v);
  v.m_pCallback = &sink;
  v.ReadDirectory(v.m_RootEntry, v.m_RootRecord, L"");
  v.ScanDeletedEntries();
  return 0;
}
