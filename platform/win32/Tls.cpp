// TLS client streams over SChannel (SSPI), so the program needs no DLL but
// the system's own.
//
// SChannel's own certificate validation is switched off
// (SCH_CRED_MANUAL_CRED_VALIDATION): some systems (Wine among them) accept
// chains a careful client must not, so the verdict comes from the chain's
// status bits and our own name match, as on the other systems.
//
// Sessions: SChannel keeps its session cache per credential handle and target
// name and resumes from it by itself. A client context therefore holds the
// credential handles all its connections share, and the session a stream hands
// out is only a token that means "this context's cache": offering it changes
// nothing, and a connection without one may still be resumed.
#include "platform/Tls.h"

#include <winsock2.h>
#include <windows.h>
#define SECURITY_WIN32
// SCH_CREDENTIALS, the only way to TLS 1.3, is declared under this name.
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/Clock.h"
#include "platform/win32/CertificateChain.h"
#include "platform/win32/WideText.h"
#include "rtl/Format.h"

namespace platform::tls {
namespace {

constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                ISC_REQ_MANUAL_CRED_VALIDATION;
// A TLS record is at most 5 + 16384 + 2048 bytes; the handshake's records
// (a certificate chain) may come several at once, so the undecrypted input may
// hold a few of them, and never more than this.
constexpr std::size_t kMaxPending = 256 * 1024;
// Rounds of the handshake (each one waits at most the silence limit).
constexpr int kMaxHandshakeRounds = 64;
// Records read and discarded while waiting for the peer's close_notify.
constexpr int kMaxDrainReads = 4096;
// Records and waits of one Read: a peer sending only empty records (or
// post-handshake messages) must not hold it for ever.
constexpr int kMaxReadRounds = 65536;
// Sends in a row that the socket, said to be writable, took nothing of.
constexpr int kMaxIdleSends = 100;
constexpr unsigned char kAlertRecord = 21;

std::string CodeText(SECURITY_STATUS status) {
  std::string code = rtl::Format("0x%.8X", static_cast<unsigned>(status));
  std::string text = win32::SystemText(static_cast<DWORD>(status));
  return text.empty() ? code : text + " (" + code + ")";
}

// Whether `host` is an IP address in text form (IPv6 has colons; IPv4 is
// digits and three dots) rather than a DNS name.
bool IsAddress(const std::string& host) {
  if (host.find(':') != std::string::npos) return true;
  if (std::count(host.begin(), host.end(), '.') != 3) return false;
  return std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

// The name the server is told (and SChannel keys its session cache by): a DNS
// name without the root's trailing dot; none for an address, which the server
// name extension cannot carry. Host names are ASCII: each byte stands for itself.
std::wstring TargetName(const std::string& host) {
  if (IsAddress(host)) return L"";
  std::string name = host;
  if (!name.empty() && name.back() == '.') name.pop_back();
  std::wstring wide;
  for (char c : name) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return wide;
}

struct TCredential {
  CredHandle handle{};
  bool acquired = false;
};

class TSchannelContext final : public TClientContext {
 public:
  ~TSchannelContext() override {
    for (TCredential& credential : credentials_)
      if (credential.acquired) ::FreeCredentialsHandle(&credential.handle);
  }

  // The credential for connections up to `highest`, acquired on first use.
  CredHandle* Credential(TProtocol highest, std::string& error) {
    TCredential& credential = credentials_[highest == TProtocol::kTls13 ? 1 : 0];
    if (credential.acquired) return &credential.handle;
    SECURITY_STATUS status = SEC_E_UNSUPPORTED_FUNCTION;
    if (highest == TProtocol::kTls13) status = AcquireWithTls13(credential.handle);
    // Systems without SCH_CREDENTIALS (Windows before 10 1809, Wine) have no
    // TLS 1.3 either: TLS 1.2 alone through the older structure.
    if (status != SEC_E_OK) status = AcquireTls12(credential.handle);
    if (status != SEC_E_OK) {
      error = "credencial TLS indispon\xEDvel: " + CodeText(status);
      return nullptr;
    }
    credential.acquired = true;
    return &credential.handle;
  }

 private:
  static SECURITY_STATUS Acquire(void* authData, CredHandle& handle) {
    TimeStamp expiry;
    wchar_t package[] = UNISP_NAME_W;
    return ::AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, authData, nullptr, nullptr,
                                       &handle, &expiry);
  }

  static SECURITY_STATUS AcquireWithTls13(CredHandle& handle) {
    TLS_PARAMETERS parameters{};
    parameters.grbitDisabledProtocols = ~static_cast<DWORD>(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT);
    SCH_CREDENTIALS credentials{};
    credentials.dwVersion = SCH_CREDENTIALS_VERSION;
    credentials.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
    credentials.cTlsParameters = 1;
    credentials.pTlsParameters = &parameters;
    return Acquire(&credentials, handle);
  }

  static SECURITY_STATUS AcquireTls12(CredHandle& handle) {
    SCHANNEL_CRED credentials{};
    credentials.dwVersion = SCHANNEL_CRED_VERSION;
    credentials.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    credentials.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    return Acquire(&credentials, handle);
  }

  TCredential credentials_[2];
};

// What a stream hands out: SChannel resumes from its context's cache by
// itself, so the token carries nothing.
class TContextSession final : public TSession {};

// Frees what SChannel allocated for an output buffer.
struct TOutputToken {
  SecBuffer buffer{0, SECBUFFER_TOKEN, nullptr};
  ~TOutputToken() {
    if (buffer.pvBuffer != nullptr) ::FreeContextBuffer(buffer.pvBuffer);
  }
};

// The certificate's DNS names and IP entries from its subject alternative names.
void AlternativeNames(PCCERT_CONTEXT certificate, std::vector<std::string>& dnsNames,
                      std::vector<std::string>& ipAddresses) {
  PCERT_EXTENSION extension = ::CertFindExtension(szOID_SUBJECT_ALT_NAME2, certificate->pCertInfo->cExtension,
                                                  certificate->pCertInfo->rgExtension);
  if (extension == nullptr) return;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                             extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size))
    return;
  for (DWORD i = 0; i < names->cAltEntry; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME && entry.pwszDNSName != nullptr) {
      std::string name;
      bool ascii = true;
      for (const wchar_t* c = entry.pwszDNSName; *c != L'\0'; ++c) {
        if (*c > 0x7F) ascii = false;
        name += static_cast<char>(*c);
      }
      // An international name is carried in its ASCII form; anything else
      // cannot match a host name.
      if (ascii) dnsNames.push_back(name);
    } else if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
      ipAddresses.emplace_back(reinterpret_cast<const char*>(entry.IPAddress.pbData), entry.IPAddress.cbData);
    }
  }
  ::LocalFree(names);
}

