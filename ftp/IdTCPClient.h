// The client side of a connection: where to connect, with which local binding
// and time-outs, and Connect.
//
// Connect makes a default handler (TIdIOHandlerStack) when the connection has
// none, copies the settings into it and opens it; when that fails the handler
// is closed, a handler the client made itself is destroyed, and the failure
// propagates, so a failed Connect never leaves a socket open.
#pragma once

#include <cstdint>
#include <string>

#include "ftp/IdTCPConnection.h"

namespace ftp {

class TIdTCPClientCustom : public TIdTCPConnection {
 public:
  explicit TIdTCPClientCustom(rtl::TComponent* owner = nullptr);
  ~TIdTCPClientCustom() override;

  TIdNotifyEvent OnConnected;
  TIdNotifyEvent OnBeforeBind;
  TIdNotifyEvent OnAfterBind;

  const std::string& Host() const { return host_; }
  virtual void SetHost(const std::string& host);
  int Port() const { return port_; }
  // ERangeError for a value outside 0..65535.
  virtual void SetPort(int port);
  // The handler's value when there is a handler.
  int ReadTimeout() const;
  void SetReadTimeout(int milliseconds);
  int ConnectTimeout() const { return connectTimeout_; }
  void SetConnectTimeout(int milliseconds);
  // Called between the slices of every wait for the peer (the handler's WhileWaiting).
  const platform::TWhileWaiting& WhileWaiting() const { return whileWaiting_; }
  void SetWhileWaiting(platform::TWhileWaiting whileWaiting);

  std::string BoundIP;
  std::uint16_t BoundPort = 0;
  int BoundPortMin = 0;
  int BoundPortMax = 0;
  TIdIPVersion IPVersion = TIdIPVersion::Id_IPv4;

  // EIdAlreadyConnected, EIdHostRequired, EIdPortRequired; the socket errors
  // and EIdConnectTimeout of the handler.
  virtual void Connect();

 protected:
  virtual void DoOnConnected();

 private:
  std::string host_;
  int port_ = 0;
  int readTimeout_ = kIdTimeoutDefault;
  int connectTimeout_ = 0;
  platform::TWhileWaiting whileWaiting_;
};

// The client with its settings published; also the passive data connection.
class TIdTCPClient : public TIdTCPClientCustom {
 public:
  explicit TIdTCPClient(rtl::TComponent* owner = nullptr);
  ~TIdTCPClient() override;
};

}  // namespace ftp
