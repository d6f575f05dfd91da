// The FTP client: login, the commands after it, and passive transfers.
#include "ftp/IdFTP.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>

#include "ftp/IdIOHandlerMemory.h"
#include "ftp/IdIOHandlerSocket.h"
#include "ftp/IdIOHandlerStack.h"
#include "platform/Files.h"
#include "rtl/SysUtils.h"

namespace ftp {
namespace {

// The first blank-delimited word of a line, without its leading blanks.
std::string FirstWord(std::string_view line, std::string* rest = nullptr) {
  // "  SIZE a b" gives "SIZE" with rest "a b"; without a blank the whole trimmed text is the word
  // and rest is empty.
  const std::string trimmed = rtl::TrimLeft(line);
  const std::size_t blank = trimmed.find(' ');
  if (rest != nullptr) *rest = blank == std::string::npos ? std::string() : trimmed.substr(blank + 1);
  return trimmed.substr(0, blank);
}

// The parts of a ";"-separated list, each trimmed.
std::vector<std::string> SplitParameters(const std::string& text) {
  std::vector<std::string> parts;
  // Blank text gives no parts; otherwise empty pieces are kept, so "A;;B;" gives "A", "", "B" and
  // "".
  if (rtl::Trim(text).empty()) return parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t semicolon = text.find(';', start);
    parts.push_back(rtl::Trim(std::string_view(text).substr(start, semicolon - start)));
    // The last piece runs to the end of the text, since a count of npos minus start reaches past
    // it.
    if (semicolon == std::string::npos) return parts;
    start = semicolon + 1;
  }
}

// Takes the text up to the first `delimiter` (all of it when there is none)
// and removes it, with the delimiter, from `text`.
std::string Fetch(std::string& text, char delimiter) {
  // "1,2,3" with ',' returns "1" and leaves "2,3"; with no delimiter the whole text is returned
  // and text becomes empty.
  const std::size_t at = text.find(delimiter);
  std::string head = text.substr(0, at);
  text.erase(0, at == std::string::npos ? std::string::npos : at + 1);
  return head;
}

// A 331 text asking for an RFC 2289 one-time password ("otp-md5 95 seed").
bool AsksForOneTimePassword(const std::string& text) {
  // Every occurrence of "otp-" is checked, so an earlier unrelated one does not hide a later
  // match; "otp-md5 95 seed" matches, while "otp-sha256 " does not.
  for (std::size_t at = text.find("otp-"); at != std::string::npos; at = text.find("otp-", at + 1)) {
    const std::string_view after = std::string_view(text).substr(at + 4);
    for (std::string_view hash : {"md4 ", "md5 ", "sha1 "})
      if (after.substr(0, hash.size()) == hash) return true;
  }
  return false;
}

// A listing held in memory that refuses to grow past kMaxListingBytes.
class TListingStream : public rtl::TMemoryStream {
 public:
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    // Measured from the current position, so a write that would carry the stream past the limit is
    // refused whole and stores nothing.
    if (count > kMaxListingBytes - Position()) throw EIdListingTooLong();
    return rtl::TMemoryStream::Write(buffer, count);
  }
};

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Used only after a TLS start, hence encrypted is always true; the verification result and its
// reason come from the peer certificate.
platform::tls::TSecurity SecurityOf(const platform::tls::TStream& stream) {
  platform::tls::TSecurity security;
  security.encrypted = true;
  security.protocol = stream.Protocol();
  security.certificateVerified = stream.PeerCertificate().verified;
  security.reason = stream.PeerCertificate().reason;
  return security;
}

}  // namespace

// ---- client identifier -----------------------------------------------------------

void TIdFTPClientIdentifier::SetClientName(std::string_view value) { clientName_ = FirstWord(rtl::Trim(value)); }

void TIdFTPClientIdentifier::SetClientVersion(std::string_view value) {
  // Only the first word survives: " 1.2 beta " becomes "1.2".
  clientVersion_ = FirstWord(rtl::Trim(value));
}

std::string TIdFTPClientIdentifier::Identification() const {
  // The version and the platform text are each added after one blank, and only when non-empty.
  std::string id = clientName_;
  if (!clientVersion_.empty()) id += " " + clientVersion_;
  if (!PlatformDescription.empty()) id += " " + PlatformDescription;
  return id;
}

