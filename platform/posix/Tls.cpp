// TLS client streams over OpenSSL 3.
//
// OpenSSL never refuses a handshake here (no verification mode): the chain's
// verdict it computed is read afterwards and combined with the dates and our
// own host-name rule. The socket is driven through a BIO of our own that
// sends with MSG_NOSIGNAL (a peer that has gone must not kill the process
// with SIGPIPE) and never blocks, so every wait is a poll bounded by the
// caller's limit; the caller's socket stays as it was given. Records the
// socket has no room for wait in the BIO (never more than one record a write
// that must not block), and go out as the socket takes them, by later writes
// and while reading: a write never stops the reading of what the peer sends
// meanwhile, so two sides that both write do not stall each other.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/Clock.h"
#include "platform/Tls.h"

namespace platform::tls {
namespace {

// Text from OpenSSL's error queue (its reason for the last failure), and the
// queue emptied.
std::string OpenSslReason() {
  std::string reason;
  while (unsigned long code = ERR_get_error()) {
    if (!reason.empty()) continue;
    const char* text = ERR_reason_error_string(code);
    reason = text != nullptr ? text : "erro " + std::to_string(code);
  }
  return reason;
}

std::string WithReason(const std::string& text, const std::string& reason) {
  return reason.empty() ? text : text + " (" + reason + ")";
}

// The socket as OpenSSL's transport.
struct TSocketIo {
  int fd = -1;
  bool ended = false;   // the peer ended the TCP stream (or reset it)
  int lastErrno = 0;    // the last failure other than "would block"
  std::string unsent;   // encrypted bytes the socket had no room for yet
};

// Sends what the socket takes now of `data`: the count (0 when it has no
// room), or -1 on failure.
long SendNow(TSocketIo& io, const char* data, std::size_t count) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    ssize_t n = ::send(io.fd, data, count, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    io.lastErrno = errno;
    if (errno == EPIPE || errno == ECONNRESET) io.ended = true;
    return -1;
  }
  return 0;
}

// Sends what the socket takes now of the bytes waiting: false on failure.
bool FlushNow(TSocketIo& io) {
  if (io.unsent.empty()) return true;
  long n = SendNow(io, io.unsent.data(), io.unsent.size());
  if (n < 0) return false;
  io.unsent.erase(0, static_cast<std::size_t>(n));
  return true;
}

int IoWrite(BIO* bio, const char* data, int count) {
  auto* io = static_cast<TSocketIo*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (!FlushNow(*io)) return -1;
  long sent = 0;
  if (io->unsent.empty()) sent = SendNow(*io, data, static_cast<std::size_t>(count));
  if (sent < 0) return -1;
  io->unsent.append(data + sent, static_cast<std::size_t>(count - sent));
  return count;
}

int IoRead(BIO* bio, char* data, int capacity) {
  auto* io = static_cast<TSocketIo*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  for (int attempt = 0; attempt < 100; ++attempt) {
    ssize_t n = ::recv(io->fd, data, static_cast<std::size_t>(capacity), MSG_DONTWAIT);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) {
      io->ended = true;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      BIO_set_retry_read(bio);
      return -1;
    }
    io->lastErrno = errno;
    if (errno == ECONNRESET) io->ended = true;
    return -1;
  }
  BIO_set_retry_read(bio);
  return -1;
}

long IoCtrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "atualizador socket");
    if (m != nullptr) {
      BIO_meth_set_write(m, IoWrite);
      BIO_meth_set_read(m, IoRead);
      BIO_meth_set_ctrl(m, IoCtrl);
    }
    return m;
  }();
  return method;
}

class TOpenSslSession : public TSession {
 public:
  explicit TOpenSslSession(SSL_SESSION* session) : session_(session) {}
  ~TOpenSslSession() override { SSL_SESSION_free(session_); }
  TOpenSslSession(const TOpenSslSession&) = delete;
  TOpenSslSession& operator=(const TOpenSslSession&) = delete;
  SSL_SESSION* Get() const { return session_; }

 private:
  SSL_SESSION* session_;
};

