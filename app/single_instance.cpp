// One running program per user, through an abstract unix socket.
#include "app/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>

#include "platform/qx_strings.h"

namespace {

// Lets one process per user hold a socket name and take short requests from later starts. Acquire
// binds and listens; the owner then calls AcceptRequest when the listening socket has a
// connection, and each call handles one peer and closes it. SendRequest is the other end: it
// connects, writes a line and waits for the answer. Both ends build the address through SocketName
// and MakeAddress, and both read through ReadLine, so a change there affects the two sides alike.
constexpr const char* kAnswerOk = "ok\n";
constexpr const char* kAnswerRefused = "refused\n";

// Fills an abstract address (sun_path[0] = 0, then the name); returns its length.
socklen_t MakeAddress(const std::string& name, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  // A longer name is cut to fit after the leading zero byte; both sides cut it the same way and
  // still meet.
  const size_t n = std::min(name.size(), sizeof(addr->sun_path) - 1);
  std::memcpy(addr->sun_path + 1, name.data(), n);
  // Every byte within the length belongs to an abstract name, so the length must stop at the
  // name's end and not cover the zeros that follow it.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Reads one line (without its '\n') of at most maxBytes within timeoutMs.
bool ReadLine(int fd, size_t maxBytes, uint32_t timeoutMs, std::string* line) {
  line->clear();
  // One deadline covers the whole line. The time left is worked out again on each pass, so a peer
  // that sends a byte now and then cannot extend the wait.
  const int64_t end = NowMs() + timeoutMs;
  while (true) {
    const int64_t left = end - NowMs();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char c = 0;
    // Reading one byte at a time leaves whatever follows the newline in the socket.
    const ssize_t n = recv(fd, &c, 1, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    // Tested after the newline check, so a line of exactly maxBytes characters is still accepted
    // and one more character fails it.
    if (line->size() >= maxBytes) return false;
    line->push_back(c);
  }
}

bool SendText(int fd, const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    // MSG_NOSIGNAL turns a peer that has already gone into an error return; without it SIGPIPE
    // could end the program. A partial send continues with the remaining bytes.
    const ssize_t n = send(fd, text, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Connects to the first instance; -1 when nobody listens.
int Connect(const std::wstring& windowClass) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr;
  const socklen_t len = MakeAddress(CSingleInstance::SocketName(windowClass), &addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

CSingleInstance::~CSingleInstance() {
  // Closing the socket frees the name for the next start.
  if (m_fdListen >= 0) close(m_fdListen);
}

std::string CSingleInstance::SocketName(const std::wstring& windowClass) {
  return qx::WideToUtf8(windowClass) + "-" + std::to_string(getuid());
}

CSingleInstance::AcquireResult CSingleInstance::Acquire(const std::wstring& windowClass) {
  // A repeated call keeps the socket already held and does not look at windowClass.
  if (m_fdListen >= 0) return kAcquired;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return kFailed;
  sockaddr_un addr;
  const socklen_t len = MakeAddress(SocketName(windowClass), &addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    // Saved first because close may overwrite errno, which tells a name in use from other
    // failures.
    const int error = errno;
    close(fd);
    return error == EADDRINUSE ? kHeldByOther : kFailed;
  }
  if (listen(fd, 8) != 0) {
    close(fd);
    return kFailed;
  }
  // Stored only once listen has succeeded, so IsAcquired never reports a half-made socket.
  m_fdListen = fd;
  return kAcquired;
}

InstanceRequest CSingleInstance::AcceptRequest() {
  if (m_fdListen < 0) return InstanceRequest::kNone;
  // The listening socket is non-blocking, so this returns at once when nobody waits. The accepted
  // socket does not inherit that flag; ReadLine polls before each recv instead.
  const int fd = accept4(m_fdListen, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return InstanceRequest::kNone;
  InstanceRequest request = InstanceRequest::kNone;
  ucred cred{};
  socklen_t credLen = sizeof(cred);
  // The kernel supplies these credentials, so the user id does not depend on anything the peer
  // writes. A failed query counts as another user, and the request is then not read.
  const bool sameUser = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &credLen) == 0 &&
                        credLen == sizeof(cred) && cred.uid == getuid();
  std::string line;
  if (sameUser && ReadLine(fd, kMaxInstanceRequestBytes, kInstanceTalkTimeoutMs, &line)) {
    request = ParseRequest(line);
  }
  SendText(fd, request == InstanceRequest::kNone ? kAnswerRefused : kAnswerOk);
  close(fd);
  return request;
}

bool CSingleInstance::SendRequest(const std::wstring& windowClass, InstanceRequest request,
                                  uint32_t timeoutMs) {
  const char* text = RequestText(request);
  // kNone has no request line, so it fails before any connection is made.
  if (text == nullptr) return false;
  const int fd = Connect(windowClass);
  if (fd < 0) return false;
  std::string answer;
  const bool ok =
      SendText(fd, text) && SendText(fd, "\n") && ReadLine(fd, 16, timeoutMs, &answer) && answer == "ok";
  close(fd);
  return ok;
}

const char* CSingleInstance::RequestText(InstanceRequest request) {
  switch (request) {
    case InstanceRequest::kActivate:
      return "activate";
    case InstanceRequest::kClose:
      return "close";
    case InstanceRequest::kNone:
      break;
  }
  return nullptr;
}

InstanceRequest CSingleInstance::ParseRequest(const std::string& line) {
  // The match is exact, including case, and must stay in step with the words in RequestText.
  if (line == "activate") return InstanceRequest::kActivate;
  if (line == "close") return InstanceRequest::kClose;
  return InstanceRequest::kNone;
}