// ---- construction ----------------------------------------------------------------

TIdFTP::TIdFTP(rtl::TComponent* owner) : TIdExplicitTLSClient(owner) {
  SetReplies(std::make_unique<TIdReplyFTP>(), std::make_unique<TIdReplyFTP>());
  // Port and read timeout start from the class constants; Connect uses whatever they hold then.
  SetPort(kDefaultPort);
  SetReadTimeout(kDefaultReadTimeout);
}

TIdFTP::~TIdFTP() { BeginDestroy(); }

void TIdFTP::SetIOHandler(TIdIOHandler* handler) {
  // A null handler is accepted; any handler that is neither a socket nor a memory handler is
  // refused before the base class stores it.
  if (handler != nullptr && dynamic_cast<TIdIOHandlerSocket*>(handler) == nullptr &&
      dynamic_cast<TIdIOHandlerMemory*>(handler) == nullptr)
    throw EIdFTPWrongIOHandler();
  TIdExplicitTLSClient::SetIOHandler(handler);
}

bool TIdFTP::IsFeature(std::string_view name) const {
  // Compares the first word of each FEAT line, ignoring case, so "mdtm" matches a line " MDTM";
  // features_ is filled by Login, so the answer is false until then.
  const std::string wanted = rtl::UpperCase(name);
  for (const std::string& line : features_)
    if (rtl::UpperCase(FirstWord(line)) == wanted) return true;
  return false;
}

void TIdFTP::SetTransferType(TIdFTPTransferType type) {
  // While a data channel exists the request is ignored entirely, so the type cannot change under a
  // running transfer.
  if (dataChannel_ != nullptr) return;
  // Kept only once the server took it, so a refused switch cannot leave the
  // client believing in a type the server does not use.
  if (IsConnected()) SendTransferType(type);
  transferType_ = type;
}

void TIdFTP::SendTransferType(TIdFTPTransferType type) {
  // Binary maps to "TYPE I", every other type to "TYPE A"; 200 is the only accepted answer.
  SendCommand(type == TIdFTPTransferType::ftBinary ? "TYPE I" : "TYPE A", 200);
}

// ---- connect and login -------------------------------------------------------------

void TIdFTP::Connect() {
  // Per-connection state is reset before anything can fail, so a failed Connect never reports the
  // previous session's security, time zone or TLS context.
  gmtOffsetAvailable_ = false;
  controlSecurity_ = platform::tls::TSecurity();
  tlsContext_.reset();
  session_.reset();
  dataProtected_ = false;
  // Unsupported configurations are refused before any connection is opened.
  if (ProxySettings.ProxyType != TIdFtpProxyType::fpcmNone)
    throw EIdFTPNotSupported(std::string("FTP proxies are not supported."));
  if (UseCCC && UseTLS() != TIdUseTLS::utNoTLSSupport) throw EIdFTPNotSupported(std::string("CCC is not supported."));
  try {
    TIdExplicitTLSClient::Connect();
    ReadReply({220});
    Greeting().Assign(LastCmdResult());
    if (OnBannerBeforeLogin) OnBannerBeforeLogin(this, Greeting().FormattedReplyText());
    // TLS is negotiated before login so USER and PASS travel encrypted when the server agrees.
    if (UseTLS() != TIdUseTLS::utNoTLSSupport) NegotiateTLS();
    if (AutoLogin) {
      Login();
      if (OnAfterClientLogin) OnAfterClientLogin(this);
      // A 500 answer gives "Unknown"; any other answer gives the first text line, or an empty name
      // when the reply has no text.
      systemName_ = SendCommand("SYST") == 500 ? std::string("Unknown")
                    : LastCmdResult().Text().Empty() ? std::string()
                                                     : LastCmdResult().Text()[0];
      // Runs after Login because it reads the features that Login collects.
      QueryTimeZone();
      ReportStatus(TIdStatus::ftpReady, "Connection established");
    }
  } catch (...) {
    // Any failure, including one thrown by an event handler, closes the connection and then
    // rethrows the original exception.
    try {
      Disconnect();
    } catch (...) {
      // The first failure is the one worth telling; a failing QUIT adds nothing.
    }
    throw;
  }
}

