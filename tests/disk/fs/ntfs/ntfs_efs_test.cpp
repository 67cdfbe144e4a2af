// EFS restore: the stream header and the backup file byte for byte, the failures that
// must be reported as such, and the import through the system's services (which on this
// system never report encryption support) and through test services.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "disk/fs/ntfs/EfsRawImport.h"
#include "test_support.h"

namespace {

// The top byte is widened to unsigned before the shift, because a byte of 0x80 or more shifted by
// 24 would not fit a signed int. The index is unchecked, so callers check the size first.
uint32_t Le32(const std::vector<uint8_t>& b, size_t off) {
  return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (uint32_t{b[off + 3]} << 24);
}
uint64_t Le64(const std::vector<uint8_t>& b, size_t off) {
  return Le32(b, off) | (uint64_t{Le32(b, off + 4)} << 32);
}
// Keeps the low byte of each UTF-16 unit, which suits the ASCII tags compared here.
std::string Utf16At(const std::vector<uint8_t>& b, size_t off, size_t chars) {
  std::string s;
  for (size_t i = 0; i < chars; ++i)
    s.push_back(static_cast<char>(b[off + 2 * i] | (b[off + 2 * i + 1] << 8)));
  return s;
}

// The first four bytes hold the stream's own length, little-endian, which BuildHeader compares
// with the size it is given. The length must be at least 4 for them to fit.
std::vector<uint8_t> EfsStream(uint32_t length) {
  std::vector<uint8_t> s = qxtest::PatternBytes(length, 9);
  s[0] = static_cast<uint8_t>(length);
  s[1] = static_cast<uint8_t>(length >> 8);
  s[2] = static_cast<uint8_t>(length >> 16);
  s[3] = static_cast<uint8_t>(length >> 24);
  return s;
}

TEST(NtfsEfs, StreamHeader) {
  EfsRawImport efs;
  EXPECT_FALSE(efs.BuildHeader(nullptr, 0));
  auto big = EfsStream(0x10000);
  EXPECT_FALSE(efs.BuildHeader(big.data(), static_cast<uint32_t>(big.size())));
  // 0xFFFF is the longest stream accepted; one byte more was refused above. The header adds 66
  // bytes in front of the stream.
  auto max = EfsStream(0xFFFF);
  EXPECT_TRUE(efs.BuildHeader(max.data(), static_cast<uint32_t>(max.size())));
  EXPECT_EQ(efs.GetHeader().size(), 0xFFFFu + 66);
  EXPECT_FALSE(efs.BuildHeader(max.data(), 100));  // L says more than there is

  const auto stream = EfsStream(100);
  ASSERT_TRUE(efs.BuildHeader(stream.data(), static_cast<uint32_t>(stream.size())));
  const auto& h = efs.GetHeader();
  // Fatal, since the checks below read at fixed offsets up to the end.
  ASSERT_EQ(h.size(), 166u);
  EXPECT_EQ(Le32(h, 0), 256u);
  EXPECT_EQ(Utf16At(h, 4, 4), "ROBS");
  EXPECT_EQ(Le32(h, 12), 0u);
  EXPECT_EQ(Le32(h, 16), 0u);
  // Length of the record from offset 20 up to 50, where the next one starts.
  EXPECT_EQ(Le32(h, 20), 30u);
  EXPECT_EQ(Utf16At(h, 24, 4), "NTFS");
  EXPECT_EQ(Le32(h, 32), 0u);
  EXPECT_EQ(Le64(h, 36), 0u);
  EXPECT_EQ(Le32(h, 44), 2u);
  EXPECT_EQ(h[48] | (h[49] << 8), 0x1910);
  // The last record counts its 16 bytes of lead-in and the 100 of the stream: 50 + 116 = 166, the
  // whole header.
  EXPECT_EQ(Le32(h, 50), 116u);
  EXPECT_EQ(Utf16At(h, 54, 4), "GURE");
  EXPECT_EQ(Le32(h, 62), 0u);
  EXPECT_TRUE(std::equal(stream.begin(), stream.end(), h.begin() + 66));
}

class NtfsEfsBackup : public ::testing::Test {
 protected:
  // A target file as the recovery writes it: the header, then the raw data.
  std::wstring Target(size_t rawBytes, const std::string& name = "file.bin") {
    // A 40-byte stream makes a header of 106 bytes. Each call replaces the header, the raw data
    // and the target path, so Backup() and ExpectBackup() refer to the latest target.
    const auto stream = EfsStream(40);
    // Not an ASSERT, because those return without a value and this function has to return the
    // path.
    EXPECT_TRUE(m_efs.BuildHeader(stream.data(), static_cast<uint32_t>(stream.size())));
    m_raw = qxtest::PatternBytes(rawBytes, 3);
    std::vector<uint8_t> content = m_efs.GetHeader();
    content.insert(content.end(), m_raw.begin(), m_raw.end());
    m_target = m_dir / name;
    qxtest::WriteFileBytes(m_target, content);
    return m_target.wstring();
  }
  std::filesystem::path Backup() const { return m_target.string() + ".$EFS"; }

