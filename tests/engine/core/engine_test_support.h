// Helpers of the engine tests: the language files of the build, fixture images mapped as
// volumes, a scan run with its messages, a headless recovery dialog, and NTFS readers over
// slow or failing fake devices.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/app_environment.h"
#include "common/language/language.h"
#include "common/language/ui_texts.h"
#include "common/ui_format.h"
#include "disk/fs/ntfs/ntfs_test_support.h"
#include "engine/core/EngineMessages.h"
#include "engine/core/EngineUi.h"
#include "engine/core/RecoverProcess.h"
#include "engine/core/ResultStore.h"
#include "engine/core/ScanControl.h"
#include "engine/ntfs/NtfsReaders.h"
#include "platform/qx_folders.h"
#include "platform/qx_messages.h"
#include "platform/qx_strings.h"
#include "test_support.h"

namespace enginetest {

namespace fs = std::filesystem;

// The English language file of the build, when it was made (the texts the engine formats).
inline bool LanguageFilesPresent() {
  const std::wstring path = GetLanguageFilePath();
  return !path.empty() && fs::exists(qx::WideToUtf8(path));
}

// Points the program folder at the build's bin folder (where the language files are made)
// and chooses English; sets the two global texts the engine reads.
inline void UseBuildLanguageFiles() {
  std::string bin;
  if (const char* b = std::getenv("QXR_BINARY_DIR")) {
    bin = std::string(b) + "/bin";
  } else {
    bin = (fs::path(qx::GetExecutablePath()).parent_path().parent_path() / "bin").string();
  }
  SetProgramFolderFromExecutablePath(qx::Utf8ToWide(bin + "/qxscan"));
  g_nLanguageCodePage = 1252;
  g_strLostDir = GetUIText(L"LostDir");
  g_strRecycle = GetUIText(L"Recycle");
}

// A fresh copy of a fixture image that a test may patch: "ntfs/ntfs_c4k" or
// "engine/ntfs_fragmft".
inline fs::path CopyFixtureImage(const std::string& rel, const fs::path& into) {
  fs::create_directories(into);
  const fs::path to = into / (fs::path(rel).filename().string() + ".img");
  if (!ntfstest::DecompressXzFile(qxtest::FixturePath(rel + ".img.xz"), to)) return {};
  return to;
}

using qxtest::SharedFixtureImage;

// The manifest of a fixture (the NTFS helper's format; the engine fixture's has no
// alternative-names or flags columns and is read the same way for what is there).
inline std::vector<ntfstest::ManifestEntry> LoadAnyManifest(const std::string& rel) {
  if (rel.rfind("ntfs/", 0) == 0) return ntfstest::LoadManifest(rel.substr(5));
  std::vector<ntfstest::ManifestEntry> out;
  std::ifstream in(qxtest::FixturePath(rel + ".manifest.tsv"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto c = ntfstest::SplitTabs(line);
    ntfstest::ManifestEntry e;
    if (c.size() >= 9) {
      e.deleted = c[0] == "deleted";
      e.inode = std::stoull(c[1]);
      e.dir = c[2] == "d";
      e.size = std::stoull(c[3]);
      e.sha = c[4];
      e.flags = c[6];
      e.path = c[7];
    } else if (c.size() == 6) {
      e.deleted = c[0] == "deleted";
      e.inode = std::stoull(c[1]);
      e.dir = c[2] == "d";
      e.size = std::stoull(c[3]);
      e.sha = c[4];
      e.flags = "-";
      e.path = c[5];
    } else {
      continue;
    }
    out.push_back(e);
  }
  return out;
}

// A volume entry for a mapped image.
inline VolumeEntry MakeVolume(wchar_t letter, const fs::path& image, const wchar_t* fsName = L"NTFS") {
  qx::CDriveMap::Instance().MapVolume(letter, image.string());
  VolumeEntry v;
  v.Root = std::wstring(1, letter) + L":\\";
  v.FileSystem = fsName;
  v.DriveType = 3;
  return v;
}

// A scan with its owner window: the messages are recorded on the test thread.
struct ScanRun {
  // A scratch copy of an image the volume maps, if the run made one: declared first, so the
  // files go only after the scan and its results.
  std::unique_ptr<qxtest::ScratchDir> scratch;
  CResultStore results;
  qx::CRecordingReceiver window;
  CScanControl scan{&results, window.Id()};
  VolumeEntry volume;

  // Pumps the window until WM_SCAN_END arrived (true) or the time ran out.
  bool PumpUntilEnd(uint32_t timeoutMs = 60000) {
    return window.PumpUntil([this] { return CountOf(WM_SCAN_END) > 0; }, timeoutMs);
  }
  size_t CountOf(uint32_t id) const {
    size_t n = 0;
    for (uint32_t m : window.Ids()) n += m == id ? 1 : 0;
    return n;
  }
  // The last WM_SCAN_PROGRESS record, or null.
  const ScanProgress* LastProgress() const {
    for (size_t i = window.Count(); i-- > 0;) {
      const qx::Message& m = window.At(i);
      if (m.id == WM_SCAN_PROGRESS) return m.payload.As<ScanProgress>();
    }
    return nullptr;
  }
  // Runs the scan of the volume in the current scan mode to its end.
  bool RunToEnd() {
    scan.m_pTargetVolume = &volume;
    if (!scan.Start()) return false;
    bool ended = PumpUntilEnd();
    scan.StopAndWait();
    return ended;
  }
};

// The recovery dialog, headless: records what the run shows and answers as told.
class CTestRecoverView : public IRecoverRunView {
 public:
  void SetFileCountText(const std::wstring& t) override { Add(&m_vecCounts, t); }
  void SetFileNameText(const std::wstring& t) override { Add(&m_vecNames, t); }
  int ShowMessageByKey(unsigned, const wchar_t* key) override {
    Add(&m_vecKeys, key);
    return kMsgBoxResultClose;
  }
  std::wstring BrowseForFolder() override {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_vecFolders.empty()) return std::wstring();
    std::wstring f = m_vecFolders.front();
    m_vecFolders.erase(m_vecFolders.begin());
    return f;
  }
  void OnFileFailed(const RecoverFailure& f) override {
    std::lock_guard<std::mutex> g(m_lock);
    m_vecFailures.push_back(f);
  }
  int ShowSuccess(const std::wstring& text, const std::wstring&) override {
    Add(&m_vecSuccess, text);
    return m_nSuccessAnswer;
  }
  void CloseDialog() override { m_nClosed.fetch_add(1); }

  std::vector<std::wstring> Keys() const { return Copy(m_vecKeys); }
  std::vector<std::wstring> Success() const { return Copy(m_vecSuccess); }
  std::vector<std::wstring> Names() const { return Copy(m_vecNames); }
  std::vector<RecoverFailure> Failures() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_vecFailures;
  }
  int Closed() const { return m_nClosed.load(); }
  void QueueFolder(const std::wstring& f) {
    std::lock_guard<std::mutex> g(m_lock);
    m_vecFolders.push_back(f);
  }
  int m_nSuccessAnswer = kMsgBoxResultClose;

