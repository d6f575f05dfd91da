// TCP sockets over BSD sockets, with errno mapped to the Winsock numbers.
#include "platform/Sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Clock.h"
#include "platform/HostLookup.h"
#include "platform/SocketAddresses.h"

namespace platform::net {
namespace {

// Each thread sees only the code its own last failing call stored, and successful calls leave it
// as it was, so it is meaningful only right after a call reports failure.
thread_local int lastError = 0;

// Each listed errno gets its Winsock-style number, with ECONNRESET and EPIPE both giving 10054;
// any other errno becomes 10000 plus its value, so an unlisted errno 12 gives 10012.
int MapErrno(int e) {
  switch (e) {
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: return 10024;
    case EAGAIN: return 10035;
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET:
    case EPIPE: return 10054;
    case ENOBUFS: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    case ENOTEMPTY: return 10066;
    default: return 10000 + e;
  }
}

// Reverses only the listed cases of MapErrno, by linear search. 10054 comes back as ECONNRESET,
// and codes from MapErrno's default branch are not in the table, so they give 0.
int UnmapError(int code) {
  static const struct {
    int code, err;
  } table[] = {{10004, EINTR}, {10009, EBADF}, {10013, EACCES}, {10014, EFAULT}, {10022, EINVAL},
               {10024, EMFILE}, {10035, EAGAIN}, {10036, EINPROGRESS}, {10037, EALREADY},
               {10038, ENOTSOCK}, {10039, EDESTADDRREQ}, {10040, EMSGSIZE}, {10041, EPROTOTYPE},
               {10042, ENOPROTOOPT}, {10043, EPROTONOSUPPORT}, {10044, ESOCKTNOSUPPORT},
               {10045, EOPNOTSUPP}, {10046, EPFNOSUPPORT}, {10047, EAFNOSUPPORT}, {10048, EADDRINUSE},
               {10049, EADDRNOTAVAIL}, {10050, ENETDOWN}, {10051, ENETUNREACH}, {10052, ENETRESET},
               {10053, ECONNABORTED}, {10054, ECONNRESET}, {10055, ENOBUFS}, {10056, EISCONN},
               {10057, ENOTCONN}, {10058, ESHUTDOWN}, {10059, ETOOMANYREFS}, {10060, ETIMEDOUT},
               {10061, ECONNREFUSED}, {10062, ELOOP}, {10063, ENAMETOOLONG}, {10064, EHOSTDOWN},
               {10065, EHOSTUNREACH}, {10066, ENOTEMPTY}};
  for (const auto& e : table)
    if (e.code == code) return e.err;
  return 0;
}

// Must run while errno still holds the failing call's value. It always returns false, so callers
// can return Fail() directly.
bool Fail() {
  lastError = MapErrno(errno);
  return false;
}

// A SocketHandle here is the POSIX descriptor itself, converted to int.
int Fd(SocketHandle s) { return static_cast<int>(s); }


// getaddrinfo's EAI codes are a numbering separate from errno, so they map to the host-lookup
// constants; any code not listed reads as host not found.
int MapGaiError(int e) {
  switch (e) {
    case EAI_AGAIN: return kWSATRY_AGAIN;
    case EAI_FAIL: return kWSANO_RECOVERY;
#ifdef EAI_NODATA
    case EAI_NODATA: return kWSANO_DATA;
#endif
    default: return kWSAHOST_NOT_FOUND;
  }
}

bool SetIntOption(SocketHandle s, int level, int name, int value) {
  if (::setsockopt(Fd(s), level, name, &value, sizeof value) != 0) return Fail();
  return true;
}

// Splits milliseconds into seconds and microseconds: 2500 ms gives tv_sec 2 and tv_usec 500000.
bool SetTimeOption(SocketHandle s, int name, unsigned ms) {
  struct timeval tv;
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  if (::setsockopt(Fd(s), SOL_SOCKET, name, &tv, sizeof tv) != 0) return Fail();
  return true;
}

}  // namespace

// BSD sockets need no start-up, so this always reports success as 0.
int Startup() { return 0; }

int LastError() { return lastError; }

// The host-lookup codes are checked first because they have no errno counterpart. Other codes are
// turned back into errno for strerror, and a code with no entry, such as 10012, yields "Unknown
// error 10012".
std::string ErrorMessage(int code) {
  switch (code) {
    case kWSAHOST_NOT_FOUND: return "Host not found";
    case kWSATRY_AGAIN: return "Nonauthoritative host not found";
    case kWSANO_RECOVERY: return "This is a nonrecoverable error";
    case kWSANO_DATA: return "Valid name, no data record of requested type";
    default: break;
  }
  int err = UnmapError(code);
  if (err == 0) return "Unknown error " + std::to_string(code);
  return std::strerror(err);
}

namespace {

// getaddrinfo's first address of the family: 0, or the error number.
int SystemLookUp(const std::string& host, Family family, Endpoint& out) {
  addrinfo hints{};
  // Any family other than IPv4 or IPv6 lets getaddrinfo return either one, and only the first
  // result is used.
  hints.ai_family = family == Family::kIPv4 ? AF_INET : family == Family::kIPv6 ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* result = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
  // EAI_SYSTEM means the cause is in errno, which maps like any socket error. A zero rc with an
  // empty result list reaches MapGaiError's default branch, host not found.
  if (rc != 0 || result == nullptr) return rc == EAI_SYSTEM ? MapErrno(errno) : MapGaiError(rc);
  // An address that FromSockaddr cannot convert counts as host not found; the list is freed in
  // either case.
  const bool ok = detail::FromSockaddr(result->ai_addr, out);
  ::freeaddrinfo(result);
  return ok ? 0 : kWSAHOST_NOT_FOUND;
}

}  // namespace

bool ResolveIPv4(const std::string& host, Endpoint& out, const TWhileWaiting& whileWaiting) {
  return Resolve(host, Family::kIPv4, out, whileWaiting);
}

// LookUpHost receives SystemLookUp as the lookup to run and returns 0 or an error code; only a
// failure writes lastError.
bool Resolve(const std::string& host, Family family, Endpoint& out, const TWhileWaiting& whileWaiting) {
  const int error = detail::LookUpHost(host, family, out, whileWaiting, SystemLookUp);
  if (error == 0) return true;
  lastError = error;
  return false;
}

SocketHandle OpenStream(Family family) {
  // Any family other than IPv6 opens an IPv4 socket. SOCK_CLOEXEC keeps the descriptor from
  // passing to programs started by exec.
  int fd = ::socket(family == Family::kIPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    Fail();
    return kInvalidSocket;
  }
  return fd;
}

bool Bind(SocketHandle s, const Endpoint& local) {
  sockaddr_storage ss;
  // ToSockaddr fills ss and returns the length that bind must be given.
  socklen_t len = detail::ToSockaddr<socklen_t>(local, ss);
  if (::bind(Fd(s), reinterpret_cast<sockaddr*>(&ss), len) != 0) return Fail();
  return true;
}

bool Connect(SocketHandle s, const Endpoint& peer, int timeoutMs, const TWhileWaiting& whileWaiting) {
  sockaddr_storage ss;
  socklen_t len = detail::ToSockaddr<socklen_t>(peer, ss);
  // With neither a time-out nor a callback, connect blocks inside the call. Otherwise the socket
  // is non-blocking only for the connect call, and its flags are restored before the wait, so
  // later Send and Recv still block.
  if (timeoutMs <= 0 && !whileWaiting) {
    if (::connect(Fd(s), reinterpret_cast<sockaddr*>(&ss), len) == 0) return true;
    if (errno != EINTR) return Fail();
    // An interrupted blocking connect goes on in the background: wait for it.
    timeoutMs = -1;
  } else {
    int flags = ::fcntl(Fd(s), F_GETFL);
    ::fcntl(Fd(s), F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(Fd(s), reinterpret_cast<sockaddr*>(&ss), len);
    // errno is saved because the fcntl that restores the flags may overwrite it.
    int saved = errno;
    ::fcntl(Fd(s), F_SETFL, flags);
    if (rc == 0) return true;
    // EINPROGRESS and EINTR both mean the attempt continues, and the poll loop below waits for its
    // outcome.
    if (saved != EINPROGRESS && saved != EINTR) {
      errno = saved;
      return Fail();
    }
  }
  const std::uint64_t start = TickCount();
  for (;;) {
    int wait = -1;
    // A positive time-out counts from start, including time spent in whileWaiting. With 5000 ms
    // and 1200 already spent, poll waits 3800 ms, and once 5000 is reached the call fails with
    // kWSAETIMEDOUT. Without a time-out, wait stays -1.
    if (timeoutMs > 0) {
      std::uint64_t spent = TickCount() - start;
      if (spent >= static_cast<std::uint64_t>(timeoutMs)) {
        lastError = kWSAETIMEDOUT;
        return false;
      }
      wait = timeoutMs - static_cast<int>(spent);
    }
    // With a callback, the wait goes through WaitSlice, and each poll that times out calls
    // whileWaiting before polling again.
    if (whileWaiting) wait = WaitSlice(wait);
    pollfd p{Fd(s), POLLOUT, 0};
    int rc = ::poll(&p, 1, wait);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return Fail();
    if (rc == 0) {
      if (whileWaiting) whileWaiting();
      continue;
    }
    // Writability only shows that the attempt ended; SO_ERROR gives its outcome, so ECONNREFUSED,
    // for example, is reported as 10061.
    int err = 0;
    socklen_t errLen = sizeof err;
    ::getsockopt(Fd(s), SOL_SOCKET, SO_ERROR, &err, &errLen);
    if (err == 0) return true;
    errno = err;
    return Fail();
  }
}

bool Listen(SocketHandle s, int backlog) {
  if (::listen(Fd(s), backlog) != 0) return Fail();
  return true;
}

SocketHandle Accept(SocketHandle s) {
  for (;;) {
    // The peer's address is not requested, and EINTR retries the accept.
    int fd = ::accept4(Fd(s), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != EINTR) {
      Fail();
      return kInvalidSocket;
    }
  }
}

int Send(SocketHandle s, const void* data, int count) {
  for (;;) {
    // The return value may be less than count. MSG_NOSIGNAL makes a vanished peer give EPIPE,
    // reported as 10054, instead of raising SIGPIPE.
    ssize_t n = ::send(Fd(s), data, static_cast<std::size_t>(count), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    // The sockets are blocking: "would block" means the send time-out ran out.
    lastError = (errno == EAGAIN) ? kWSAETIMEDOUT : MapErrno(errno);
    return -1;
  }
}

int Recv(SocketHandle s, void* data, int capacity) {
  for (;;) {
    // A return of 0 means the peer ended the stream, and it is passed on as 0.
    ssize_t n = ::recv(Fd(s), data, static_cast<std::size_t>(capacity), 0);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    lastError = (errno == EAGAIN) ? kWSAETIMEDOUT : MapErrno(errno);
    return -1;
  }
}

int RecvNow(SocketHandle s, void* data, int capacity) {
  for (;;) {
    // MSG_DONTWAIT applies to this call only. Nothing waiting returns kNothingArrived rather than
    // a failure, and lastError is left unchanged.
    ssize_t n = ::recv(Fd(s), data, static_cast<std::size_t>(capacity), MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kNothingArrived;
    lastError = MapErrno(errno);
    return -1;
  }
}

int SendNow(SocketHandle s, const void* data, int count) {
  for (;;) {
    // A full send buffer returns 0 without failing, so the caller decides when to try again.
    ssize_t n = ::send(Fd(s), data, static_cast<std::size_t>(count), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    lastError = MapErrno(errno);
    return -1;
  }
}

// The result is a mask of kReadyToRead and kReadyToWrite, 0 when the time ran out, or -1 on
// failure. A positive time-out shrinks across EINTR retries, 0 polls once, and a negative value
// waits without limit.
int WaitReady(SocketHandle s, bool write, int timeoutMs) {
  const std::uint64_t start = TickCount();
  for (;;) {
    int wait = timeoutMs;
    if (timeoutMs > 0) {
      std::uint64_t spent = TickCount() - start;
      wait = spent >= static_cast<std::uint64_t>(timeoutMs) ? 0 : timeoutMs - static_cast<int>(spent);
    }
    pollfd p{Fd(s), static_cast<short>(POLLIN | (write ? POLLOUT : 0)), 0};
    int rc = ::poll(&p, 1, wait < 0 ? -1 : wait);
    if (rc > 0) {
      // POLLNVAL means the descriptor is not open; it is reported as 10038, the number MapErrno
      // gives ENOTSOCK.
      if ((p.revents & POLLNVAL) != 0) {
        lastError = 10038;
        return -1;
      }
      // A closed or failed socket reads as readable: the read then reports why.
      int ready = (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0 ? kReadyToRead : 0;
      if ((p.revents & POLLOUT) != 0) ready |= kReadyToWrite;
      return ready;
    }
    if (rc == 0) return 0;
    if (errno != EINTR) {
      Fail();
      return -1;
    }
  }
}

bool Shutdown(SocketHandle s, ShutdownHow how) {
  // kSend closes only our sending side, so the peer reads the end of the stream. Any other value
  // closes both directions.
  if (::shutdown(Fd(s), how == ShutdownHow::kSend ? SHUT_WR : SHUT_RDWR) != 0) return Fail();
  return true;
}

bool Close(SocketHandle s) {
  if (::close(Fd(s)) != 0) return Fail();
  return true;
}

bool SetNoDelay(SocketHandle s, bool on) { return SetIntOption(s, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }

bool SetKeepAlive(SocketHandle s, unsigned idleMs, unsigned intervalMs) {
  // Rounds up to whole seconds, so 1500 ms gives 2 and 1 ms gives 1. The && chain stops at the
  // first option that fails and leaves the later ones unset.
  int idle = static_cast<int>((idleMs + 999) / 1000), interval = static_cast<int>((intervalMs + 999) / 1000);
  return SetIntOption(s, SOL_SOCKET, SO_KEEPALIVE, 1) && SetIntOption(s, IPPROTO_TCP, TCP_KEEPIDLE, idle) &&
         SetIntOption(s, IPPROTO_TCP, TCP_KEEPINTVL, interval);
}

// When these limits run out, Send and Recv see EAGAIN and report kWSAETIMEDOUT.
bool SetReceiveTimeout(SocketHandle s, unsigned milliseconds) { return SetTimeOption(s, SO_RCVTIMEO, milliseconds); }
bool SetSendTimeout(SocketHandle s, unsigned milliseconds) { return SetTimeOption(s, SO_SNDTIMEO, milliseconds); }
bool SetReceiveBufferSize(SocketHandle s, int bytes) { return SetIntOption(s, SOL_SOCKET, SO_RCVBUF, bytes); }
bool SetSendBufferSize(SocketHandle s, int bytes) { return SetIntOption(s, SOL_SOCKET, SO_SNDBUF, bytes); }
bool SetReceiveLowWater(SocketHandle s, int bytes) { return SetIntOption(s, SOL_SOCKET, SO_RCVLOWAT, bytes); }

bool LocalEndpoint(SocketHandle s, Endpoint& out) {
  sockaddr_storage ss;
  socklen_t len = sizeof ss;
  if (::getsockname(Fd(s), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return Fail();
  // When FromSockaddr rejects the address, the result is false and lastError keeps its earlier
  // value.
  return detail::FromSockaddr(reinterpret_cast<sockaddr*>(&ss), out);
}

bool PeerEndpoint(SocketHandle s, Endpoint& out) {
  sockaddr_storage ss;
  socklen_t len = sizeof ss;
  // On a socket that is not connected, getpeername fails with ENOTCONN, reported as 10057.
  if (::getpeername(Fd(s), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return Fail();
  return detail::FromSockaddr(reinterpret_cast<sockaddr*>(&ss), out);
}

}  // namespace platform::net
