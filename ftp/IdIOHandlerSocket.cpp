// The client side of a socket handler: bind, resolve and connect.
#include "ftp/IdIOHandlerSocket.h"

#include "ftp/IdException.h"
#include "rtl/SysUtils.h"

namespace ftp {

TIdIOHandlerSocket::TIdIOHandlerSocket(rtl::TComponent* owner) : TIdIOHandler(owner) {}

TIdIOHandlerSocket::~TIdIOHandlerSocket() {
  BeginDestroy();
  binding_.reset();
}

void TIdIOHandlerSocket::Open() {
  TIdIOHandler::Open();
  // The first Open creates the handle. A later Open reuses it and closes the socket it held, so
  // ConnectClient always allocates a fresh socket.
  if (binding_ == nullptr) {
    binding_ = std::make_unique<TIdSocketHandle>();
  } else {
    binding_->CloseSocket();
  }
  // With an empty Host or a Port of 0, the handler is opened but not connected.
  if (!Host().empty() && Port() > 0) ConnectClient();
}

void TIdIOHandlerSocket::Close() {
  if (binding_ != nullptr) binding_->CloseSocket();
  TIdIOHandler::Close();
}

void TIdIOHandlerSocket::ConnectClient() {
  // Only IPv4 is used: an IPv6 request fails before any event fires or any socket is made.
  if (IPVersion == TIdIPVersion::Id_IPv6) throw EIdIPv6Unavailable();
  if (OnBeforeBind) OnBeforeBind(this);
  binding_->SetIPVersion(IPVersion);
  binding_->AllocateSocket();
  if (OnSocketAllocated) OnSocketAllocated(this);
  binding_->IP = BoundIP;
  binding_->Port = BoundPort;
  binding_->ClientPortMin = BoundPortMin;
  binding_->ClientPortMax = BoundPortMax;
  // Bind comes before SetNoDelay and OnAfterBind. With BoundPort 0 and both ends of the range
  // nonzero, it picks a port from the range.
  binding_->Bind();
  binding_->SetNoDelay(!UseNagle);
  if (OnAfterBind) OnAfterBind(this);

  std::string address;
  // "localhost" in any letter case goes straight to the loopback address, and dotted IPv4 text is
  // used as is. Only other names are resolved, with hsResolving reported first.
  if (rtl::SameText(Host(), "LOCALHOST")) {
    address = "127.0.0.1";
  } else if (TIdStack::IsIP(Host())) {
    address = Host();
  } else {
    ReportStatus(TIdStatus::hsResolving, Host());
    address = TIdStack::Instance().HostByName(Host(), WhileWaiting);
  }
  binding_->PeerIP = address;
  binding_->PeerPort = static_cast<std::uint16_t>(Port());
  binding_->WhileWaiting = WhileWaiting;
  ReportStatus(TIdStatus::hsConnecting, address);
  // The peer fields above must be set before this call, and the socket handle raises
  // EIdConnectTimeout only when ConnectTimeout is above 0.
  binding_->Connect(ConnectTimeout);
}

}  // namespace ftp
