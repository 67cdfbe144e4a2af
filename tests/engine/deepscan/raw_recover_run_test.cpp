// The recovery run over deep-scan finds: sorting by extension, the folders per extension or
// the common folder with a new numbered folder every 5000 finds, free names, hostile names,
// a device opened again, and a device that goes away.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/ScanMode.h"
#include "deepscan_test_support.h"
#include "engine/core/RecoverProcess.h"
#include "engine/core/SafePath.h"
#include "engine/deepscan/DeepScanRun.h"
#include "platform/qx_strings.h"

namespace {

namespace fs = std::filesystem;

class Quiet : public IRecoverRunView {
 public:
  void SetFileCountText(const std::wstring&) override {}
  void SetFileNameText(const std::wstring&) override {}
  int ShowMessageByKey(unsigned, const wchar_t* key) override {
    keys.push_back(key);
    return 7;
  }
  std::wstring BrowseForFolder() override { return std::wstring(); }
  void OnFileFailed(const RecoverFailure& f) override { failures.push_back(f); }
  int ShowSuccess(const std::wstring&, const std::wstring&) override { return 7; }
  void CloseDialog() override {}
  std::vector<std::wstring> keys;
  std::vector<RecoverFailure> failures;
};

RawFoundItem* NewItem(const std::string& name, const std::string& extension, uint64_t start = 0) {
  auto* item = new RawFoundItem{};
  std::snprintf(item->Name, sizeof item->Name, "%s", name.c_str());
  std::snprintf(item->Extension, sizeof item->Extension, "%s", extension.c_str());
  item->Start = start;
  item->Size = 10;
  item->Valid = 1;
  item->Checked = 1;
  return item;
}

class RawRecoverRun : public ::testing::Test {
 protected:
  void TearDown() override { SetRawRecoverHooks(RawRecoverHooks{}); }

  // Installs a writer that records each path (and creates the file when create is set).
  void RecordWrites(bool create) {
    RawRecoverHooks hooks;
    hooks.writeRawFile = [this, create](qx::FileHandle, const std::wstring& path, const RawFoundItem& item,
                                        int32_t, qx::WindowId, const std::atomic<int>*) {
      written.push_back(path);
      if (create) qxtest::WriteFileBytes(fs::path(path), {1});
      RawWriteReport r;
      r.written = true;
      return r;
    };
    hooks.reopenDevice = [this](CScanControl&) {
      ++reopened;
      return qx::kInvalidHandle;
    };
    SetRawRecoverHooks(hooks);
  }

  void Run(int keepStructure) {
    RecoverRunSetup setup;
    setup.results = &results;
    setup.scanControl = &scan;
    setup.scanMode = SCAN_MODE_DEEP;
    setup.targetPath = dir.Path().wstring();
    setup.keepStructure = keepStructure;
    CRecoverProcess process(setup, &view);
    process.RecoverThread();
    writtenCount = process.GetWrittenCount();
  }

  // Files written per folder below the target.
  std::map<std::string, int> PerFolder() const {
    std::map<std::string, int> out;
    for (const std::wstring& p : written) {
      out[fs::path(p).parent_path().lexically_relative(dir.Path()).string()]++;
    }
    return out;
  }

  qxtest::ScratchDir dir;
  CResultStore results;
  CScanControl scan{&results, qx::kNoWindow};
  Quiet view;
  std::vector<std::wstring> written;
  int reopened = 0;
  uint64_t writtenCount = 0;
};

TEST_F(RawRecoverRun, AFolderPerExtensionTakes4999FindsThen5000) {
  RecordWrites(false);
  for (int i = 1; i <= 12000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "File%07d.jpg", i);
    results.AddRawFoundItem(NewItem(name, "jpg"));
  }
  Run(1);
  EXPECT_EQ(PerFolder(), (std::map<std::string, int>{{"jpg", 4999}, {"jpg1", 5000}, {"jpg2", 2001}}));
  EXPECT_EQ(writtenCount, 12000u);
  EXPECT_EQ(reopened, 1);  // the store kept no device: opened again once, before the first item
}

TEST_F(RawRecoverRun, OneCommonFolderWithoutTheExtensionFolders) {
  RecordWrites(false);
  for (int i = 1; i <= 5001; ++i)
    results.AddRawFoundItem(NewItem("File" + std::to_string(i) + ".gif", "gif"));
  Run(0);
  EXPECT_EQ(PerFolder(), (std::map<std::string, int>{{"QXRestore", 4999}, {"QXRestore1", 2}}));
}

