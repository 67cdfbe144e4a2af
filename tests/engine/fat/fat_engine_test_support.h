// Helpers of the FAT-family engine tests: the committed FAT16, FAT32 and exFAT fixtures
// (images, manifests, The Sleuth Kit's listings), images patched for damaged and hostile
// cases, readers over fake devices, scans and recoveries run to their end.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "disk/fs/exfat/ExFATEntry.h"
#include "disk/fs/exfat/ExFATVolume.h"
#include "disk/fs/fat/FAT32Volume.h"
#include "disk/fs/fat/FATVolume.h"
#include "disk/fs/fat/FatNames.h"
#include "disk/fs/fat/fs_fixture.h"
#include "engine/core/engine_test_support.h"
#include "engine/fat/FatEngine.h"
#include "engine/fat/FatReaders.h"
#include "platform/qx_fakedevice.h"

namespace fatenginetest {

using namespace enginetest;

// Registers the FAT-family scans and writers and the build's language texts once.
class FatEngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    RegisterFatEngine();
    if (LanguageFilesPresent()) UseBuildLanguageFiles();
  }
};

// "fat/fat16", "fat/fat32", "exfat/exfat".
// The image's bytes, read once per process and kept to its end (not to be patched: a test
// patches a copy of its own).
inline const std::vector<uint8_t>& FixtureBytes(const std::string& rel) {
  static std::map<std::string, std::vector<uint8_t>> cache;
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  auto it = cache.find(rel);
  if (it == cache.end()) {
    const fs::path path = SharedFixtureImage(rel);
    std::vector<uint8_t> bytes(static_cast<size_t>(fs::file_size(path)));
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    it = cache.emplace(rel, std::move(bytes)).first;
  }
  return it->second;
}

inline std::vector<fstest::ManifestEntry> Manifest(const std::string& rel) {
  return fstest::ReadManifest(qxtest::FixturePath(rel + ".manifest.tsv"));
}

// Every reader the engine opens reads these bytes through a fake device; failRead may fail
// chosen reads, onRead watches them. The bytes are viewed, not copied (images are tens of
// MiB, and a fresh copy of one costs a page fault per page): they must outlive the device.
class ScopedFatDevice {
 public:
  using FailRead = std::function<uint32_t(int64_t offset, uint32_t length)>;
  using OnRead = std::function<void(int64_t offset, uint32_t length)>;
  explicit ScopedFatDevice(const std::vector<uint8_t>& bytes, FailRead failRead = nullptr,
                           OnRead onRead = nullptr) {
    const std::span<const uint8_t> view(bytes);
    SetFatDeviceOpener([view, failRead, onRead](const FatDeviceRequest&) {
      qx::FakeDeviceSpec spec;
      spec.bytes = view;
      spec.failRead = failRead;
      spec.onRead = onRead;
      return qx::CreateFakeDeviceHandle(std::move(spec));
    });
  }
  explicit ScopedFatDevice(std::vector<uint8_t>&&, FailRead = nullptr, OnRead = nullptr) = delete;
  ~ScopedFatDevice() { SetFatDeviceOpener(nullptr); }
  ScopedFatDevice(const ScopedFatDevice&) = delete;
  ScopedFatDevice& operator=(const ScopedFatDevice&) = delete;
};

// A patched image written to a scratch file and mapped as a volume.
struct MappedImage {
  std::unique_ptr<qxtest::ScratchDir> dir = std::make_unique<qxtest::ScratchDir>();
  fs::path path;
};
inline MappedImage WriteImage(const std::vector<uint8_t>& bytes) {
  MappedImage m;
  m.path = *m.dir / "patched.img";
  qxtest::WriteFileBytes(m.path, bytes);
  return m;
}

// One scratch image file rewritten with many patched copies of one image: each Write writes
// only the 4 KiB pieces that differ from what the file holds, so the image is written whole
// once (a fresh file of 16-48 MiB per copy cost more than the scan of it).
class PatchedImageFile {
 public:
  const fs::path& Path() const { return m_path; }
  void Write(const std::vector<uint8_t>& bytes) {
    if (m_held.size() != bytes.size()) {
      qxtest::WriteFileBytes(m_path, bytes);
      m_held = bytes;
      return;
    }
    constexpr size_t kPiece = 4096;
    std::fstream out(m_path, std::ios::binary | std::ios::in | std::ios::out);
    for (size_t at = 0; at < bytes.size(); at += kPiece) {
      const size_t n = std::min(kPiece, bytes.size() - at);
      if (std::memcmp(bytes.data() + at, m_held.data() + at, n) == 0) continue;
      out.seekp(static_cast<std::streamoff>(at));
      out.write(reinterpret_cast<const char*>(bytes.data() + at), static_cast<std::streamsize>(n));
      std::memcpy(m_held.data() + at, bytes.data() + at, n);
    }
    EXPECT_TRUE(out.good()) << m_path;
  }