void TIdFTP::NegotiateTLS() {
  const int code = SendCommand("AUTH TLS");
  if (code != 234) {
    // Only a refusal means the server has no TLS; anything else is a failure of its own.
    if (code / 100 != 5) RaiseExceptionForLastCmdResult();
    controlSecurity_.reason = "AUTH TLS: " + rtl::IntToStr(code) + " " + rtl::Trim(LastCmdResult().Text().Text());
    if (OnConnectionSecurity) OnConnectionSecurity(this, false, controlSecurity_);
    // With utUseExplicitTLS the connection simply goes on in clear after the event.
    if (UseTLS() == TIdUseTLS::utUseRequireTLS) throw EIdTLSClientTLSNotAvailable();
    return;
  }
  auto* stack = dynamic_cast<TIdIOHandlerStack*>(IOHandler());
  // TLS needs the stack handler; a memory handler is closed so the connection is not left
  // half-negotiated.
  if (stack == nullptr) {
    IOHandler()->Close();
    throw EIdTLSStartFailed("TLS runs only over a socket connection");
  }
  // One context per connection; data channels reuse it when they start their own TLS.
  tlsContext_ = platform::tls::NewClientContext();
  stack->StartTLS(*tlsContext_, TlsOptions(nullptr));
  controlSecurity_ = SecurityOf(*stack->Tls());
  // May throw when a verified certificate is required; Connect's handler then disconnects.
  CheckSecurity(false, controlSecurity_);
  if (DataPortProtection == TIdFTPDataPortSecurity::ftpdpsPrivate) {
    // dataProtected_ is set only after both PBSZ and PROT have been answered with 200.
    SendCommand("PBSZ 0", 200);
    SendCommand("PROT P", 200);
    dataProtected_ = true;
  }
}

void TIdFTP::CheckSecurity(bool dataChannel, const platform::tls::TSecurity& security) {
  // The event fires first, so a handler sees the result even when the connection is then refused.
  if (OnConnectionSecurity) OnConnectionSecurity(this, dataChannel, security);
  if (RequireVerifiedCertificate && !security.certificateVerified) throw EIdTLSCertificateNotVerified(security.reason);
}

platform::tls::TConnectOptions TIdFTP::TlsOptions(platform::tls::TSessionRef resume) const {
  platform::tls::TConnectOptions options;
  options.hostName = Host();
  options.moreNames = CertificateNames;
  options.resume = std::move(resume);
  // A zero or negative read timeout gives a silence limit of 0.
  options.silenceLimitMs = ReadTimeout() > 0 ? ReadTimeout() : 0;
  options.whileWaiting = IOHandler() != nullptr ? IOHandler()->WhileWaiting : WhileWaiting();
  return options;
}

void TIdFTP::Login() {
  // Consulted only when assigned and only when the control connection is not encrypted.
  if (OnTLSNotAvailable && !controlSecurity_.encrypted) {
    bool goOn = true;
    OnTLSNotAvailable(this, goOn);
    if (!goOn) {
      Disconnect(false);
      throw EIdTLSClientTLSNotAvailable();
    }
  }
  // 230 and 232 log in at once; only 331 leads on to PASS.
  if (SendCommand("USER " + Username, {230, 232, 331}) == 331) {
    if (AsksForOneTimePassword(LastCmdResult().Text().Text()))
      throw EIdFTPNotSupported(std::string("One-time passwords are not supported."));
    const int code = SendCommand("PASS " + Password, {230, 332});
    const bool mentionsAccount = LastCmdResult().Text().Text().find("ACCOUNT") != std::string::npos;
    // ACCT is sent on 332, or when the PASS text contains "ACCOUNT" (case-sensitive) and Account
    // is set; OnNeedAccount is asked only when Account is empty, and a still-empty account raises
    // the PASS reply.
    if (code == 332 || (mentionsAccount && !Account.empty())) {
      std::string account = Account;
      if (account.empty() && OnNeedAccount) OnNeedAccount(this, account);
      if (account.empty()) RaiseExceptionForLastCmdResult();
      SendCommand("ACCT " + account, {202, 230, 500});
    }
  }
  // Holds whichever reply ended the login: USER's, PASS's or ACCT's.
  loginReply_.Assign(LastCmdResult());
  if (OnBannerAfterLogin) OnBannerAfterLogin(this, loginReply_.FormattedReplyText());

  SendCommand("FEAT");
  features_.Clear();
  const rtl::TStringList& text = LastCmdResult().Text();
  for (std::size_t i = 1; i + 1 < text.Count(); ++i) features_.Add(text[i]);

  const std::string identification = ClientInfo.Identification();
  if (!identification.empty() && IsFeature("CLNT")) SendCommand("CLNT " + identification);

  languages_.Clear();
  // Only the first LANG line counts: "LANG EN*;FR" gives "EN*" and "FR".
  for (const std::string& line : features_) {
    std::string rest;
    if (rtl::UpperCase(FirstWord(line, &rest)) != "LANG") continue;
    for (std::string& language : SplitParameters(rest)) languages_.Add(std::move(language));
    break;
  }

  // Sends the remembered type so the server and transferType_ agree from the start of the session.
  SendTransferType(transferType_);
}

