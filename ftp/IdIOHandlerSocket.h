// An I/O handler that owns one socket handle and connects it as a client:
// bind (to a fixed local address and port, or the first free port of a range),
// resolve the host, connect, with the bind events around it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ftp/IdIOHandler.h"
#include "ftp/IdSocketHandle.h"

namespace ftp {

class TIdIOHandlerSocket : public TIdIOHandler {
 public:
  explicit TIdIOHandlerSocket(rtl::TComponent* owner = nullptr);
  ~TIdIOHandlerSocket() override;

  std::string BoundIP;
  std::uint16_t BoundPort = 0;
  int BoundPortMin = 0;
  int BoundPortMax = 0;
  TIdIPVersion IPVersion = TIdIPVersion::Id_IPv4;
  bool UseNagle = true;

  TIdNotifyEvent OnBeforeBind;
  TIdNotifyEvent OnAfterBind;
  TIdNotifyEvent OnSocketAllocated;

  // The socket handle; none before the first Open.
  TIdSocketHandle* Binding() const { return binding_.get(); }

  // Opens and, with a Host and a Port, connects (hsResolving, hsConnecting).
  void Open() override;
  void Close() override;

 protected:
  virtual void ConnectClient();

 private:
  std::unique_ptr<TIdSocketHandle> binding_;
};

}  // namespace ftp
