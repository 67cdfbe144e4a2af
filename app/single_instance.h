// One running program per user: the first start listens on a local socket named after the
// main window's class, a second start finds it there and asks it to come to the front.
//
// The socket is an abstract unix socket (no file on disk, gone with the process that
// holds it) named "<window class>-<uid>", so each user has an instance of their own. Binding
// the name is atomic: of two starts at the same moment exactly one becomes the first.
//
// The protocol is one request line and one answer line. Only two requests exist, "activate"
// (bring the main window to the front, restoring it when minimised) and "close" (close it as
// the window manager would, for the uninstaller), and only a peer of the same user is
// answered; everything else is dropped. No request can reach any other message of the
// program (the quiet exit in particular).
#pragma once

#include <cstdint>
#include <string>

enum class InstanceRequest {
  kNone,      // nothing usable arrived
  kActivate,  // come to the front
  kClose,     // close the main window
};

// Longest request line read.
constexpr size_t kMaxInstanceRequestBytes = 64;
// How long each side waits for the other's line.
constexpr uint32_t kInstanceTalkTimeoutMs = 2000;

class CSingleInstance {
 public:
  CSingleInstance() = default;
  ~CSingleInstance();
  CSingleInstance(const CSingleInstance&) = delete;
  CSingleInstance& operator=(const CSingleInstance&) = delete;

  // The abstract socket name for a window class and the current user (without the
  // leading zero byte).
  static std::string SocketName(const std::wstring& windowClass);

  enum AcquireResult {
    kAcquired,     // this process is the first instance: it holds the name until destroyed
    kHeldByOther,  // another process holds the name
    kFailed,       // no socket could be made (the program then runs without the test)
  };
  // Binds the name and listens.
  AcquireResult Acquire(const std::wstring& windowClass);
  bool IsAcquired() const { return m_fdListen >= 0; }
  // The listening socket (non-blocking), for the owner's event loop; -1 when not acquired.
  int ListenFd() const { return m_fdListen; }

  // Accepts one waiting connection, reads its request and answers it ("ok" for a known
  // request of the same user, "refused" otherwise). kNone when nothing usable arrived.
  InstanceRequest AcceptRequest();

  // Second instance: sends request to the first and waits for its answer. True when the
  // first instance accepted it.
  static bool SendRequest(const std::wstring& windowClass, InstanceRequest request,
                          uint32_t timeoutMs = kInstanceTalkTimeoutMs);

  // The request line of a request and back.
  static const char* RequestText(InstanceRequest request);
  static InstanceRequest ParseRequest(const std::string& line);

 private:
  int m_fdListen = -1;
};
