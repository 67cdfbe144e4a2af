// The main window's result files, offscreen: a FAT16 fixture is scanned, its result saved
// through "SaveScanResultButton", loaded into a new main window through "btn_LoadData" and
// recovered from there; and the save and load dialogs' refusals, stops and closes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTimer>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "app/common_ui/message_box.h"
#include "app/common_ui/message_dlg.h"
#include "app/main_frame.h"
#include "app/result_file_dlgs.h"
#include "app_test_support.h"
#include "common/ScanMode.h"
#include "common/app_environment.h"
#include "common/language/language.h"
#include "disk/fs/fat/fs_fixture.h"
#include "engine/core/RecoverProcess.h"
#include "engine/core/ResultStore.h"
#include "engine/core/ScanControl.h"
#include "engine/fat/FatEngine.h"
#include "platform/qx_drivemap.h"
#include "platform/qx_fsprobe.h"
#include "platform/qx_strings.h"
#include "results/result_file.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace qxapp;
using namespace qx::ui;
using apptest::PumpFor;
using apptest::PumpUntil;

// Closes every message box that opens while it lives and keeps their texts.
class MessageCloser : public apptest::DialogCloser {
 public:
  MessageCloser() : DialogCloser(Scope::kMessages) {}
};

class ResultFilesWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterFatEngine();
    ASSERT_TRUE(qxtest::UnpackXz(qxtest::FixturePath("fat/fat16.img.xz"), image));
    ASSERT_TRUE(qx::CDriveMap::Instance().MapVolume(L'R', image.string()));
    volume.Root = L"R:\\";
    volume.FileSystem = qx::ProbeFileSystemNameAt(image.string());
    volume.Length = fs::file_size(image);
    volume.DriveType = 3;
    result = dir / "saved.srf";
  }
  void TearDown() override {
    g_nScanMode = 0;
    // Back to the chooser every test has: cancelled.
    SetDefaultResultFileChooser([](qx::WindowId, bool, const std::wstring&) { return std::wstring(); });
  }

  // The window deletes itself when it is closed (apptest::CloseMainWindow).
  CMainFrame* NewFrame(const fs::path& chosen) {
    CMainFrame* frame = apptest::NewMainWindow();
    EXPECT_NE(frame, nullptr);
    PumpFor(20);
    SetDefaultResultFileChooser([chosen, this](qx::WindowId, bool save, const std::wstring& name) {
      ++choices;
      if (save) offered = name;
      return qx::Utf8ToWide(chosen.string());
    });
    return frame;
  }
  // The deleted-file scan of the fixture through the window's scan controller.
  void Scan(CMainFrame* frame) {
    g_nScanMode = SCAN_MODE_DELETED;
    CScanControl* scan = frame->GetScanControl();
    scan->m_pTargetVolume = &volume;
    ASSERT_TRUE(scan->Start());
    ASSERT_TRUE(PumpUntil([scan] { return !scan->IsRunning(); }, 20000));
    ASSERT_GT(frame->GetResults().FoundFileCount(), 5u);
  }
  void SaveManyItems(int n) {
    CResultStore store;
    for (int i = 0; i < n; ++i) {
      store.AddFoundFile(std::make_unique<FoundFileItem>((L"f" + std::to_wstring(i) + L".txt").c_str(),
                                                         L"R:\\", L"2024-03-05  14:07", 10, 0));
    }
    ASSERT_EQ(WriteScanResultFile(result.string(), SaveRequest(), store, nullptr, nullptr),
              ResultFileStatus::Ok);
  }
  // What the window saves for a deleted-file scan of the fixture volume.
  ResultSaveRequest SaveRequest() const {
    ResultSaveRequest r;
    r.Mode = SCAN_MODE_DELETED;
    r.DevicePath = L"\\\\.\\R:";
    r.DeviceSize = volume.Length;
    r.Key = MakeResultFileKey(g_szProgramFolder);
    return r;
  }

  qxtest::ScratchDir dir;
  fs::path image = dir / "fat16.img";
  fs::path result;
  VolumeEntry volume;
  int choices = 0;
  std::wstring offered;
};

