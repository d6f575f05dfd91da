// The FTP client: the control connection with its greeting and login, the
// commands the client sends on its own after login, and passive-mode file
// operations (change directory, name listing, size and date queries, downloads).
//
// Typical use, one connection per file:
//   ftp.SetHost(host); ftp.SetPort(21); ftp.Username = user; ftp.Password = pass;
//   ftp.Passive = true;
//   ftp.Connect();                        // greeting, USER/PASS, FEAT, TYPE I, SYST
//   ftp.ChangeDirectory("/public_html/sistema");
//   ftp.ListDirectory(&names, "file.exe");
//   std::int64_t size = ftp.QueryFileSize("file.exe");   // -1 without an answer
//   ftp.DownloadToFile("file.exe", localPath, true);     // raises unless complete
//   ftp.Disconnect();                     // QUIT
//
// Every transfer runs on its own data connection, made for it and destroyed
// after it; OnWorkBegin / OnWork / OnWorkEnd of this client are copied to that
// connection, so they fire for the bytes of listings and files (with the data
// connection as sender), never for control traffic. The data connection goes
// to the control connection's peer at the port the PASV reply names: the
// address in the reply is read but not followed, so a server cannot point the
// client at another host.
//
// Explicit TLS (UseTLS): after the greeting "AUTH TLS"; on 234 the handshake
// on the control connection, then (DataPortProtection ftpdpsPrivate) "PBSZ 0"
// and "PROT P", then the login. Every data connection then starts TLS after
// the server's 150, offering the newest session of this FTP session not
// offered yet (from the control connection's handshake, then from each data
// connection: TLS 1.3 tickets are single-use, and servers require the reuse).
// A data connection is complete only with the server's close_notify, which is
// answered before the completion reply is read; an end without it raises
// EIdTLSTransferCut. OnConnectionSecurity tells each connection's security.
//
// Not carried: FTP proxies, implicit TLS, CCC, one-time passwords and active
// mode; each fails with a message that says so.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ftp/IdExplicitTLSClient.h"
#include "ftp/IdReplyFTP.h"
#include "ftp/IdReplyRFC.h"
#include "ftp/IdTCPClient.h"
#include "rtl/Classes.h"

namespace ftp {

class EIdFTPException : public EIdException {
 public:
  using EIdException::EIdException;
};

class EIdFTPWrongIOHandler : public EIdFTPException {
 public:
  EIdFTPWrongIOHandler() : EIdFTPException(std::string("IOHandler is of wrong type.")) {}
};

class EIdFTPFileAlreadyExists : public EIdFTPException {
 public:
  EIdFTPFileAlreadyExists() : EIdFTPException(std::string("Destination file already exists.")) {}
};

// A feature of the protocol family that this client does not carry.
class EIdFTPNotSupported : public EIdFTPException {
 public:
  using EIdFTPException::EIdFTPException;
};

// The server answered REST with anything but 350: the transfer did not start.
class EIdFTPRestartRefused : public EIdReplyRFCError {
 public:
  using EIdReplyRFCError::EIdReplyRFCError;
};

// The most bytes a listing may hold: a longer one fails with EIdListingTooLong.
inline constexpr std::int64_t kMaxListingBytes = 16 * 1024 * 1024;

enum class TIdFTPTransferType { ftASCII = 0, ftBinary = 1 };

enum class TIdFtpProxyType {
  fpcmNone,
  fpcmUserSite,
  fpcmSite,
  fpcmOpen,
  fpcmUserPass,
  fpcmTransparent,
  fpcmUserHostFireWallID,
  fpcmNovellBorder,
  fpcmHttpProxyWithFtp,
  fpcmCustomProxy,
};

struct TIdFtpProxySettings {
  TIdFtpProxyType ProxyType = TIdFtpProxyType::fpcmNone;
  std::string Host;
  std::string UserName;
  std::string Password;
  int Port = 0;
};

// What CLNT announces: name, version and platform.
class TIdFTPClientIdentifier {
 public:
  // Names and versions keep only the first blank-delimited word of the trimmed value.
  const std::string& ClientName() const { return clientName_; }
  void SetClientName(std::string_view value);
  const std::string& ClientVersion() const { return clientVersion_; }
  void SetClientVersion(std::string_view value);
  std::string PlatformDescription;

