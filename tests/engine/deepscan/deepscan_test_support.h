// Helpers of the deep-scan tests: stand-in plug-ins bound without loading a library, scan
// readers over memory with small windows, and the committed fixture image with its manifest.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/ResultStore.h"
#include "engine/core/ScanControl.h"
#include "engine/deepscan/DeepScanEngine.h"
#include "engine/deepscan/DeepScanPlugins.h"
#include "engine/registry/FormatPluginRegistry.h"
#include "fixture_support.h"
#include "platform/qx_fakedevice.h"
#include "platform/qx_strings.h"
#include "plugins/sdk/DiskMappingPointer.h"
#include "test_support.h"

namespace deeptest {

namespace fs = std::filesystem;

// ---- Stand-in plug-ins ----

// One stand-in: what its exports do. The exports are plain functions (one set per slot) that
// call these; a missing member makes the lookup report the export as missing.
struct FakePlugin {
  std::string Tag;
  bool HasSupportFormat = true;
  bool HasIsFileSigSimple = true;
  bool HasCanGetFileLen = true;
  bool HasGetFileSign = true;
  bool HasSizeAtOnce = true;
  bool HasRawFileInfo = true;
  int32_t IsFileSigSimple = 1;
  int32_t CanGetFileLenImmediately = 0;
  std::vector<uint8_t> Signature;
  int32_t SignatureLength = -1;  // -1: the signature's size
  int32_t SignReturn = 1;
  std::function<int32_t(const uint8_t*)> Check;
  std::function<uint64_t(const uint8_t*)> SizeAtOnce;
  std::function<int32_t(CDiskMappingPointer*, RawFileInfo*)> RawInfo;
};

constexpr size_t kFakeSlots = 6;

struct FakePluginSlots {
  std::array<FakePlugin, kFakeSlots> plugins;
  std::array<int32_t, kFakeSlots> simple{};
  std::array<int32_t, kFakeSlots> canLen{};
  size_t used = 0;
};

inline FakePluginSlots& Slots() {
  static FakePluginSlots slots;
  return slots;
}

template <size_t N>
struct FakeExports {
  static void GetSupportFormat(char* tag) { std::strncpy(tag, Slots().plugins[N].Tag.c_str(), 21); }
  static uint64_t GetFileSizeAtOnce(const uint8_t* p) {
    const auto& f = Slots().plugins[N].SizeAtOnce;
    return f ? f(p) : 0;
  }
  static int32_t Check(const uint8_t* p) {
    const auto& f = Slots().plugins[N].Check;
    return f ? f(p) : 0;
  }
  static int32_t GetFileSign(void* out) {
    const FakePlugin& p = Slots().plugins[N];
    if (p.IsFileSigSimple != 0) {
      auto* record = static_cast<SignatureRecord*>(out);
      std::memset(record, 0, sizeof *record);
      std::memcpy(record->Bytes, p.Signature.data(), std::min<size_t>(p.Signature.size(), 256));
      record->Length = p.SignatureLength >= 0 ? p.SignatureLength : static_cast<int32_t>(p.Signature.size());
    } else {
      FileSignCheckProc proc = &Check;
      std::memcpy(out, &proc, sizeof proc);
    }
    return p.SignReturn;
  }
  static int32_t GetRawFileInfo(CDiskMappingPointer* reader, RawFileInfo* info) {
    const auto& f = Slots().plugins[N].RawInfo;
    return f ? f(reader, info) : 0;
  }
  static void Fill(DeepScanPluginExports* e, const FakePlugin& p) {
    FakePluginSlots& s = Slots();
    s.simple[N] = p.IsFileSigSimple;
    s.canLen[N] = p.CanGetFileLenImmediately;
    e->Module = &s.plugins[N];
    e->GetSupportFormat = p.HasSupportFormat ? &GetSupportFormat : nullptr;
    e->IsFileSigSimple = p.HasIsFileSigSimple ? &s.simple[N] : nullptr;
    e->CanGetFileLenImmediately = p.HasCanGetFileLen ? &s.canLen[N] : nullptr;
    e->GetFileSizeAtOnce = p.HasSizeAtOnce ? &GetFileSizeAtOnce : nullptr;
    e->GetFileSign = p.HasGetFileSign ? &GetFileSign : nullptr;
    e->GetRawFileInfo = p.HasRawFileInfo ? &GetRawFileInfo : nullptr;
  }
};

template <size_t... I>
inline void FillSlot(size_t slot, DeepScanPluginExports* e, std::index_sequence<I...>) {
  ((slot == I ? FakeExports<I>::Fill(e, Slots().plugins[I]) : void()), ...);
}

// Installs the stand-ins (at most kFakeSlots) and returns a lookup that finds them by tag.
inline DeepScanPluginLookup UseFakePlugins(std::vector<FakePlugin> plugins) {
  FakePluginSlots& s = Slots();
  s.used = std::min(plugins.size(), kFakeSlots);
  for (size_t i = 0; i < kFakeSlots; ++i) s.plugins[i] = i < s.used ? plugins[i] : FakePlugin{};
  return [](const std::wstring& tag, DeepScanPluginExports* out) {
    FakePluginSlots& slots = Slots();
    for (size_t i = 0; i < slots.used; ++i) {
      if (qx::Utf8ToWide(slots.plugins[i].Tag) == tag) {
        *out = DeepScanPluginExports{};
        FillSlot(i, out, std::make_index_sequence<kFakeSlots>{});
        return true;
      }
    }
    return false;
  };
}

// The bytes a GetRawFileInfo sees at the reader's cursor, at most n.
inline std::vector<uint8_t> ReaderBytes(CDiskMappingPointer* reader, size_t n) {
  const int64_t available = reader->GetAvailableBytes();
  const size_t take = std::min<size_t>(n, static_cast<size_t>(std::max<int64_t>(available, 0)));
  const uint8_t* p = reader->Buffer + reader->Cursor;
  return std::vector<uint8_t>(p, p + take);
}

// A GetRawFileInfo that accepts with a fixed size and extension.
inline std::function<int32_t(CDiskMappingPointer*, RawFileInfo*)> AcceptAs(uint64_t size,
                                                                           const char* extension) {
  return [size, extension](CDiskMappingPointer*, RawFileInfo* info) {
    info->Size = size;
    std::memcpy(info->Extension, extension, std::min(std::strlen(extension), sizeof info->Extension - 1));
    info->Valid = 1;
    info->Flags = kRawInfoHasSize | kRawInfoHasExtension | kRawInfoHasValid;
    return 1;
  };
}

// ---- Scan readers over memory ----

// A scan reader over bytes with windows of exactly windowBytes (a multiple of 512): the
// handle constructor over a fake device, the second handle a fake device of its own.
// onRead2 and onRead1 see the reads of the second and the first handle; failRead fails reads
// of the first.
struct MemoryScan {
  qx::FileHandle device = qx::kInvalidHandle;
  qx::FileHandle device2 = qx::kInvalidHandle;
  std::unique_ptr<CDiskMappingPointer> reader;