// Why the server's chain, built from the system's roots and what the server
// sent, does not hold; "" when it does.
std::string ChainReason(PCCERT_CONTEXT certificate) {
  const win32::TChainStatus chain = win32::BuildChain(certificate, certificate->hCertStore, szOID_PKIX_KP_SERVER_AUTH);
  if (!chain.built)
    return "cadeia do certificado ileg\xEDvel: " + CodeText(static_cast<SECURITY_STATUS>(chain.lastError));
  const DWORD status = chain.errorStatus;
  if ((status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) != 0)
    return chain.selfSigned ? "certificado autoassinado" : "emissor desconhecido";
  if ((status & CERT_TRUST_IS_NOT_TIME_VALID) != 0) return "fora da validade";
  if ((status & CERT_TRUST_IS_REVOKED) != 0) return "certificado revogado";
  if ((status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) != 0) return "assinatura do certificado inv\xE1lida";
  if ((status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) != 0) return "certificado n\xE3o serve a servidores";
  // Revocation was not asked for, so its "unknown" bits say nothing.
  const DWORD ignored = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
  if ((status & ~ignored) != 0) return rtl::Format("cadeia do certificado inv\xE1lida (0x%.8X)", static_cast<unsigned>(status));
  return "";
}

class TSchannelStream final : public TStream {
 public:
  TSchannelStream(CredHandle* credential, net::SocketHandle s, const TConnectOptions& options)
      : credential_(credential), socket_(s), options_(options), target_(TargetName(options.hostName)) {}

