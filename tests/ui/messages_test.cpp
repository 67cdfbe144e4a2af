// Messages from worker threads reach windows on the UI thread through the platform bus.
#include <gtest/gtest.h>

#include <atomic>

#include "ui_test_support.h"

namespace {

using namespace uitest;

struct Counted {
  explicit Counted(std::atomic<int>* c) : freed(c) {}
  ~Counted() { freed->fetch_add(1); }
  std::atomic<int>* freed;
};

TEST(Messages, PostsFromAWorkerArriveInOrderOnTheUiThread) {
  CTestWindow w;
  ASSERT_TRUE(w.Create(qx::kNoWindow, L"Posts", kUiWsVisible));
  const qx::WindowId id = w.GetHWND();
  constexpr int kCount = 2000;  // more than one wake-up runs, to see the rest come later
  std::thread worker([id] {
    for (int i = 0; i < kCount; ++i)
      ASSERT_TRUE(qx::CMessageBus::Instance().Post(id, qx::kWmUser + 7, i, -i));
  });
  worker.join();
  ASSERT_TRUE(PumpUntil([&] { return w.messages.size() == kCount; }));
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(w.messages[i].id, qx::kWmUser + 7);
    EXPECT_EQ(w.messages[i].wParam, static_cast<uintptr_t>(i));
    EXPECT_EQ(w.messages[i].lParam, -i);
    EXPECT_EQ(w.messages[i].thread, std::this_thread::get_id());
  }
}

TEST(Messages, SendFromAWorkerWaitsForTheHandlersResult) {
  CTestWindow w;
  ASSERT_TRUE(w.Create(qx::kNoWindow, L"Sends", kUiWsVisible));
  const qx::WindowId id = w.GetHWND();
  std::atomic<intptr_t> result{0};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    result = qx::CMessageBus::Instance().Send(id, qx::kWmUser + 18, 21, 0);
    done = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(result.load(), 42);  // the test window answers wParam * 2
  ASSERT_EQ(w.messages.size(), 1u);
  EXPECT_EQ(w.messages[0].thread, std::this_thread::get_id());
  // On the UI thread itself a send runs the handler at once.
  EXPECT_EQ(w.SendMessage(qx::kWmUser + 3, 5), 10);
  EXPECT_EQ(w.messages.size(), 2u);
}

TEST(Messages, PayloadsAreFreedWhateverHappens) {
  std::atomic<int> freed{0};
  qx::WindowId id = qx::kNoWindow;
  {
    CTestWindow w;
    ASSERT_TRUE(w.Create(qx::kNoWindow, L"Payloads", kUiWsVisible));
    id = w.GetHWND();
    // Handled: freed after the handler.
    ASSERT_TRUE(w.PostMessage(qx::kWmUser + 1, 0, 0, qx::CMessagePayload::Make(new Counted(&freed))));
    ASSERT_TRUE(PumpUntil([&] { return freed.load() == 1; }));
    // Still queued when the window goes: freed by the bus.
    ASSERT_TRUE(w.PostMessage(qx::kWmUser + 1, 0, 0, qx::CMessagePayload::Make(new Counted(&freed))));
    w.DestroyWindow();
    EXPECT_EQ(freed.load(), 2);
  }
  // Posted to a window that is gone: refused and freed at once.
  EXPECT_FALSE(qx::CMessageBus::Instance().Post(id, qx::kWmUser + 1, 0, 0,
                                                qx::CMessagePayload::Make(new Counted(&freed))));
  EXPECT_EQ(freed.load(), 3);
}

TEST(Messages, BaseWindowMessagesCloseAndResize) {
  CTestWindow w;
  ASSERT_TRUE(w.Create(qx::kNoWindow, L"Base", kUiWsVisible));
  w.GetWidget()->resize(800, 600);
  ASSERT_TRUE(w.PostMessage(kWmSize));
  PumpFor(20);
  EXPECT_EQ(w.GetRoot()->GetPos().size(), QSize(800, 600));
  EXPECT_TRUE(w.messages.empty());  // the base handled it
  std::thread closer([id = w.GetHWND()] { qx::CMessageBus::Instance().Post(id, kWmClose, kIdOk); });
  closer.join();
  ASSERT_TRUE(PumpUntil([&] { return !w.IsWindow(); }));
  EXPECT_EQ(w.finalMessages, 1);
}

TEST(Messages, StandaloneReceiverRunsOnTheUiThread) {
  std::vector<uintptr_t> seen;
  std::thread::id where;
  CQtMessageReceiver receiver([&](qx::Message& msg) {
    seen.push_back(msg.wParam);
    where = std::this_thread::get_id();
    return 0;
  });
  ASSERT_NE(receiver.Id(), qx::kNoWindow);
  std::thread worker([id = receiver.Id()] {
    for (uintptr_t i = 1; i <= 3; ++i) qx::CMessageBus::Instance().Post(id, qx::kWmUser, i);
  });
  worker.join();
  ASSERT_TRUE(PumpUntil([&] { return seen.size() == 3; }));
  EXPECT_EQ(seen, (std::vector<uintptr_t>{1, 2, 3}));
  EXPECT_EQ(where, std::this_thread::get_id());
  const qx::WindowId id = receiver.Id();
  receiver.Detach();
  EXPECT_FALSE(qx::CMessageBus::Instance().Post(id, qx::kWmUser, 9));
}

}  // namespace