void TIdFTP::QueryTimeZone() {
  const std::string banner = Greeting().Text().Empty() ? std::string() : Greeting().Text()[0];
  // The server answers either when its banner starts with one of these prefixes or when a SITE
  // feature line lists ZONE, for example "SITE ZONE;CHMOD".
  bool answers = StartsWith(banner, "Serv-U ") || StartsWith(banner, "BPFTP Server ") ||
                 StartsWith(banner, "TitanFTP server ") || StartsWith(banner, "Titan FTP Server ");
  for (std::size_t i = 0; !answers && i < features_.Count(); ++i) {
    std::string rest;
    if (rtl::UpperCase(FirstWord(features_[i], &rest)) != "SITE") continue;
    for (const std::string& parameter : SplitParameters(rest))
      if (rtl::UpperCase(parameter) == "ZONE") answers = true;
  }
  if (!answers) return;
  if (SendCommand("SITE ZONE") != 210 || LastCmdResult().Text().Empty()) return;
  const std::string& line = LastCmdResult().Text()[0];
  // The first three characters of the line are skipped. A remainder of -300 gives magnitude 300
  // and an offset of 300/1440, about 0.208 of a day; the sign is then inverted, so -300 stores
  // +0.208 and 60 stores -60/1440.
  const std::int64_t minutes = rtl::StrToInt(rtl::Trim(line.size() > 3 ? line.substr(3) : std::string()));
  const std::int64_t magnitude = minutes < 0 ? -minutes : minutes;
  const double offset = static_cast<double>(magnitude / 60 * 60 + magnitude % 60) / (24.0 * 60.0);
  gmtOffset_ = minutes <= 0 ? offset : -offset;
  gmtOffsetAvailable_ = true;
}

bool TIdFTP::ReplyWaiting(int timeoutMs) {
  TIdIOHandler* handler = IOHandler();
  if (handler == nullptr) return false;
  // Buffered bytes answer at once without touching the socket.
  if (handler->InputBuffer() != nullptr && !handler->InputBuffer()->Empty()) return true;
  // A socket handler without its socket cannot be asked.
  const TIdIOHandlerSocket* socket = Socket();
  if (socket != nullptr && (socket->Binding() == nullptr || !socket->Binding()->HandleAllocated())) return false;
  return handler->IsReadable(timeoutMs);
}

void TIdFTP::NotifyPeerOfDisconnect() {
  TIdIOHandler* handler = IOHandler();
  if (handler == nullptr || !handler->IsConnected()) return;
  handler->WriteLine("QUIT");
  // The goodbye is read only when it comes at once; one that comes later is lost.
  if (handler->IsConnected() && ReplyWaiting(10)) ReadReply();
}

// ---- file operations ------------------------------------------------------------------

void TIdFTP::ChangeDirectory(const std::string& path) { SendCommand("CWD " + path, {200, 250}); }

std::int64_t TIdFTP::QueryFileSize(const std::string& name) {
  // Any answer other than 213 gives -1, as does text that is not a number; with a blank, only the
  // text after the first blank is parsed.
  if (SendCommand("SIZE " + name) != 213) return -1;
  std::string text = rtl::Trim(LastCmdResult().Text().Text());
  const std::size_t blank = text.find(' ');
  if (blank != std::string::npos) text.erase(0, blank + 1);
  std::int64_t size = 0;
  return rtl::TryStrToInt64(rtl::Trim(text), size) ? size : -1;
}

