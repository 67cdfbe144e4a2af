/*
 * Checks which transport GetDriveTransport hands out while a fake is installed and after its scope
 * ends, and which port requests the system transport turns down.
 */
#include "rawdisk/smart/DriveTransport.h"

#include <gtest/gtest.h>

#include "platform/qx_error.h"
#include "rawdisk/FakeDriveTransport.h"

namespace rawdisk {
namespace {

using testing::FakeDriveTransport;
using testing::ScopedDriveTransport;

TEST(DriveTransport, FakeTakesThePlaceOfTheSystemTransportWhileInstalled) {
  FakeDriveTransport fake;
  {
    ScopedDriveTransport use(&fake);
    EXPECT_EQ(&GetDriveTransport(), &fake);
  }
  EXPECT_EQ(&GetDriveTransport(), &SystemDriveTransport());
}

TEST(DriveTransport, SystemTransportRefusesControllerRequestsItHasNoCounterpartFor) {
  uint8_t block[64] = {};
  for (auto kind : {PortRequestKind::kScsiMiniport, PortRequestKind::kSiliconImage, PortRequestKind::kCsmi,
                    PortRequestKind::kPredictFailure}) {
    // Cleared on each pass, so the code checked below comes from this request and not from the
    // previous kind.
    qx::SetLastErrorCode(0);
    EXPECT_FALSE(SystemDriveTransport().SendPortRequest(kind, 0, 1, block, sizeof block));
    EXPECT_EQ(qx::GetLastErrorCode(), qx::kErrNotSupported);
  }
}

}  // namespace
}  // namespace rawdisk