int StreamIndex() {
  static int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

int NewSession(SSL* ssl, SSL_SESSION* session);

class TOpenSslContext : public TClientContext {
 public:
  TOpenSslContext() : ctx_(SSL_CTX_new(TLS_client_method())) {
    if (ctx_ == nullptr) return;
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    // The key share offered first is P-256's: every server takes it, and some
    // (vsftpd among them) take no other, which would cost a round trip to
    // ask again on every connection.
    SSL_CTX_set1_groups_list(ctx_, "P-256:X25519:P-384:P-521");
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_default_verify_paths(ctx_);
    // Sessions are kept by the connections that received them and handed on
    // through TakeSession: OpenSSL's own store would give out used tickets.
    SSL_CTX_set_session_cache_mode(ctx_, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx_, NewSession);
  }
  ~TOpenSslContext() override { SSL_CTX_free(ctx_); }
  TOpenSslContext(const TOpenSslContext&) = delete;
  TOpenSslContext& operator=(const TOpenSslContext&) = delete;
  SSL_CTX* Get() const { return ctx_; }

 private:
  SSL_CTX* ctx_;
};

// The reason OpenSSL's chain verdict gives for not trusting a certificate.
std::string ChainReason(long result) {
  switch (result) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: return "certificado autoassinado";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: return "emissor desconhecido";
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD: return "fora da validade";
    case X509_V_ERR_CERT_REVOKED: return "certificado revogado";
    case X509_V_ERR_CERT_SIGNATURE_FAILURE: return "assinatura do certificado inv\xE1lida";
    default: break;
  }
  return std::string("cadeia n\xE3o verificada: ") + X509_verify_cert_error_string(result);
}

// The leaf's DNS names and IP entries (the subject alternative names; the
// subject's common name is not a name a certificate is matched on).
void AlternativeNames(X509* leaf, std::vector<std::string>& dnsNames, std::vector<std::string>& ipAddresses) {
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(leaf, NID_subject_alt_name, nullptr, nullptr));
  if (names == nullptr) return;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type == GEN_DNS) {
      const ASN1_STRING* s = name->d.dNSName;
      dnsNames.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                            static_cast<std::size_t>(ASN1_STRING_length(s)));
    } else if (name->type == GEN_IPADD) {
      const ASN1_STRING* s = name->d.iPAddress;
      ipAddresses.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                               static_cast<std::size_t>(ASN1_STRING_length(s)));
    }
  }
  GENERAL_NAMES_free(names);
}

TCertificate Judge(SSL* ssl, const TConnectOptions& options) {
  TCertificate out;
  X509* leaf = SSL_get0_peer_certificate(ssl);
  if (leaf == nullptr) {
    out.reason = "o servidor n\xE3o apresentou certificado";
    return out;
  }
  int length = i2d_X509(leaf, nullptr);
  if (length > 0) {
    out.der.resize(static_cast<std::size_t>(length));
    auto* p = reinterpret_cast<unsigned char*>(out.der.data());
    i2d_X509(leaf, &p);
  }
  long chain = SSL_get_verify_result(ssl);
  if (chain != X509_V_OK) {
    out.reason = ChainReason(chain);
    return out;
  }
  if (X509_cmp_current_time(X509_get0_notBefore(leaf)) >= 0 || X509_cmp_current_time(X509_get0_notAfter(leaf)) <= 0) {
    out.reason = "fora da validade";
    return out;
  }
  std::vector<std::string> dnsNames, ipAddresses;
  AlternativeNames(leaf, dnsNames, ipAddresses);
  bool named = NameMatches(options.hostName, dnsNames, ipAddresses);
  for (const auto& more : options.moreNames) named = named || NameMatches(more, dnsNames, ipAddresses);
  if (!named) {
    out.reason = "nome n\xE3o confere: " + options.hostName;
    return out;
  }
  out.verified = true;
  return out;
}

// The most plaintext one record carries.
constexpr int kRecordSize = 16384;

// A silence limit as a wait's limit: <= 0 is none.
int SilenceWait(int silenceLimitMs) { return silenceLimitMs > 0 ? silenceLimitMs : -1; }

// What is left of `limitMs` since `start` (< 0: no limit, stays < 0).
int Left(std::uint64_t start, int limitMs) {
  if (limitMs < 0) return -1;
  std::uint64_t spent = TickCount() - start;
  return spent >= static_cast<std::uint64_t>(limitMs) ? 0 : limitMs - static_cast<int>(spent);
}

