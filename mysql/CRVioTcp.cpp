// The TCP transport of the MySQL client, over the platform layer's sockets.
#include "mysql/CRVioTcp.h"

#include <algorithm>
#include <cstring>

#include "platform/Clock.h"
#include "rtl/SysUtils.h"

namespace mysql {
namespace net = platform::net;

// The product is formed in 64 bits before the cap, so a year of 31,536,000 seconds gives
// 31,536,000,000 and is cut to 2,147,483,647 instead of wrapping; 30 seconds gives 30000.
unsigned ToMilliseconds(int seconds) {
  if (seconds <= 0) return 0;
  return static_cast<unsigned>(std::min<std::int64_t>(std::int64_t{seconds} * 1000, 0x7FFFFFFF));
}

namespace {

// Any value but ivIPv6 and ivIPBoth, ivIPv4 included, resolves as IPv4 only.
net::Family FamilyOf(TIPVersion version) {
  switch (version) {
    case ivIPv6: return net::Family::kIPv6;
    case ivIPBoth: return net::Family::kAny;
    default: return net::Family::kIPv4;
  }
}

}  // namespace

// ---------------------------------------------------------------- TCRVio

bool TCRVio::TryOpenSocket() {
  // The read-ahead buffer is made once and kept across reopenings; its positions are reset so no
  // byte left from an earlier connection is served to the new one.
  if (!readAhead_) readAhead_ = std::make_unique<char[]>(kReadAheadSize);
  readAheadLength_ = 0;
  readAheadPosition_ = 0;
  ClearError();
  return true;
}

void TCRVio::OpenSocket() {
  // The fallback text covers a TryOpenSocket that fails without setting a reason.
  if (!TryOpenSocket()) throw rtl::SocketException(lastErrorText_.empty() ? "Unknown socket error" : lastErrorText_);
}

// ReadBuffered and ReadRest differ only in `begun`, which picks the kind of wait for the first
// receive.
int TCRVio::ReadBuffered(char* buffer, int offset, int count) { return Read(buffer, offset, count, false); }

int TCRVio::ReadRest(char* buffer, int offset, int count) { return Read(buffer, offset, count, true); }

// The first receive of a packet may gather bytesDue_ bytes and waits as ReceiveSome allows; any
// later one is held to the silence limit.
int TCRVio::Receive(char* buffer, int offset, int count, bool begun) {
  if (!begun) return ReceiveGathered(buffer, offset, count, bytesDue_);
  return ReceiveWithin(buffer, offset, count, silenceLimitMs_);
}

// The wait happens only when nothing has arrived. A time-out returns 0 with the error that
// WaitReady set. The base WaitReady never returns 0, so there the receive simply follows.
int TCRVio::ReceiveWithin(char* buffer, int offset, int count, int limitMs) {
  // Bytes that have arrived are taken without a wait for readiness first.
  const int n = ReceiveAvailable(buffer, offset, count);
  if (n != kNothingArrived) return n;
  if (WaitReady(false, limitMs) == 0) return 0;
  return ReceiveSome(buffer, offset, count);
}

// Leftover read-ahead is served first. A remainder under 2048 bytes triggers one receive of up to
// 32768 bytes into the read-ahead, and the part not needed stays for later reads. Larger
// remainders, and what a short refill leaves, go straight into the caller's buffer. Example: count
// 10000 with 100 buffered takes those 100, then receives the 9900 directly.
int TCRVio::Read(char* buffer, int offset, int count, bool begun) {
  ClearError();
  if (!readAhead_) readAhead_ = std::make_unique<char[]>(kReadAheadSize);
  char* dest = buffer + offset;
  int done = 0;
  // `begun || done > 0` below: once any byte of this read has come, every further wait is limited
  // by the silence limit.
  auto takeBuffered = [&] {
    int n = std::min(count - done, readAheadLength_ - readAheadPosition_);
    if (n > 0) {
      std::memcpy(dest + done, readAhead_.get() + readAheadPosition_, static_cast<std::size_t>(n));
      readAheadPosition_ += n;
      done += n;
    }
    // An emptied buffer is reset to zero, so the next refill starts at its front and
    // HasBufferedInput turns false.
    if (readAheadPosition_ == readAheadLength_) readAheadLength_ = readAheadPosition_ = 0;
  };
  takeBuffered();
  if (done == count) return done;
  if (count - done < kReadAheadThreshold) {
    int n = Receive(readAhead_.get(), 0, kReadAheadSize, begun || done > 0);
    // A receive of 0 (failure or end of stream) ends the read short, leaving the receive's error
    // for the packet layer to report.
    if (n == 0) return done;
    readAheadLength_ = n;
    readAheadPosition_ = 0;
    takeBuffered();
  }
  while (done < count) {
    int n = Receive(dest, done, count - done, begun || done > 0);
    if (n == 0) break;
    done += n;
  }
  return done;
}

// idleAttempts is never reset after progress, so one call gives up after three sends that took
// nothing, with 10 ms sleeps between them. A send that failed with an error ends the loop at once.
int TCRVio::WriteAll(const char* buffer, int offset, int count) {
  ClearError();
  int done = 0;
  int idleAttempts = 0;
  while (done < count) {
    int n = SendSome(buffer, offset + done, count - done);
    if (n > 0) {
      done += n;
      continue;
    }
    if (lastError_ != 0 || ++idleAttempts >= 3) break;
    platform::SleepMs(10);
  }
  return done;
}

// The base ignores the time limit: a transport that never blocks is always ready.
int TCRVio::WaitReady(bool write, int) {
  ClearError();
  return net::kReadyToRead | (write ? net::kReadyToWrite : 0);
}

// ---------------------------------------------------------------- TCRVioSocket

TCRVioSocket::TCRVioSocket(std::string host, int port, TIPVersion ipVersion)
    : host_(std::move(host)), port_(port), ipVersion_(ipVersion) {}

// The destructor closes without the shutdown that CloseSocket does first.
TCRVioSocket::~TCRVioSocket() {
  if (socket_ != net::kInvalidSocket) net::Close(socket_);
}

// The socket option is touched only when the receive time-out changes, and only while connected;
// otherwise ApplySocketOptions sets it at connect. The connect time-out is always replaced.
void TCRVioSocket::SetTimeout(int seconds) {
  if (seconds != receiveTimeout_) {
    receiveTimeout_ = seconds;
    if (socket_ != net::kInvalidSocket) net::SetReceiveTimeout(socket_, ToMilliseconds(seconds));
  }
  connectTimeout_ = seconds;
}

void TCRVioSocket::SetHost(const std::string& host) {
  if (socket_ != net::kInvalidSocket) {
    // The error is recorded before the throw, so LastErrorText still holds it after the exception
    // is caught.
    SetError(0, "Cannot change host for the active connection");
    throw rtl::SocketException(LastErrorText());
  }
  host_ = host;
}

void TCRVioSocket::SetPort(int port) {
  if (socket_ != net::kInvalidSocket) {
    SetError(0, "Cannot change port for the active connection");
    throw rtl::SocketException(LastErrorText());
  }
  port_ = port;
}

// Closing twice is harmless: the second call only clears the error.
void TCRVioSocket::CloseSocket() {
  ClearError();
  if (socket_ == net::kInvalidSocket) return;
  net::Shutdown(socket_, net::ShutdownHow::kBoth);
  net::Close(socket_);
  socket_ = net::kInvalidSocket;
}

int TCRVioSocket::ReceiveGathered(char* buffer, int offset, int count, int due) {
  // Waking for each short reply as it comes costs a receive and a switch of
  // task apiece, most of the client's time on short statements. With bytes
  // due, the system wakes this side once that many have arrived. They may
  // stop short of it (a server that waits for a LOCAL INFILE answer): after
  // kGatherWaitMs the receive takes what there is. The mark is back at one
  // byte before the receive, as every other wait expects.
  const int wanted = std::min({due, count, kMaxGather});
  // Example: 300 bytes due and a 32768-byte buffer give a low-water mark of 300. With one byte or
  // fewer wanted, or if the mark cannot be set, this is a plain receive. The wait's result is
  // ignored; the receive after it decides.
  if (wanted > 1 && net::SetReceiveLowWater(socket_, wanted)) {
    net::WaitReadable(socket_, kGatherWaitMs);
    net::SetReceiveLowWater(socket_, 1);
  }
  return ReceiveSome(buffer, offset, count);
}

void TCRVioSocket::SetSocketError(const char* action, int code) {
  SetError(code, rtl::Format("Error on data %s the connection:\r\n%s.\r\nSocket Error Code: %d($%X)", action,
                             net::ErrorMessage(code), code, code));
}

// With a waiting callback, the blocking receive becomes a receive that does not wait, then a
// sliced wait. A receive time-out of 0 is passed as -1, no limit. Without a callback, Recv blocks
// under the socket's own receive time-out option. A result of 0, end of stream, returns with no
// error set.
int TCRVioSocket::ReceiveSome(char* buffer, int offset, int count) {
  ClearError();
  if (WhileWaiting()) {
    // The wait of a blocking receive, in slices, within the receive time-out.
    int n = ReceiveAvailable(buffer, offset, count);
    if (n != kNothingArrived) return n;
    const int limitMs = receiveTimeout_ > 0 ? static_cast<int>(ToMilliseconds(receiveTimeout_)) : -1;
    if (WaitReady(false, limitMs) == 0) return 0;
  }
  int n = net::Recv(socket_, buffer + offset, count);
  if (n >= 0) return n;
  int code = net::LastError();
  SetSocketError("reading from", code);
  return 0;
}

int TCRVioSocket::ReceiveAvailable(char* buffer, int offset, int count) {
  ClearError();
  // The platform's nothing-arrived result is mapped to this class's own kNothingArrived; other
  // negative results become a socket error and 0.
  int n = net::RecvNow(socket_, buffer + offset, count);
  if (n >= 0) return n;
  if (n == net::kNothingArrived) return kNothingArrived;
  int code = net::LastError();
  SetSocketError("reading from", code);
  return 0;
}

int TCRVioSocket::SendSome(const char* buffer, int offset, int count) {
  ClearError();
  // A negative result becomes 0 with the error text, so WriteAll stops on its error check rather
  // than retrying.
  int n = net::Send(socket_, buffer + offset, count);
  if (n >= 0) return n;
  int code = net::LastError();
  SetSocketError("writing to", code);
  return 0;
}

int TCRVioSocket::WriteAll(const char* buffer, int offset, int count) {
  if (socket_ == net::kInvalidSocket) {
    SetError(0, "Error on data writing to the connection: Invalid socket");
    return 0;
  }
  return TCRVio::WriteAll(buffer, offset, count);
}

bool TCRVioSocket::WaitForData(int seconds) {
  ClearError();
  // Negative seconds mean no limit. Unlike WaitReady, a failed wait throws here; a time-out only
  // returns false.
  int rc = net::WaitReady(socket_, false, seconds < 0 ? -1 : seconds * 1000, WhileWaiting());
  if (rc < 0) {
    int code = net::LastError();
    SetSocketError("waiting from", code);
    throw rtl::SocketException(LastErrorText());
  }
  return rc > 0;
}

int TCRVioSocket::SendAvailable(const char* buffer, int offset, int count) {
  ClearError();
  int n = net::SendNow(socket_, buffer + offset, count);
  if (n >= 0) return n;
  int code = net::LastError();
  SetSocketError("writing to", code);
  return 0;
}

int TCRVioSocket::WaitReady(bool write, int milliseconds) {
  ClearError();
  // Zero or fewer milliseconds are passed as -1, no limit. A write wait that ran out also reports
  // "reading from".
  int rc = net::WaitReady(socket_, write, milliseconds <= 0 ? -1 : milliseconds, WhileWaiting());
  if (rc > 0) return rc;
  // Running out of time reads as a receive that timed out.
  int code = rc == 0 ? net::kWSAETIMEDOUT : net::LastError();
  SetSocketError("reading from", code);
  return 0;
}

// ---------------------------------------------------------------- TCRVioTcp

bool TCRVioTcp::TryOpenSocket() {
  // The order is: reset the read-ahead, default the host to localhost, start the socket library,
  // connect, then set options. A failed connect returns false with no socket left open. A failed
  // option instead closes the socket and throws EOSError.
  TCRVio::TryOpenSocket();
  if (host_.empty()) host_ = "localhost";
  if (int rc = net::Startup(); rc != 0) {
    SetError(rc, rtl::Format("WSAStartup failed.\r\nSocket Error Code: %d", rc));
    return false;
  }
  if (!Connect()) return false;
  if (!ApplySocketOptions()) {
    int code = net::LastError();
    std::string message = net::ErrorMessage(code);
    SetError(code, message);
    CloseSocket();
    throw rtl::EOSError(message);
  }
  return true;
}

bool TCRVioTcp::Connect() {
  net::Endpoint endpoint;
  // The host is resolved for the family that the IP version selects; the port is set on the
  // endpoint only after resolution.
  if (!net::Resolve(host_, FamilyOf(ipVersion_), endpoint, WhileWaiting())) {
    int code = net::LastError();
    SetError(code, rtl::Format("Unknown host '%s'.\r\nSocket Error Code: %d($%X)", host_, code, code));
    return false;
  }
  socket_ = net::OpenStream(endpoint.family);
  if (socket_ == net::kInvalidSocket) {
    int code = net::LastError();
    SetError(code, rtl::Format("Cannot create TCP/IP socket:\r\n%s.\r\nSocket Error Code: %d($%X)",
                               net::ErrorMessage(code), code, code));
    return false;
  }
  // Keep-alive notices a peer that vanished without closing; its failure is
  // not a reason to give up the connection.
  net::SetKeepAlive(socket_, 15000, 1000);
  endpoint.port = static_cast<std::uint16_t>(port_);
  // A connect time-out of 0 or less passes 0, and the time-out wording below is used only when a
  // limit was given.
  const int limitMs = connectTimeout_ > 0 ? static_cast<int>(ToMilliseconds(connectTimeout_)) : 0;
  if (!net::Connect(socket_, endpoint, limitMs, WhileWaiting())) {
    int code = net::LastError();
    if (limitMs > 0 && code == net::kWSAETIMEDOUT)
      SetError(code, rtl::Format("Cannot connect to server on host '%s': Connection timed out", host_));
    else
      SetError(code, rtl::Format("Cannot connect to server on host '%s':\r\n%s.\r\nSocket Error Code: %d($%X)",
                                 host_, net::ErrorMessage(code), code, code));
    net::Close(socket_);
    socket_ = net::kInvalidSocket;
    return false;
  }
  // The address is kept only for a successful connect; CloseSocket clears it.
  address_ = std::make_unique<net::Endpoint>(endpoint);
  return true;
}

// The first option that fails stops the rest and returns false, leaving the cause in the
// platform's last error. A send time-out applies only from 1 second; the receive time-out is
// always set, 0 included. Buffer sizes are set only when changed from 8192.
bool TCRVioTcp::ApplySocketOptions() {
  if (!net::SetNoDelay(socket_, true)) return false;
  if (sendTimeout_ >= 1 && !net::SetSendTimeout(socket_, ToMilliseconds(sendTimeout_))) return false;
  if (!net::SetReceiveTimeout(socket_, ToMilliseconds(receiveTimeout_))) return false;
  if (sendBufferSize_ != kDefaultBufferSize && !net::SetSendBufferSize(socket_, sendBufferSize_)) return false;
  if (receiveBufferSize_ != kDefaultBufferSize && !net::SetReceiveBufferSize(socket_, receiveBufferSize_))
    return false;
  return true;
}

void TCRVioTcp::CloseSocket() {
  TCRVioSocket::CloseSocket();
  address_.reset();
}

}  // namespace mysql