 private:
  qxtest::ScratchDir m_dir;
  fs::path m_path = m_dir / "patched.img";
  std::vector<uint8_t> m_held;  // what the file holds
};

// A scan of a volume with this file-system name to its end (deleted-files mode).
inline std::unique_ptr<ScanRun> RunScan(const fs::path& image, const wchar_t* fsName, wchar_t letter = L'F',
                                        const std::wstring& folderLimit = std::wstring()) {
  auto run = std::make_unique<ScanRun>();
  run->volume = MakeVolume(letter, image, fsName);
  run->scan.m_strFolderLimit = folderLimit;
  g_nScanMode = SCAN_MODE_DELETED;
  EXPECT_TRUE(run->RunToEnd());
  return run;
}

// The same over image bytes held in memory (read through fake devices, nothing written).
inline std::unique_ptr<ScanRun> RunScanOnBytes(const std::vector<uint8_t>& bytes, const wchar_t* fsName,
                                               wchar_t letter = L'F') {
  ScopedFatDevice device(bytes);
  auto run = std::make_unique<ScanRun>();
  run->volume.Root = std::wstring(1, letter) + L":\\";
  run->volume.FileSystem = fsName;
  g_nScanMode = SCAN_MODE_DELETED;
  EXPECT_TRUE(run->RunToEnd());
  return run;
}

inline const FoundFileItem* FindItem(const CResultStore& store, const std::wstring& name,
                                     const std::wstring& path = std::wstring()) {
  for (size_t i = 0; i < store.FoundFileCount(); ++i) {
    const FoundFileItem* it = store.FoundFileAt(i);
    if (it->GetName() == name && (path.empty() || it->GetPath() == path)) return it;
  }
  return nullptr;
}

inline std::vector<std::wstring> ItemPaths(const CResultStore& store) {
  std::vector<std::wstring> out;
  for (size_t i = 0; i < store.FoundFileCount(); ++i)
    out.push_back(store.FoundFileAt(i)->GetPath() + store.FoundFileAt(i)->GetName());
  return out;
}

// ---- Locating structures in an image ----