// Scan, save, a new main window, load, check, recover: the files are those of the fixture.
TEST_F(ResultFilesWindow, SaveLoadAndRecoverEndToEnd) {
  MessageCloser closer;
  auto first = NewFrame(result);
  Scan(first);
  const size_t count = first->GetResults().FoundFileCount();
  first->GetPaintManager()->SendNotify(first->FindControl(L"SaveScanResultButton"), notify::kClick);
  ASSERT_TRUE(fs::exists(result));
  EXPECT_TRUE(closer.Saw(L"SaveResultOk"));
  EXPECT_EQ(offered.size(), 16u);  // "YYYY-MM-DD-hh-mm"
  std::vector<std::wstring> names;
  for (size_t i = 0; i < count; ++i) names.push_back(first->GetResults().FoundFileAt(i)->GetName());
  apptest::CloseMainWindow(first);

  g_nScanMode = SCAN_MODE_DEEP;  // another mode page chosen: loading restores the saved one
  auto second = NewFrame(result);
  second->GetPaintManager()->SendNotify(second->FindControl(L"btn_LoadData"), notify::kClick);
  CResultStore& loaded = second->GetResults();
  ASSERT_EQ(loaded.FoundFileCount(), count)
      << (closer.Texts().empty() ? "" : qx::WideToUtf8(closer.Texts()[0]));
  for (size_t i = 0; i < count; ++i) EXPECT_EQ(loaded.FoundFileAt(i)->GetName(), names[i]);
  EXPECT_EQ(g_nScanMode.load(), SCAN_MODE_DELETED);
  EXPECT_NE(loaded.GetDeepScanDevice(), qx::kInvalidHandle);
  VolumeEntry* attached = second->GetScanControl()->m_pTargetVolume;
  ASSERT_NE(attached, nullptr);
  EXPECT_EQ(attached->Root, L"R:\\");
  EXPECT_EQ(second->FindControl<CTabLayoutUI>(L"tabMain")->GetCurSel(), kPageScanResults);

  // Check every item and recover through the window's state.
  for (size_t i = 0; i < count; ++i) loaded.FoundFileAt(i)->Checked = 1;
  class View : public IRecoverRunView {
    void SetFileCountText(const std::wstring&) override {}
    void SetFileNameText(const std::wstring&) override {}
    int ShowMessageByKey(unsigned, const wchar_t* key) override {
      ADD_FAILURE() << qx::WideToUtf8(key);
      return 7;
    }
    std::wstring BrowseForFolder() override { return std::wstring(); }
    void OnFileFailed(const RecoverFailure& f) override {
      ADD_FAILURE() << qx::WideToUtf8(f.name) << " " << static_cast<int>(f.problem) << " " << f.detail;
    }
    int ShowSuccess(const std::wstring&, const std::wstring&) override { return 7; }
    void CloseDialog() override {}
  } view;
  const fs::path target = dir / "recovered";
  fs::create_directory(target);  // the folder chooser gives a folder that exists
  RecoverRunSetup setup;
  setup.results = &loaded;
  setup.scanControl = second->GetScanControl();
  setup.scanMode = SCAN_MODE_DELETED;
  setup.volume = attached;
  setup.targetPath = qx::Utf8ToWide(target.string());
  setup.keepStructure = 1;
  {
    CRecoverProcess run(setup, &view);
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.Wait(30000));
    EXPECT_EQ(run.GetWrittenCount(), count);
  }
  // Names kept whole by the file system's long names are compared with the manifest.
  size_t compared = 0;
  for (const auto& m : fstest::ReadManifest(qxtest::FixturePath("fat/fat16.manifest.tsv"))) {
    if (m.state != "deleted" || !m.note.empty()) continue;
    const fs::path file = target / m.path;
    if (!fs::exists(file)) continue;
    EXPECT_EQ(qxtest::Sha256OfFile(file), m.sha256) << m.path;
    ++compared;
  }
  EXPECT_GE(compared, 2u);
  apptest::CloseMainWindow(second);
}

