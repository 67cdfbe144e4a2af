// A GoogleTest executable with known outcomes, run by gtest_runner_test.py through the
// wrapper that ctest runs every test executable with.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

TEST(Sample, Passes) { EXPECT_EQ(2, 1 + 1); }
TEST(Sample, SkipsWithAReason) { GTEST_SKIP() << "no loop devices here"; }
TEST(Sample, SkipsToo) { GTEST_SKIP() << "needs root"; }
TEST(Sample, FailsWhenAsked) {
  if (std::getenv("QXR_SAMPLE_FAIL") != nullptr) ADD_FAILURE() << "failed as asked";
}
TEST(Sample, HangsWhenAsked) {
  if (std::getenv("QXR_SAMPLE_HANG") != nullptr) std::this_thread::sleep_for(std::chrono::seconds(60));
}
