// The FTP session of a download, with the encryption policy's fallback.
#include "updater/FtpSession.h"

#include "updater/TlsMemory.h"

namespace updater {

// Called once per download, before Open. It resets the flags below, so a fallback to clear or a
// logged refusal in one download does not carry into the next.
void TFtpSession::Prepare(const TFtpAccount& account) {
  ftp_.SetHost(account.host);
  ftp_.SetPort(account.port);
  ftp_.Username = account.username;
  ftp_.Password = account.password;
  folder_ = account.folder;
  // A server that falls silent ends the wait instead of holding the window.
  const int limitMs = job_.settings.ftpSilenceLimitMs;
  ftp_.SetConnectTimeout(limitMs);
  ftp_.SetReadTimeout(limitMs);
  ftp_.TransferTimeout = limitMs;
  inClear_ = false;
  clearRefused_ = false;
  // The memory of earlier TLS is read only when the policy uses TLS at all, so with the policy off
  // a server is never held to TLS.
  usedTls_ = job_.settings.tlsPolicy != TTlsPolicy::kOff &&
             TlsMemoryOf(job_.settings.programFolder).UsedTls(account.host, account.port);
}

void TFtpSession::Open() {
  const TTlsPolicy policy = job_.settings.tlsPolicy;
  const bool tls = policy != TTlsPolicy::kOff && !inClear_;
  const bool strict = policy == TTlsPolicy::kStrict;
  // The three modes: no TLS when the policy is off or this download fell back to clear; required
  // TLS under the strict policy or for a server that completed TLS before; otherwise explicit TLS,
  // whose failed start the handler below may turn into a clear session.
  ftp_.SetUseTLS(!tls                ? ftp::TIdUseTLS::utNoTLSSupport
                 : strict || usedTls_ ? ftp::TIdUseTLS::utUseRequireTLS
                                      : ftp::TIdUseTLS::utUseExplicitTLS);
  ftp_.DataPortProtection = tls ? ftp::TIdFTPDataPortSecurity::ftpdpsPrivate : ftp::TIdFTPDataPortSecurity::ftpdpsClear;
  ftp_.RequireVerifiedCertificate = strict;
  ftp_.CertificateNames = job_.settings.ftpTlsNames;
  try {
    ftp_.Connect();
  } catch (const ftp::EIdTLSClientTLSNotAvailable& e) {
    // Outside the strict policy this is logged once as a refused clear connection; the failure is
    // raised in every case.
    if (!strict) RefuseClear(e);
    throw;
  } catch (const ftp::EIdTLSStartFailed& e) {
    // When FallBackToClear returns true it has already set inClear_, so the second Connect runs in
    // clear and the checks below see the fallback.
    if (!FallBackToClear(e)) throw;
    ftp_.SetUseTLS(ftp::TIdUseTLS::utNoTLSSupport);
    ftp_.DataPortProtection = ftp::TIdFTPDataPortSecurity::ftpdpsClear;
    ftp_.Connect();
  }
  // The server is remembered only after a connection whose control channel really was encrypted,
  // so later downloads take this server only over TLS.
  if (tls && !inClear_ && ftp_.ControlSecurity().encrypted)
    TlsMemoryOf(job_.settings.programFolder).Remember(ftp_.Host(), ftp_.Port());
  if (!tls || inClear_) {
    platform::tls::TSecurity clear;
    clear.reason = policy == TTlsPolicy::kOff ? "criptografia desligada na configura\xE7\xE3o"
                                              : "nova tentativa sem TLS ap\xF3s falha do TLS";
    job_.log.Connection("FTP controle", clear);
  }
}

void TFtpSession::Reconnect() {
  ftp_.Disconnect();
  Open();
  // Open only connects; the account's folder is entered again on the new connection.
  ftp_.ChangeDirectory(folder_);
}

bool TFtpSession::FallBackToClear(const rtl::Exception& failure) {
  if (job_.settings.tlsPolicy != TTlsPolicy::kOpportunistic || inClear_) return false;
  if (usedTls_) {
    RefuseClear(failure);
    return false;
  }
  job_.log.Write("FTP: o TLS falhou (" + failure.Message() + "), a sess\xE3o recome\xE7" "a sem criptografia");
  inClear_ = true;
  return true;
}

void TFtpSession::RefuseClear(const rtl::Exception& failure) {
  if (clearRefused_) return;
  clearRefused_ = true;
  job_.log.Write("FTP: o servidor j\xE1 usou TLS com este programa, a conex\xE3o sem criptografia foi recusada (" +
                 failure.Message() + ")");
}

}  // namespace updater