  // Name, then " " + version and " " + platform when set.
  std::string Identification() const;

 private:
  std::string clientName_;
  std::string clientVersion_;
};

using TIdFTPBannerEvent = std::function<void(rtl::TObject* ASender, const std::string& AMsg)>;
using TIdNeedAccountEvent = std::function<void(rtl::TObject* ASender, std::string& VAcct)>;
using TIdDataChannelEvent = std::function<void(rtl::TObject* ASender, TIdTCPConnection* ADataChannel)>;
// A connection's security once it is settled: the control connection after
// AUTH TLS (or without it), a data connection after its handshake.
using TIdConnectionSecurityEvent =
    std::function<void(rtl::TObject* ASender, bool ADataChannel, const platform::tls::TSecurity& ASecurity)>;

class TIdFTP : public TIdExplicitTLSClient {
 public:
  static constexpr int kDefaultPort = 21;
  static constexpr int kDefaultReadTimeout = 60000;

  explicit TIdFTP(rtl::TComponent* owner = nullptr);
  ~TIdFTP() override;

  // Settings (Host, Port, ReadTimeout, ConnectTimeout: TIdTCPClientCustom).
  std::string Username;
  std::string Password;
  std::string Account;
  bool AutoLogin = true;
  bool Passive = false;
  int TransferTimeout = 0;  // read time-out of data connections; 0 waits without limit
  TIdFtpProxySettings ProxySettings;
  TIdFTPClientIdentifier ClientInfo;

  TIdFTPTransferType TransferType() const { return transferType_; }
  // Ignored while a transfer runs. When connected, sends TYPE at once and
  // keeps the new type only once the server accepted it (200).
  void SetTransferType(TIdFTPTransferType type);

  // Events.
  TIdFTPBannerEvent OnBannerBeforeLogin;
  TIdFTPBannerEvent OnBannerAfterLogin;
  TIdNotifyEvent OnAfterClientLogin;
  TIdNeedAccountEvent OnNeedAccount;
  TIdDataChannelEvent OnDataChannelCreate;
  TIdDataChannelEvent OnDataChannelDestroy;
  TIdNotifyEvent OnRetrievedDir;
  TIdConnectionSecurityEvent OnConnectionSecurity;

  // What the last Connect learnt; kept after Disconnect.
  TIdReply& LoginReply() { return loginReply_; }
  const std::string& SystemName() const { return systemName_; }
  const rtl::TStringList& Features() const { return features_; }
  const rtl::TStringList& Languages() const { return languages_; }
  // The server's offset from UTC as a fraction of a day, from SITE ZONE.
  double GMTOffset() const { return gmtOffset_; }
  bool GMTOffsetAvailable() const { return gmtOffsetAvailable_; }
  // True when a FEAT line names `name` as its first word (letter case ignored).
  bool IsFeature(std::string_view name) const;
  // The control connection's security: whether TLS runs on it, or why not.
  const platform::tls::TSecurity& ControlSecurity() const { return controlSecurity_; }

  // The lines of the last listing.
  const rtl::TStringList& ListingLines() const { return listingLines_; }
  // The data connection of the running transfer, or none.
  TIdTCPClient* DataChannel() const { return dataChannel_; }

  // Socket handlers, or the in-memory handler (TIdIOHandlerMemory):
  // EIdFTPWrongIOHandler otherwise.
  void SetIOHandler(TIdIOHandler* handler) override;

  // TCP connect, greeting 220, then with AutoLogin: USER / PASS / ACCT, FEAT,
  // CLNT, TYPE, SYST, SITE ZONE. Any failure disconnects (QUIT while the
  // connection is up) and propagates.
  void Connect() override;

