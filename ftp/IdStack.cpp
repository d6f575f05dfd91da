// The socket stack's lifetime, its error texts and address rules, and the
// stack over the platform layer's sockets.
#include "ftp/IdStack.h"

#include <atomic>
#include <mutex>

#include "ftp/IdException.h"
#include "rtl/SysUtils.h"

namespace ftp {
namespace {

namespace net = platform::net;

// The mutex is a function-local static, created on first use, that guards the usage count and the
// stack class.
std::mutex& StackLock() {
  static std::mutex lock;
  return lock;
}

// gStack holds the single stack while gUsageCount is above 0, and gStackClass is the factory that
// makes it.
int gUsageCount = 0;
// The pointer is atomic, so Instance can read it without taking the lock.
std::atomic<TIdStack*> gStack{nullptr};
TIdStackClass gStackClass = &TIdStackBSDBase::Create;

// The error number of this thread's last failing stack call that the platform
// layer did not number itself (an address the stack could not read).
thread_local int gOwnError = 0;
thread_local bool gUseOwnError = false;

// Records an error number for this thread and returns false, so a stack call can end with `return
// Fail(...)`.
bool Fail(int error) {
  gOwnError = error;
  gUseOwnError = true;
  return false;
}

// Every platform call clears the flag first, so WSGetLastError reports that call's platform error
// and not an older number of the stack's own.
void UsePlatformError() { gUseOwnError = false; }

// Only dotted IPv4 text converts, and a host name fails here.
bool ToEndpoint(const std::string& ip, std::uint16_t port, net::Endpoint& out) {
  std::array<std::uint8_t, 4> bytes{};
  if (!TIdStack::TryParseIPv4(ip, bytes)) return false;
  out = net::Endpoint();
  out.family = net::Family::kIPv4;
  for (std::size_t i = 0; i < 4; ++i) out.address[i] = bytes[i];
  out.port = port;
  return true;
}

}  // namespace

// ---- lifetime ---------------------------------------------------------------

TIdStack& TIdStack::Instance() {
  // Instance takes no lock. Between the last DecUsage and the next IncUsage it raises.
  TIdStack* stack = gStack.load(std::memory_order_acquire);
  if (stack == nullptr) throw EIdException(std::string("Stack Class is undefined."));
  return *stack;
}

void TIdStack::IncUsage() {
  std::lock_guard<std::mutex> guard(StackLock());
  // The first user creates the stack through Make. If Make raises (a stack already exists or no
  // class is set), the count is not raised.
  if (gUsageCount == 0) gStack.store(Make().release(), std::memory_order_release);
  ++gUsageCount;
}

void TIdStack::DecUsage() {
  std::lock_guard<std::mutex> guard(StackLock());
  // Extra DecUsage calls at a count of 0 are ignored.
  if (gUsageCount == 0) return;
  // The last user clears the pointer and deletes the stack in one exchange.
  if (--gUsageCount == 0) delete gStack.exchange(nullptr, std::memory_order_acq_rel);
}

int TIdStack::UsageCount() {
  std::lock_guard<std::mutex> guard(StackLock());
  return gUsageCount;
}

void TIdStack::SetStackClass(TIdStackClass stackClass) {
  std::lock_guard<std::mutex> guard(StackLock());
  gStackClass = stackClass;
}

TIdStackClass TIdStack::StackClass() {
  std::lock_guard<std::mutex> guard(StackLock());
  return gStackClass;
}

std::unique_ptr<TIdStack> TIdStack::Make() {
  // Make is reached from IncUsage while StackLock is held, which is why gStackClass is read here
  // without locking again.
  if (gStack.load(std::memory_order_acquire) != nullptr) throw EIdException(std::string("Stack already created."));
  if (gStackClass == nullptr) throw EIdException(std::string("Stack Class is undefined."));
  return gStackClass();
}

// ---- errors -------------------------------------------------------------------

std::string TIdStack::WSTranslateSocketErrorMsg(int error) {
  // Each listed number maps to a text, and any other number gives an empty text. The 10049 that
  // Fail uses reads here as "Cannot assign requested address."
  switch (error) {
    case 10004: return "Interrupted system call.";
    case 10009: return "Bad file number.";
    case 10013: return "Access denied.";
    case 10014: return "Buffer fault.";
    case 10022: return "Invalid argument.";
    case 10024: return "Too many open files.";
    case 10035: return "Operation would block.";
    case 10036: return "Operation now in progress.";
    case 10037: return "Operation already in progress.";
    case 10038: return "Socket operation on non-socket.";
    case 10039: return "Destination address required.";
    case 10040: return "Message too long.";
    case 10041: return "Protocol wrong type for socket.";
    case 10042: return "Bad protocol option.";
    case 10043: return "Protocol not supported.";
    case 10044: return "Socket type not supported.";
    case 10045: return "Operation not supported on socket.";
    case 10046: return "Protocol family not supported.";
    case 10047: return "Address family not supported by protocol family.";
    case 10048: return "Address already in use.";
    case 10049: return "Cannot assign requested address.";
    case 10050: return "Network is down.";
    case 10051: return "Network is unreachable.";
    case 10052: return "Net dropped connection or reset.";
    case 10053: return "Software caused connection abort.";
    case 10054: return "Connection reset by peer.";
    case 10055: return "No buffer space available.";
    case 10056: return "Socket is already connected.";
    case 10057: return "Socket is not connected.";
    case 10058: return "Cannot send or receive after socket is closed.";
    case 10059: return "Too many references, cannot splice.";
    case 10060: return "Connection timed out.";
    case 10061: return "Connection refused.";
    case 10062: return "Too many levels of symbolic links.";
    case 10063: return "File name too long.";
    case 10064: return "Host is down.";
    case 10065: return "No route to host.";
    case 10066: return "Directory not empty";
    case 11001: return "Host not found.";
    default: return "";
  }
}

void TIdStack::RaiseSocketError(int error) {
  // For error 10061, the message is "Socket Error # 10061", then CR LF, then "Connection refused."
  std::string message = rtl::Format("Socket Error # %d", error) + "\r\n" + WSTranslateSocketErrorMsg(error);
  // The not-a-socket number raises the narrower EIdNotASocket, and every other number raises
  // EIdSocketError.
  if (error == net::kWSAENOTSOCK) throw EIdNotASocket(error, std::move(message));
  throw EIdSocketError(error, std::move(message));
}

// ---- addresses ------------------------------------------------------------------

bool TIdStack::TryParseIPv4(std::string_view text, std::array<std::uint8_t, 4>& out) {
  std::size_t start = 0;
  for (std::size_t part = 0; part < 4; ++part) {
    std::size_t end = text.find('.', start);
    if (part < 3 && end == std::string_view::npos) return false;
    if (part == 3) {
      // The fourth part must run to the end of the text, so a further dot fails.
      if (end != std::string_view::npos) return false;
      end = text.size();
    }
    const std::string digits = rtl::Trim(text.substr(start, end - start));
    // The length is checked first, so a value can reach at most 999 before the 255 test.
    if (digits.empty() || digits.size() > 3) return false;
    int value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    out[part] = static_cast<std::uint8_t>(value);
    start = end + 1;
  }
  return true;
}

bool TIdStack::IsIP(std::string_view text) {
  std::array<std::uint8_t, 4> ignored{};
  return TryParseIPv4(text, ignored);
}

// ---- the platform stack -------------------------------------------------------------

TIdStackBSDBase::TIdStackBSDBase() {
  // If the platform fails to start, construction raises and no stack comes into being.
  if (net::Startup() != 0) throw EIdWinsockStubError();
}

std::unique_ptr<TIdStack> TIdStackBSDBase::Create() { return std::make_unique<TIdStackBSDBase>(); }

// When this thread's last stack call failed before reaching the platform, its own number is
// returned; otherwise the platform's error is.
int TIdStackBSDBase::WSGetLastError() { return gUseOwnError ? gOwnError : net::LastError(); }

TIdStackSocketHandle TIdStackBSDBase::NewSocketHandle(TIdIPVersion version) {
  // IPv6 is refused before any socket is made.
  if (version == TIdIPVersion::Id_IPv6) throw EIdIPv6Unavailable();
  UsePlatformError();
  TIdStackSocketHandle s = net::OpenStream(net::Family::kIPv4);
  if (s == kIdInvalidSocket) RaiseLastSocketError();
  return s;
}

bool TIdStackBSDBase::Bind(TIdStackSocketHandle s, const std::string& ip, std::uint16_t port) {
  net::Endpoint local;
  if (!ToEndpoint(ip.empty() ? std::string("0.0.0.0") : ip, port, local)) return Fail(10049);
  UsePlatformError();
  return net::Bind(s, local);
}

bool TIdStackBSDBase::Connect(TIdStackSocketHandle s, const std::string& ip, std::uint16_t port, int timeoutMs,
                              const platform::TWhileWaiting& whileWaiting) {
  net::Endpoint peer;
  // The peer must be dotted IPv4, and anything else fails with 10049 without a platform call.
  if (!ToEndpoint(ip, port, peer)) return Fail(10049);
  UsePlatformError();
  return net::Connect(s, peer, timeoutMs, whileWaiting);
}

int TIdStackBSDBase::Recv(TIdStackSocketHandle s, char* buffer, int capacity) {
  UsePlatformError();
  return net::Recv(s, buffer, capacity);
}

int TIdStackBSDBase::RecvNow(TIdStackSocketHandle s, char* buffer, int capacity) {
  UsePlatformError();
  return net::RecvNow(s, buffer, capacity);
}

int TIdStackBSDBase::Send(TIdStackSocketHandle s, const char* data, int count) {
  UsePlatformError();
  return net::Send(s, data, count);
}

int TIdStackBSDBase::WaitReadable(TIdStackSocketHandle s, int timeoutMs, const platform::TWhileWaiting& whileWaiting) {
  UsePlatformError();
  return net::WaitReady(s, false, timeoutMs, whileWaiting);
}

bool TIdStackBSDBase::ShutdownSend(TIdStackSocketHandle s) {
  UsePlatformError();
  // Only the sending side is shut down, and Close follows in CloseSocket.
  return net::Shutdown(s, net::ShutdownHow::kSend);
}

bool TIdStackBSDBase::Close(TIdStackSocketHandle s) {
  UsePlatformError();
  return net::Close(s);
}

bool TIdStackBSDBase::SetNoDelay(TIdStackSocketHandle s, bool on) {
  UsePlatformError();
  return net::SetNoDelay(s, on);
}

bool TIdStackBSDBase::GetSocketName(TIdStackSocketHandle s, std::string& ip, std::uint16_t& port) {
  UsePlatformError();
  net::Endpoint ep;
  // On failure, `ip` and `port` are left as they were.
  if (!net::LocalEndpoint(s, ep)) return false;
  ip = ep.AddressText();
  port = ep.port;
  return true;
}

bool TIdStackBSDBase::GetPeerName(TIdStackSocketHandle s, std::string& ip, std::uint16_t& port) {
  UsePlatformError();
  net::Endpoint ep;
  if (!net::PeerEndpoint(s, ep)) return false;
  ip = ep.AddressText();
  port = ep.port;
  return true;
}

std::string TIdStackBSDBase::HostByName(const std::string& host, const platform::TWhileWaiting& whileWaiting) {
  UsePlatformError();
  net::Endpoint ep;
  // A failed lookup raises with the platform's error, and a successful one returns the address as
  // dotted text.
  if (!net::ResolveIPv4(host, ep, whileWaiting)) RaiseLastSocketError();
  return ep.AddressText();
}

}  // namespace ftp
