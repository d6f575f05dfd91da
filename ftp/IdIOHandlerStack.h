// The concrete I/O handler over the socket stack, and the default handler of
// every connection: receives fill the input queue in RecvBufferSize pieces, a
// receive of 0 bytes marks the peer's close (the socket is closed at once,
// with hsDisconnected), and sends loop until every byte is out.
//
// StartTLS puts a TLS stream over the connected socket: from then on every
// read and write goes through it. The peer's close_notify is answered with
// ours at once (a server may send its completion reply only then), and the
// end of the stream tells whether it came with close_notify.
#pragma once

#include <memory>
#include <string>

#include "ftp/IdIOHandlerSocket.h"
#include "platform/Tls.h"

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
  // A new connection starts in clear, without a session of the last one.
  void Open() override;
  // Closes the socket; a TLS stream over it goes with it, without a shutdown.
  void Close() override;

  // The handshake over the connected socket. Bytes already queued (sent in
  // clear before the handshake) or a failed handshake close the connection
  // and raise EIdTLSStartFailed: nothing more is sent on it.
  void StartTLS(platform::tls::TClientContext& context, const platform::tls::TConnectOptions& options);
  // The TLS stream, or none.
  platform::tls::TStream* Tls() const { return tls_.get(); }
  // Whether the peer ended the TLS stream with close_notify.
  bool ClosedWithNotify() const { return closedWithNotify_; }
  // The newest session the stream received and has not given out, also
  // after the connection closed; none when there is none.
  platform::tls::TSessionRef TakeSession();

 private:
  // One read through the TLS stream into `room`, as a receive would report it.
  int ReceiveTls(char* room, int capacity, int timeout, bool raiseOnTimeout);

  std::unique_ptr<platform::tls::TStream> tls_;
  platform::tls::TSessionRef session_;
  bool closedWithNotify_ = false;
};

}  // namespace ftp