  MemoryScan(const std::vector<uint8_t>& bytes, int64_t windowBytes, int64_t start = 0, int64_t scanEnd = 0,
             std::function<void(int64_t, uint32_t)> onRead2 = nullptr,
             std::function<uint32_t(int64_t, uint32_t)> failRead = nullptr,
             std::function<void(int64_t, uint32_t)> onRead1 = nullptr) {
    qx::FakeDeviceSpec spec;
    spec.bytes = bytes;
    spec.failRead = failRead;
    spec.onRead = std::move(onRead1);
    device = qx::CreateFakeDeviceHandle(spec);
    qx::FakeDeviceSpec spec2;
    spec2.bytes = bytes;
    spec2.onRead = std::move(onRead2);
    device2 = qx::CreateFakeDeviceHandle(spec2);
    reader = std::make_unique<CDiskMappingPointer>(device, start, 0, windowBytes - 1);
    reader->Device2 = device2;
    reader->ScanEnd = scanEnd;
  }
  ~MemoryScan() {
    reader.reset();
    qx::CloseFileHandle(device);
    qx::CloseFileHandle(device2);
  }
  MemoryScan(const MemoryScan&) = delete;
  MemoryScan& operator=(const MemoryScan&) = delete;
};

// A scan controller that lets a walk run without a thread (the flag is set while idle).
struct IdleScanControl {
  CResultStore results;
  CScanControl scan{&results, qx::kNoWindow};
  IdleScanControl() { scan.m_bStop.store(false); }
  ~IdleScanControl() { scan.m_bStop.store(true); }
};

// Device offsets of the finds in the store, in list order.
inline std::vector<uint64_t> FindOffsets(const CResultStore& results) {
  std::vector<uint64_t> out;
  for (size_t i = 0; i < results.RawFoundItemCount(); ++i)
    out.push_back(RawItemFileStart(*results.RawFoundItemAt(i)));
  return out;
}

// ---- The committed fixture ----

struct ManifestRow {
  std::string placement;
  uint64_t offset = 0;
  uint64_t length = 0;
  std::string extension;
  std::string sha256;
  std::string source;
};

inline std::vector<ManifestRow> ReadManifest(const fs::path& path) {
  std::vector<ManifestRow> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    ManifestRow r;
    fields >> r.placement >> r.offset >> r.length >> r.extension >> r.sha256 >> r.source;
    rows.push_back(r);
  }
  return rows;
}

// The fixture image unpacked into dir; empty when the fixture is missing.
inline fs::path UnpackFixtureImage(const fs::path& dir) {
  const fs::path packed = qxtest::FixturePath("deepscan/deepscan.img.xz");
  const fs::path out = dir / "deepscan.img";
  if (!fs::exists(packed) || !qxtest::UnpackXz(packed, out)) return fs::path();
  return out;
}

inline std::vector<ManifestRow> FixtureManifest() {
  return ReadManifest(qxtest::FixturePath("deepscan/deepscan.manifest.tsv"));
}

// The build's bin folder (the program folder of the tests: type/ holds the plug-ins).
inline std::string BuildProgramFolder() {
#ifdef QXR_TEST_PROGRAM_DIR
  return QXR_TEST_PROGRAM_DIR;
#else
  return std::string();
#endif
}

// A test suite over the format plug-ins of this build, loaded once for the whole suite.
class BuiltPluginsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    registry = new CFormatPluginRegistry;
    registry->SetErrorReporter([](const wchar_t*) {});
    registry->LoadPlugins(qx::Utf8ToWide(BuildProgramFolder()));
    registry->BuildModuleMap();
  }
  static void TearDownTestSuite() {
    delete registry;
    registry = nullptr;
  }

  static inline CFormatPluginRegistry* registry = nullptr;
};

}  // namespace deeptest
