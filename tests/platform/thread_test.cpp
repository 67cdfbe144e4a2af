#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "platform/qx_thread.h"
#include "platform/qx_time.h"

namespace {

using namespace qx;

TEST(Event, ManualResetStaysSetAndWakesEveryWaiter) {
  CEvent ev;
  EXPECT_FALSE(ev.IsSet());
  EXPECT_FALSE(ev.Wait(0));
  const uint64_t start = GetTickCount64();
  EXPECT_FALSE(ev.Wait(30));
  EXPECT_GE(GetTickCount64() - start, 25u);  // the wait lasted (the clock may round down)

  std::atomic<int> woken{0};
  std::vector<CWorkerThread> waiters(4);
  for (auto& w : waiters) {
    ASSERT_TRUE(w.Start([&] {
      if (ev.Wait(kInfinite)) ++woken;
    }));
  }
  ev.Set();
  for (auto& w : waiters) EXPECT_TRUE(w.Join(10'000));
  EXPECT_EQ(woken.load(), 4);
  EXPECT_TRUE(ev.IsSet());
  EXPECT_TRUE(ev.Wait(0));  // still set: manual reset
  ev.Reset();
  EXPECT_FALSE(ev.Wait(0));
  CEvent initially(true);
  EXPECT_TRUE(initially.Wait(0));
}

TEST(WorkerThread, JoinWithATimeoutReportsAStillRunningBody) {
  CEvent release;
  std::atomic<bool> ran{false};
  CWorkerThread worker;
  EXPECT_TRUE(worker.Join(0));  // nothing started
  ASSERT_TRUE(worker.Start([&] {
    release.Wait();
    ran = true;
  }));
  EXPECT_TRUE(worker.IsRunning());
  EXPECT_FALSE(worker.Start([] {}));  // one body at a time
  EXPECT_FALSE(worker.Join(20));
  EXPECT_TRUE(worker.IsRunning());
  release.Set();
  EXPECT_TRUE(worker.Join(10'000));
  EXPECT_FALSE(worker.IsRunning());
  EXPECT_TRUE(ran);
  EXPECT_FALSE(worker.EndedByException());

  // The same object runs a second body after the first has ended.
  std::atomic<int> second{0};
  ASSERT_TRUE(worker.Start([&] { second = 2; }));
  EXPECT_TRUE(worker.Join());
  EXPECT_EQ(second.load(), 2);
}

TEST(WorkerThread, StopFlagEndsALoopingBody) {
  StopFlag stop{false};
  std::atomic<int> rounds{0};
  CWorkerThread worker;
  ASSERT_TRUE(worker.Start([&] {
    while (!stop.load()) {
      ++rounds;
      SleepMs(1);
    }
  }));
  // Under load the body may not have run yet after a short sleep: wait (bounded) until it
  // has looped once, then stop it.
  for (int waited = 0; rounds.load() == 0 && waited < 10'000; ++waited) SleepMs(1);
  stop = true;
  EXPECT_TRUE(worker.Join(10'000));
  EXPECT_GT(rounds.load(), 0);
}

TEST(WorkerThread, AnEscapingExceptionEndsOnlyTheBody) {
  CWorkerThread worker;
  ASSERT_TRUE(worker.Start([] { throw std::runtime_error("bad record"); }));
  EXPECT_TRUE(worker.Join(10'000));
  EXPECT_TRUE(worker.EndedByException());
  EXPECT_FALSE(worker.IsRunning());
}

TEST(WorkerThread, DestructorWaitsForTheBody) {
  std::atomic<bool> finished{false};
  {
    CWorkerThread worker;
    ASSERT_TRUE(worker.Start([&] {
      SleepMs(20);
      finished = true;
    }));
  }
  EXPECT_TRUE(finished);
}

}  // namespace