// Waits at most `waitMs` (< 0: no limit) for `events` on the socket; 1 ready
// (or closed, or failed: the next call tells which), 0 the time ran out, -1
// failure. With `whileWaiting`, in slices with the call between them.
int Poll(int fd, short events, int waitMs, const TWhileWaiting& whileWaiting) {
  const std::uint64_t start = TickCount();
  for (int attempt = 0; attempt < 1000;) {
    const int left = Left(start, waitMs);
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, whileWaiting && left != 0 ? WaitSlice(left) : left);
    if (rc > 0) return 1;
    if (rc == 0) {
      if (!whileWaiting || Left(start, waitMs) == 0) return 0;
      whileWaiting();
      continue;
    }
    if (errno != EINTR) return -1;
    ++attempt;
  }
  return -1;
}

// Waits until the socket can be read or, with `write`, written (only that:
// bytes arriving must not wake a wait to write), at most `limitMs` from
// `start` (< 0: no limit); as Poll.
int WaitFor(int fd, bool write, std::uint64_t start, int limitMs, const TWhileWaiting& whileWaiting) {
  const int left = Left(start, limitMs);
  if (left == 0) return 0;
  return Poll(fd, static_cast<short>(write ? POLLOUT : POLLIN), left, whileWaiting);
}

class TOpenSslStream : public TStream {
 public:
  TOpenSslStream(SSL* ssl, std::unique_ptr<TSocketIo> io, int silenceLimitMs, TWhileWaiting whileWaiting)
      : ssl_(ssl), io_(std::move(io)), silenceLimitMs_(silenceLimitMs), whileWaiting_(std::move(whileWaiting)) {
    SSL_set_ex_data(ssl_, StreamIndex(), this);
  }
  ~TOpenSslStream() override {
    SSL_free(ssl_);
    if (newest_ != nullptr) SSL_SESSION_free(newest_);
  }
  TOpenSslStream(const TOpenSslStream&) = delete;
  TOpenSslStream& operator=(const TOpenSslStream&) = delete;