std::string TIdFTP::QueryFileDate(const std::string& name) {
  if (SendCommand("MDTM " + name) != 213) return std::string();
  std::string text = rtl::Trim(LastCmdResult().Text().Text());
  const std::size_t blank = text.find(' ');
  if (blank != std::string::npos) text.erase(0, blank + 1);
  text = rtl::Trim(text);
  const std::size_t point = text.find('.');
  const std::string_view whole = std::string_view(text).substr(0, point);
  const std::string_view fraction =
      point == std::string::npos ? std::string_view() : std::string_view(text).substr(point + 1);
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Accepted text is fourteen digits, optionally followed by a point and at least one digit, and
  // is returned unchanged; thirteen digits, or fourteen digits with a bare ".", give an empty
  // string.
  const bool isTime = whole.size() == 14 && digits(whole) &&
                      (point == std::string::npos || (!fraction.empty() && digits(fraction)));
  return isTime ? text : std::string();
}

void TIdFTP::ListDirectory(rtl::TStringList* dest, const std::string& specifier, bool detailed) {
  const TIdFTPTransferType previous = transferType_;
  // The listing is fetched in ASCII, and the previous type is restored on both the normal and the
  // failing path.
  const bool switched = previous != TIdFTPTransferType::ftASCII;
  if (switched) SetTransferType(TIdFTPTransferType::ftASCII);
  try {
    TListingStream listing;
    // An empty specifier is trimmed away, so the command is just "LIST" or "NLST".
    TransferData(rtl::Trim(std::string(detailed ? "LIST" : "NLST") + " " + specifier), listing, false);
    std::string_view text = listing.Data();
    // The text is cut at the first NUL byte.
    text = text.substr(0, text.find('\0'));
    listingLines_.SetText(text);
    if (dest != nullptr) dest->Assign(listingLines_);
    if (OnRetrievedDir) OnRetrievedDir(this);
  } catch (...) {
    if (switched) SetTransferType(previous);
    throw;
  }
  if (switched) SetTransferType(previous);
}

bool TIdFTP::RestartSupported() {
  // The result is cached once the probe has been answered; a probe that throws leaves
  // restartTested_ false.
  if (restartTested_) return restartSupported_;
  const bool supported = SendCommand("REST 1") == 350;
  // Only an answer settles the question; a probe that failed is tried again.
  restartTested_ = true;
  restartSupported_ = supported;
  // REST 0 resets the offset so that the next transfer does not start at byte 1; its answer is
  // ignored.
  SendCommand("REST 0");
  return restartSupported_;
}

void TIdFTP::DownloadToFile(const std::string& remoteName, const std::string& localPath, bool overwrite,
                            bool resume) {
  const bool restart = resume && RestartSupported();
  std::unique_ptr<platform::TFileStream> file;
  // Overwrite without restart recreates the file; restart without overwrite appends to it or
  // creates it. Every other combination, including resume requested without server support and
  // overwrite false, raises EIdFTPFileAlreadyExists.
  if (overwrite && !restart) {
    platform::RemoveFile(localPath);
    file = std::make_unique<platform::TFileStream>(localPath, platform::TFile::Mode::kCreate);
  } else if (restart && !overwrite) {
    if (platform::FileExists(localPath)) {
      file = std::make_unique<platform::TFileStream>(localPath, platform::TFile::Mode::kReadWrite);
      // Seeking to the end makes the stream position, later sent as the REST offset, equal to the
      // local length.
      file->Seek(0, rtl::TSeekOrigin::soEnd);
    } else {
      file = std::make_unique<platform::TFileStream>(localPath, platform::TFile::Mode::kCreate);
    }
  } else {
    throw EIdFTPFileAlreadyExists();
  }
  file->ReserveAhead();
  DownloadToStream(remoteName, *file, restart);
}

void TIdFTP::DownloadToStream(const std::string& remoteName, rtl::TStream& stream, bool resume) {
  const bool restart = resume && RestartSupported();
  // Without a restart the stream is written from position 0; with one, its current position is the
  // offset.
  if (!restart) stream.SetPosition(0);
  TransferData("RETR " + remoteName, stream, restart);
}