  // Checks the backup: header, stream record, then blocks of the given sizes.
  void ExpectBackup(const std::vector<uint32_t>& blocks) {
    const auto b = qxtest::ReadFileBytes(Backup());
    const auto& h = m_efs.GetHeader();
    // The stream record is 28 fixed bytes and the 14 bytes of its UTF-16 name. With 70000 raw
    // bytes the backup comes to 106 + 42 + (512 + 65536) + (512 + 4464) = 71172 bytes.
    size_t expected = h.size() + 42;
    for (uint32_t n : blocks) expected += 512 + n;
    // Guards the indexing below. A failure here leaves only this helper, and the calling test goes
    // on.
    ASSERT_EQ(b.size(), expected);
    EXPECT_TRUE(std::equal(h.begin(), h.end(), b.begin()));
    size_t at = h.size();
    EXPECT_EQ(Le32(b, at), 42u);
    EXPECT_EQ(Utf16At(b, at + 4, 4), "NTFS");
    EXPECT_EQ(Le32(b, at + 12) | Le32(b, at + 16) | Le32(b, at + 20), 0u);
    EXPECT_EQ(Le32(b, at + 24), 14u);
    EXPECT_EQ(Utf16At(b, at + 28, 7), "::$DATA");
    at += 42;
    size_t raw = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
      SCOPED_TRACE("block " + std::to_string(i));
      const uint32_t n = blocks[i];
      EXPECT_EQ(Le32(b, at), n + 512);
      EXPECT_EQ(Utf16At(b, at + 4, 4), "GURE");
      EXPECT_EQ(Le32(b, at + 12), 0u);
      // The block's position in the raw data. Multiplying by the index works because only the last
      // block may be shorter than 64 KiB.
      EXPECT_EQ(Le64(b, at + 16), i * 65536);
      EXPECT_EQ(Le32(b, at + 24), 0x1F0u);
      EXPECT_EQ(Le32(b, at + 28), n);
      EXPECT_EQ(Le32(b, at + 32), n);
      EXPECT_EQ(Le32(b, at + 36), 0x10100000u);
      EXPECT_EQ(Le32(b, at + 40), 0x1010Cu);
      EXPECT_EQ(Le32(b, at + 44), n);
      // The rest of the 512-byte block header, from offset 48, is zero.
      EXPECT_EQ(std::vector<uint8_t>(b.begin() + at + 48, b.begin() + at + 512),
                std::vector<uint8_t>(464, 0));
      EXPECT_TRUE(std::equal(b.begin() + at + 512, b.begin() + at + 512 + n, m_raw.begin() + raw));
      at += 512 + n;
      raw += n;
    }
  }

  qxtest::ScratchDir m_dir;
  EfsRawImport m_efs;
  std::vector<uint8_t> m_raw;
  std::filesystem::path m_target;
};

// The first block shorter than 64 KiB ends the backup: 70000 bytes end with one of 4464, while an
// exact multiple needs an extra empty block and an empty file still gets one.
TEST_F(NtfsEfsBackup, BlocksOf64KiB) {
  ASSERT_TRUE(m_efs.WriteBackupFile(Target(70000)));
  ExpectBackup({65536, 4464});
  std::filesystem::remove(Backup());
  ASSERT_TRUE(m_efs.WriteBackupFile(Target(65536, "exact.bin")));
  ExpectBackup({65536, 0});  // a read at the end gives an empty block
  ASSERT_TRUE(m_efs.WriteBackupFile(Target(0, "empty.bin")));
  ExpectBackup({0});
}

