// The byte transport under the MySQL packet layer.
//
// TCRVio is the abstract contract: open, close, one receive, one send, the
// buffered exact read and the retrying write, with the last error kept as a
// code and a text instead of thrown. A read may wait for the first byte of a
// packet as long as the receive time-out allows (a statement may run for
// minutes); once a packet has begun to arrive, each wait for more of it ends
// after the silence limit. The packet layer turns a short read or
// write into its own exception with that text. Tests and fuzz targets derive
// in-memory transports from TCRVio, so the packet parser never needs a socket.
// TCRVioSocket adds the socket settings, TCRVioTcp the TCP connect, and
// TCRVioTcpSSL the switch of that connection to TLS inside the login.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Sockets.h"
#include "platform/Tls.h"
#include "platform/Waiting.h"

namespace mysql {

enum TIPVersion { ivIPv4 = 0, ivIPv6 = 1, ivIPBoth = 2 };

// Seconds to the milliseconds of a socket option or a wait (0 for 0 or less);
// one year (the caller's "no limit") would overflow 32 bits, so the value is
// capped at about 24 days.
unsigned ToMilliseconds(int seconds);

class TCRVio {
 public:
  static constexpr int kReadAheadSize = 32768;
  // Reads shorter than this go through the read-ahead buffer.
  static constexpr int kReadAheadThreshold = 2048;
  static constexpr int kDefaultSilenceLimitMs = 30000;
  // ReceiveAvailable: nothing has arrived yet.
  static constexpr int kNothingArrived = -1;

  TCRVio() = default;
  TCRVio(const TCRVio&) = delete;
  TCRVio& operator=(const TCRVio&) = delete;
  virtual ~TCRVio() = default;

  // Receive time-out in seconds; SetTimeout sets both the receive and the
  // connect time-out (0: no limit).
  virtual int GetTimeout() const = 0;
  virtual void SetTimeout(int seconds) = 0;
  // Connects; false with the reason in LastError/LastErrorText. The base only
  // makes the read-ahead buffer ready.
  virtual bool TryOpenSocket();
  // Connects or raises SocketException with the last error text.
  void OpenSocket();
  virtual void CloseSocket() = 0;
  // One receive into buffer+offset: the count, 0 on failure or end of stream.
  virtual int ReceiveSome(char* buffer, int offset, int count) = 0;
  // One receive that does not wait: as ReceiveSome, or kNothingArrived. The
  // base suits transports that never block.
  virtual int ReceiveAvailable(char* buffer, int offset, int count) { return ReceiveSome(buffer, offset, count); }
  // One send: the count, 0 on failure.
  virtual int SendSome(const char* buffer, int offset, int count) = 0;
  // Exactly `count` bytes as far as the peer delivers them: the count read.
  // The first byte waits as the receive time-out allows, each later one at
  // most the silence limit (then the count so far, with the time-out error).
  virtual int ReadBuffered(char* buffer, int offset, int count);
  // The same for bytes of a packet that has begun: every wait is limited.
  int ReadRest(char* buffer, int offset, int count);
  // All `count` bytes as far as the peer takes them: the count written.
  virtual int WriteAll(const char* buffer, int offset, int count);
  // True when data can be read within `seconds` (negative: no limit).
  virtual bool WaitForData(int seconds) = 0;
  // Writing while replies are still to be read: SendAvailable sends what the
  // peer takes at once (the count; 0 with LastError set on failure), WaitReady
  // waits up to `milliseconds` (0 or less: no limit) until reading or, with
  // `write`, writing can go on: platform::net::kReadyToRead/kReadyToWrite bits,
  // 0 with LastError set when the time ran out or the wait failed. The base
  // suits transports that never block: every send is taken, both always ready.
  virtual int SendAvailable(const char* buffer, int offset, int count) { return SendSome(buffer, offset, count); }
  virtual int WaitReady(bool write, int milliseconds);
  // Bytes already received and not yet taken by ReadBuffered.
  bool HasBufferedInput() const { return readAheadPosition_ < readAheadLength_; }
  virtual platform::net::SocketHandle GetSocketHandle() const = 0;

  int LastError() const { return lastError_; }
  const std::string& LastErrorText() const { return lastErrorText_; }

  // Once a packet has begun to arrive, the longest wait for its next byte
  // (0: no limit).
  int SilenceLimitMs() const { return silenceLimitMs_; }
  void SetSilenceLimitMs(int milliseconds) { silenceLimitMs_ = milliseconds; }
  // Bytes certain to come before the peer waits for this side (0: none
  // known): the wait for the first byte of a packet may wait for that many,
  // so that one receive takes them together.
  void SetBytesDue(int bytes) { bytesDue_ = bytes; }
  // Called between the slices (kWaitSliceMs at most) of every wait for the
  // server: the connect, the TLS handshake, the replies and room to write;
  // the time-outs count over all slices. None: the waits block.
  const platform::TWhileWaiting& WhileWaiting() const { return whileWaiting_; }
  void SetWhileWaiting(platform::TWhileWaiting whileWaiting) { whileWaiting_ = std::move(whileWaiting); }

