// Set-up shared by the tests of the main window's scan flow: the fixture images mapped as
// volumes of the drive map (with the device lists made from them), the main window over
// them, and the deleted files the fixtures' manifests name.
#pragma once

#include <cstdint>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/common_ui/message_box.h"
#include "app/device_lists.h"
#include "app/main_frame.h"
#include "app_test_support.h"
#include "common/ScanMode.h"
#include "disk/fs/fat/fs_fixture.h"
#include "engine/core/engine_test_support.h"
#include "engine/fat/FatEngine.h"
#include "engine/ntfs/NtfsEngine.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_strings.h"

namespace scanflowtest {

using namespace qxapp;
using namespace qx::ui;
namespace fs = std::filesystem;

inline constexpr wchar_t kNtfsLetter = L'N';
inline constexpr wchar_t kFat32Letter = L'F';
inline constexpr wchar_t kExFatLetter = L'E';
inline constexpr wchar_t kRemovableLetter = L'R';  // the exFAT image once more, as a memory card
inline constexpr wchar_t kBlankLetter = L'Z';      // zeros: a volume without a file system

using apptest::DialogCloser;

// The fixture images mapped as volumes, and the device lists made from them.
class FixtureDriveMap {
 public:
  FixtureDriveMap() {
    qx::CDriveMap& map = qx::CDriveMap::Instance();
    ntfs = enginetest::SharedFixtureImage("ntfs/ntfs_c1k");
    fat32 = enginetest::SharedFixtureImage("fat/fat32");
    exfat = enginetest::SharedFixtureImage("exfat/exfat");
    // The card is a copy: one image file is one volume of the drive map. The blank volume
    // is shorter than a sector: it has no clusters.
    card = m_dir / "card.img";
    blank = m_dir / "blank.img";
    std::error_code ec;
    fs::copy_file(exfat, card, ec);
    std::ofstream(blank, std::ios::binary).write(std::string(100, '\0').data(), 100);
    ok = !ntfs.empty() && !fat32.empty() && !exfat.empty() && !ec &&
         map.MapVolume(kNtfsLetter, ntfs.string()) && map.MapVolume(kFat32Letter, fat32.string()) &&
         map.MapVolume(kExFatLetter, exfat.string()) && map.MapVolume(kRemovableLetter, card.string()) &&
         map.MapVolume(kBlankLetter, blank.string());
    SetDeviceEnumerator([](VolumeList& volumes, PhysicalDiskList&) {
      std::vector<qx::MappedVolume> mapped;
      for (wchar_t letter : {kExFatLetter, kFat32Letter, kNtfsLetter, kRemovableLetter, kBlankLetter}) {
        qx::MappedVolume v;
        if (!qx::CDriveMap::Instance().FindVolume(letter, &v)) continue;
        v.removable = letter == kRemovableLetter;
        mapped.push_back(v);
      }
      volumes.EnumerateFrom(mapped);
    });
  }
  ~FixtureDriveMap() {
    SetDeviceEnumerator([](VolumeList& volumes, PhysicalDiskList&) { volumes.EnumerateFrom({}); });
  }

  bool ok = false;
  fs::path ntfs, fat32, exfat, card, blank;

 private:
  qxtest::ScratchDir m_dir;
};

// The main window over the fixture images mapped as volumes, with the NTFS and FAT engines
// registered; closing it closes the dialogs a scan's end brings first.
class FixtureMapWindowTest : public apptest::MainWindowTest {
 protected:
  static void SetUpTestSuite() {
    RegisterNtfsEngine();
    RegisterFatEngine();
  }
  void SetUp() override {
    g_nScanMode = 0;
    m_map = std::make_unique<FixtureDriveMap>();
    ASSERT_TRUE(m_map->ok) << "the fixture images could not be mapped";
    OpenWindow();
  }
  void TearDown() override {
    CloseWindow(/*closeDialogs=*/true);
    m_map.reset();
    g_nScanMode = 0;
  }

  std::unique_ptr<FixtureDriveMap> m_map;
};

using ItemKey = std::tuple<std::wstring, std::wstring, uint64_t>;  // folder path, name, size

inline std::wstring Upper(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return s;
}

// A listed name against the name the fixture script gave: equal, or the 8.3 name FAT keeps
// (upper case, a trailing dot without extension, '_' first once deleted).
inline bool NameMatches(const std::wstring& got, const std::wstring& want) {
  if (got == want) return true;
  std::wstring g = got;
  if (!g.empty() && g.back() == L'.') g.pop_back();
  g = Upper(g);
  const std::wstring w = Upper(want);
  if (g == w) return true;
  return g.size() == w.size() && !g.empty() && g[0] == L'_' && g.substr(1) == w.substr(1);
}

inline bool PathMatches(const std::wstring& got, const std::wstring& want) {
  // Folder by folder, each as NameMatches.
  auto split = [](const std::wstring& p) {
    std::vector<std::wstring> parts;
    std::wstring cur;
    for (wchar_t c : p) {
      if (c == L'\\') {
        parts.push_back(cur);
        cur.clear();
      } else {
        cur.push_back(c);
      }
    }
    return parts;
  };
  const auto a = split(got);
  const auto b = split(want);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!NameMatches(a[i], b[i])) return false;
  }
  return true;
}

// A deleted file of a fixture's manifest as the scan of a volume root lists it: its folder
// path, name, size, the SHA-256 of its content and the manifest's note ("fragmented",
// "overwritten": content that a deleted entry no longer leads to).
struct ExpectedFile {
  std::wstring folder, name;
  uint64_t size = 0;
  std::string sha256;
  std::string note;
};

inline std::vector<ExpectedFile> ExpectedDeletedFiles(const std::string& fixture, const std::wstring& root) {
  std::vector<ExpectedFile> out;
  if (fixture.rfind("ntfs/", 0) == 0) {
    for (const auto& e : enginetest::LoadAnyManifest(fixture)) {
      if (!e.deleted || e.dir) continue;
      out.push_back(
          {enginetest::ExpectedItemPath(root, e.path), qx::Utf8ToWide(e.Name()), e.size, e.sha, {}});
    }
    return out;
  }
  for (const auto& e : fstest::ReadManifest(qxtest::FixturePath(fixture + ".manifest.tsv"))) {
    if (e.state != "deleted") continue;
    const std::wstring path = qx::Utf8ToWide(e.path);
    const size_t slash = path.rfind(L'/');
    const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    out.push_back({enginetest::ExpectedItemPath(root, e.path), name, e.size, e.sha256, e.note});
  }
  return out;
}

// The same as (folder, name, size) keys.
inline std::vector<ItemKey> ExpectedDeleted(const std::string& fixture, const std::wstring& root) {
  std::vector<ItemKey> out;
  for (const ExpectedFile& e : ExpectedDeletedFiles(fixture, root)) out.push_back({e.folder, e.name, e.size});
  return out;
}
}  // namespace scanflowtest