TEST_F(RawRecoverRun, FindsAreSortedByExtensionSoEqualOnesShareAFolder) {
  RecordWrites(false);
  results.AddRawFoundItem(NewItem("a.doc", "doc"));
  results.AddRawFoundItem(NewItem("b.jpg", "jpg"));
  results.AddRawFoundItem(NewItem("c.doc", "doc"));
  Run(1);
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(fs::path(written[0]).lexically_relative(dir.Path()), fs::path("doc/a.doc"));
  EXPECT_EQ(fs::path(written[1]).lexically_relative(dir.Path()), fs::path("doc/c.doc"));
  EXPECT_EQ(fs::path(written[2]).lexically_relative(dir.Path()), fs::path("jpg/b.jpg"));
}

TEST_F(RawRecoverRun, ATakenNameGetsTheNextFreeNumber) {
  RecordWrites(true);
  fs::create_directories(dir / "jpg");
  qxtest::WriteFileBytes(dir / "jpg" / "File0000012.jpg", {0});
  results.AddRawFoundItem(NewItem("File0000012.jpg", "jpg"));
  results.AddRawFoundItem(NewItem("File0000012.jpg", "jpg"));
  Run(1);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(fs::path(written[0]).filename(), "File0000012(1).jpg");
  EXPECT_EQ(fs::path(written[1]).filename(), "File0000012(2).jpg");
}

TEST_F(RawRecoverRun, NamesAndExtensionsFromTheDiskStayInsideTheTarget) {
  RecordWrites(true);
  results.AddRawFoundItem(NewItem("../../evil.jpg", "jpg"));
  results.AddRawFoundItem(NewItem("..", "../up"));
  results.AddRawFoundItem(
      NewItem("a\x01"
              "b.txt",
              "txt"));
  Run(1);
  ASSERT_EQ(written.size(), 3u);
  for (const std::wstring& p : written) {
    EXPECT_TRUE(IsPathInsideFolder(p, dir.Path().wstring())) << qx::WideToUtf8(p);
    EXPECT_TRUE(fs::exists(fs::path(p))) << qx::WideToUtf8(p);
  }
  EXPECT_FALSE(fs::exists(dir.Path().parent_path() / "evil.jpg"));
}

TEST_F(RawRecoverRun, ADeviceThatGoesAwayStopsTheRun) {
  RawRecoverHooks hooks;
  int calls = 0;
  hooks.writeRawFile = [&](qx::FileHandle, const std::wstring&, const RawFoundItem&, int32_t, qx::WindowId,
                           const std::atomic<int>*) {
    ++calls;
    RawWriteReport r;
    r.problem = RecoverProblem::ReaderInvalid;
    r.stopRun = true;
    return r;
  };
  SetRawRecoverHooks(hooks);
  for (int i = 0; i < 3; ++i) results.AddRawFoundItem(NewItem("f" + std::to_string(i) + ".jpg", "jpg"));
  Run(1);
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(view.failures.size(), 1u);
  EXPECT_EQ(view.failures[0].problem, RecoverProblem::ReaderInvalid);
}

TEST_F(RawRecoverRun, WithoutAWriterEveryFindIsReportedAndNothingWritten) {
  results.AddRawFoundItem(NewItem("x.jpg", "jpg"));
  Run(1);
  EXPECT_EQ(writtenCount, 0u);
  ASSERT_EQ(view.failures.size(), 1u);
  EXPECT_EQ(view.failures[0].problem, RecoverProblem::NoWriter);
}

TEST_F(RawRecoverRun, TheRealWriterCopiesFromTheReopenedImage) {
  // The image is the scan's target of kind 0; the store has no device yet.
  std::vector<uint8_t> bytes = qxtest::OffsetBytes(8192);
  const fs::path image = dir / "image.bin";
  qxtest::WriteFileBytes(image, bytes);
  CDeepScanSetup setup;
  InstallDeepScan(&setup);
  scan.m_nTargetKind = 0;
  scan.m_strTargetPath = image.wstring();
  RawFoundItem* item = NewItem("File0000001.bin", "bin", 1024);
  item->Offset = 100;
  item->Size = 3000;
  results.AddRawFoundItem(item);
  fs::create_directory(dir / "out");
  RecoverRunSetup run;
  run.results = &results;
  run.scanControl = &scan;
  run.scanMode = SCAN_MODE_DEEP;
  run.targetPath = (dir / "out").wstring();
  run.keepStructure = 1;
  CRecoverProcess process(run, &view);
  process.RecoverThread();
  InstallDeepScan(nullptr);
  EXPECT_EQ(process.GetWrittenCount(), 1u);
  EXPECT_NE(results.GetDeepScanDevice(), qx::kInvalidHandle);
  EXPECT_EQ(qxtest::ReadFileBytes(dir / "out" / "bin" / "File0000001.bin"),
            std::vector<uint8_t>(bytes.begin() + 1124, bytes.begin() + 4124));
}

}  // namespace