 protected:
  void ClearError() {
    lastError_ = 0;
    lastErrorText_.clear();
  }
  void SetError(int code, std::string text) {
    lastError_ = code;
    lastErrorText_ = std::move(text);
  }
  // The receive of more of a packet that has begun: one receive that waits
  // at most `limitMs` (0 or less: no limit), then 0 with the time-out error.
  virtual int ReceiveWithin(char* buffer, int offset, int count, int limitMs);
  // The receive of a packet's first bytes: one ReceiveSome, which a transport
  // may let wait until `due` bytes have arrived.
  virtual int ReceiveGathered(char* buffer, int offset, int count, [[maybe_unused]] int due) {
    return ReceiveSome(buffer, offset, count);
  }

 private:
  int Read(char* buffer, int offset, int count, bool begun);
  // One receive for Read: with `begun`, a wait of at most the silence limit.
  int Receive(char* buffer, int offset, int count, bool begun);

  int lastError_ = 0;
  std::string lastErrorText_;
  int silenceLimitMs_ = kDefaultSilenceLimitMs;
  int bytesDue_ = 0;
  platform::TWhileWaiting whileWaiting_;
  std::unique_ptr<char[]> readAhead_;
  int readAheadLength_ = 0;
  int readAheadPosition_ = 0;
};

class TCRVioSocket : public TCRVio {
 public:
  static constexpr int kDefaultBufferSize = 8192;
  // The most bytes, and the longest wait, a receive gathers for.
  static constexpr int kMaxGather = 4096;
  static constexpr int kGatherWaitMs = 2;

  TCRVioSocket(std::string host, int port, TIPVersion ipVersion);
  ~TCRVioSocket() override;

  int GetTimeout() const override { return receiveTimeout_; }
  void SetTimeout(int seconds) override;
  void CloseSocket() override;
  int ReceiveSome(char* buffer, int offset, int count) override;
  int ReceiveAvailable(char* buffer, int offset, int count) override;
  int SendSome(const char* buffer, int offset, int count) override;
  int WriteAll(const char* buffer, int offset, int count) override;
  bool WaitForData(int seconds) override;
  int SendAvailable(const char* buffer, int offset, int count) override;
  int WaitReady(bool write, int milliseconds) override;
  platform::net::SocketHandle GetSocketHandle() const override { return socket_; }

  const std::string& Host() const { return host_; }
  int Port() const { return port_; }
  // Both refuse a change while connected (SocketException).
  void SetHost(const std::string& host);
  void SetPort(int port);
  int ConnectTimeout() const { return connectTimeout_; }
  void SetConnectTimeout(int seconds) { connectTimeout_ = seconds; }
  void SetSendTimeout(int seconds) { sendTimeout_ = seconds; }
  void SetSendBufferSize(int bytes) { sendBufferSize_ = bytes; }
  void SetReceiveBufferSize(int bytes) { receiveBufferSize_ = bytes; }

 protected:
  std::string host_;
  int port_;
  TIPVersion ipVersion_;
  platform::net::SocketHandle socket_ = platform::net::kInvalidSocket;
  int connectTimeout_ = 0;
  int receiveTimeout_ = 30;
  int sendTimeout_ = 0;
  int sendBufferSize_ = kDefaultBufferSize;
  int receiveBufferSize_ = kDefaultBufferSize;

  int ReceiveGathered(char* buffer, int offset, int count, int due) override;
  // The error text of a socket call that failed while reading from, writing
  // to or waiting from the connection.
  void SetSocketError(const char* action, int code);
};

class TCRVioTcp : public TCRVioSocket {
 public:
  TCRVioTcp(std::string host, int port, TIPVersion ipVersion) : TCRVioSocket(std::move(host), port, ipVersion) {}

  bool TryOpenSocket() override;
  void CloseSocket() override;
  // The address connected to; null while closed.
  const platform::net::Endpoint* Address() const { return address_.get(); }

 private:
  bool Connect();
  bool ApplySocketOptions();

  std::unique_ptr<platform::net::Endpoint> address_;
};

// A TCP connection that talks in clear until StartTls, and through the TLS
// stream from then on: every receive, send and readiness wait, where bytes
// the stream has decrypted already count as readable.
class TCRVioTcpSSL : public TCRVioTcp {
 public:
  TCRVioTcpSSL(std::string host, int port, TIPVersion ipVersion) : TCRVioTcp(std::move(host), port, ipVersion) {}

  // The TLS handshake over the connected socket, for the host connected to,
  // each wait at most the silence limit. False with the reason in
  // LastErrorText (nothing more is sent then).
  bool StartTls();
  // The stream once StartTls succeeded; null before, and after a close.
  const platform::tls::TStream* Tls() const { return tls_.get(); }

  void CloseSocket() override;
  int ReceiveSome(char* buffer, int offset, int count) override;
  int ReceiveAvailable(char* buffer, int offset, int count) override;
  int SendSome(const char* buffer, int offset, int count) override;
  bool WaitForData(int seconds) override;
  int SendAvailable(const char* buffer, int offset, int count) override;
  int WaitReady(bool write, int milliseconds) override;

 protected:
  int ReceiveGathered(char* buffer, int offset, int count, int due) override;
  // Inside TLS the limit holds within a record too.
  int ReceiveWithin(char* buffer, int offset, int count, int limitMs) override;

 private:
  // A stream read's result as a receive's: the count, or 0 with the error set.
  int Received(int result);

  std::shared_ptr<platform::tls::TClientContext> context_;
  std::unique_ptr<platform::tls::TStream> tls_;
};

}  // namespace mysql
