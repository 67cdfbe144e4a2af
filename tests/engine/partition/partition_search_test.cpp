// The lost-partition controller: aiming, run control and the searches.
#include <gtest/gtest.h>

#include "engine/partition/PartitionScanControl.h"

TEST(PartitionScanControlTest, StartsIdleAndUnaimed) {
  CPartitionScanControl control(nullptr);
  EXPECT_EQ(control.m_nDisk, -1);
  EXPECT_EQ(control.m_pCurPartition, nullptr);
  EXPECT_EQ(control.m_nSectorSize, 512u);
  EXPECT_TRUE(control.m_bStop.load());
  EXPECT_EQ(control.m_nReportMode.load(), 1);
  EXPECT_EQ(control.m_nNameCounter, 1);
  EXPECT_FALSE(control.IsRunning());
  EXPECT_EQ(control.GetFoundPartitionCount(), 0u);
}