  ~TSchannelStream() override {
    if (hasContext_) ::DeleteSecurityContext(&context_);
  }

  // The whole handshake; false with error_ set when it fails.
  bool Handshake() {
    TOutputToken first;
    SECURITY_STATUS status = Initialize(nullptr, first);
    if (status != SEC_I_CONTINUE_NEEDED) return Fail("in\xED" "cio do TLS recusado: " + CodeText(status));
    if (!SendToken(first)) return false;
    if (!Negotiate(!pending_.empty())) return false;
    SecPkgContext_StreamSizes sizes{};
    status = ::QueryContextAttributesW(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes);
    if (status != SEC_E_OK) return Fail("TLS sem tamanhos de registro: " + CodeText(status));
    sizes_ = sizes;
    ReadProtocol();
    ReadResumed();
    return CheckCertificate();
  }

  int Read(void* data, int capacity, int timeoutMs) override {
    if (capacity <= 0) {
      error_ = "leitura TLS sem espa\xE7o para os dados";
      return kFailed;
    }
    const std::uint64_t start = TickCount();
    for (int round = 0; round < kMaxReadRounds; ++round) {
      // Records written ahead go on while the peer's replies are read.
      if (!FlushNow()) return kFailed;
      if (!plain_.empty()) {
        int count = static_cast<int>(std::min<std::size_t>(plain_.size(), static_cast<std::size_t>(capacity)));
        std::memcpy(data, plain_.data(), static_cast<std::size_t>(count));
        plain_.erase(0, static_cast<std::size_t>(count));
        return count;
      }
      if (peerClosed_) return kClosedWithNotify;
      if (failed_) return kFailed;
      int decrypted = DecryptOne();
      if (decrypted < 0) return decrypted;
      if (decrypted > 0) continue;
      // A whole record is not there yet: wait for more of it, within what is
      // left of the time given (none left: take only what has arrived).
      int wait = timeoutMs;
      if (timeoutMs >= 0) {
        std::uint64_t spent = TickCount() - start;
        wait = spent >= static_cast<std::uint64_t>(timeoutMs) ? 0 : timeoutMs - static_cast<int>(spent);
      }
      // A record that has begun to arrive is waited for no longer than the
      // silence limit, as any reply that has begun.
      const int silence = SilenceLimit();
      if (!pending_.empty() && silence > 0) wait = wait < 0 ? silence : std::min(wait, silence);
      if (!unsent_.empty()) {
        int ready = net::WaitReady(socket_, true, wait, options_.whileWaiting);
        if (ready == 0) return kTimedOut;
        if (ready < 0) {
          Fail("falha ao esperar o servidor: " + net::ErrorMessage(net::LastError()));
          return kFailed;
        }
        if ((ready & net::kReadyToRead) == 0) continue;
        wait = 0;
      }
      int received = Receive(wait);
      if (received == 0) return kTimedOut;
      if (received < 0) return received;
    }
    Fail("o servidor enviou registros TLS vazios demais");
    return kFailed;
  }

  bool Write(const void* data, int count) override {
    if (failed_) return false;
    const char* bytes = static_cast<const char*>(data);
    std::string record;
    while (count > 0) {
      int chunk = std::min(count, static_cast<int>(sizes_.cbMaximumMessage));
      if (!Encrypt(bytes, chunk, record)) return false;
      if (!SendAll(record.data(), record.size())) return false;
      bytes += chunk;
      count -= chunk;
    }
    return true;
  }

