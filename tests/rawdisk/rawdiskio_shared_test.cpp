// The shared library itself: the class and its data are exported and work from outside.
#include <gtest/gtest.h>

#include "platform/qx_fileio.h"
#include "rawdisk/RawDiskIo.h"
#include "test_support.h"

namespace {

TEST(RawDiskIoShared, ExportsWork) {
  EXPECT_EQ(RawDiskIo::m_uChunkSize, 16384u);
  EXPECT_EQ(RawDiskIo::m_strFillBadSectorValue, L"UNREADABLESECTOR");

  qxtest::ScratchDir dir;
  const auto path = dir / "image.bin";
  qxtest::WriteFileBytes(path, qxtest::OffsetBytes(4096));
  qx::FileHandle h = qx::OpenReadOnly(path.string());
  ASSERT_GE(h, 0);
  ASSERT_TRUE(qx::SeekHandle(h, 512, qx::SeekOrigin::Begin, nullptr));
  EXPECT_EQ(RawDiskIo::ComputeSectorSize(qx::HandleAsPointer(h)), 512u);
  EXPECT_EQ(qx::GetHandlePosition(h), 512);

  std::vector<uint8_t> buf(2048);
  uint32_t got = 0;
  EXPECT_EQ(RawDiskIo::ReadDataEx(qx::HandleAsPointer(h), buf.data(), 2048, &got, nullptr), 1);
  EXPECT_EQ(got, 2048u);
  const std::vector<uint8_t> all = qxtest::OffsetBytes(4096);
  EXPECT_EQ(buf, std::vector<uint8_t>(all.begin() + 512, all.begin() + 2560));
  qx::CloseFileHandle(h);

  RawDiskIo copy;
  RawDiskIo other;
  EXPECT_EQ(&(copy = other), &copy);
}

}  // namespace
