// An I/O handler over bytes in memory instead of a socket: what the peer says
// is given up front, what the client writes is kept, and the end of the
// peer's bytes reads as the peer closing the connection. Passive transfers
// take their data connections from the same handler: each new data handler
// serves the next of the queued data streams (an empty stream when none is
// left), so a whole FTP conversation, downloads included, runs from bytes on
// one thread without a port. Open starts a fresh input queue and keeps the
// peer's bytes.
//
// Reads arrive in pieces of at most RecvBufferSize bytes, or of the sizes a
// PieceSizes function picks, so a reply or a stream split anywhere is read as
// a socket would deliver it.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ftp/IdIOHandler.h"

namespace ftp {

class TIdIOHandlerMemory : public TIdIOHandler {
 public:
  explicit TIdIOHandlerMemory(rtl::TComponent* owner = nullptr, std::string peerBytes = std::string());
  ~TIdIOHandlerMemory() override;

  // The bytes of the next piece the peer delivers, given how many remain
  // (at least 1); the result is clamped to 1..RecvBufferSize.
  std::function<std::size_t(std::size_t remaining)> PieceSizes;

  // Queues the bytes of one more data connection.
  void AddDataStream(std::string bytes) { dataStreams_.push_back(std::move(bytes)); }
  // Everything the client wrote, in order.
  const std::string& Written() const { return written_; }
  bool IsReadable(int timeoutMs) override;
  int FillInputBuffer(bool raiseIfDisconnected, int timeout, bool raiseOnTimeout) override;
  void CheckPeerClosed(bool raiseIfDisconnected, bool ignoreBuffer) override;
  void SendDirect(std::string_view bytes) override;
  std::unique_ptr<TIdIOHandler> NewDataHandler(rtl::TComponent* owner) override;
  std::string PeerAddress() const override { return Host(); }

 private:
  std::string peer_;
  std::size_t delivered_ = 0;
  std::string written_;
  std::deque<std::string> dataStreams_;
};

}  // namespace ftp