TEST_F(NtfsEfsBackup, Failures) {
  EfsRawImport none;
  EXPECT_FALSE(none.WriteBackupFile((m_dir / "x").wstring()));  // no header

  // A file of the backup's name is there already: it is not replaced.
  const std::wstring target = Target(1000);
  qxtest::WriteFileBytes(Backup(), {'k', 'e', 'e', 'p'});
  EXPECT_FALSE(m_efs.WriteBackupFile(target));
  EXPECT_EQ(qxtest::ReadFileBytes(Backup()), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  // Has to go, or the short-target case below would fail because of the existing name and not
  // because of the 3-byte target.
  std::filesystem::remove(Backup());

  // No target, or a target shorter than its header: nothing left behind.
  EXPECT_FALSE(m_efs.WriteBackupFile((m_dir / "missing.bin").wstring()));
  EXPECT_FALSE(std::filesystem::exists(m_dir / "missing.bin.$EFS"));
  qxtest::WriteFileBytes(m_target, {1, 2, 3});
  EXPECT_FALSE(m_efs.WriteBackupFile(target));
  EXPECT_FALSE(std::filesystem::exists(Backup()));
}

// A write that fails (here: the file size limit) is a failure, and the partial backup
// goes.
TEST_F(NtfsEfsBackup, FailedWriteIsReported) {
  // Created before the limit is lowered, as the target itself is larger than 20000 bytes.
  const std::wstring target = Target(70000);
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default this signal ends the process. When it is ignored, the write past the limit returns
  // an error instead.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit changes, so it can be raised again afterwards. At 20000 bytes the write
  // fails inside the first block, with part of the backup already on disk.
  small.rlim_cur = 20000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked after the limit and the handler are restored, so that the
  // test's own output is not subject to them.
  const bool ok = m_efs.WriteBackupFile(target);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(std::filesystem::exists(Backup()));
}

// Stands in for the system's services. The public fields set each call's outcome, with 0 meaning
// success, and record what the import passed in.
class CTestEfsServices : public IEfsRawServices {
 public:
  bool SupportsEncryption(const std::wstring& root) override {
    root_ = root;
    return supports;
  }
  uint32_t OpenEncryptedFileRaw(const std::wstring& path, uint32_t flags, void** context) override {
    flags_ = flags;
    *context = this;
    return openResult;
  }
  // Pulls the backup through the callback until it delivers 0 bytes, and only then returns the
  // preset result. A preset error thus comes after the whole stream has been read.
  uint32_t WriteEncryptedFileRaw(EfsImportCallback callback, void* callbackContext, void* context) override {
    EXPECT_EQ(context, this);
    std::vector<uint8_t> buf(3000);  // the import asks in pieces of its own size
    while (true) {
      // Set anew for each call, because the callback takes the buffer's capacity here and leaves
      // the number of bytes delivered.
      uint32_t length = static_cast<uint32_t>(buf.size());
      EXPECT_EQ(callback(buf.data(), callbackContext, &length), 0u);
      if (length == 0) break;
      imported.insert(imported.end(), buf.begin(), buf.begin() + length);
    }
    return writeResult;
  }
  void CloseEncryptedFileRaw(void*) override { ++closed; }

  bool supports = true;
  uint32_t openResult = 0;
  uint32_t writeResult = 0;
  std::wstring root_;
  uint32_t flags_ = 0;
  std::vector<uint8_t> imported;
  int closed = 0;
};

TEST_F(NtfsEfsBackup, ImportOnThisSystemHasNoEfs) {
  const std::wstring target = Target(1000);
  EXPECT_FALSE(m_efs.Import(target));
  EXPECT_FALSE(std::filesystem::exists(Backup()));  // failed before the backup was made
  EXPECT_EQ(qxtest::ReadFileBytes(m_target).size(), m_efs.GetHeader().size() + 1000);  // the target stays
  EXPECT_FALSE(m_efs.Import(L""));
}

TEST_F(NtfsEfsBackup, ImportThroughServices) {
  const std::wstring target = Target(70000);
  CTestEfsServices ok;
  ASSERT_TRUE(m_efs.WriteBackupFile(target));
  const auto backup = qxtest::ReadFileBytes(Backup());
  // The reference copy is in memory now. The file must go, since a backup that already exists is
  // not replaced and the import would fail.
  std::filesystem::remove(Backup());
  ASSERT_TRUE(m_efs.Import(target, ok));
  // The root is the first three characters of the path, the length of a drive root such as C:\.
  EXPECT_EQ(ok.root_, target.substr(0, 3));
  EXPECT_EQ(ok.flags_, kEfsCreateForImport);
  EXPECT_EQ(ok.imported, backup);  // the whole backup stream, in order
  EXPECT_EQ(ok.closed, 1);
  EXPECT_FALSE(std::filesystem::exists(Backup()));

  CTestEfsServices refused;
  refused.openResult = 5;
  EXPECT_FALSE(m_efs.Import(target, refused));
  EXPECT_FALSE(std::filesystem::exists(Backup()));

  CTestEfsServices failing;  // the import itself fails: not a success
  failing.writeResult = 1117;
  EXPECT_FALSE(m_efs.Import(target, failing));
  // The context was opened, so it is closed exactly once even though the import failed.
  EXPECT_EQ(failing.closed, 1);
  EXPECT_FALSE(std::filesystem::exists(Backup()));

  CTestEfsServices noEfs;
  noEfs.supports = false;
  EXPECT_FALSE(m_efs.Import(target, noEfs));
}

TEST(NtfsEfs, BackupCallback) {
  qxtest::ScratchDir dir;
  qxtest::WriteFileBytes(dir / "b", {1, 2, 3, 4, 5});
  int fd = open((dir / "b").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  uint8_t buf[4];
  uint32_t length = 4;
  // The context is a pointer to the descriptor, whose file position carries over between calls.
  // Five bytes read through a 4-byte buffer come as 4, then 1, then 0, and the end of the file is
  // a success with length 0.
  EXPECT_EQ(ReadEfsBackupCallback(buf, &fd, &length), 0u);
  EXPECT_EQ(length, 4u);
  length = 4;
  EXPECT_EQ(ReadEfsBackupCallback(buf, &fd, &length), 0u);
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(buf[0], 5);
  length = 4;
  EXPECT_EQ(ReadEfsBackupCallback(buf, &fd, &length), 0u);
  EXPECT_EQ(length, 0u);
  close(fd);
}

}  // namespace
