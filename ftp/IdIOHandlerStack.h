// The concrete I/O handler over the socket stack, and the default handler of
// every connection: receives fill the input queue in RecvBufferSize pieces, a
// receive of 0 bytes marks the peer's close (the socket is closed at once,
// with hsDisconnected), and sends loop until every byte is out.
#pragma once

#include <memory>
#include <string>

#include "ftp/IdIOHandlerSocket.h"

namespace ftp {

class TIdIOHandlerStack : public TIdIOHandlerSocket {
 public:
  explicit TIdIOHandlerStack(rtl::TComponent* owner = nullptr);
  ~TIdIOHandlerStack() override;

  bool IsConnected() override;
  // EIdConnClosedGracefully without a socket.
  bool IsReadable(int timeoutMs) override;
  int FillInputBuffer(bool raiseIfDisconnected, int timeout, bool raiseOnTimeout) override;
  void CheckPeerClosed(bool raiseIfDisconnected, bool ignoreBuffer) override;
  void SendDirect(std::string_view bytes) override;
  // Another stack handler, to connect to PeerAddress.
  std::unique_ptr<TIdIOHandler> NewDataHandler(rtl::TComponent* owner) override;
  // The connected socket's peer.
  std::string PeerAddress() const override;
};

}  // namespace ftp
