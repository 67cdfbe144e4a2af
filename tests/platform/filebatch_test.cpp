#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "env_guard.h"
#include "platform/qx_error.h"
#include "platform/qx_filebatch.h"
#include "test_support.h"

namespace {

using namespace qx;
namespace fs = std::filesystem;

// Each case runs on the plain path and on the ring (where the kernel has one): both must
// leave the same files and give the same results.
class FileBatchTest : public ::testing::TestWithParam<FileBatchEngine> {
 protected:
  void SetUp() override {
    m_env.Unset("QXR_NO_IO_URING");
    if (GetParam() == FileBatchEngine::Auto && !CFileBatch(FileBatchEngine::Auto).UsesRing())
      GTEST_SKIP() << "io_uring is not available here (the plain path is tested on its own)";
  }
  qxtest::EnvGuard m_env;
};

TEST_P(FileBatchTest, WritesEveryFileWholeWithItsMode) {
  qxtest::ScratchDir dir;
  CFileBatch batch(GetParam(), 8);
  const std::vector<size_t> sizes = {0, 1, 4096, 70000, 3};
  std::vector<std::vector<uint8_t>> data;
  for (size_t i = 0; i < sizes.size(); ++i) {
    data.push_back(qxtest::PatternBytes(sizes[i], static_cast<uint8_t>(i + 1)));
    batch.Add((dir / ("f" + std::to_string(i))).string(), data[i].data(), data[i].size());
  }
  std::vector<FileBatchResult> results;
  batch.Flush(&results);
  ASSERT_EQ(results.size(), sizes.size());
  const mode_t mask = umask(0);
  umask(mask);
  for (size_t i = 0; i < sizes.size(); ++i) {
    const fs::path path = dir / ("f" + std::to_string(i));
    EXPECT_EQ(results[i].stage, FileBatchStage::Written) << i;
    EXPECT_EQ(qxtest::ReadFileBytes(path), data[i]) << i;
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
  }
  // The batch is empty again and takes the next files.
  EXPECT_EQ(batch.Size(), 0u);
  batch.Add((dir / "next").string(), "ab", 2);
  batch.Flush(&results);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].stage, FileBatchStage::Written);
  EXPECT_EQ(fs::file_size(dir / "next"), 2u);
}

// Whatever has a name already (a file, a link, a dangling link, a folder) is left alone and
// reported as existing; a missing folder is reported with the system's error; the other
// files of the batch are made all the same.
TEST_P(FileBatchTest, RefusedNamesAreReportedAndLeftAlone) {
  qxtest::ScratchDir dir;
  qxtest::WriteFileBytes(dir / "file", {7});
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  fs::create_directory(dir / "folder");
  struct Case {
    std::string name;
    FileBatchStage stage;
    uint32_t error;
  };
  const std::vector<Case> cases = {
      {"file", FileBatchStage::OpenFailed, kErrFileExists},
      {"new1", FileBatchStage::Written, 0},
      {"link", FileBatchStage::OpenFailed, kErrFileExists},
      {"dangling", FileBatchStage::OpenFailed, kErrFileExists},
      {"folder", FileBatchStage::OpenFailed, kErrFileExists},
      {"missing/sub", FileBatchStage::OpenFailed, ErrorFromErrno(ENOENT)},
      {"new2", FileBatchStage::Written, 0},
  };
  CFileBatch batch(GetParam());
  for (const Case& c : cases) batch.Add((dir / c.name).string(), "data", 4);
  std::vector<FileBatchResult> results;
  batch.Flush(&results);
  ASSERT_EQ(results.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(results[i].stage, cases[i].stage) << cases[i].name;
    EXPECT_EQ(results[i].error, cases[i].error) << cases[i].name;
  }
  EXPECT_EQ(qxtest::ReadFileBytes(dir / "file"), std::vector<uint8_t>{7});
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_EQ(fs::file_size(dir / "new1"), 4u);
  EXPECT_EQ(fs::file_size(dir / "new2"), 4u);
}