 private:
  void Add(std::vector<std::wstring>* v, const std::wstring& t) {
    std::lock_guard<std::mutex> g(m_lock);
    v->push_back(t);
  }
  std::vector<std::wstring> Copy(const std::vector<std::wstring>& v) const {
    std::lock_guard<std::mutex> g(m_lock);
    return v;
  }
  mutable std::mutex m_lock;
  std::vector<std::wstring> m_vecCounts, m_vecNames, m_vecKeys, m_vecSuccess, m_vecFolders;
  std::vector<RecoverFailure> m_vecFailures;
  std::atomic<int> m_nClosed{0};
};

// Replaces the NTFS reader openers for one test: every reader reads the bytes of an image
// through a fake device, with a hook before each read (to slow it down or fail it).
class ScopedFakeNtfsReaders {
 public:
  using FailRead = std::function<uint32_t(int64_t offset, uint32_t length)>;
  using OnRead = std::function<void(int64_t offset, uint32_t length)>;
  // beforeOpen runs in the opener before the reader is made (a slow open).
  ScopedFakeNtfsReaders(std::vector<uint8_t> image, OnRead onRead = nullptr, FailRead failRead = nullptr,
                        std::function<void()> beforeOpen = nullptr)
      : m_image(std::make_shared<std::vector<uint8_t>>(std::move(image))) {
    auto make = [image = m_image, onRead, failRead, beforeOpen]() -> std::unique_ptr<CNTFSVolume> {
      if (beforeOpen) beforeOpen();
      return std::make_unique<ntfstest::CMemoryVolume>(std::span<const uint8_t>(*image), true, onRead,
                                                       failRead);
    };
    NtfsReaderOpeners o;
    o.openVolume = [make](const wchar_t*) { return make(); };
    o.openRaw = [make](wchar_t) { return make(); };
    o.openLost = [make](int, uint64_t) { return make(); };
    SetNtfsReaderOpeners(o);
  }
  ~ScopedFakeNtfsReaders() { SetNtfsReaderOpeners(NtfsReaderOpeners()); }

 private:
  std::shared_ptr<std::vector<uint8_t>> m_image;
};

// SHA-256 of a file on disk.
using qxtest::Sha256OfFile;

// The manifest path "a/b/c.txt" as the engine's Path of the file on a volume root:
// "X:\a\b\".
inline std::wstring ExpectedItemPath(const std::wstring& root, const std::string& manifestPath) {
  std::wstring p = qx::Utf8ToWide(manifestPath);
  size_t slash = p.rfind(L'/');
  std::wstring folder = slash == std::wstring::npos ? std::wstring() : p.substr(0, slash + 1);
  for (wchar_t& c : folder) {
    if (c == L'/') c = L'\\';
  }
  return root + folder;
}

}  // namespace enginetest