// Loading empties the lists of the previous scan and closes its device first.
TEST_F(ResultFilesWindow, LoadingReplacesThePreviousResult) {
  MessageCloser closer;
  SaveManyItems(7);
  auto frame = NewFrame(result);
  g_nScanMode = SCAN_MODE_DEEP;
  RawFoundItem old{};
  old.Valid = 1;
  frame->GetResults().AddRawFoundItem(old);
  // The previous device: another file (descriptor numbers are reused, files are not).
  const fs::path other = dir / "previous.img";
  std::ofstream(other).put('x');
  frame->GetResults().SetDeepScanDevice(qx::OpenReadOnly(other.string()));
  frame->GetPaintManager()->SendNotify(frame->FindControl(L"btn_LoadData"), notify::kClick);
  EXPECT_EQ(frame->GetResults().FoundFileCount(), 7u);
  EXPECT_EQ(frame->GetResults().RawFoundItemCount(), 0u);
  struct stat now {
  }, want{};
  ASSERT_EQ(fstat(frame->GetResults().GetDeepScanDevice(), &now), 0);
  ASSERT_EQ(stat(image.c_str(), &want), 0);
  EXPECT_EQ(now.st_ino, want.st_ino);
  EXPECT_TRUE(closer.Texts().empty());
  apptest::CloseMainWindow(frame);
}