  // The handshake; false with error_ set.
  bool Handshake(const TConnectOptions& options) {
    std::uint64_t start = TickCount();
    for (int steps = 0; steps < 10000; ++steps) {
      ERR_clear_error();
      int rc = SSL_connect(ssl_);
      if (rc == 1) {
        if (!Flush("o handshake TLS falhou")) return false;
        certificate_ = Judge(ssl_, options);
        // A resumed TLS 1.2 session stays good for the next connection, and
        // the server need not send a new one.
        if (newest_ == nullptr && Resumed() && Protocol() == TProtocol::kTls12) newest_ = SSL_get1_session(ssl_);
        return true;
      }
      int error = SSL_get_error(ssl_, rc);
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
        Fail("o handshake TLS falhou");
        return false;
      }
      if (!Flush("o handshake TLS falhou")) return false;
      int ready = WaitFor(io_->fd, error == SSL_ERROR_WANT_WRITE, start, SilenceWait(options.silenceLimitMs), whileWaiting_);
      if (ready <= 0) {
        if (ready == 0) error_ = "o servidor n\xE3o respondeu ao handshake TLS no tempo limite";
        else Fail("o handshake TLS falhou");
        return false;
      }
      // Each wait for the peer gets the whole limit again.
      start = TickCount();
    }
    error_ = "o handshake TLS n\xE3o terminou";
    return false;
  }

  int Read(void* data, int capacity, int timeoutMs) override {
    if (capacity <= 0) return Failed("a leitura TLS n\xE3o tem espa\xE7o para os dados");
    const std::uint64_t start = TickCount();
    for (int steps = 0; steps < 100000; ++steps) {
      ERR_clear_error();
      // Records written ahead go on while the peer's replies are read.
      if (!FlushNow(*io_)) return Lost("a leitura TLS falhou");
      int n = SSL_read(ssl_, data, capacity);
      if (n > 0) return n;
      int error = SSL_get_error(ssl_, n);
      if (error == SSL_ERROR_ZERO_RETURN) return kClosedWithNotify;
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        int wait = Left(start, timeoutMs);
        // A record that has begun to arrive is waited for no longer than the
        // silence limit, as any reply that has begun.
        if (SSL_has_pending(ssl_) == 1 && silenceLimitMs_ > 0) wait = wait < 0 ? silenceLimitMs_ : std::min(wait, silenceLimitMs_);
        const short events = static_cast<short>(POLLIN | (io_->unsent.empty() ? 0 : POLLOUT));
        int ready = wait == 0 ? 0 : Poll(io_->fd, events, wait, whileWaiting_);
        if (ready == 0) return kTimedOut;
        if (ready < 0) return Failed("a leitura TLS falhou");
        continue;
      }
      return Lost("a leitura TLS falhou");
    }
    return Failed("a leitura TLS n\xE3o avan\xE7ou");
  }

  bool Write(const void* data, int count) override {
    const auto* bytes = static_cast<const unsigned char*>(data);
    int sent = 0;
    for (int steps = 0; sent < count && steps < 1000000; ++steps) {
      ERR_clear_error();
      int n = SSL_write(ssl_, bytes + sent, std::min(count - sent, kRecordSize));
      if (n <= 0) {
        Failed("o envio TLS falhou");
        return false;
      }
      sent += n;
      if (!Flush("o envio TLS falhou")) return false;
    }
    return sent >= count;
  }

  int WriteAvailable(const void* data, int count) override {
    ERR_clear_error();
    if (!FlushNow(*io_)) return Failed("o envio TLS falhou");
    if (!io_->unsent.empty() || count <= 0) return 0;
    int n = SSL_write(ssl_, data, std::min(count, kRecordSize));
    if (n <= 0) return Failed("o envio TLS falhou");
    return n;
  }

  bool Shutdown(bool awaitPeer) override {
    std::uint64_t start = TickCount();
    for (int steps = 0; steps < 10000; ++steps) {
      ERR_clear_error();
      int rc = SSL_shutdown(ssl_);
      // Without the peer's answer, close_notify goes only as far as the
      // socket takes it now: a closing side does not wait for room.
      if (rc >= 0 && !awaitPeer) return FlushNow(*io_) && io_->unsent.empty();
      if (rc >= 0 && !Flush("o encerramento TLS falhou")) return false;
      if (rc == 1) return true;
      if (rc == 0) return AwaitPeerClose();
      int error = SSL_get_error(ssl_, rc);
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
        Failed("o encerramento TLS falhou");
        return false;
      }
      int ready = WaitFor(io_->fd, error == SSL_ERROR_WANT_WRITE, start, SilenceWait(silenceLimitMs_), whileWaiting_);
      if (ready <= 0) {
        error_ = "o encerramento TLS n\xE3o terminou no tempo limite";
        return false;
      }
    }
    return false;
  }

  bool Buffered() const override { return SSL_pending(ssl_) > 0; }
  const TCertificate& PeerCertificate() const override { return certificate_; }
  TProtocol Protocol() const override {
    switch (SSL_version(ssl_)) {
      case TLS1_3_VERSION: return TProtocol::kTls13;
      case TLS1_2_VERSION: return TProtocol::kTls12;
      default: return TProtocol::kNone;
    }
  }
  bool Resumed() const override { return SSL_session_reused(ssl_) == 1; }

  TSessionRef TakeSession() override {
    if (newest_ == nullptr) return nullptr;
    auto session = std::make_shared<TOpenSslSession>(newest_);
    newest_ = nullptr;
    return session;
  }

  const std::string& ErrorText() const override { return error_; }

  // A session the server gave on this connection: the newest replaces any
  // older one not given out yet.
  void Received(SSL_SESSION* session) {
    if (newest_ != nullptr) SSL_SESSION_free(newest_);
    newest_ = session;
  }

 private:
  // After our close_notify: reads (and discards) until the peer's.
  bool AwaitPeerClose() {
    char discard[16384];
    long long discarded = 0;
    while (discarded < 1024 * 1024) {
      int n = Read(discard, sizeof discard, SilenceWait(silenceLimitMs_));
      if (n == kClosedWithNotify) return true;
      if (n == kTimedOut) {
        error_ = "o servidor n\xE3o encerrou o TLS no tempo limite";
        return false;
      }
      if (n < 0) return false;
      discarded += n;
    }
    error_ = "o servidor continuou enviando dados ap\xF3s o encerramento TLS";
    return false;
  }

  // The bytes waiting sent, each wait for room at most the silence limit;
  // false with error_ set (`what` failed) when they cannot be.
  bool Flush(const std::string& what) {
    for (int steps = 0; steps < 1000000; ++steps) {
      if (!FlushNow(*io_)) {
        Fail(what);
        return false;
      }
      if (io_->unsent.empty()) return true;
      int ready = Poll(io_->fd, POLLOUT, SilenceWait(silenceLimitMs_), whileWaiting_);
      if (ready == 0) {
        error_ = "o servidor n\xE3o recebeu os dados no tempo limite";
        return false;
      }
      if (ready < 0) {
        Fail(what);
        return false;
      }
    }
    error_ = what;
    return false;
  }

  // A failure of the transport: the end of the connection when the peer
  // ended it, any other failure otherwise.
  int Lost(const std::string& what) {
    if (io_->ended) {
      ERR_clear_error();
      error_ = "a conex\xE3o terminou sem o encerramento TLS";
      return kClosedWithoutNotify;
    }
    return Failed(what);
  }

  void Fail(const std::string& what) {
    std::string reason = OpenSslReason();
    if (reason.empty() && io_->ended) reason = "a conex\xE3o foi encerrada pelo servidor";
    if (reason.empty() && io_->lastErrno != 0) reason = std::strerror(io_->lastErrno);
    error_ = WithReason(what, reason);
  }
  int Failed(const std::string& what) {
    Fail(what);
    return kFailed;
  }

  SSL* ssl_;
  std::unique_ptr<TSocketIo> io_;
  int silenceLimitMs_;
  TWhileWaiting whileWaiting_;
  TCertificate certificate_;
  SSL_SESSION* newest_ = nullptr;
  std::string error_;
};