  // CWD path (200, 250).
  void ChangeDirectory(const std::string& path);
  // NLST (or LIST when detailed) with the specifier, in TYPE A, switching the
  // type back afterwards, also on failure. Fills `dest` when given. Past
  // kMaxListingBytes the transfer ends with EIdListingTooLong.
  void ListDirectory(rtl::TStringList* dest, const std::string& specifier = std::string(), bool detailed = false);
  // SIZE name: the size from a 213 reply, -1 for any other reply or an
  // answer that is not a number.
  std::int64_t QueryFileSize(const std::string& name);
  // MDTM name: the file's modification time as a 213 reply gives it
  // ("YYYYMMDDHHMMSS", perhaps with a fraction such as ".123"); empty for any
  // other reply or an answer that is not such a time.
  std::string QueryFileDate(const std::string& name);
  // Whether the server takes REST: probed once per client object.
  bool RestartSupported();
  // RETR into a local file. overwrite: the file is made anew; resume (when the
  // server restarts): appended from its end; any other combination raises
  // EIdFTPFileAlreadyExists before any traffic. The file is closed afterwards;
  // a failed download leaves what had arrived.
  void DownloadToFile(const std::string& remoteName, const std::string& localPath, bool overwrite = false,
                      bool resume = false);
  // RETR into the stream, from position 0 (or its position, when resuming).
  void DownloadToStream(const std::string& remoteName, rtl::TStream& stream, bool resume = false);
  // The transfer core: PRET, PASV, data connection, REST, the command, the
  // data until the server closes, the completion reply. A REST answered with
  // anything but 350 raises EIdFTPRestartRefused. A refused completion reply
  // replaces a failure of the data connection, but not one of the stream
  // (a write to a full disk), which is raised as it came.
  void TransferData(const std::string& command, rtl::TStream& stream, bool resume);
  // Ends the running transfer: ABOR, the data connection closed, and the
  // completion reads the abort replies; the transfer then returns normally.
  // Meant for the transfer's own thread (a work event handler, such as a
  // Cancel button served while OnWork processes window messages). Does
  // nothing without a transfer, or when the transfer is already aborted.
  void Abort();

 protected:
  void NotifyPeerOfDisconnect() override;

 private:
  void Login();
  // AUTH TLS and what follows it, as the class comment says.
  void NegotiateTLS();
  // Reports `security` and, where a verified certificate is required, refuses an unverified one.
  void CheckSecurity(bool dataChannel, const platform::tls::TSecurity& security);
  // The TLS options of this session's connections, offering `resume`.
  platform::tls::TConnectOptions TlsOptions(platform::tls::TSessionRef resume) const;
  void QueryTimeZone();
  void SendTransferType(TIdFTPTransferType type);
  // PASV: the port the reply names (its address is parsed, then replaced by
  // the control connection's peer).
  std::int64_t SendPassive();
  // True when a reply is waiting or arrives within `timeoutMs`.
  bool ReplyWaiting(int timeoutMs);
  void FinishAbortedTransfer();

  TIdFTPTransferType transferType_ = TIdFTPTransferType::ftBinary;
  TIdReplyFTP loginReply_;
  std::string systemName_;
  rtl::TStringList features_;
  rtl::TStringList languages_;
  double gmtOffset_ = 0.0;
  bool gmtOffsetAvailable_ = false;
  rtl::TStringList listingLines_;
  TIdTCPClient* dataChannel_ = nullptr;
  std::atomic<bool> aborted_{false};
  bool restartTested_ = false;
  bool restartSupported_ = false;
  platform::tls::TSecurity controlSecurity_;
  std::shared_ptr<platform::tls::TClientContext> tlsContext_;
  // The newest session received and not offered yet.
  platform::tls::TSessionRef session_;
  // PROT P was accepted: data connections run TLS.
  bool dataProtected_ = false;
};

}  // namespace ftp