inline uint16_t Get16(const std::vector<uint8_t>& b, size_t off) {
  return static_cast<uint16_t>(b[off] | (b[off + 1] << 8));
}
inline uint32_t Get32(const std::vector<uint8_t>& b, size_t off) {
  return Get16(b, off) | (uint32_t{Get16(b, off + 2)} << 16);
}
inline void Put16(std::vector<uint8_t>& b, size_t off, uint16_t v) {
  b[off] = static_cast<uint8_t>(v);
  b[off + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  Put16(b, off, static_cast<uint16_t>(v));
  Put16(b, off + 2, static_cast<uint16_t>(v >> 16));
}
inline void Put64(std::vector<uint8_t>& b, size_t off, uint64_t v) {
  Put32(b, off, static_cast<uint32_t>(v));
  Put32(b, off + 4, static_cast<uint32_t>(v >> 32));
}

// Geometry of a FAT16 or FAT32 image, as its reader sees it.
struct FatGeometry {
  uint64_t fatOffset = 0, dataOffset = 0, rootDirOffset = 0;
  uint32_t clusterSize = 0, rootCluster = 0;
  bool fat32 = false;
  uint64_t ClusterOffset(uint32_t c) const { return dataOffset + static_cast<uint64_t>(c - 2) * clusterSize; }
  uint64_t FatEntryOffset(uint32_t c) const { return fatOffset + static_cast<uint64_t>(c) * (fat32 ? 4 : 2); }
};
inline FatGeometry GeometryOf(const std::vector<uint8_t>& image, bool fat32) {
  FatGeometry g;
  g.fat32 = fat32;
  qx::FakeDeviceSpec spec;
  spec.bytes = image;
  if (fat32) {
    CFAT32Volume v(fatfs::AdoptHandle{qx::CreateFakeDeviceHandle(std::move(spec))});
    g.fatOffset = v.m_uFatOffset;
    g.dataOffset = v.m_uDataOffset;
    g.clusterSize = v.m_uClusterSize;
    g.rootCluster = v.m_uRootCluster;
  } else {
    CFATVolume v(fatfs::AdoptHandle{qx::CreateFakeDeviceHandle(std::move(spec))});
    g.fatOffset = v.m_uFatOffset;
    g.dataOffset = v.m_uDataOffset;
    g.clusterSize = v.m_uClusterSize;
    g.rootDirOffset = v.m_uRootDirOffset;
  }
  return g;
}
inline void SetFatEntry(std::vector<uint8_t>& image, const FatGeometry& g, uint32_t cluster, uint32_t value) {
  if (g.fat32) {
    Put32(image, g.FatEntryOffset(cluster), value);
  } else {
    Put16(image, g.FatEntryOffset(cluster), static_cast<uint16_t>(value));
  }
}
inline uint32_t GetFatEntry(const std::vector<uint8_t>& image, const FatGeometry& g, uint32_t cluster) {
  return g.fat32 ? (Get32(image, g.FatEntryOffset(cluster)) & 0x0FFFFFFF)
                 : Get16(image, g.FatEntryOffset(cluster));
}

// The byte offset of the 8.3 entry whose long name (or, without one, 8.3 name) is name, at
// or after from; 0 when there is none.
inline size_t FindFatEntry(const std::vector<uint8_t>& image, const std::wstring& name, size_t from = 512) {
  const std::span<const uint8_t> all(image.data(), image.size());
  for (size_t off = from; off + 32 <= image.size(); off += 32) {
    const uint8_t b0 = image[off], attr = image[off + 11];
    if (b0 == 0 || attr == 0x0F || (attr & 0xC0) != 0) continue;
    // 8.3 names are printable (the first byte may be the deleted mark): random data is
    // passed over without decoding.
    bool printable = true;
    for (size_t i = 0; i < 11 && printable; ++i) {
      const uint8_t ch = image[off + i];
      printable = (ch >= 0x20 && ch < 0x7F) || (i == 0 && ch == 0xE5);
    }
    if (!printable) continue;
    if (image[off - 21] == 0x0F) {  // the entry before is a long-name entry
      if (GetFatLongName(all, static_cast<int>(off / 32)) == name) return off;
    } else if (GetFatShortName(all.subspan(off, 32)) == name) {
      return off;
    }
  }
  return 0;
}
inline uint32_t FatEntryCluster(const std::vector<uint8_t>& image, size_t entry) {
  return (uint32_t{Get16(image, entry + 20)} << 16) | Get16(image, entry + 26);
}

// Geometry of the exFAT image.
struct ExFatGeometry {
  uint64_t fatOffset = 0, heapOffset = 0;
  uint32_t clusterSize = 0, rootCluster = 0;
  uint64_t ClusterOffset(uint32_t c) const { return heapOffset + static_cast<uint64_t>(c - 2) * clusterSize; }
};
inline ExFatGeometry ExGeometryOf(const std::vector<uint8_t>& image) {
  qx::FakeDeviceSpec spec;
  spec.bytes = image;
  CExFATVolume v(fatfs::AdoptHandle{qx::CreateFakeDeviceHandle(std::move(spec))});
  ExFatGeometry g;
  g.fatOffset = v.m_uFatOffset;
  g.heapOffset = v.m_uClusterHeapOffset;
  g.clusterSize = v.m_uClusterSize;
  g.rootCluster = v.m_uRootCluster;
  return g;
}

// The byte offset of the file entry (0x85 or 0x05) of the set named name; 0 when none.
inline size_t FindExFatSet(const std::vector<uint8_t>& image, const std::wstring& name, uint64_t heapOffset) {
  for (size_t off = heapOffset; off + 3 * 32 <= image.size(); off += 32) {
    if (image[off] != 0x85 && image[off] != 0x05) continue;
    const uint8_t sc = image[off + 1];
    if (sc < 2 || off + (1 + sc) * 32 > image.size()) continue;
    std::span<const uint8_t> set(image.data() + off, (1 + sc) * 32);
    if (GetExFATEntryName(set, sc) == name) return off;
  }
  return 0;
}

// The bytes of an exFAT file entry set: file entry, stream extension, name entries.
inline std::vector<uint8_t> MakeExFatSet(const std::u16string& name, bool deleted, bool folder, uint8_t flags,
                                         uint32_t firstCluster, uint64_t length) {
  const size_t nameEntries = (name.size() + 14) / 15;
  std::vector<uint8_t> s((2 + nameEntries) * 32, 0);
  s[0] = deleted ? 0x05 : 0x85;
  s[1] = static_cast<uint8_t>(1 + nameEntries);
  Put16(s, 4, folder ? 0x10 : 0x20);
  Put32(s, 12, 0x5A8C6000);  // a last-modified time stamp
  s[32] = deleted ? 0x40 : 0xC0;
  s[33] = flags;
  s[35] = static_cast<uint8_t>(name.size());
  Put64(s, 32 + 8, length);
  Put32(s, 32 + 20, firstCluster);
  Put64(s, 32 + 24, length);
  for (size_t k = 0; k < nameEntries; ++k) {
    const size_t e = (2 + k) * 32;
    s[e] = deleted ? 0x41 : 0xC1;
    for (size_t c = 0; c < 15 && k * 15 + c < name.size(); ++c) Put16(s, e + 2 + 2 * c, name[k * 15 + c]);
  }
  return s;
}

}  // namespace fatenginetest