// ---------------------------------------------------------------- TCRVioTcpSSL

namespace mysql {

bool TCRVioTcpSSL::StartTls() {
  ClearError();
  // The client context is made once and kept across reconnects of the same object.
  if (!context_) context_ = platform::tls::NewClientContext();
  platform::tls::TConnectOptions options;
  options.hostName = host_;
  options.silenceLimitMs = SilenceLimitMs();
  options.whileWaiting = WhileWaiting();
  std::string error;
  tls_ = platform::tls::Connect(*context_, socket_, options, error);
  if (tls_) return true;
  // Every handshake failure reports the aborted-connection code with the platform's own text.
  SetError(net::kWSAECONNABORTED, error);
  return false;
}

void TCRVioTcpSSL::CloseSocket() {
  // close_notify tells the server the session ended on purpose; its answer
  // is not waited for.
  if (tls_) tls_->Shutdown(false);
  // The stream is dropped before the socket closes, so Tls() is null afterwards and later calls
  // fall back to clear TCP.
  tls_.reset();
  TCRVioTcp::CloseSocket();
}

int TCRVioTcpSSL::Received(int result) {
  if (result > 0) return result;
  // Both kinds of close return 0 with no error, like end of stream. A time-out gets the same text
  // a plain socket time-out gives; anything else is an aborted connection with the stream's text.
  switch (result) {
    case platform::tls::kClosedWithNotify:
    case platform::tls::kClosedWithoutNotify: break;
    case platform::tls::kTimedOut: SetSocketError("reading from", net::kWSAETIMEDOUT); break;
    default:
      SetError(net::kWSAECONNABORTED,
               "Error on data reading from the connection:\r\n" + tls_->ErrorText() + ".");
      break;
  }
  return 0;
}

int TCRVioTcpSSL::ReceiveSome(char* buffer, int offset, int count) {
  // Before StartTls, every override falls back to the TCP path, so one object serves the clear
  // start of the login.
  if (!tls_) return TCRVioTcp::ReceiveSome(buffer, offset, count);
  ClearError();
  const int limitMs = receiveTimeout_ > 0 ? static_cast<int>(ToMilliseconds(receiveTimeout_)) : -1;
  return Received(tls_->Read(buffer + offset, count, limitMs));
}

int TCRVioTcpSSL::ReceiveAvailable(char* buffer, int offset, int count) {
  if (!tls_) return TCRVioTcp::ReceiveAvailable(buffer, offset, count);
  ClearError();
  const int n = tls_->Read(buffer + offset, count, 0);
  // With no wait allowed, a time-out means nothing is decrypted yet, which is reported as
  // kNothingArrived rather than an error.
  if (n == platform::tls::kTimedOut) return kNothingArrived;
  return Received(n);
}

int TCRVioTcpSSL::ReceiveWithin(char* buffer, int offset, int count, int limitMs) {
  if (!tls_) return TCRVioTcp::ReceiveWithin(buffer, offset, count, limitMs);
  ClearError();
  // A limit of 0 or less becomes -1, no limit, as in the socket wait.
  return Received(tls_->Read(buffer + offset, count, limitMs > 0 ? limitMs : -1));
}

int TCRVioTcpSSL::ReceiveGathered(char* buffer, int offset, int count, int due) {
  // Records arrive whole or not at all: the gathering by a low-water mark
  // does not apply to them.
  if (!tls_) return TCRVioTcp::ReceiveGathered(buffer, offset, count, due);
  // The receive time-out then governs this first receive.
  return ReceiveSome(buffer, offset, count);
}

int TCRVioTcpSSL::SendSome(const char* buffer, int offset, int count) {
  if (!tls_) return TCRVioTcp::SendSome(buffer, offset, count);
  ClearError();
  // A successful Write counts as the whole count sent.
  if (tls_->Write(buffer + offset, count)) return count;
  SetError(net::kWSAECONNABORTED, "Error on data writing to the connection:\r\n" + tls_->ErrorText() + ".");
  return 0;
}

int TCRVioTcpSSL::SendAvailable(const char* buffer, int offset, int count) {
  if (!tls_) return TCRVioTcp::SendAvailable(buffer, offset, count);
  // The stream takes a record at a time and keeps what the socket has no room
  // for, so this side never blocks while the server waits for its replies to
  // be read.
  ClearError();
  const int n = tls_->WriteAvailable(buffer + offset, count);
  if (n >= 0) return n;
  SetError(net::kWSAECONNABORTED, "Error on data writing to the connection:\r\n" + tls_->ErrorText() + ".");
  return 0;
}

bool TCRVioTcpSSL::WaitForData(int seconds) {
  // Bytes the stream has already decrypted were taken off the socket, so a socket wait would not
  // see them; they count as readable at once.
  if (tls_ && tls_->Buffered()) {
    ClearError();
    return true;
  }
  return TCRVioTcp::WaitForData(seconds);
}

int TCRVioTcpSSL::WaitReady(bool write, int milliseconds) {
  if (tls_ && tls_->Buffered()) {
    ClearError();
    return net::kReadyToRead | (write ? net::kReadyToWrite : 0);
  }
  return TCRVioTcp::WaitReady(write, milliseconds);
}

}  // namespace mysql
