// The in-memory I/O handler: the peer's bytes in pieces, then its close.
#include "ftp/IdIOHandlerMemory.h"

#include <algorithm>

#include "ftp/IdException.h"

namespace ftp {

TIdIOHandlerMemory::TIdIOHandlerMemory(rtl::TComponent* owner, std::string peerBytes)
    : TIdIOHandler(owner), peer_(std::move(peerBytes)) {}

TIdIOHandlerMemory::~TIdIOHandlerMemory() { BeginDestroy(); }

// Readable only while open and some of the peer's bytes are not yet in the input queue; the
// timeout is ignored because no byte ever arrives later.
bool TIdIOHandlerMemory::IsReadable(int) { return Opened() && delivered_ < peer_.size(); }

int TIdIOHandlerMemory::FillInputBuffer(bool raiseIfDisconnected, int, bool) {
  // A close seen earlier with nothing left queued raises here, before any more bytes are handed
  // out.
  CheckPeerClosed(raiseIfDisconnected, false);
  if (!Opened() || InputBuffer() == nullptr) {
    if (raiseIfDisconnected) throw EIdException(std::string("Not Connected"));
    return 0;
  }
  // This never wraps: each piece is clamped to what remains, so delivered_ never passes
  // peer_.size().
  const std::size_t remaining = peer_.size() - delivered_;
  if (remaining == 0) {
    // The peer has said everything: that is its close.
    MarkClosedByPeer();
    CheckPeerClosed(raiseIfDisconnected, false);
    return 0;
  }
  // Example: with 10 bytes remaining, RecvBufferSize 4 and PieceSizes returning 7, the piece is
  // clamped to 1..min(4, 10) and becomes 4. Without PieceSizes it starts at 10 and is clamped to 4
  // as well. A RecvBufferSize of 0 or less counts as 1.
  const std::size_t limit = static_cast<std::size_t>(std::max(1, RecvBufferSize));
  std::size_t piece = PieceSizes ? PieceSizes(remaining) : remaining;
  piece = std::clamp<std::size_t>(piece, 1, std::min(limit, remaining));
  TIdBuffer& queue = *InputBuffer();
  // The bytes go into the room PrepareAppend gives, and CommitAppend then makes exactly `piece` of
  // them part of the queue.
  std::copy_n(peer_.data() + delivered_, piece, queue.PrepareAppend(static_cast<int>(piece)));
  queue.CommitAppend(static_cast<int>(piece));
  delivered_ += piece;
  return static_cast<int>(piece);
}

// Unlike the socket handler, nothing is closed here. It raises only on request, only when the
// peer's bytes ran out or the handler is not open, and only when the queue is empty unless
// ignoreBuffer is set.
void TIdIOHandlerMemory::CheckPeerClosed(bool raiseIfDisconnected, bool ignoreBuffer) {
  const bool lost = ClosedGracefully() || !Opened();
  if (lost && InputBuffer() != nullptr && (ignoreBuffer || InputBuffer()->Empty()) && raiseIfDisconnected)
    throw EIdConnClosedGracefully();
}

void TIdIOHandlerMemory::SendDirect(std::string_view bytes) {
  // With ignoreBuffer set, a closed peer stops a write even while unread input is still queued.
  CheckPeerClosed(true, true);
  if (!Opened()) throw EIdException(std::string("Not Connected"));
  written_.append(bytes);
  ReportWork(TWorkMode::wmWrite, static_cast<std::int64_t>(bytes.size()));
}

std::unique_ptr<TIdIOHandler> TIdIOHandlerMemory::NewDataHandler(rtl::TComponent* owner) {
  std::string stream;
  // Streams go out oldest first, in the order AddDataStream queued them. Once none are left, the
  // handler gets no bytes, so its first read reports the peer's close.
  if (!dataStreams_.empty()) {
    stream = std::move(dataStreams_.front());
    dataStreams_.pop_front();
  }
  auto handler = std::make_unique<TIdIOHandlerMemory>(owner, std::move(stream));
  // The piece rule is copied so that data streams split the same way as the control connection.
  handler->PieceSizes = PieceSizes;
  return handler;
}

}  // namespace ftp
