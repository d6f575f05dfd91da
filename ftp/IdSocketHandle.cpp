// Socket handle: allocation, the bind rules, connect, close and the raw calls.
#include "ftp/IdSocketHandle.h"

#include "ftp/IdException.h"

namespace ftp {

TIdSocketHandle::~TIdSocketHandle() { CloseSocket(); }

void TIdSocketHandle::SetIPVersion(TIdIPVersion version) {
  // Setting the version already in use is allowed even while a socket is allocated.
  if (version == ipVersion_) return;
  if (allocated_) throw EIdCannotSetIPVersionWhenConnected();
  ipVersion_ = version;
}

void TIdSocketHandle::AllocateSocket() {
  // Any earlier socket is closed first. The new handle is stored under the same lock that
  // CloseSocket takes.
  CloseSocket();
  TIdStackSocketHandle s = TIdStack::Instance().NewSocketHandle(ipVersion_);
  std::lock_guard<std::mutex> guard(lock_);
  handle_ = s;
  allocated_ = true;
}

void TIdSocketHandle::Bind() {
  TIdStack& stack = TIdStack::Instance();
  // A fixed Port, or a range with either end at 0, binds once to IP:Port. A Port of 0 there lets
  // the stack choose the port.
  if (Port != 0 || ClientPortMin == 0 || ClientPortMax == 0) {
    if (!stack.Bind(handle_, IP, Port)) throw EIdCouldNotBindSocket();
    return;
  }
  if (ClientPortMax < ClientPortMin) throw EIdInvalidPortRange(ClientPortMin, ClientPortMax);
  // The ports are tried from the top down, skipping any outside 1..65535. Example: the range
  // 5000..5002 tries 5002, then 5001, then 5000, and Port keeps the one that bound.
  for (int port = ClientPortMax; port >= ClientPortMin; --port) {
    if (port > 0 && port <= 65535 && stack.Bind(handle_, IP, static_cast<std::uint16_t>(port))) {
      Port = static_cast<std::uint16_t>(port);
      return;
    }
  }
  throw EIdCanNotBindPortInRange(ClientPortMin, ClientPortMax);
}

void TIdSocketHandle::Connect(int timeoutMs) {
  TIdStack& stack = TIdStack::Instance();
  if (!stack.Connect(handle_, PeerIP, PeerPort, timeoutMs, WhileWaiting)) {
    const int error = stack.WSGetLastError();
    // Only a bounded connect that timed out closes the socket and raises EIdConnectTimeout. Any
    // other failure raises the socket error and leaves the socket allocated.
    if (timeoutMs > 0 && error == platform::net::kWSAETIMEDOUT) {
      CloseSocket();
      throw EIdConnectTimeout();
    }
    TIdStack::RaiseSocketError(error);
  }
  std::lock_guard<std::mutex> guard(lock_);
  // The addresses actually in use overwrite IP/Port and PeerIP/PeerPort, under the lock.
  if (!stack.GetSocketName(handle_, IP, Port)) stack.RaiseLastSocketError();
  if (!stack.GetPeerName(handle_, PeerIP, PeerPort)) stack.RaiseLastSocketError();
}

void TIdSocketHandle::SetNoDelay(bool on) {
  TIdStack& stack = TIdStack::Instance();
  if (!stack.SetNoDelay(handle_, on)) stack.RaiseLastSocketError();
}

void TIdSocketHandle::CloseSocket() {
  std::lock_guard<std::mutex> guard(lock_);
  // A second close finds the invalid handle and returns, so closing twice does nothing more.
  if (handle_ == kIdInvalidSocket) return;
  allocated_ = false;
  TIdStack& stack = TIdStack::Instance();
  // Failures do not matter here: the socket is going away either way.
  stack.ShutdownSend(handle_);
  stack.Close(handle_);
  handle_ = kIdInvalidSocket;
}

bool TIdSocketHandle::Readable(int timeoutMs) {
  TIdStack& stack = TIdStack::Instance();
  const int rc = stack.WaitReadable(handle_, timeoutMs, WhileWaiting);
  // A positive result means readable, 0 means the wait ran out, and a negative result raises.
  if (rc < 0) stack.RaiseLastSocketError();
  return rc > 0;
}

int TIdSocketHandle::Receive(char* buffer, int capacity) {
  TIdStack& stack = TIdStack::Instance();
  const int n = stack.Recv(handle_, buffer, capacity);
  if (n < 0) stack.RaiseLastSocketError();
  return n;
}

int TIdSocketHandle::ReceiveNow(char* buffer, int capacity) {
  TIdStack& stack = TIdStack::Instance();
  const int n = stack.RecvNow(handle_, buffer, capacity);
  // The platform's nothing-arrived result becomes -1 before the negative check, so it never
  // raises.
  if (n == platform::net::kNothingArrived) return -1;
  if (n < 0) stack.RaiseLastSocketError();
  return n;
}

int TIdSocketHandle::Send(const char* data, int count) {
  TIdStack& stack = TIdStack::Instance();
  const int n = stack.Send(handle_, data, count);
  if (n < 0) stack.RaiseLastSocketError();
  return n;
}

}  // namespace ftp
