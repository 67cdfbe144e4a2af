// Shared pieces of the format plug-in tests: loading the built plug-ins, readers over bytes,
// and the carving checks (measure a sample at offset 0 and behind an odd prefix).
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/registry/PluginCalls.h"
#include "engine/registry/PluginModule.h"
#include "platform/qx_fakedevice.h"
#include "platform/qx_fileio.h"
#include "plugins/sdk/DiskMappingPointer.h"
#include "plugins/sdk/PluginInterface.h"
#include "test_support.h"

namespace qxtest {

// The folder the build puts the plug-ins in (type/ beside the program).
inline std::string BuiltPluginPath(const std::string& name) {
  return std::string(QXR_PLUGIN_DIR) + "/" + name + ".so";
}

// A built plug-in, loaded once per test program and kept loaded until the process ends (as
// the program keeps its plug-ins while the main window lives).
inline const CPluginModule& LoadBuiltPlugin(const std::string& name) {
  static auto* loaded = new std::map<std::string, std::unique_ptr<CPluginModule>>;
  auto& slot = (*loaded)[name];
  if (!slot) {
    std::string whyNot;
    slot = CPluginModule::Load(BuiltPluginPath(name), &whyNot);
    if (!slot) ADD_FAILURE() << name << ": " << whyNot;
  }
  return *slot;
}

// A memory device holding a copy of bytes; closed with the object.
class MemoryDevice {
 public:
  explicit MemoryDevice(std::span<const uint8_t> bytes) {
    qx::FakeDeviceSpec spec;
    spec.bytes = bytes;
    m_hHandle = qx::CreateFakeDeviceHandle(std::move(spec));
  }
  ~MemoryDevice() { qx::CloseFileHandle(m_hHandle); }
  MemoryDevice(const MemoryDevice&) = delete;
  MemoryDevice& operator=(const MemoryDevice&) = delete;
  qx::FileHandle Handle() const { return m_hHandle; }

 private:
  qx::FileHandle m_hHandle = qx::kInvalidHandle;
};

// What GetRawFileInfo said about the candidate at one offset.
struct MeasureResult {
  int32_t Result = 0;
  RawFileInfo Info{};
  bool Accepted = false;
  bool PositionKept = false;  // the reader stood where it was before the call
  uint64_t Size() const { return (Info.Flags & kRawInfoHasSize) ? Info.Size : 0; }
  std::string Extension() const {
    return (Info.Flags & kRawInfoHasExtension)
               ? std::string(Info.Extension, BoundedTextLength(Info.Extension, 21))
               : std::string();
  }
};

// Measures the candidate at offset of image with a reader of the given window (as the deep
// scan does: a reader on the device, sought to the candidate).
inline MeasureResult MeasureAt(const CPluginModule& plugin, const std::vector<uint8_t>& image, int64_t offset,
                               int64_t window = 1 << 20, bool titleWanted = true) {
  MeasureResult out;
  MemoryDevice device(image);
  CDiskMappingPointer reader(device.Handle(), 0, 0, window);
  EXPECT_EQ(reader.SeekTo(offset), 1);
  const int64_t before = reader.GetPosition();
  PrepareRawFileInfo(&out.Info, titleWanted);
  out.Result =
      CallGetRawFileInfo(plugin.GetFunction<GetRawFileInfoProc>(kExportGetRawFileInfo), &reader, &out.Info);
  out.Accepted = IsRawFileInfoAccepted(out.Result, out.Info);
  out.PositionKept = reader.GetPosition() == before;
  return out;
}

// True when the plug-in's signature (bytes or check function) matches at data, which must
// have at least kCandidateReadableBytes readable bytes.
inline bool SignatureMatches(const CPluginModule& plugin, const uint8_t* data) {
  auto getFileSign = plugin.GetFunction<GetFileSignProc>(kExportGetFileSign);
  if (plugin.GetDataExport(kExportIsFileSigSimple) != 0) {
    SignatureRecord record{};
    if (getFileSign(&record) == 0 || record.Length < 1 || record.Length > kMaxSignatureLength) return false;
    return std::memcmp(data, record.Bytes, static_cast<size_t>(record.Length)) == 0;
  }
  FileSignCheckProc check = nullptr;
  if (getFileSign(&check) == 0 || check == nullptr) return false;
  return CallFileSignCheck(check, data) != 0;
}

// Every offset of image where the signature matches and GetRawFileInfo accepts, with the
// measured size: what a byte-step scan would find.
inline std::map<int64_t, uint64_t> FindAll(const CPluginModule& plugin, const std::vector<uint8_t>& image) {
  std::vector<uint8_t> padded(image);
  padded.resize(image.size() + kCandidateReadableBytes, 0);  // the scan buffer's tail margin
  std::map<int64_t, uint64_t> finds;
  for (size_t i = 0; i < image.size(); ++i) {
    if (!SignatureMatches(plugin, padded.data() + i)) continue;
    const MeasureResult m = MeasureAt(plugin, image, static_cast<int64_t>(i));
    if (m.Accepted) finds[static_cast<int64_t>(i)] = m.Size();
  }
  return finds;
}

// The standard CRC-32 (gzip, zip, 7z), from zlib.
inline uint32_t Crc32(const uint8_t* p, size_t n) {
  uLong c = crc32(0L, Z_NULL, 0);
  // zlib takes lengths in uInt: members made by the tests can exceed one call's reach.
  while (n > 0) {
    const uInt take = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    c = crc32(c, p, take);
    p += take;
    n -= take;
  }
  return static_cast<uint32_t>(c);
}
inline uint32_t Crc32(const std::vector<uint8_t>& bytes) { return Crc32(bytes.data(), bytes.size()); }

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  size_t total = 0;
  for (const auto& p : parts) total += p.size();
  std::vector<uint8_t> out;
  out.reserve(total);  // one allocation: parts run to tens of MiB
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline std::vector<uint8_t> Fixture(const std::string& name) {
  auto bytes = ReadFileBytes(FixturePath("plugins/" + name));
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

// Random filler without the byte 0xFF, so that it cannot end a JPEG or begin a candidate of
// any of the image formats by chance.
inline std::vector<uint8_t> Filler(size_t n, uint32_t seed) {
  auto bytes = PatternBytes(n, seed);
  // Through a plain pointer: fillers run to tens of MiB, and the tests are compiled without
  // optimisation, where every iterator step is a call.
  uint8_t* p = bytes.data();
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == 0xFF || p[i] == 0x00) p[i] = 0x5A;
  }
  return bytes;
}