  int WriteAvailable(const void* data, int count) override {
    if (failed_ || !FlushNow()) return kFailed;
    if (!unsent_.empty() || count <= 0) return 0;
    const int chunk = std::min(count, static_cast<int>(sizes_.cbMaximumMessage));
    std::string record;
    if (!Encrypt(data, chunk, record)) return kFailed;
    unsent_ = std::move(record);
    return FlushNow() ? chunk : kFailed;
  }

  bool Shutdown(bool awaitPeer) override {
    if (failed_) return false;
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer control{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc controlDescription{SECBUFFER_VERSION, 1, &control};
    SECURITY_STATUS status = ::ApplyControlToken(&context_, &controlDescription);
    if (status != SEC_E_OK) return Fail("encerramento TLS recusado: " + CodeText(status));
    TOutputToken token;
    status = Initialize(nullptr, token);
    if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED)
      return Fail("encerramento TLS recusado: " + CodeText(status));
    if (!awaitPeer) {
      // A closing side does not wait for room: close_notify goes as far as
      // the socket takes it now.
      if (token.buffer.pvBuffer != nullptr) unsent_.append(static_cast<const char*>(token.buffer.pvBuffer), token.buffer.cbBuffer);
      return FlushNow() && unsent_.empty();
    }
    if (!SendToken(token)) return false;
    char discard[16 * 1024];
    for (int i = 0; i < kMaxDrainReads; ++i) {
      int read = Read(discard, sizeof discard, options_.silenceLimitMs > 0 ? options_.silenceLimitMs : -1);
      if (read == kClosedWithNotify) return true;
      if (read < 0) {
        if (read == kTimedOut) error_ = "o servidor n\xE3o encerrou o TLS a tempo";
        if (read == kClosedWithoutNotify) error_ = "o servidor fechou a conex\xE3o sem encerrar o TLS";
        return false;
      }
    }
    error_ = "o servidor n\xE3o encerrou o TLS";
    return false;
  }

  bool Buffered() const override { return !plain_.empty() || WholeRecordPending(); }

  const TCertificate& PeerCertificate() const override { return certificate_; }
  TProtocol Protocol() const override { return protocol_; }
  bool Resumed() const override { return resumed_; }

  TSessionRef TakeSession() override {
    if (sessionTaken_) return nullptr;
    sessionTaken_ = true;
    return std::make_shared<TContextSession>();
  }

  const std::string& ErrorText() const override { return error_; }

 private:
  bool Fail(const std::string& text) {
    failed_ = true;
    error_ = text;
    return false;
  }

  int SilenceLimit() const { return options_.silenceLimitMs > 0 ? options_.silenceLimitMs : -1; }