int NewSession(SSL* ssl, SSL_SESSION* session) {
  auto* stream = static_cast<TOpenSslStream*>(SSL_get_ex_data(ssl, StreamIndex()));
  if (stream == nullptr) return 0;
  stream->Received(session);
  return 1;  // the reference is ours now
}

}  // namespace

std::shared_ptr<TClientContext> NewClientContext() { return std::make_shared<TOpenSslContext>(); }

std::unique_ptr<TStream> Connect(TClientContext& context, net::SocketHandle s, const TConnectOptions& options,
                                 std::string& error) {
  auto* openSsl = dynamic_cast<TOpenSslContext*>(&context);
  if (openSsl == nullptr || openSsl->Get() == nullptr || SocketMethod() == nullptr) {
    error = WithReason("o TLS n\xE3o p\xF4" "de ser iniciado", OpenSslReason());
    return nullptr;
  }
  SSL* ssl = SSL_new(openSsl->Get());
  BIO* bio = ssl != nullptr ? BIO_new(SocketMethod()) : nullptr;
  if (bio == nullptr) {
    SSL_free(ssl);
    error = WithReason("o TLS n\xE3o p\xF4" "de ser iniciado", OpenSslReason());
    return nullptr;
  }
  auto io = std::make_unique<TSocketIo>();
  io->fd = static_cast<int>(s);
  BIO_set_data(bio, io.get());
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl, bio, bio);
  if (options.highest == TProtocol::kTls12) SSL_set_max_proto_version(ssl, TLS1_2_VERSION);
  // The server's name, where it is one (never an IP address), without the
  // root's trailing dot.
  std::string serverName = options.hostName;
  if (!serverName.empty() && serverName.back() == '.') serverName.pop_back();
  bool isAddress = serverName.find(':') != std::string::npos ||
                   serverName.find_first_not_of("0123456789.") == std::string::npos;
  if (!serverName.empty() && !isAddress)
    SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, serverName.data());
  if (auto* offered = dynamic_cast<TOpenSslSession*>(options.resume.get())) SSL_set_session(ssl, offered->Get());
  auto stream = std::make_unique<TOpenSslStream>(ssl, std::move(io), options.silenceLimitMs, options.whileWaiting);
  if (!stream->Handshake(options)) {
    error = stream->ErrorText();
    return nullptr;
  }
  return stream;
}

}  // namespace platform::tls