// The carving check of one sample: alone with trailing filler, and behind a 513-byte prefix,
// the finds must be the same, every offset moved by exactly 513, with the expected size.
inline void ExpectCarvedAlike(const CPluginModule& plugin, const std::vector<uint8_t>& sample,
                              uint64_t expectedSize, const std::string& expectedExtension) {
  const auto tail = Filler(4096, 99);
  const auto atZero = Concat({sample, tail});
  const auto shifted = Concat({Filler(513, 7), sample, tail});
  const auto findsAtZero = FindAll(plugin, atZero);
  const auto findsShifted = FindAll(plugin, shifted);
  ASSERT_EQ(findsAtZero.count(0), 1u) << "not found at offset 0";
  EXPECT_EQ(findsAtZero.at(0), expectedSize);
  ASSERT_EQ(findsAtZero.size(), findsShifted.size());
  for (const auto& [offset, size] : findsAtZero) {
    ASSERT_EQ(findsShifted.count(offset + 513), 1u) << "find at " << offset << " did not move by 513";
    EXPECT_EQ(findsShifted.at(offset + 513), size) << "at " << offset;
  }
  const MeasureResult m = MeasureAt(plugin, shifted, 513);
  EXPECT_EQ(m.Extension(), expectedExtension);
  EXPECT_TRUE(m.PositionKept);
}

// A bitmap request's outcome.
struct DrawResult {
  int32_t Result = 0;
  PluginBitmapPtr Bitmap;
  int32_t Cx = 0;
  int32_t Cy = 0;
};

inline DrawResult DrawPreview(const CPluginModule& plugin, const std::vector<uint8_t>& data, int32_t cx,
                              int32_t cy) {
  DrawResult out;
  out.Cx = cx;
  out.Cy = cy;
  PluginBitmap* bitmap = nullptr;
  auto proc = plugin.GetFunction<GetPreviewBitmapProc>(kExportGetPreviewBitmap);
  out.Result = proc(data.data(), data.size(), &bitmap, &out.Cx, &out.Cy);
  out.Bitmap.reset(bitmap);
  return out;
}

inline DrawResult DrawThumbnail(const CPluginModule& plugin, const std::vector<uint8_t>& image,
                                int64_t offset, uint64_t size, int32_t cx, int32_t cy) {
  DrawResult out;
  out.Cx = cx;
  out.Cy = cy;
  MemoryDevice device(image);
  CDiskMappingPointer reader(device.Handle(), offset, 0, static_cast<int64_t>(size));
  EXPECT_EQ(reader.SeekTo(offset), 1);
  PluginBitmap* bitmap = nullptr;
  auto proc = plugin.GetFunction<GetThumbnailBitmapProc>(kExportGetThumbnailBitmap);
  out.Result = proc(&reader, size, &bitmap, &out.Cx, &out.Cy);
  out.Bitmap.reset(bitmap);
  return out;
}

// The pixel at (x, y) as 0xAARRGGBB.
inline uint32_t PixelAt(const PluginBitmap& b, int32_t x, int32_t y) {
  const uint8_t* p =
      b.Pixels + static_cast<size_t>(y) * static_cast<size_t>(b.Stride) + static_cast<size_t>(x) * 4;
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

}  // namespace qxtest