  // One record of `count` (at most cbMaximumMessage) bytes into `record`;
  // false with error_ set.
  bool Encrypt(const void* data, int count, std::string& record) {
    record.assign(sizes_.cbHeader + static_cast<std::size_t>(count) + sizes_.cbTrailer, '\0');
    std::memcpy(&record[sizes_.cbHeader], data, static_cast<std::size_t>(count));
    SecBuffer buffers[4] = {
        {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, &record[0]},
        {static_cast<unsigned long>(count), SECBUFFER_DATA, &record[sizes_.cbHeader]},
        {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, &record[sizes_.cbHeader + static_cast<std::size_t>(count)]},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
    SECURITY_STATUS status = ::EncryptMessage(&context_, 0, &description, 0);
    if (status != SEC_E_OK) return Fail("TLS n\xE3o cifrou: " + CodeText(status));
    record.resize(buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
    return true;
  }

  // One InitializeSecurityContext call with `input` (none for the first call
  // and for the shutdown token), its token in `output`.
  SECURITY_STATUS Initialize(SecBufferDesc* input, TOutputToken& output) {
    SecBufferDesc outputDescription{SECBUFFER_VERSION, 1, &output.buffer};
    ULONG attributes = 0;
    TimeStamp expiry;
    SECURITY_STATUS status = ::InitializeSecurityContextW(
        credential_, hasContext_ ? &context_ : nullptr, target_.empty() ? nullptr : &target_[0], kContextFlags, 0,
        0, input, 0, hasContext_ ? nullptr : &context_, &outputDescription, &attributes, &expiry);
    if (!hasContext_ && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED ||
                         status == SEC_I_INCOMPLETE_CREDENTIALS))
      hasContext_ = true;
    return status;
  }

  bool SendToken(const TOutputToken& token) {
    if (token.buffer.pvBuffer == nullptr || token.buffer.cbBuffer == 0) return true;
    return SendAll(static_cast<const char*>(token.buffer.pvBuffer), token.buffer.cbBuffer);
  }

  // The handshake's rounds after the first token; with `haveInput`, the
  // first round takes pending_ as it is (a renegotiation enters so, with the
  // bytes that follow its record, possibly none) before waiting for more.
  bool Negotiate(bool haveInput) {
    bool needInput = !haveInput;
    for (int round = 0; round < kMaxHandshakeRounds; ++round) {
      if (needInput) {
        int received = Receive(SilenceLimit());
        if (received == 0) return Fail("o servidor n\xE3o respondeu ao TLS a tempo");
        if (received == kClosedWithoutNotify) return Fail("o servidor fechou a conex\xE3o durante o TLS");
        if (received < 0) return false;
      }
      if (!LooksLikeTls()) return Fail("o servidor n\xE3o respondeu em TLS");
      SecBuffer inputs[2] = {{static_cast<unsigned long>(pending_.size()), SECBUFFER_TOKEN, &pending_[0]},
                             {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc inputDescription{SECBUFFER_VERSION, 2, inputs};
      TOutputToken output;
      SECURITY_STATUS status = Initialize(&inputDescription, output);
      if (status == SEC_E_INCOMPLETE_MESSAGE) {
        needInput = true;
        continue;
      }
      if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED && status != SEC_I_INCOMPLETE_CREDENTIALS)
        return Fail("negocia\xE7\xE3o TLS falhou: " + CodeText(status));
      if (!SendToken(output)) return false;
      // Asked for a client certificate: there is none, so the same input
      // goes round again and the handshake goes on without one.
      if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
        needInput = false;
        continue;
      }
      KeepExtra(inputs[1]);
      if (status == SEC_E_OK) return true;
      needInput = pending_.empty();
    }
    return Fail("negocia\xE7\xE3o TLS sem fim");
  }

  // What follows the bytes SChannel consumed is the start of the next record.
  void KeepExtra(const SecBuffer& extra) {
    if (extra.BufferType == SECBUFFER_EXTRA && extra.cbBuffer > 0 && extra.cbBuffer <= pending_.size())
      pending_.erase(0, pending_.size() - extra.cbBuffer);
    else
      pending_.clear();
  }

  // One record from pending_: 1 when it was taken (its bytes, if any, in
  // plain_; the peer's close_notify sets peerClosed_), 0 when a whole record
  // is not there yet, or kFailed.
  int DecryptOne() {
    if (pending_.empty()) return 0;
    const unsigned char contentType = static_cast<unsigned char>(pending_[0]);
    SecBuffer buffers[4] = {{static_cast<unsigned long>(pending_.size()), SECBUFFER_DATA, &pending_[0]},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
    SECURITY_STATUS status = ::DecryptMessage(&context_, &description, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) return 0;
    if (status == SEC_I_CONTEXT_EXPIRED) {
      peerClosed_ = true;
      return 1;
    }
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
      Fail("TLS n\xE3o decifrou: " + CodeText(status));
      return kFailed;
    }
    std::string extra;
    bool gotData = false;
    for (const SecBuffer& buffer : buffers) {
      if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer > 0) {
        plain_.append(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
        gotData = true;
      } else if (buffer.BufferType == SECBUFFER_EXTRA && buffer.cbBuffer > 0) {
        extra.assign(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
      }
    }
    pending_ = extra;
    if (status == SEC_I_RENEGOTIATE) {
      // Post-handshake messages (TLS 1.3 tickets, a key update): the handshake
      // takes them from the extra bytes.
      if (!Negotiate(true)) return kFailed;
      return 1;
    }
    // Wine hands the peer's close_notify back as an empty record.
    if (!gotData && contentType == kAlertRecord) peerClosed_ = true;
    return 1;
  }

  // Whether pending_ starts as a TLS record does (a content type, then
  // version 3.x): a peer that answers in anything else fails at once rather
  // than leaving the handshake to wait for a record that never comes.
  bool LooksLikeTls() const {
    if (pending_.empty()) return true;
    const unsigned char type = static_cast<unsigned char>(pending_[0]);
    if (type < 20 || type > 23) return false;
    return pending_.size() < 2 || pending_[1] == 3;
  }

  bool WholeRecordPending() const {
    if (pending_.size() < 5) return false;
    std::size_t length = (static_cast<unsigned char>(pending_[3]) << 8) | static_cast<unsigned char>(pending_[4]);
    return pending_.size() >= 5 + length;
  }

  // Waits at most `timeoutMs` (< 0: without limit) and appends what arrived
  // to pending_: > 0 bytes, 0 when the time ran out, kClosedWithoutNotify, or
  // kFailed with error_ set.
  int Receive(int timeoutMs) {
    if (pending_.size() >= kMaxPending) {
      Fail("registro TLS grande demais");
      return kFailed;
    }
    int ready = net::WaitReady(socket_, false, timeoutMs, options_.whileWaiting);
    if (ready == 0) return 0;
    if (ready < 0) {
      Fail("falha ao esperar o servidor: " + net::ErrorMessage(net::LastError()));
      return kFailed;
    }
    char buffer[32 * 1024];
    int capacity = static_cast<int>(std::min(sizeof buffer, kMaxPending - pending_.size()));
    int received = net::Recv(socket_, buffer, capacity);
    if (received == 0) return kClosedWithoutNotify;
    if (received < 0) {
      int code = net::LastError();
      if (code == net::kWSAECONNRESET || code == net::kWSAECONNABORTED) return kClosedWithoutNotify;
      Fail("falha ao receber: " + net::ErrorMessage(code));
      return kFailed;
    }
    pending_.append(buffer, static_cast<std::size_t>(received));
    return received;
  }

  // Sends what the socket takes now of the bytes waiting: false with error_
  // set on failure.
  bool FlushNow() {
    if (unsent_.empty()) return true;
    int sent = net::SendNow(socket_, unsent_.data(), static_cast<int>(std::min<std::size_t>(unsent_.size(), 1 << 20)));
    if (sent < 0) return Fail("falha ao enviar: " + net::ErrorMessage(net::LastError()));
    unsent_.erase(0, static_cast<std::size_t>(sent));
    return true;
  }

  // The bytes waiting, then `data`, all sent; each wait for room in the
  // socket ends at the silence limit; bytes the peer sends meanwhile do not
  // wake it (they wait for the next Read).
  bool SendAll(const char* data, std::size_t count) {
    unsent_.append(data, count);
    for (int idle = 0; idle < kMaxIdleSends;) {
      const std::size_t before = unsent_.size();
      if (!FlushNow()) return false;
      if (unsent_.empty()) return true;
      idle = unsent_.size() == before ? idle + 1 : 0;
      int ready = WaitWritable(SilenceLimit());
      if (ready == 0) return Fail("o servidor n\xE3o aceitou os dados a tempo");
      if (ready < 0) return Fail("falha ao enviar: " + net::ErrorMessage(::WSAGetLastError()));
    }
    return Fail("o socket n\xE3o aceitou os dados");
  }

  // 1 when the socket takes bytes, 0 when the time ran out, -1 on failure;
  // in slices with the caller's whileWaiting between them.
  int WaitWritable(int timeoutMs) const {
    SOCKET s = static_cast<SOCKET>(socket_);
    const std::uint64_t start = TickCount();
    for (;;) {
      int wait = timeoutMs;
      if (timeoutMs >= 0) {
        const std::uint64_t spent = TickCount() - start;
        wait = spent >= static_cast<std::uint64_t>(timeoutMs) ? 0 : timeoutMs - static_cast<int>(spent);
      }
      const bool sliced = options_.whileWaiting && wait != 0;
      if (sliced) wait = WaitSlice(wait);
      fd_set writable;
      FD_ZERO(&writable);
      FD_SET(s, &writable);
      timeval tv{wait / 1000, (wait % 1000) * 1000};
      int rc = ::select(0, nullptr, &writable, nullptr, wait >= 0 ? &tv : nullptr);
      if (rc != 0 || !sliced) return rc < 0 ? -1 : rc > 0 ? 1 : 0;
      options_.whileWaiting();
    }
  }

  void ReadProtocol() {
    SecPkgContext_ConnectionInfo info{};
    if (::QueryContextAttributesW(&context_, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK) return;
    if ((info.dwProtocol & SP_PROT_TLS1_3_CLIENT) != 0) protocol_ = TProtocol::kTls13;
    if ((info.dwProtocol & SP_PROT_TLS1_2_CLIENT) != 0) protocol_ = TProtocol::kTls12;
  }

  // Where the system cannot say (Wine), the handshake counts as a full one.
  void ReadResumed() {
    SecPkgContext_SessionInfo info{};
    if (::QueryContextAttributesW(&context_, SECPKG_ATTR_SESSION_INFO, &info) != SEC_E_OK) return;
    resumed_ = (info.dwFlags & SSL_SESSION_RECONNECT) != 0;
  }

  bool CheckCertificate() {
    PCCERT_CONTEXT certificate = nullptr;
    SECURITY_STATUS status = ::QueryContextAttributesW(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate);
    if (status != SEC_E_OK || certificate == nullptr) {
      certificate_.reason = "o servidor n\xE3o apresentou certificado";
      return true;
    }
    certificate_.der.assign(reinterpret_cast<const char*>(certificate->pbCertEncoded), certificate->cbCertEncoded);
    certificate_.reason = ChainReason(certificate);
    if (certificate_.reason.empty()) {
      std::vector<std::string> dnsNames;
      std::vector<std::string> ipAddresses;
      AlternativeNames(certificate, dnsNames, ipAddresses);
      bool matched = NameMatches(options_.hostName, dnsNames, ipAddresses);
      for (const std::string& name : options_.moreNames)
        matched = matched || NameMatches(name, dnsNames, ipAddresses);
      if (!matched) certificate_.reason = "nome n\xE3o confere: " + options_.hostName;
    }
    certificate_.verified = certificate_.reason.empty();
    ::CertFreeCertificateContext(certificate);
    return true;
  }

  CredHandle* credential_;
  net::SocketHandle socket_;
  TConnectOptions options_;
  std::wstring target_;
  CtxtHandle context_{};
  bool hasContext_ = false;
  SecPkgContext_StreamSizes sizes_{};
  std::string pending_;  // received, not yet decrypted
  std::string plain_;    // decrypted, not yet read
  std::string unsent_;   // encrypted, not yet taken by the socket
  bool peerClosed_ = false;
  bool failed_ = false;
  bool resumed_ = false;
  bool sessionTaken_ = false;
  TProtocol protocol_ = TProtocol::kNone;
  TCertificate certificate_;
  std::string error_;
};

}  // namespace

std::shared_ptr<TClientContext> NewClientContext() { return std::make_shared<TSchannelContext>(); }

std::unique_ptr<TStream> Connect(TClientContext& context, net::SocketHandle s, const TConnectOptions& options,
                                 std::string& error) {
  CredHandle* credential = static_cast<TSchannelContext&>(context).Credential(options.highest, error);
  if (credential == nullptr) return nullptr;
  auto stream = std::make_unique<TSchannelStream>(credential, s, options);
  if (!stream->Handshake()) {
    error = stream->ErrorText();
    return nullptr;
  }
  return stream;
}

}  // namespace platform::tls