std::int64_t TIdFTP::SendPassive() {
  SendCommand("PASV", 227);
  std::string text = LastCmdResult().Text().Empty() ? std::string() : rtl::Trim(LastCmdResult().Text()[0]);
  const std::size_t open = text.find('(');
  const std::size_t close = text.find(')');
  if (open != std::string::npos && close != std::string::npos) {
    // A closing parenthesis before the opening one leaves no fields. "(h1,h2,h3,h4,195,80)" yields
    // port 195*256+80 = 50000.
    text = close > open ? text.substr(open + 1, close - open - 1) : std::string();
  } else {
    const std::size_t blank = text.rfind(' ');
    if (blank != std::string::npos) text.erase(0, blank + 1);
  }
  // The four address parts are read past but not used: see the class comment.
  for (int part = 0; part < 4; ++part) Fetch(text, ',');
  const std::int64_t high = rtl::StrToInt(rtl::Trim(Fetch(text, ',')));
  const std::int64_t low = rtl::StrToInt(rtl::Trim(Fetch(text, ',')));
  // The result is not range-checked here; TransferData rejects values outside 0..65535.
  return high * 256 + low;
}

void TIdFTP::TransferData(const std::string& command, rtl::TStream& stream, bool resume) {
  if (!Passive) throw EIdFTPNotSupported(std::string("Active-mode transfers are not supported."));
  aborted_ = false;
  ReportStatus(TIdStatus::ftpTransfer, "Starting FTP transfer");
  // PRET announces the command ahead of PASV, and is sent only when FEAT advertised it.
  if (IsFeature("PRET")) SendCommand("PRET " + command);
  const std::int64_t port = SendPassive();
  if (port < 0 || port > 65535) throw rtl::ERangeError(std::string(rtl::kRangeErrorMessage));
  TIdIOHandler* control = IOHandler();
  if (control == nullptr || (Socket() != nullptr && Socket()->Binding() == nullptr)) throw EIdNotConnected();
  std::unique_ptr<TIdIOHandler> handler = control->NewDataHandler(this);
  if (handler == nullptr) throw EIdFTPWrongIOHandler();

  auto channel = std::make_unique<TIdTCPClient>();
  // Published so that Abort and SetTransferType see a transfer in progress; Forget clears it even
  // if OnDataChannelDestroy throws.
  dataChannel_ = channel.get();
  // Fires OnDataChannelDestroy, then destroys the connection and its handler.
  auto destroyChannel = [&] {
    struct Forget {
      TIdTCPClient*& current;
      ~Forget() { current = nullptr; }
    } forget{dataChannel_};
    if (OnDataChannelDestroy) OnDataChannelDestroy(this, channel.get());
    handler.reset();
    channel.reset();
  };

  try {
    channel->SetIOHandler(handler.get());
    // The data handler copies the control's connect timeout, waiting callback and buffer sizes;
    // its read timeout is TransferTimeout, not the control's.
    handler->ConnectTimeout = control->ConnectTimeout;
    handler->WhileWaiting = control->WhileWaiting;
    handler->RecvBufferSize = control->RecvBufferSize;
    handler->SendBufferSize = control->SendBufferSize;
    if (const TIdIOHandlerSocket* controlSocket = Socket()) {
      if (auto* dataSocket = dynamic_cast<TIdIOHandlerSocket*>(handler.get()))
        dataSocket->IPVersion = controlSocket->IPVersion;
      channel->IPVersion = controlSocket->IPVersion;
    }
    channel->SetConnectTimeout(control->ConnectTimeout);
    channel->SetReadTimeout(TransferTimeout);
    channel->SetWhileWaiting(control->WhileWaiting);
    // The data connection's progress is reported through this client's work handlers.
    channel->OnWorkBegin = OnWorkBegin;
    channel->OnWork = OnWork;
    channel->OnWorkEnd = OnWorkEnd;
    channel->SetHost(control->PeerAddress());
    channel->SetPort(static_cast<int>(port));
    if (OnDataChannelCreate) OnDataChannelCreate(this, channel.get());
    channel->Connect();
  } catch (...) {
    // The command was never sent: nothing more to read.
    destroyChannel();
    throw;
  }

  std::exception_ptr failure;
  // A failure that is not the connection's comes from the stream itself (a
  // full disk): it is the one to tell, whatever the server answers after it.
  // So is a TLS start the server refused (its 522 only repeats it).
  bool streamFailed = false;
  bool tlsStartFailed = false;
  auto* dataStack = dynamic_cast<TIdIOHandlerStack*>(handler.get());
  try {
    // The REST offset is the stream's current position; anything but 350 becomes
    // EIdFTPRestartRefused with the server's code and text.
    if (resume && SendCommand("REST " + rtl::IntToStr(stream.Position())) != 350)
      throw EIdFTPRestartRefused(LastCmdResult().NumericCode(), LastCmdResult().Text().Text());
    CheckConnected();
    IOHandler()->WriteLine(command);
    // Data is read only after a preliminary 125, 150 or 154 reply.
    ReadReply({125, 150, 154});
    if (dataProtected_) {
      if (dataStack == nullptr) throw EIdFTPWrongIOHandler();
      if (auto* controlStack = dynamic_cast<TIdIOHandlerStack*>(IOHandler()))
        if (platform::tls::TSessionRef newer = controlStack->TakeSession()) session_ = std::move(newer);
      try {
        dataStack->StartTLS(*tlsContext_, TlsOptions(session_));
      } catch (const EIdTLSStartFailed&) {
        tlsStartFailed = true;
        throw;
      }
      CheckSecurity(true, SecurityOf(*dataStack->Tls()));
    }
    // Reads until the data connection closes, which is also how an Abort ends it.
    handler->ReadToStream(stream, -1, true);
    // For protected transfers, a close without close_notify turns a complete-looking read into
    // EIdTLSTransferCut.
    if (dataProtected_ && !dataStack->ClosedWithNotify()) throw EIdTLSTransferCut();
  } catch (const EIdException&) {
    failure = std::current_exception();
  } catch (...) {
    // Any exception that is not an EIdException is treated as coming from the stream.
    failure = std::current_exception();
    streamFailed = true;
  }
  // A TLS 1.2 session stays the one to offer until a newer one arrives.
  if (dataProtected_ && dataStack != nullptr)
    if (platform::tls::TSessionRef newer = dataStack->TakeSession()) session_ = std::move(newer);
  try {
    channel->Disconnect();
  } catch (...) {
    // A disconnect failure is kept only when nothing failed earlier.
    if (!failure) failure = std::current_exception();
  }
  destroyChannel();

  // A reply of 3xx or above means the transfer never started: a 550 to RETR leaves that code as
  // the last result, so no final reply is awaited. A connection failure after a 150 still reads
  // the final reply.
  if (LastCmdResult().NumericCode() / 100 >= 3) {
    ReportStatus(TIdStatus::ftpAborted, "Transfer aborted");
  } else {
    ReportStatus(TIdStatus::ftpReady, "Transfer complete");
    // A refused final reply replaces a failure of the data connection.
    if (aborted_) {
      // The abort replies are consumed here instead of a single final reply.
      FinishAbortedTransfer();
    } else if (streamFailed || tlsStartFailed) {
      try {
        ReadReply({226, 225, 250});
      } catch (const EIdException&) {
        // The server's 426 for the data connection the client closed adds nothing.
      }
    } else {
      ReadReply({226, 225, 250});
    }
  }
  // The saved failure is rethrown only after the control connection has been brought back in step.
  if (failure) std::rethrow_exception(failure);
}

void TIdFTP::FinishAbortedTransfer() {
  // 225, 250 or 552 end the abort on their own; the other listed first answers are followed by a
  // 226 or 225.
  const int first = ReadReply({225, 226, 250, 426, 450, 451, 425, 550, 552});
  if (first == 226 || first == 426 || first == 450 || first == 451 || first == 425 || first == 550)
    ReadReply({226, 225});
  // After a first 226, one more reply is read if it arrives within 10 ms.
  if (first == 226 && ReplyWaiting(10)) ReadReply({226, 426, 450, 451, 425, 550});
  ReportStatus(TIdStatus::ftpAborted, "Transfer aborted");
}

void TIdFTP::Abort() {
  TIdTCPClient* channel = dataChannel_;
  // Acts only while a transfer runs, and only once per transfer, since TransferData resets
  // aborted_.
  if (channel == nullptr || aborted_) return;
  aborted_ = true;
  CheckConnected();
  IOHandler()->WriteLine("ABOR");
  // The reading loop then finds the connection gone and ends as at a close.
  if (channel->IOHandler() != nullptr) channel->IOHandler()->Close();
}

}  // namespace ftp