// A write that fails or stops short (here: the file-size limit, as a full disk would) leaves
// no partial file; the files before it stay whole.
TEST_P(FileBatchTest, FailedWriteRemovesTheFile) {
  qxtest::ScratchDir dir;
  std::vector<uint8_t> small(1000, 0x11), big(25000, 0x22);
  CFileBatch batch(GetParam());
  batch.Add((dir / "small").string(), small.data(), small.size());
  batch.Add((dir / "big").string(), big.data(), big.size());
  batch.Add((dir / "small2").string(), small.data(), small.size());

  qxtest::FileSizeLimit limit;
  ASSERT_TRUE(limit.Set(10000));
  std::vector<FileBatchResult> results;
  batch.Flush(&results);
  limit.Restore();

  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].stage, FileBatchStage::Written);
  EXPECT_EQ(results[1].stage, FileBatchStage::WriteFailed);
  EXPECT_EQ(results[1].error, kErrDiskFull);
  EXPECT_EQ(results[2].stage, FileBatchStage::Written);
  EXPECT_EQ(qxtest::ReadFileBytes(dir / "small"), small);
  EXPECT_EQ(qxtest::ReadFileBytes(dir / "small2"), small);
  EXPECT_FALSE(fs::exists(dir / "big"));
}

// Files submitted go on while the next ones are queued; every end is told once, in the order
// the files were added, by the next Submit or the Flush.
TEST_P(FileBatchTest, SubmittedFilesAreToldInOrder) {
  qxtest::ScratchDir dir;
  CFileBatch batch(GetParam(), 4);
  std::vector<std::string> told;
  auto done = [&told](const FileBatchResult& result, const uint8_t* data, size_t length) {
    told.push_back(std::string(reinterpret_cast<const char*>(data), length) +
                   (result.stage == FileBatchStage::Written ? "" : "!"));
  };
  std::vector<std::string> want;
  qxtest::WriteFileBytes(dir / "f5", {9});  // taken: told as not created
  for (int i = 0; i < 10; ++i) {
    const std::string text = "file" + std::to_string(i);
    batch.Add((dir / ("f" + std::to_string(i))).string(), text.data(), text.size());
    want.push_back(i == 5 ? text + "!" : text);
    if (batch.Full()) batch.Submit(done);
  }
  batch.Flush(done);
  EXPECT_FALSE(batch.Pending());
  EXPECT_EQ(told, want);
  for (int i = 0; i < 10; ++i) {
    if (i == 5) continue;
    const std::string text = "file" + std::to_string(i);
    EXPECT_EQ(qxtest::ReadFileBytes(dir / ("f" + std::to_string(i))),
              std::vector<uint8_t>(text.begin(), text.end()));
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, FileBatchTest,
                         ::testing::Values(FileBatchEngine::Plain, FileBatchEngine::Auto),
                         [](const auto& param) {
                           return std::string(param.param == FileBatchEngine::Plain ? "Plain" : "Ring");
                         });

TEST(FileBatch, FullAtItsFileOrByteLimit) {
  CFileBatch byFiles(FileBatchEngine::Plain, 2, 1 << 20);
  byFiles.Add("/nonexistent/a", "x", 1);
  EXPECT_FALSE(byFiles.Full());
  byFiles.Add("/nonexistent/b", "x", 1);
  EXPECT_TRUE(byFiles.Full());
  std::vector<uint8_t> bytes(600);
  CFileBatch byBytes(FileBatchEngine::Plain, 64, 1000);
  byBytes.Add("/nonexistent/a", bytes.data(), bytes.size());
  EXPECT_FALSE(byBytes.Full());
  byBytes.Add("/nonexistent/b", bytes.data(), bytes.size());
  EXPECT_TRUE(byBytes.Full());
}

// QXR_NO_IO_URING keeps batches on the plain path.
TEST(FileBatch, EnvironmentTurnsTheRingOff) {
  qxtest::EnvGuard env;
  env.Set("QXR_NO_IO_URING", "1");
  EXPECT_FALSE(CFileBatch(FileBatchEngine::Auto).UsesRing());
  EXPECT_FALSE(CFileBatch(FileBatchEngine::Plain).UsesRing());
}

}  // namespace
