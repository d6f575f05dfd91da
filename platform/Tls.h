// TLS client streams over a connected TCP socket: one interface, the system's
// TLS beneath it (SChannel on Windows, OpenSSL elsewhere).
//
// Trust is decided here, the same way on both systems, and never by a policy
// call the system may answer leniently: the chain up to one of the system's
// roots (read from the chain's status bits), the validity dates, and our own
// host-name match (DNS names with at most one wildcard, as the whole left-most
// label; an IP address only against the certificate's IP entries). A
// certificate that does not verify still gives an encrypted stream; whether
// that is enough is the caller's policy.
//
// A stream never owns its socket. Every wait for the peer, in the handshake,
// in writes and inside a record that has begun to arrive, ends after the
// silence limit the caller gives, in slices with the caller's whileWaiting
// between them. Encrypted bytes the socket has no room for
// wait in the stream and go out, before anything else, with later writes and
// while reading: a write never keeps the peer's data from being read. Texts
// (reasons, errors) are Windows-1252. Nothing here throws.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Sockets.h"
#include "platform/Waiting.h"

namespace platform::tls {

enum class TProtocol { kNone, kTls12, kTls13 };

// "TLS 1.2", "TLS 1.3", or "" for kNone.
std::string ProtocolName(TProtocol protocol);

// A session a later connection to the same server may offer to resume (opaque).
class TSession {
 public:
  virtual ~TSession() = default;
};
using TSessionRef = std::shared_ptr<TSession>;

// The scope sessions are cached and resumed in: one for an FTP session's
// control connection and all its data connections (SChannel keeps sessions
// per credential handle), one for a database connection.
class TClientContext {
 public:
  virtual ~TClientContext() = default;
};
std::shared_ptr<TClientContext> NewClientContext();

struct TConnectOptions {
  std::string hostName;                // sent as the server name, and matched against the certificate
  std::vector<std::string> moreNames;  // further names the certificate may carry instead
  TSessionRef resume;                  // a session to offer, or none for a full handshake
  int silenceLimitMs = 30000;          // each wait for the peer; <= 0 waits without limit
  TWhileWaiting whileWaiting;          // called between slices of every wait for the peer
  TProtocol highest = TProtocol::kTls13;
};

// What became of the peer's certificate.
struct TCertificate {
  bool verified = false;
  std::string reason;  // why it did not verify; "" when it did
  std::string der;     // the server's own (leaf) certificate
};

// Read's results besides a byte count (> 0).
enum : int {
  kClosedWithNotify = 0,        // the peer ended the stream (close_notify)
  kClosedWithoutNotify = -2,    // the connection ended without close_notify: possibly cut
  kTimedOut = -3,               // nothing arrived within the time given
  kFailed = -1,                 // any other failure: ErrorText() says what
};

class TStream {
 public:
  virtual ~TStream() = default;

  // Decrypted bytes into `data`, waiting at most `timeoutMs` (< 0: no limit)
  // for the first of them, and at most the silence limit for the rest of a
  // record that has begun; or one of the results above.
  virtual int Read(void* data, int capacity, int timeoutMs) = 0;
  // Sends all of `data`, each wait for room at most the silence limit; false
  // (ErrorText) when it cannot.
  virtual bool Write(const void* data, int count) = 0;
  // Takes what can go now, without waiting: the count of `data`'s bytes taken
  // (at most one record's; 0 while bytes taken before still wait for room),
  // or kFailed. Bytes taken are sent whole, by later writes and reads.
  virtual int WriteAvailable(const void* data, int count) = 0;
  // Sends close_notify; with `awaitPeer`, then reads (discarding) until the
  // peer's own, within the silence limit. False when either fails.
  virtual bool Shutdown(bool awaitPeer) = 0;
  // True when bytes already decrypted wait: a Read returns them at once, so a
  // caller must not wait on the socket before reading.
  virtual bool Buffered() const = 0;

  virtual const TCertificate& PeerCertificate() const = 0;
  virtual TProtocol Protocol() const = 0;
  // Whether the handshake resumed the session offered.
  virtual bool Resumed() const = 0;
  // The newest session this connection received and has not given out yet
  // (TLS 1.3 tickets arrive after the handshake and are single-use); none
  // when there is none. Giving it out forgets it here.
  virtual TSessionRef TakeSession() = 0;
  virtual const std::string& ErrorText() const = 0;
};

// The handshake as a client over the connected socket `s`. None, with the
// reason in `error`, when the handshake fails, the peer speaks no TLS, or it
// stays silent past the limit; nothing is sent on `s` after such a failure.
std::unique_ptr<TStream> Connect(TClientContext& context, net::SocketHandle s, const TConnectOptions& options,
                                 std::string& error);

// The host-name rule on its own: whether `host` (a DNS name or an IP address
// in text form) is one of the certificate's DNS names (`dnsNames`, a wildcard
// only as the whole left-most label and never for an IP address) or, for an IP
// address, one of its IP entries (`ipAddresses`, 4 or 16 raw bytes each).
bool NameMatches(const std::string& host, const std::vector<std::string>& dnsNames,
                 const std::vector<std::string>& ipAddresses);

// What a connection's security came to, for the run log.
struct TSecurity {
  bool encrypted = false;
  TProtocol protocol = TProtocol::kNone;
  bool certificateVerified = false;
  std::string reason;  // why the certificate did not verify, or why the connection is in clear
};

}  // namespace platform::tls
