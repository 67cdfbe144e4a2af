// One instance per user: the first start holds the name, a second one talks to it.
#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <future>
#include <string>

namespace {

// A class name of this test run only, so parallel runs and a running program do not meet.
std::wstring TestClass(const wchar_t* what) {
  return std::wstring(L"QXRTestInstance-") + what + L"-" + std::to_wstring(getpid());
}

// Waits for a connection on the first instance and reads its request.
InstanceRequest AcceptWithin(CSingleInstance& first, int timeoutMs) {
  pollfd p{first.ListenFd(), POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return InstanceRequest::kNone;
  return first.AcceptRequest();
}

// Sends raw bytes as a second start would and returns the answer line.
std::string SendRaw(const std::wstring& windowClass, const std::string& bytes) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string name = CSingleInstance::SocketName(windowClass);
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    close(fd);
    return "no connection";
  }
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  shutdown(fd, SHUT_WR);
  std::string answer;
  char c = 0;
  while (recv(fd, &c, 1, 0) == 1) answer.push_back(c);
  close(fd);
  return answer;
}

TEST(SingleInstance, TheNameIsPerUserAndAbstract) {
  EXPECT_EQ(CSingleInstance::SocketName(L"QXRecoveryWndClass"),
            "QXRecoveryWndClass-" + std::to_string(getuid()));
}

TEST(SingleInstance, FirstHoldsTheNameSecondIsTurnedAway) {
  const std::wstring cls = TestClass(L"hold");
  {
    CSingleInstance first;
    ASSERT_EQ(first.Acquire(cls), CSingleInstance::kAcquired);
    EXPECT_TRUE(first.IsAcquired());
    CSingleInstance second;
    EXPECT_EQ(second.Acquire(cls), CSingleInstance::kHeldByOther);
    EXPECT_FALSE(second.IsAcquired());
    // Another window class is another program.
    CSingleInstance other;
    EXPECT_EQ(other.Acquire(TestClass(L"other")), CSingleInstance::kAcquired);
  }
  // The name goes with its holder: no stale lock is left behind.
  CSingleInstance again;
  EXPECT_EQ(again.Acquire(cls), CSingleInstance::kAcquired);
}

TEST(SingleInstance, SecondStartAsksTheFirstToComeToTheFront) {
  const std::wstring cls = TestClass(L"activate");
  CSingleInstance first;
  ASSERT_EQ(first.Acquire(cls), CSingleInstance::kAcquired);
  auto sent = std::async(std::launch::async,
                         [&] { return CSingleInstance::SendRequest(cls, InstanceRequest::kActivate); });
  EXPECT_EQ(AcceptWithin(first, 3000), InstanceRequest::kActivate);
  EXPECT_TRUE(sent.get());

  auto closing = std::async(std::launch::async,
                            [&] { return CSingleInstance::SendRequest(cls, InstanceRequest::kClose); });
  EXPECT_EQ(AcceptWithin(first, 3000), InstanceRequest::kClose);
  EXPECT_TRUE(closing.get());
}

TEST(SingleInstance, UnknownRequestsAreRefused) {
  const std::wstring cls = TestClass(L"refuse");
  CSingleInstance first;
  ASSERT_EQ(first.Acquire(cls), CSingleInstance::kAcquired);
  for (const char* bytes : {"exit\n", "force-exit\n", "activate now\n", "\n", "ACTIVATE\n"}) {
    SCOPED_TRACE(bytes);
    auto answer = std::async(std::launch::async, [&] { return SendRaw(cls, bytes); });
    EXPECT_EQ(AcceptWithin(first, 3000), InstanceRequest::kNone);
    EXPECT_EQ(answer.get(), "refused\n");
  }
  // A line longer than any request, and a peer that sends nothing and hangs up.
  auto longLine = std::async(std::launch::async, [&] { return SendRaw(cls, std::string(1000, 'a') + "\n"); });
  EXPECT_EQ(AcceptWithin(first, 3000), InstanceRequest::kNone);
  EXPECT_EQ(longLine.get(), "refused\n");
  auto silent = std::async(std::launch::async, [&] { return SendRaw(cls, ""); });
  EXPECT_EQ(AcceptWithin(first, 3000), InstanceRequest::kNone);
  silent.get();
}

TEST(SingleInstance, NobodyListening) {
  EXPECT_FALSE(CSingleInstance::SendRequest(TestClass(L"none"), InstanceRequest::kActivate, 200));
  EXPECT_FALSE(CSingleInstance::SendRequest(TestClass(L"none"), InstanceRequest::kNone, 200));
  CSingleInstance unused;
  EXPECT_EQ(unused.AcceptRequest(), InstanceRequest::kNone);
}

TEST(SingleInstance, RequestLines) {
  EXPECT_EQ(CSingleInstance::ParseRequest("activate"), InstanceRequest::kActivate);
  EXPECT_EQ(CSingleInstance::ParseRequest("close"), InstanceRequest::kClose);
  EXPECT_EQ(CSingleInstance::ParseRequest("quit"), InstanceRequest::kNone);
  EXPECT_STREQ(CSingleInstance::RequestText(InstanceRequest::kActivate), "activate");
  EXPECT_EQ(CSingleInstance::RequestText(InstanceRequest::kNone), nullptr);
}

}  // namespace
