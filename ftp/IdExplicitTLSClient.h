// A client whose protocol can be switched to TLS: the settings every such
// client shares. This client carries no TLS: UseTLS accepts only
// utNoTLSSupport, and OnTLSNotAvailable lets the owner refuse to go on
// without encryption.
#pragma once

#include <functional>
#include <string>

#include "ftp/IdException.h"
#include "ftp/IdTCPClient.h"

namespace ftp {

enum class TIdUseTLS { utNoTLSSupport, utUseImplicitTLS, utUseRequireTLS, utUseExplicitTLS };

using TIdOnTLSNegotiationFailure = std::function<void(rtl::TObject* ASender, bool& VContinue)>;

class EIdTLSClientTLSNotAvailable : public EIdException {
 public:
  EIdTLSClientTLSNotAvailable() : EIdException(std::string("Start SSL negotiation command failed.")) {}
};

class EIdTLSNotSupported : public EIdException {
 public:
  EIdTLSNotSupported() : EIdException(std::string("TLS is not supported.")) {}
};

class TIdExplicitTLSClient : public TIdTCPClientCustom {
 public:
  explicit TIdExplicitTLSClient(rtl::TComponent* owner = nullptr) : TIdTCPClientCustom(owner) {}
  ~TIdExplicitTLSClient() override { BeginDestroy(); }

  // Called at login when no TLS is negotiated; setting VContinue false ends
  // the connection with EIdTLSClientTLSNotAvailable.
  TIdOnTLSNegotiationFailure OnTLSNotAvailable;

  TIdUseTLS UseTLS() const { return TIdUseTLS::utNoTLSSupport; }
  // EIdTLSNotSupported for anything but utNoTLSSupport.
  void SetUseTLS(TIdUseTLS value) {
    if (value != TIdUseTLS::utNoTLSSupport) throw EIdTLSNotSupported();
  }
};

}  // namespace ftp
