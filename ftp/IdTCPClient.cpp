// Client settings and Connect.
#include "ftp/IdTCPClient.h"

#include "ftp/IdException.h"
#include "ftp/IdIOHandlerStack.h"

namespace ftp {

TIdTCPClientCustom::TIdTCPClientCustom(rtl::TComponent* owner) : TIdTCPConnection(owner) {}

TIdTCPClientCustom::~TIdTCPClientCustom() { BeginDestroy(); }

void TIdTCPClientCustom::SetHost(const std::string& host) {
  host_ = host;
  // The value is also kept on the client, because Connect copies host, port and time-outs into the
  // handler again before opening it.
  if (IOHandler() != nullptr) IOHandler()->SetHost(host);
}

void TIdTCPClientCustom::SetPort(int port) {
  // Port 0 passes this check, but Connect refuses it with EIdPortRequired.
  if (port < 0 || port > 65535) throw rtl::ERangeError(std::string(rtl::kRangeErrorMessage));
  port_ = port;
  if (IOHandler() != nullptr) IOHandler()->SetPort(port);
}

int TIdTCPClientCustom::ReadTimeout() const {
  // The handler's field can be changed directly, so with a handler attached its value wins over
  // the stored one.
  return IOHandler() != nullptr ? IOHandler()->ReadTimeout : readTimeout_;
}

void TIdTCPClientCustom::SetReadTimeout(int milliseconds) {
  readTimeout_ = milliseconds;
  if (IOHandler() != nullptr) IOHandler()->ReadTimeout = milliseconds;
}

void TIdTCPClientCustom::SetConnectTimeout(int milliseconds) {
  connectTimeout_ = milliseconds;
  if (IOHandler() != nullptr) IOHandler()->ConnectTimeout = milliseconds;
}

void TIdTCPClientCustom::SetWhileWaiting(platform::TWhileWaiting whileWaiting) {
  whileWaiting_ = std::move(whileWaiting);
  if (IOHandler() != nullptr) IOHandler()->WhileWaiting = whileWaiting_;
}

void TIdTCPClientCustom::Connect() {
  if (IsConnected()) throw EIdAlreadyConnected();
  if (host_.empty()) throw EIdHostRequired();
  if (port_ == 0) throw EIdPortRequired();
  // Without a handler the client makes a TIdIOHandlerStack and marks it managed, so a failed open
  // below can destroy it; OnStatus is copied only at this creation.
  if (IOHandler() == nullptr) {
    auto* handler = new TIdIOHandlerStack(this);
    TakeManagedIOHandler(handler);
    handler->OnStatus = OnStatus;
  }
  try {
    TIdIOHandler& handler = *IOHandler();
    handler.SetPort(port_);
    handler.SetHost(host_);
    handler.ConnectTimeout = connectTimeout_;
    handler.ReadTimeout = readTimeout_;
    handler.WhileWaiting = whileWaiting_;
    // Socket() is non-null only when the handler is a socket handler, so the binding settings and
    // the IP version reach only such handlers.
    if (TIdIOHandlerSocket* socket = Socket()) {
      socket->BoundIP = BoundIP;
      socket->BoundPort = BoundPort;
      socket->BoundPortMin = BoundPortMin;
      socket->BoundPortMax = BoundPortMax;
      socket->IPVersion = IPVersion;
      socket->OnBeforeBind = OnBeforeBind;
      socket->OnAfterBind = OnAfterBind;
    }
    handler.Open();
  } catch (...) {
    // The handler is closed first; DropManagedIOHandler then destroys it only when the client made
    // it, so a handler the caller gave stays attached for another attempt.
    if (IOHandler() != nullptr) IOHandler()->Close();
    DropManagedIOHandler();
    throw;
  }
  ReportStatus(TIdStatus::hsConnected, host_);
  DoOnConnected();
}

void TIdTCPClientCustom::DoOnConnected() {
  if (OnConnected) OnConnected(this);
}

TIdTCPClient::TIdTCPClient(rtl::TComponent* owner) : TIdTCPClientCustom(owner) {}

TIdTCPClient::~TIdTCPClient() { BeginDestroy(); }

}  // namespace ftp
