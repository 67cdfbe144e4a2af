/*
 * Exercises a message bus on which the owning thread pumps its receivers: posting, sending with an
 * answer, timeouts, unregistering and use from several threads. A typical test registers a
 * receiver on the fixture's bus, queues messages from the test thread or a worker, pumps, and then
 * checks what was recorded. Payloads are counted objects, so a static counter shows whether a path
 * freed what it was given. The fixture checks that counter after the test body, so whatever a test
 * takes out of a message must be deleted before the body ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "platform/qx_error.h"
#include "platform/qx_messages.h"
#include "platform/qx_thread.h"
#include "platform/qx_time.h"

namespace {

using namespace qx;

constexpr uint32_t kWmScanProgress = kWmUser + 7;
constexpr uint32_t kWmScanEnd = kWmUser + 5;

// A payload that counts how many of its kind are alive.
struct Counted {
  // Atomic because payloads are made and freed on worker threads as well as on the test thread.
  static std::atomic<int> s_live;
  int value;
  explicit Counted(int v) : value(v) { ++s_live; }
  ~Counted() { --s_live; }
};
std::atomic<int> Counted::s_live{0};

// Only FreeCounted raises this, so it tells a custom free function from a plain delete. The test
// that reads it sets it to 0 first.
std::atomic<int> g_freedByFunction{0};
void FreeCounted(Counted* p) {
  ++g_freedByFunction;
  delete p;
}

// The payload owns the new object until ReleaseAs takes it out. The object is already counted in
// s_live when Post or Send is called, so a refused call has to free it too.
CMessagePayload NewPayload(int v) { return CMessagePayload::Make(new Counted(v)); }

class MessagesTest : public ::testing::Test {
 protected:
  // The counter is static and outlives the fixture object, so one test's leak must not carry over
  // into the next.
  void SetUp() override { Counted::s_live = 0; }
  // Runs after the body's locals are gone but while m_bus still exists, so a payload left in a
  // queue would also show up here.
  void TearDown() override { EXPECT_EQ(Counted::s_live.load(), 0) << "a payload leaked"; }
  CMessageBus m_bus;
};

TEST_F(MessagesTest, PostedMessagesArriveInOrderWithTheirPayloads) {
  CRecordingReceiver rx(&m_bus);
  EXPECT_NE(rx.Id(), kNoWindow);
  EXPECT_EQ(kWmUser, 0x0400u);
  ASSERT_TRUE(m_bus.Post(rx.Id(), kWmScanProgress, 1, -2, NewPayload(10)));
  ASSERT_TRUE(m_bus.Post(rx.Id(), kWmScanEnd, 3, 4));
  EXPECT_EQ(m_bus.PendingCount(rx.Id()), 2u);
  EXPECT_EQ(rx.Count(), 0u);  // nothing runs until the owner pumps
  EXPECT_EQ(rx.PumpOnce(), 2u);
  ASSERT_EQ(rx.Count(), 2u);
  EXPECT_EQ(rx.Ids(), (std::vector<uint32_t>{kWmScanProgress, kWmScanEnd}));
  EXPECT_EQ(rx.At(0).wParam, 1u);
  EXPECT_EQ(rx.At(0).lParam, -2);
  EXPECT_FALSE(rx.At(0).sent);
  // The recorded message still holds its payload after the handler has returned, which is why one
  // Counted is alive until Clear. The second message was posted without a payload and tests false.
  ASSERT_NE(rx.At(0).payload.As<Counted>(), nullptr);
  EXPECT_EQ(rx.At(0).payload.As<Counted>()->value, 10);
  EXPECT_FALSE(rx.At(1).payload);
  EXPECT_EQ(Counted::s_live.load(), 1);
  rx.Clear();  // the receiver frees what it kept
  EXPECT_EQ(Counted::s_live.load(), 0);
}

TEST_F(MessagesTest, TheHandlerOwnsThePayloadAndItIsFreedAfterItUnlessTaken) {
  Counted* taken = nullptr;
  CQueueReceiver rx(
      [&](Message& msg) -> intptr_t {
        // Only the message with wParam 1 gives its payload away. Two objects are made, the first
        // is freed after its handler and the second now belongs to the test, which leaves a live
        // count of 1 until the delete below.
        if (msg.wParam == 1) taken = msg.payload.ReleaseAs<Counted>();
        return 0;
      },
      &m_bus);
  m_bus.Post(rx.Id(), kWmScanProgress, 0, 0, NewPayload(1));
  m_bus.Post(rx.Id(), kWmScanProgress, 1, 0, NewPayload(2));
  rx.PumpOnce();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->value, 2);
  EXPECT_EQ(Counted::s_live.load(), 1);  // the first was freed after its handler
  delete taken;

  g_freedByFunction = 0;
  // FreeCounted both counts and deletes, so a count of 1 here together with 0 live objects in
  // TearDown shows that it ran once and in place of the default delete.
  m_bus.Post(rx.Id(), kWmScanProgress, 0, 0, CMessagePayload::MakeWith<Counted, FreeCounted>(new Counted(3)));
  rx.PumpOnce();
  EXPECT_EQ(g_freedByFunction.load(), 1);
}

TEST_F(MessagesTest, AMessageToAReceiverThatIsGoneFreesItsPayload) {
  // Declared outside the block so that the id can still be used once its receiver is destroyed.
  WindowId gone = kNoWindow;
  {
    CRecordingReceiver rx(&m_bus);
    gone = rx.Id();
    m_bus.Post(gone, kWmScanProgress, 0, 0, NewPayload(1));
    m_bus.Post(gone, kWmScanProgress, 0, 0, NewPayload(2));
    EXPECT_EQ(Counted::s_live.load(), 2);
  }  // unregistered with two messages queued
  EXPECT_EQ(Counted::s_live.load(), 0);
  EXPECT_FALSE(m_bus.IsRegistered(gone));
  // Cleared first, so that the code checked below must come from the failed Post.
  SetLastErrorCode(0);
  EXPECT_FALSE(m_bus.Post(gone, kWmScanProgress, 0, 0, NewPayload(3)));
  EXPECT_EQ(GetLastErrorCode(), kErrInvalidWindowHandle);
  EXPECT_FALSE(m_bus.Send(gone, kWmScanProgress, 0, 0, NewPayload(4), nullptr));
  EXPECT_FALSE(m_bus.Post(kNoWindow, kWmScanProgress, 0, 0, NewPayload(5)));
  // Payloads 3, 4 and 5 existed before their calls were refused. Nothing was pumped, so the
  // refusing calls themselves must have freed them.
  EXPECT_EQ(Counted::s_live.load(), 0);
  // Ids are never handed out again.
  CRecordingReceiver next(&m_bus);
  EXPECT_NE(next.Id(), gone);
}

TEST_F(MessagesTest, AFullQueueRefusesFurtherPosts) {
  CRecordingReceiver rx(&m_bus);
  // The post that brings the queue to exactly kMaxQueuedPosts must still succeed; the one after it
  // is refused.
  for (size_t i = 0; i < kMaxQueuedPosts; ++i) ASSERT_TRUE(m_bus.Post(rx.Id(), kWmScanEnd, i));
  EXPECT_FALSE(m_bus.Post(rx.Id(), kWmScanEnd, 0, 0, NewPayload(1)));
  EXPECT_EQ(GetLastErrorCode(), kErrNotEnoughQuota);
  EXPECT_EQ(Counted::s_live.load(), 0);
  // One pump empties the whole queue, which makes room for the next post.
  EXPECT_EQ(rx.PumpOnce(), kMaxQueuedPosts);
  EXPECT_TRUE(m_bus.Post(rx.Id(), kWmScanEnd));
}

TEST_F(MessagesTest, SendOnTheOwnThreadRunsTheHandlerAtOnce) {
  CRecordingReceiver rx(&m_bus);
  rx.SetResult(42);
  intptr_t result = 0;
  // No pump is needed here: a thread that queued a message to itself and waited would never get to
  // run it. The handler's return value, set by SetResult, comes back through the last argument.
  ASSERT_TRUE(m_bus.Send(rx.Id(), kWmScanEnd, 7, 0, NewPayload(1), &result));
  EXPECT_EQ(result, 42);
  ASSERT_EQ(rx.Count(), 1u);
  EXPECT_TRUE(rx.At(0).sent);
  EXPECT_EQ(rx.LastHandlerThread(), std::this_thread::get_id());
  rx.Clear();
}

TEST_F(MessagesTest, SendFromAWorkerWaitsForTheOwnerToRunIt) {
  CRecordingReceiver rx(&m_bus);
  rx.SetResult(99);
  std::atomic<intptr_t> result{0};
  std::atomic<bool> ok{false};
  CWorkerThread worker;
  ASSERT_TRUE(worker.Start([&] {
    intptr_t r = 0;
    // The lambda uses the test's locals by reference, so the worker has to be joined before they
    // go out of scope.
    ok = m_bus.Send(rx.Id(), kWmScanProgress, 5, 0, NewPayload(1), &r, 10'000);
    result = r;
  }));
  // The owner pumps until the worker has its answer.
  EXPECT_TRUE(rx.PumpUntil([&] { return rx.Count() == 1; }, 10'000));
  // Count can reach 1 before Send has returned on the worker, so ok and result are read only after
  // the join.
  EXPECT_TRUE(worker.Join(10'000));
  EXPECT_TRUE(ok);
  EXPECT_EQ(result.load(), 99);
  EXPECT_EQ(rx.LastHandlerThread(), std::this_thread::get_id());
  rx.Clear();
}

TEST_F(MessagesTest, SentMessagesRunBeforePostedOnes) {
  CRecordingReceiver rx(&m_bus);
  // Posted before the worker sends, so that the order of arrival differs from the order expected
  // at the end.
  m_bus.Post(rx.Id(), kWmScanEnd);
  CWorkerThread worker;
  ASSERT_TRUE(
      worker.Start([&] { m_bus.Send(rx.Id(), kWmScanProgress, 0, 0, CMessagePayload(), nullptr, 10'000); }));
  while (m_bus.PendingCount(rx.Id()) < 2) std::this_thread::yield();
  // The loop above has seen both messages queued, waiting sends being part of PendingCount. A pump
  // before the send arrived would run the post alone and leave the worker waiting.
  rx.PumpOnce();
  EXPECT_TRUE(worker.Join(10'000));
  EXPECT_EQ(rx.Ids(), (std::vector<uint32_t>{kWmScanProgress, kWmScanEnd}));
}

TEST_F(MessagesTest, ASendThatTimesOutFreesItsPayloadAndIsDropped) {
  CRecordingReceiver rx(&m_bus);  // never pumped while the worker waits
  std::atomic<bool> ok{true};
  std::atomic<uint32_t> error{0};
  CWorkerThread worker;
  ASSERT_TRUE(worker.Start([&] {
    // ok starts as true and error as 0, so the checks pass only if the worker has really stored a
    // failure.
    ok = m_bus.Send(rx.Id(), kWmScanProgress, 0, 0, NewPayload(1), nullptr, 30);
    error = GetLastErrorCode();
  }));
  EXPECT_TRUE(worker.Join(10'000));
  EXPECT_FALSE(ok);
  EXPECT_EQ(error.load(), kErrTimeout);
  EXPECT_EQ(Counted::s_live.load(), 0);
  EXPECT_EQ(rx.PumpOnce(), 0u);  // the dropped message does not run later
  EXPECT_EQ(rx.Count(), 0u);
}

TEST_F(MessagesTest, UnregisteringReleasesAWaitingSender) {
  // Held by pointer so that it can be destroyed in mid-test. The worker uses the copied id and
  // never touches the receiver.
  auto rx = std::make_unique<CRecordingReceiver>(&m_bus);
  const WindowId id = rx->Id();
  std::atomic<bool> ok{true};
  std::atomic<uint32_t> error{0};
  CWorkerThread worker;
  ASSERT_TRUE(worker.Start([&] {
    // Without a time limit, only the unregistering can end this wait.
    ok = m_bus.Send(id, kWmScanProgress, 0, 0, NewPayload(1), nullptr, kInfinite);
    error = GetLastErrorCode();
  }));
  while (m_bus.PendingCount(id) == 0) std::this_thread::yield();
  // The loop above makes sure the send is already waiting. An earlier reset would only test a send
  // to an unknown id, which fails with the same code.
  rx.reset();  // the window goes while the worker waits for it
  EXPECT_TRUE(worker.Join(10'000));
  EXPECT_FALSE(ok);
  EXPECT_EQ(error.load(), kErrInvalidWindowHandle);
  EXPECT_EQ(Counted::s_live.load(), 0);
}

TEST_F(MessagesTest, TwoThreadsSendingToEachOtherDoNotDeadlock) {
  // Thread A owns ra and sends to rb; thread B owns rb and sends to ra. Each runs the
  // other's message while it waits for its own.
  std::atomic<WindowId> idA{kNoWindow}, idB{kNoWindow};
  std::atomic<intptr_t> resultA{0}, resultB{0};
  // Counts two phases: 2 means both receivers are registered and both ids are stored, 4 means both
  // sends have returned.
  std::atomic<int> ready{0};
  auto body = [&](std::atomic<WindowId>* mine, std::atomic<WindowId>* other, intptr_t answer,
                  std::atomic<intptr_t>* got) {
    CQueueReceiver rx([answer](Message&) { return answer; }, &m_bus);
    *mine = rx.Id();
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    intptr_t r = 0;
    m_bus.Send(other->load(), kWmUser + 1, 0, 0, CMessagePayload(), &r, 10'000);
    *got = r;
    // Raised before the Post, so that the side it wakes already sees the new count when it tests
    // its condition.
    ++ready;
    m_bus.Post(other->load(), kWmUser + 2);  // wakes the other side if it already waits below
    // Stay registered until both sends are answered.
    rx.PumpUntil([&] { return ready.load() >= 4; }, 10'000);
  };
  CWorkerThread a, b;
  ASSERT_TRUE(a.Start([&] { body(&idA, &idB, 1, &resultA); }));
  ASSERT_TRUE(b.Start([&] { body(&idB, &idA, 2, &resultB); }));
  EXPECT_TRUE(a.Join(15'000));
  EXPECT_TRUE(b.Join(15'000));
  // The values are crossed because each side gets the other's answer: A sends to B, whose handler
  // returns 2.
  EXPECT_EQ(resultA.load(), 2);
  EXPECT_EQ(resultB.load(), 1);
}

TEST_F(MessagesTest, UnregisteringFromAnotherThreadWaitsForItsRunningHandler) {
  // The worker's handler sends to this thread while this thread unregisters the worker's
  // receiver: the unregistering thread runs that message while it waits.
  CRecordingReceiver mainRx(&m_bus);
  std::atomic<WindowId> workerId{kNoWindow};
  std::atomic<bool> sendOk{false};
  std::atomic<bool> handlerEnded{false};
  // inHandler tells the test thread that the worker's handler is running; stop ends the worker's
  // pump loop.
  CEvent inHandler, stop;
  CWorkerThread worker;
  ASSERT_TRUE(worker.Start([&] {
    CQueueReceiver rx(
        [&](Message&) -> intptr_t {
          inHandler.Set();
          // Gives the test thread time to enter Unregister before the send below is made.
          SleepMs(20);
          sendOk = m_bus.Send(mainRx.Id(), kWmUser + 3, 0, 0, CMessagePayload(), nullptr, 10'000);
          handlerEnded = true;
          return 0;
        },
        &m_bus);
    workerId = rx.Id();
    while (!stop.IsSet()) rx.PumpWait(5);
  }));
  while (workerId.load() == kNoWindow) std::this_thread::yield();
  ASSERT_TRUE(m_bus.Post(workerId, kWmUser + 1));
  ASSERT_TRUE(inHandler.Wait(10'000));
  EXPECT_TRUE(m_bus.Unregister(workerId));
  EXPECT_TRUE(handlerEnded);  // Unregister returned only after the handler
  EXPECT_TRUE(sendOk);
  // mainRx is never pumped here, so its one message must have run inside Unregister.
  EXPECT_EQ(mainRx.Count(), 1u);
  stop.Set();
  EXPECT_TRUE(worker.Join(10'000));
}

TEST_F(MessagesTest, PumpUntilGivesUpAtItsTimeout) {
  CRecordingReceiver rx(&m_bus);
  EXPECT_FALSE(rx.PumpUntil([&] { return rx.Count() > 0; }, 20));
  m_bus.Post(rx.Id(), kWmScanEnd);
  EXPECT_TRUE(rx.PumpUntil([&] { return rx.Count() > 0; }, 10'000));
  // The queue is empty again, so the wait ends with no message run.
  EXPECT_EQ(rx.PumpWait(10), 0u);
}

TEST_F(MessagesTest, PostsFromManyThreadsAllArrive) {
  CRecordingReceiver rx(&m_bus);
  std::vector<CWorkerThread> workers(4);
  for (auto& w : workers) {
    ASSERT_TRUE(w.Start([&] {
      // 4 threads with 250 posts each give the 1000 awaited below. A refused post would show as a
      // count that never gets there.
      for (int i = 0; i < 250; ++i) m_bus.Post(rx.Id(), kWmScanProgress, 0, 0, NewPayload(i));
    }));
  }
  EXPECT_TRUE(rx.PumpUntil([&] { return rx.Count() == 1000; }, 10'000));
  for (auto& w : workers) EXPECT_TRUE(w.Join(10'000));
  rx.Clear();
}

TEST(MessageBus, TheProcessWideBusWorksForDefaultReceivers) {
  // Made without a bus, so it registers with the process-wide instance and not with a fixture's
  // bus.
  CRecordingReceiver rx;
  EXPECT_TRUE(CMessageBus::Instance().IsRegistered(rx.Id()));
  EXPECT_TRUE(CMessageBus::Instance().Post(rx.Id(), kWmScanEnd));
  EXPECT_EQ(rx.PumpOnce(), 1u);
}

}  // namespace
