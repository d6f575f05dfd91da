// Filling the input queue from the socket, noticing the peer's close, sending.
#include "ftp/IdIOHandlerStack.h"

#include <algorithm>
#include <limits>

#include "ftp/IdException.h"

namespace ftp {

TIdIOHandlerStack::TIdIOHandlerStack(rtl::TComponent* owner) : TIdIOHandlerSocket(owner) {}

TIdIOHandlerStack::~TIdIOHandlerStack() { BeginDestroy(); }

bool TIdIOHandlerStack::IsConnected() {
  // A poll takes in waiting data and notices a close.
  FillInputBuffer(false, 0, false);
  const bool queued = InputBuffer() != nullptr && !InputBuffer()->Empty();
  const bool socketUp = Binding() != nullptr && Binding()->HandleAllocated() && Opened();
  return (socketUp && !(ClosedGracefully() && !queued)) || queued;
}

bool TIdIOHandlerStack::IsReadable(int timeoutMs) {
  if (Binding() == nullptr || !Binding()->HandleAllocated()) throw EIdConnClosedGracefully();
  return Binding()->Readable(timeoutMs < 0 ? -1 : timeoutMs);
}

int TIdIOHandlerStack::FillInputBuffer(bool raiseIfDisconnected, int timeout, bool raiseOnTimeout) {
  timeout = ResolveTimeout(timeout);
  CheckPeerClosed(raiseIfDisconnected, false);
  if (Binding() == nullptr || !Binding()->HandleAllocated() || InputBuffer() == nullptr) {
    if (raiseIfDisconnected) throw EIdException(std::string("Not Connected"));
    return 0;
  }
  const int capacity = std::max(1, RecvBufferSize);
  for (;;) {
    TIdBuffer& queue = *InputBuffer();
    char* room = queue.PrepareAppend(capacity);
    // Bytes already there are taken without a wait for them first: a transfer
    // costs one system call a piece instead of two. Waiting without limit is
    // what a blocking receive does by itself.
    int received = timeout == kIdTimeoutInfinite ? -1 : Binding()->ReceiveNow(room, capacity);
    if (received < 0) {
      if (timeout != kIdTimeoutInfinite && !IsReadable(timeout)) {
        if (raiseOnTimeout) throw EIdReadTimeout();
        return -1;
      }
      received = Binding()->Receive(room, capacity);
    }
    queue.CommitAppend(received);
    if (received == 0) MarkClosedByPeer();
    CheckPeerClosed(raiseIfDisconnected, false);
    if (received > 0 || !Binding()->HandleAllocated()) return received;
  }
}

void TIdIOHandlerStack::CheckPeerClosed(bool raiseIfDisconnected, bool ignoreBuffer) {
  const bool allocated = Binding() != nullptr && Binding()->HandleAllocated();
  if (ClosedGracefully() && allocated) {
    Close();
    ReportStatus(TIdStatus::hsDisconnected);
  }
  const bool lost = ClosedGracefully() || Binding() == nullptr || !Binding()->HandleAllocated();
  if (lost && InputBuffer() != nullptr && (ignoreBuffer || InputBuffer()->Empty()) && raiseIfDisconnected)
    throw EIdConnClosedGracefully();
}

void TIdIOHandlerStack::SendDirect(std::string_view bytes) {
  CheckPeerClosed(true, true);
  if (Binding() == nullptr || !Binding()->HandleAllocated()) throw EIdException(std::string("Not Connected"));
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - sent, std::numeric_limits<int>::max()));
    const int n = Binding()->Send(bytes.data() + sent, chunk);
    if (n == 0) MarkClosedByPeer();
    CheckPeerClosed(true, false);
    // A peer that takes nothing while input is still queued is gone all the same.
    if (n == 0) throw EIdConnClosedGracefully();
    ReportWork(TWorkMode::wmWrite, n);
    sent += static_cast<std::size_t>(n);
  }
}

std::unique_ptr<TIdIOHandler> TIdIOHandlerStack::NewDataHandler(rtl::TComponent* owner) {
  return std::make_unique<TIdIOHandlerStack>(owner);
}

std::string TIdIOHandlerStack::PeerAddress() const { return Binding() != nullptr ? Binding()->PeerIP : std::string(); }

}  // namespace ftp
