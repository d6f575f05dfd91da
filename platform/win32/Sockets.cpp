// TCP sockets over Winsock 2.
#include "platform/Sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <cstring>
#include <mutex>

#include "platform/Clock.h"
#include "platform/HostLookup.h"
#include "platform/SocketAddresses.h"
#include "platform/win32/WideText.h"

namespace platform::net {
namespace {

// The Winsock error of the last failed call on this thread, read back through LastError; failing
// calls report it here instead of returning it.
thread_local int lastError = 0;

// Must follow the failing call directly, since a later Winsock call may change the thread's error.
bool Fail() {
  lastError = ::WSAGetLastError();
  return false;
}

SOCKET Sock(SocketHandle s) { return static_cast<SOCKET>(s); }


bool SetOption(SocketHandle s, int level, int name, const void* value, int size) {
  if (::setsockopt(Sock(s), level, name, static_cast<const char*>(value), size) != 0) return Fail();
  return true;
}

bool SetIntOption(SocketHandle s, int level, int name, int value) {
  return SetOption(s, level, name, &value, sizeof value);
}

// FIONBIO takes nonzero for non-blocking, so `blocking` is inverted.
bool SetBlocking(SocketHandle s, bool blocking) {
  u_long nonBlocking = blocking ? 0 : 1;
  if (::ioctlsocket(Sock(s), FIONBIO, &nonBlocking) != 0) return Fail();
  return true;
}

}  // namespace

// WSAStartup for version 2.2 runs once per process, whichever thread calls first; its result is
// kept, so each later call returns the same code, a failure included.
int Startup() {
  static std::once_flag once;
  static int result = 0;
  std::call_once(once, [] {
    WSADATA data;
    result = ::WSAStartup(MAKEWORD(2, 2), &data);
  });
  return result;
}

int LastError() { return lastError; }

std::string ErrorMessage(int code) {
  std::string message = win32::SystemText(static_cast<DWORD>(code));
  if (message.empty()) message = "Unknown error " + std::to_string(code);
  return message;
}

namespace {

// getaddrinfo's first address of the family: 0, or the error number.
int SystemLookUp(const std::string& host, Family family, Endpoint& out) {
  addrinfo hints{};
  // A family other than kIPv4 or kIPv6 lets getaddrinfo return either. Only the first address is
  // used; an empty list, or one FromSockaddr cannot convert, is reported as host not found.
  hints.ai_family = family == Family::kIPv4 ? AF_INET : family == Family::kIPv6 ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* result = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (rc != 0 || result == nullptr) return rc != 0 ? rc : kWSAHOST_NOT_FOUND;
  const bool ok = detail::FromSockaddr(result->ai_addr, out);
  ::freeaddrinfo(result);
  return ok ? 0 : kWSAHOST_NOT_FOUND;
}

}  // namespace

bool ResolveIPv4(const std::string& host, Endpoint& out, const TWhileWaiting& whileWaiting) {
  return Resolve(host, Family::kIPv4, out, whileWaiting);
}

// Startup comes first because getaddrinfo needs Winsock running; SystemLookUp is handed to
// detail::LookUpHost as the lookup, and a nonzero code it returns becomes lastError.
bool Resolve(const std::string& host, Family family, Endpoint& out, const TWhileWaiting& whileWaiting) {
  Startup();
  const int error = detail::LookUpHost(host, family, out, whileWaiting, SystemLookUp);
  if (error == 0) return true;
  lastError = error;
  return false;
}

// Any family but kIPv6 opens an IPv4 socket. The handle is then made non-inheritable, so a child
// process started later does not hold the connection open.
SocketHandle OpenStream(Family family) {
  Startup();
  SOCKET s = ::socket(family == Family::kIPv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    Fail();
    return kInvalidSocket;
  }
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<SocketHandle>(s);
}

bool Bind(SocketHandle s, const Endpoint& local) {
  sockaddr_storage ss;
  int len = detail::ToSockaddr<int>(local, ss);
  if (::bind(Sock(s), reinterpret_cast<sockaddr*>(&ss), len) != 0) return Fail();
  return true;
}

// With no timeout and no callback this is a plain blocking connect. Otherwise the socket goes
// non-blocking, the connect is started and select waits for it, running `whileWaiting` after each
// empty wait; every exit puts the socket back to blocking, and a timeout sets kWSAETIMEDOUT.
bool Connect(SocketHandle s, const Endpoint& peer, int timeoutMs, const TWhileWaiting& whileWaiting) {
  sockaddr_storage ss;
  int len = detail::ToSockaddr<int>(peer, ss);
  if (timeoutMs <= 0 && !whileWaiting) {
    if (::connect(Sock(s), reinterpret_cast<sockaddr*>(&ss), len) != 0) return Fail();
    return true;
  }
  if (!SetBlocking(s, false)) return false;
  if (::connect(Sock(s), reinterpret_cast<sockaddr*>(&ss), len) == 0) return SetBlocking(s, true);
  if (::WSAGetLastError() != WSAEWOULDBLOCK) {
    Fail();
    SetBlocking(s, true);
    return false;
  }
  // A refused connect shows in the failed set, a completed one as writable.
  const std::uint64_t start = TickCount();
  for (;;) {
    int wait = -1;
    if (timeoutMs > 0) {
      const std::uint64_t spent = TickCount() - start;
      if (spent >= static_cast<std::uint64_t>(timeoutMs)) {
        SetBlocking(s, true);
        lastError = kWSAETIMEDOUT;
        return false;
      }
      // E.g. a 5000 ms timeout with 1200 ms spent waits at most 3800 more; -1 means no limit and
      // reaches select as a null timeval.
      wait = timeoutMs - static_cast<int>(spent);
    }
    if (whileWaiting) wait = WaitSlice(wait);
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(Sock(s), &writable);
    FD_SET(Sock(s), &failed);
    timeval tv{wait / 1000, (wait % 1000) * 1000};
    int rc = ::select(0, nullptr, &writable, &failed, wait < 0 ? nullptr : &tv);
    if (rc < 0) {
      Fail();
      SetBlocking(s, true);
      return false;
    }
    if (rc > 0) break;
    if (whileWaiting) whileWaiting();
  }
  // SO_ERROR holds the connect's outcome: 0 on success, otherwise the error that ended it, which
  // becomes lastError.
  int err = 0;
  int errLen = sizeof err;
  ::getsockopt(Sock(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &errLen);
  SetBlocking(s, true);
  if (err != 0) {
    lastError = err;
    return false;
  }
  return true;
}

bool Listen(SocketHandle s, int backlog) {
  if (::listen(Sock(s), backlog) != 0) return Fail();
  return true;
}

SocketHandle Accept(SocketHandle s) {
  SOCKET a = ::accept(Sock(s), nullptr, nullptr);
  if (a == INVALID_SOCKET) {
    Fail();
    return kInvalidSocket;
  }
  return static_cast<SocketHandle>(a);
}

// Returns the bytes sent, which may be fewer than `count`, or -1 with lastError set.
int Send(SocketHandle s, const void* data, int count) {
  int n = ::send(Sock(s), static_cast<const char*>(data), count, 0);
  if (n == SOCKET_ERROR) {
    Fail();
    return -1;
  }
  return n;
}

// 0 means the peer closed its side; -1 is a failure with lastError set.
int Recv(SocketHandle s, void* data, int capacity) {
  int n = ::recv(Sock(s), static_cast<char*>(data), capacity, 0);
  if (n == SOCKET_ERROR) {
    Fail();
    return -1;
  }
  return n;
}

// A Winsock receive has no flag to skip the wait: ask first.
int RecvNow(SocketHandle s, void* data, int capacity) {
  // A zero timeout makes WaitReady only poll, so nothing readable gives kNothingArrived instead of
  // blocking; a closed peer also counts as readable and Recv then returns 0.
  const int ready = WaitReady(s, false, 0);
  if (ready < 0) return -1;
  if (ready == 0) return kNothingArrived;
  return Recv(s, data, capacity);
}

// Winsock has no per-call "do not wait": the socket is switched to
// non-blocking for this one send.
int SendNow(SocketHandle s, const void* data, int count) {
  // The send's error is saved before switching back, since the second ioctlsocket may change the
  // thread's error, and is restored so Fail records it. A full send buffer returns 0, not a
  // failure. The socket is left blocking afterwards, whatever it was before.
  u_long on = 1;
  if (::ioctlsocket(Sock(s), FIONBIO, &on) != 0) {
    Fail();
    return -1;
  }
  int n = ::send(Sock(s), static_cast<const char*>(data), count, 0);
  const int code = n == SOCKET_ERROR ? ::WSAGetLastError() : 0;
  u_long off = 0;
  ::ioctlsocket(Sock(s), FIONBIO, &off);
  if (n != SOCKET_ERROR) return n;
  if (code == WSAEWOULDBLOCK) return 0;
  ::WSASetLastError(code);
  Fail();
  return -1;
}

// Reading is always watched, writing only when `write`; a negative timeout waits without limit.
// Returns kReadyToRead and kReadyToWrite bits, 0 on timeout, -1 on failure.
int WaitReady(SocketHandle s, bool write, int timeoutMs) {
  fd_set readable, writable;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  FD_SET(Sock(s), &readable);
  if (write) FD_SET(Sock(s), &writable);
  timeval tv;
  timeval* limit = nullptr;
  if (timeoutMs >= 0) {
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    limit = &tv;
  }
  int rc = ::select(0, &readable, write ? &writable : nullptr, nullptr, limit);
  if (rc < 0) {
    Fail();
    return -1;
  }
  int ready = FD_ISSET(Sock(s), &readable) ? kReadyToRead : 0;
  if (write && FD_ISSET(Sock(s), &writable)) ready |= kReadyToWrite;
  return ready;
}

bool Shutdown(SocketHandle s, ShutdownHow how) {
  // kSend stops only this side's sending; any other value shuts both directions.
  if (::shutdown(Sock(s), how == ShutdownHow::kSend ? SD_SEND : SD_BOTH) != 0) return Fail();
  return true;
}

bool Close(SocketHandle s) {
  if (::closesocket(Sock(s)) != 0) return Fail();
  return true;
}

bool SetNoDelay(SocketHandle s, bool on) { return SetIntOption(s, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }

// SIO_KEEPALIVE_VALS turns keep-alive on and sets, in milliseconds, the idle time before the first
// probe and the gap between probes.
bool SetKeepAlive(SocketHandle s, unsigned idleMs, unsigned intervalMs) {
  tcp_keepalive settings;
  settings.onoff = 1;
  settings.keepalivetime = idleMs;
  settings.keepaliveinterval = intervalMs;
  DWORD returned = 0;
  if (::WSAIoctl(Sock(s), SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0, &returned, nullptr,
                 nullptr) != 0)
    return Fail();
  return true;
}

// SO_RCVTIMEO takes a DWORD of milliseconds on Winsock; 0 means no timeout.
bool SetReceiveTimeout(SocketHandle s, unsigned milliseconds) {
  DWORD ms = milliseconds;
  return SetOption(s, SOL_SOCKET, SO_RCVTIMEO, &ms, sizeof ms);
}

bool SetSendTimeout(SocketHandle s, unsigned milliseconds) {
  DWORD ms = milliseconds;
  return SetOption(s, SOL_SOCKET, SO_SNDTIMEO, &ms, sizeof ms);
}

bool SetReceiveBufferSize(SocketHandle s, int bytes) { return SetIntOption(s, SOL_SOCKET, SO_RCVBUF, bytes); }
bool SetSendBufferSize(SocketHandle s, int bytes) { return SetIntOption(s, SOL_SOCKET, SO_SNDBUF, bytes); }
// Winsock refuses SO_RCVLOWAT.
bool SetReceiveLowWater(SocketHandle, int) { return false; }

// When getsockname succeeds, the result is FromSockaddr's, which is false for an address it cannot
// convert.
bool LocalEndpoint(SocketHandle s, Endpoint& out) {
  sockaddr_storage ss;
  int len = sizeof ss;
  if (::getsockname(Sock(s), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return Fail();
  return detail::FromSockaddr(reinterpret_cast<sockaddr*>(&ss), out);
}

bool PeerEndpoint(SocketHandle s, Endpoint& out) {
  sockaddr_storage ss;
  int len = sizeof ss;
  if (::getpeername(Sock(s), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return Fail();
  return detail::FromSockaddr(reinterpret_cast<sockaddr*>(&ss), out);
}

}  // namespace platform::net
