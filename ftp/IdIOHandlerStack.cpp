// Filling the input queue from the socket, noticing the peer's close, sending.
#include "ftp/IdIOHandlerStack.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "ftp/IdException.h"
#include "ftp/IdExplicitTLSClient.h"

namespace ftp {

TIdIOHandlerStack::TIdIOHandlerStack(rtl::TComponent* owner) : TIdIOHandlerSocket(owner) {}

TIdIOHandlerStack::~TIdIOHandlerStack() { BeginDestroy(); }

bool TIdIOHandlerStack::IsConnected() {
  // A poll takes in waiting data and notices a close.
  FillInputBuffer(false, 0, false);
  // Queued input counts as connected even after the peer closed and the socket went, so what
  // arrived can still be read. Without queued input, the handler is connected only while the
  // socket is up and no close was seen.
  const bool queued = InputBuffer() != nullptr && !InputBuffer()->Empty();
  const bool socketUp = Binding() != nullptr && Binding()->HandleAllocated() && Opened();
  return (socketUp && !(ClosedGracefully() && !queued)) || queued;
}

bool TIdIOHandlerStack::IsReadable(int timeoutMs) {
  // A missing socket is reported as the peer's close, not as an empty wait.
  if (Binding() == nullptr || !Binding()->HandleAllocated()) throw EIdConnClosedGracefully();
  // Bytes the TLS stream already holds would not show on the socket, so they count as readable
  // without waiting.
  if (tls_ != nullptr && tls_->Buffered()) return true;
  // Any negative timeout becomes -1, which the socket handle treats as a wait without limit.
  return Binding()->Readable(timeoutMs < 0 ? -1 : timeoutMs);
}

int TIdIOHandlerStack::FillInputBuffer(bool raiseIfDisconnected, int timeout, bool raiseOnTimeout) {
  timeout = ResolveTimeout(timeout);
  CheckPeerClosed(raiseIfDisconnected, false);
  if (Binding() == nullptr || !Binding()->HandleAllocated() || InputBuffer() == nullptr) {
    if (raiseIfDisconnected) throw EIdException(std::string("Not Connected"));
    return 0;
  }
  // A RecvBufferSize of 0 or less still reads one byte at a time.
  const int capacity = std::max(1, RecvBufferSize);
  for (;;) {
    TIdBuffer& queue = *InputBuffer();
    // Room is prepared on every pass, and every path commits only what was received (0 on
    // failure), so the queue never keeps room that was not filled.
    char* room = queue.PrepareAppend(capacity);
    if (tls_ != nullptr) {
      int received = 0;
      try {
        received = ReceiveTls(room, capacity, timeout, raiseOnTimeout);
      } catch (...) {
        // The room is committed as empty before the rethrow, which leaves the queue as it was.
        queue.CommitAppend(0);
        throw;
      }
      // A result of -1 is a timeout that did not raise, and 0 is the end of the TLS stream, with
      // or without close_notify.
      queue.CommitAppend(received < 0 ? 0 : received);
      if (received < 0) return -1;
      if (received == 0) MarkClosedByPeer();
      CheckPeerClosed(raiseIfDisconnected, false);
      return received;
    }
    // Bytes already there are taken without a wait for them first: a transfer
    // costs one system call a piece instead of two. Waiting without limit is
    // what a blocking receive does by itself, unless the wait is in slices.
    const bool blocking = timeout == kIdTimeoutInfinite && !WhileWaiting;
    // When blocking, -1 skips the non-waiting try and leads straight to the blocking Receive.
    // Otherwise ReceiveNow returns -1 when nothing has arrived yet, and the code waits up to
    // `timeout` before receiving.
    int received = blocking ? -1 : Binding()->ReceiveNow(room, capacity);
    if (received < 0) {
      if (!blocking && !IsReadable(timeout)) {
        if (raiseOnTimeout) throw EIdReadTimeout();
        return -1;
      }
      received = Binding()->Receive(room, capacity);
    }
    queue.CommitAppend(received);
    if (received == 0) MarkClosedByPeer();
    CheckPeerClosed(raiseIfDisconnected, false);
    // This returns once any byte arrived or the socket is gone. A 0-byte receive that left the
    // socket allocated goes round for another receive.
    if (received > 0 || !Binding()->HandleAllocated()) return received;
  }
}

void TIdIOHandlerStack::CheckPeerClosed(bool raiseIfDisconnected, bool ignoreBuffer) {
  const bool allocated = Binding() != nullptr && Binding()->HandleAllocated();
  // The first check after a peer close finds the socket still allocated, so it closes it and
  // reports hsDisconnected. Later checks find it unallocated and skip this step.
  if (ClosedGracefully() && allocated) {
    Close();
    ReportStatus(TIdStatus::hsDisconnected);
  }
  const bool lost = ClosedGracefully() || Binding() == nullptr || !Binding()->HandleAllocated();
  // It raises only on request, and only with an empty queue unless ignoreBuffer is set, so bytes
  // received before the close can still be read.
  if (lost && InputBuffer() != nullptr && (ignoreBuffer || InputBuffer()->Empty()) && raiseIfDisconnected)
    throw EIdConnClosedGracefully();
}

int TIdIOHandlerStack::ReceiveTls(char* room, int capacity, int timeout, bool raiseOnTimeout) {
  // kIdTimeoutInfinite becomes -1 for the TLS read, and every other value is passed on as is.
  const int wait = timeout == kIdTimeoutInfinite ? -1 : timeout;
  const int received = tls_->Read(room, capacity, wait);
  switch (received) {
    case platform::tls::kTimedOut:
      if (raiseOnTimeout) throw EIdReadTimeout();
      return -1;
    case platform::tls::kClosedWithNotify:
      closedWithNotify_ = true;
      // A failure here shows as a missing completion reply.
      tls_->Shutdown(false);
      return 0;
    case platform::tls::kClosedWithoutNotify:
      // The stream end also reads as the peer's close here, but ClosedWithNotify stays false.
      return 0;
    case platform::tls::kFailed:
      throw EIdTLSError(tls_->ErrorText());
    default:
      return received;
  }
}

void TIdIOHandlerStack::StartTLS(platform::tls::TClientContext& context,
                                 const platform::tls::TConnectOptions& options) {
  // The flag is reset first, so a close from an earlier stream does not carry over, even when the
  // start fails.
  closedWithNotify_ = false;
  if (Binding() == nullptr || !Binding()->HandleAllocated()) throw EIdException(std::string("Not Connected"));
  std::string error;
  // Bytes already queued would sit ahead of the TLS data, so the start is refused.
  if (InputBuffer() != nullptr && !InputBuffer()->Empty()) {
    error = "the server sent bytes in clear where the TLS handshake belongs";
  } else {
    tls_ = platform::tls::Connect(context, Binding()->Handle(), options, error);
    if (tls_ != nullptr) return;
  }
  // Both failures close the socket before raising, so nothing more goes out on it in clear.
  Close();
  throw EIdTLSStartFailed(error);
}

platform::tls::TSessionRef TIdIOHandlerStack::TakeSession() {
  // A newer session from the live stream replaces the kept one. The exchange hands it out once and
  // leaves none behind, so a second call returns none until the stream receives another.
  if (tls_ != nullptr)
    if (platform::tls::TSessionRef newer = tls_->TakeSession()) session_ = std::move(newer);
  return std::exchange(session_, nullptr);
}

void TIdIOHandlerStack::Open() {
  tls_.reset();
  session_.reset();
  closedWithNotify_ = false;
  TIdIOHandlerSocket::Open();
}

void TIdIOHandlerStack::Close() {
  if (tls_ != nullptr) {
    // The session is taken before the stream is dropped, so TakeSession still returns it after
    // Close.
    if (platform::tls::TSessionRef newer = tls_->TakeSession()) session_ = std::move(newer);
    tls_.reset();
  }
  TIdIOHandlerSocket::Close();
}

void TIdIOHandlerStack::SendDirect(std::string_view bytes) {
  CheckPeerClosed(true, true);
  if (Binding() == nullptr || !Binding()->HandleAllocated()) throw EIdException(std::string("Not Connected"));
  if (tls_ != nullptr) {
    if (!tls_->Write(bytes.data(), static_cast<int>(bytes.size()))) throw EIdTLSError(tls_->ErrorText());
    // The TLS write takes the whole buffer in one call, so a single work report covers it.
    ReportWork(TWorkMode::wmWrite, static_cast<int>(bytes.size()));
    return;
  }
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // Each chunk is at most INT_MAX bytes, because Send counts in int. Send may take fewer bytes
    // than offered, and the loop goes on from where it stopped.
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - sent, std::numeric_limits<int>::max()));
    const int n = Binding()->Send(bytes.data() + sent, chunk);
    // A 0-byte send marks the peer's close, and CheckPeerClosed then closes the socket; it raises
    // only when no input is queued.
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