// What cannot be loaded is said, on the UI thread, and leaves nothing loaded.
TEST_F(ResultFilesWindow, FilesThatDoNotLoad) {
  SaveManyItems(12);
  const std::vector<uint8_t> good = qxtest::ReadFileBytes(result);
  struct Row {
    const char* what;
    std::function<void(std::vector<uint8_t>*)> change;
    const wchar_t* key;
  };
  const Row rows[] = {
      {"mode digit 7", [](std::vector<uint8_t>* b) { (*b)[8] = '7'; }, L"ReadResultDataError"},
      {"mode digit 4", [](std::vector<uint8_t>* b) { (*b)[8] = '4'; }, L"ResultModeNotLoadable"},
      {"another key",
       [](std::vector<uint8_t>* b) {
         for (size_t i = 541; i < b->size(); ++i) (*b)[i] ^= 0x24;  // lengths too: read as damaged
       },
       L"WrongDataFile"},
      {"device a folder",
       [this](std::vector<uint8_t>* b) {
         std::fill(b->begin() + 9, b->begin() + 529, 0);
         qx::WriteUtf16LeField(b->data() + 9, 260, qx::Utf8ToWide(dir.Path().string()));
       },
       L"ErrWhenOpenHistoryObject"},
      {"device of another size", [](std::vector<uint8_t>* b) { (*b)[529] ^= 1; }, L"WrongDisk"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<uint8_t> b = good;
    row.change(&b);
    std::ofstream(result, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    MessageCloser closer;
    g_nScanMode = SCAN_MODE_DELETED;
    auto frame = NewFrame(result);
    frame->GetPaintManager()->SendNotify(frame->FindControl(L"btn_LoadData"), notify::kClick);
    EXPECT_EQ(frame->GetResults().FoundFileCount(), 0u);
    EXPECT_EQ(closer.Texts().size(), 1u);
    if (row.key) {
      EXPECT_TRUE(closer.Saw(row.key));
    }
    EXPECT_EQ(WindowImplBase::FindWindowByClass(L"QXRecoveryDlg"), nullptr);
    apptest::CloseMainWindow(frame);
  }
  // A file read with the key of another program folder is unreadable, not an empty result.
  std::ofstream(result, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(good.data()), static_cast<std::streamsize>(good.size()));
  const std::wstring folder = g_szProgramFolder;
  SetProgramFolderFromExecutablePath(L"/elsewhere/other-folder/QXRecovery");
  {
    MessageCloser closer;
    auto frame = NewFrame(result);
    frame->GetPaintManager()->SendNotify(frame->FindControl(L"btn_LoadData"), notify::kClick);
    EXPECT_EQ(frame->GetResults().FoundFileCount(), 0u);
    EXPECT_TRUE(closer.Saw(L"ResultFileOtherKey"));
    apptest::CloseMainWindow(frame);
  }
  SetProgramFolderFromExecutablePath(folder + L"/QXRecovery");
}

// A recycle-bin result has no device to name: refused with a message before anything is asked.
TEST_F(ResultFilesWindow, RecycleBinResultIsRefused) {
  MessageCloser closer;
  auto frame = NewFrame(result);
  frame->GetResults().AddFoundFile(std::make_unique<FoundFileItem>(L"a.txt", L"C:\\", L"", 1, 0));
  g_nScanMode = SCAN_MODE_RECYCLE_BIN;
  frame->GetPaintManager()->SendNotify(frame->FindControl(L"SaveScanResultButton"), notify::kClick);
  EXPECT_EQ(choices, 0);
  EXPECT_FALSE(fs::exists(result));
  EXPECT_TRUE(closer.Saw(L"NoSupportSaveRecycleResult"));
  apptest::CloseMainWindow(frame);
}

// Closing the save window while its thread writes stops the thread and waits for it: no file
// is left and no success is reported; "btnStop" of the load leaves nothing loaded.
TEST_F(ResultFilesWindow, StopAndCloseWhileTheThreadWorks) {
  MessageCloser closer;
  CResultStore store;
  for (int i = 0; i < 30000; ++i) {
    store.AddFoundFile(std::make_unique<FoundFileItem>((L"file" + std::to_wstring(i) + L".jpg").c_str(),
                                                       L"R:\\a\\", L"2024-03-05  14:07", 10, 0));
  }
  const ResultSaveRequest r = SaveRequest();
  {
    auto dlg = std::make_unique<CSaveResultDlg>(qx::Utf8ToWide(result.string()), r, &store);
    ASSERT_TRUE(dlg->Create(qx::kNoWindow, std::wstring(), kUiWsDialog));
    EXPECT_TRUE(dlg->IsWorking());
    dlg->Close();
    dlg->ShowModal();
    EXPECT_FALSE(dlg->IsWorking());
    EXPECT_FALSE(dlg->m_bResult);
    EXPECT_FALSE(fs::exists(result));
  }
  ASSERT_EQ(WriteScanResultFile(result.string(), r, store, nullptr, nullptr), ResultFileStatus::Ok);
  CResultStore into;
  ResultLoadHooks hooks;
  hooks.results = &into;
  hooks.key = r.Key;
  int cleared = 0;
  bool loaded = false;
  hooks.clearResults = [&] {
    ++cleared;
    into.ClearFoundFiles();
  };
  hooks.onLoaded = [&](qx::FileHandle h, const std::string&, const ScanResultHeader&, uint32_t) {
    loaded = true;
    qx::CloseFileHandle(h);
  };
  auto dlg = std::make_unique<CLoadDataDlg>(qx::Utf8ToWide(result.string()), hooks);
  ASSERT_TRUE(dlg->Create(qx::kNoWindow, std::wstring(), kUiWsDialog));
  dlg->PostMessage(WM_RESULT_FILE_STOP);
  dlg->ShowModal();
  EXPECT_EQ(dlg->GetStatus(), ResultFileStatus::Stopped);
  EXPECT_FALSE(loaded);
  EXPECT_EQ(cleared, 2);  // before the load, and after the stop
  EXPECT_EQ(into.FoundFileCount(), 0u);
  EXPECT_TRUE(closer.Texts().empty());
}

TEST(ResultFileName, IsTheLocalTime) {
  EXPECT_EQ(MakeResultFileName(2024, 3, 5, 14, 7), L"2024-03-05-14-07");
}

}  // namespace
