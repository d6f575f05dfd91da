// A client whose protocol can be switched to TLS: the settings every such
// client shares, and the failures of a TLS start.
//
// UseTLS: utNoTLSSupport sends nothing of TLS; utUseExplicitTLS asks for TLS
// and goes on in clear when the server refuses it (5xx); utUseRequireTLS
// fails with EIdTLSClientTLSNotAvailable then. Implicit TLS is not carried.
// A certificate that does not verify still gives an encrypted connection,
// unless RequireVerifiedCertificate asks for a verified one.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ftp/IdException.h"
#include "ftp/IdTCPClient.h"
#include "platform/Tls.h"

namespace ftp {

enum class TIdUseTLS { utNoTLSSupport, utUseImplicitTLS, utUseRequireTLS, utUseExplicitTLS };

// The command that asks for TLS: tAuto sends "AUTH TLS".
enum class TAUTHCmd { tAuto };

// Whether data connections are encrypted once the control connection is.
enum class TIdFTPDataPortSecurity { ftpdpsClear, ftpdpsPrivate };

using TIdOnTLSNegotiationFailure = std::function<void(rtl::TObject* ASender, bool& VContinue)>;

class EIdTLSClientTLSNotAvailable : public EIdException {
 public:
  EIdTLSClientTLSNotAvailable() : EIdException(std::string("Start SSL negotiation command failed.")) {}
};

class EIdTLSNotSupported : public EIdException {
 public:
  EIdTLSNotSupported() : EIdException(std::string("TLS is not supported.")) {}
};

// The server agreed to TLS and then TLS did not start (the handshake failed,
// the peer closed or sent bytes that are not TLS); nothing more was sent on
// that connection.
class EIdTLSStartFailed : public EIdException {
 public:
  explicit EIdTLSStartFailed(const std::string& reason) : EIdException("TLS could not start: " + reason) {}
};

// The server's certificate did not verify where a verified one is required.
class EIdTLSCertificateNotVerified : public EIdException {
 public:
  explicit EIdTLSCertificateNotVerified(const std::string& reason)
      : EIdException("The server's certificate is not verified: " + reason) {}
};

// A TLS stream failed after its start (a read or a write).
class EIdTLSError : public EIdException {
 public:
  using EIdException::EIdException;
};

// An encrypted data connection that ended without the peer's close_notify:
// the transfer may have been cut.
class EIdTLSTransferCut : public EIdException {
 public:
  EIdTLSTransferCut() : EIdException(std::string("The data connection ended without TLS close_notify.")) {}
};

class TIdExplicitTLSClient : public TIdTCPClientCustom {
 public:
  explicit TIdExplicitTLSClient(rtl::TComponent* owner = nullptr) : TIdTCPClientCustom(owner) {}
  ~TIdExplicitTLSClient() override { BeginDestroy(); }

  // Called at login when no TLS is negotiated; setting VContinue false ends
  // the connection with EIdTLSClientTLSNotAvailable.
  TIdOnTLSNegotiationFailure OnTLSNotAvailable;

  TIdUseTLS UseTLS() const { return useTLS_; }
  // EIdTLSNotSupported for utUseImplicitTLS.
  void SetUseTLS(TIdUseTLS value) {
    if (value == TIdUseTLS::utUseImplicitTLS) throw EIdTLSNotSupported();
    useTLS_ = value;
  }
  TAUTHCmd AUTHCmd = TAUTHCmd::tAuto;
  TIdFTPDataPortSecurity DataPortProtection = TIdFTPDataPortSecurity::ftpdpsClear;
  // Back to a clear control connection after login: not carried (raises at Connect).
  bool UseCCC = false;
  // A certificate that does not verify ends the connection with EIdTLSCertificateNotVerified.
  bool RequireVerifiedCertificate = false;
  // Further names the server's certificate may carry instead of Host.
  std::vector<std::string> CertificateNames;

 private:
  TIdUseTLS useTLS_ = TIdUseTLS::utNoTLSSupport;
};

}  // namespace ftp
