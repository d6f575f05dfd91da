// The abstract I/O handler: the input queue, line and block reading, reading a
// stream until the peer closes, and unbuffered writing.
//
// A handler knows nothing of sockets itself: FillInputBuffer brings bytes into
// the queue, CheckPeerClosed notices a lost connection and SendDirect sends;
// TIdIOHandlerStack provides them over the platform's sockets. Everything
// read leaves the queue as read work and everything sent is reported as write
// work; the handler's work target is the connection that uses it, so the
// work events fire there.
//
// Timeouts are in milliseconds. As an argument, -1 means "the handler's
// ReadTimeout"; a ReadTimeout of 0 or -1 waits without limit, and so does
// kIdTimeoutInfinite; 0 given as an argument is a poll.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ftp/IdBuffer.h"
#include "ftp/IdComponent.h"
#include "platform/Waiting.h"
#include "rtl/Classes.h"

namespace ftp {

inline constexpr int kIdTimeoutDefault = -1;
inline constexpr int kIdTimeoutInfinite = -2;

enum class TIdMaxLineAction { maException = 0, maSplit = 1 };

class TIdIOHandler : public TIdComponent {
 public:
  static constexpr int kDefaultMaxLineLength = 16384;
  static constexpr int kDefaultBufferSize = 32768;

  explicit TIdIOHandler(rtl::TComponent* owner = nullptr);
  ~TIdIOHandler() override;

  // Settings.
  int MaxLineLength = kDefaultMaxLineLength;
  TIdMaxLineAction MaxLineAction = TIdMaxLineAction::maException;
  int RecvBufferSize = kDefaultBufferSize;  // bytes asked of one receive
  int SendBufferSize = kDefaultBufferSize;  // block size when a stream is written
  int ReadTimeout = kIdTimeoutDefault;
  int ConnectTimeout = 0;
  // Called between the slices (kWaitSliceMs at most) of every wait for the
  // peer: the connect, replies and data; the time-outs count over all slices.
  platform::TWhileWaiting WhileWaiting;
  bool LargeStream = false;  // 8-byte instead of 4-byte size prefixes
  int DefaultPort = 0;

  const std::string& Host() const { return host_; }
  virtual void SetHost(const std::string& host) { host_ = host; }
  int Port() const { return port_; }
  // ERangeError for a value outside 0..65535.
  virtual void SetPort(int port);
  // Host ":" Port; setting splits at the last colon (a port that is not an
  // integer gives DefaultPort).
  std::string Destination() const;
  void SetDestination(std::string_view destination);

  // State.
  bool Opened() const { return opened_; }
  bool ClosedGracefully() const { return closedGracefully_; }
  TIdBuffer* InputBuffer() const { return inputBuffer_.get(); }
  bool ReadLnSplit() const { return readLnSplit_; }
  bool ReadLnTimedOut() const { return readLnTimedOut_; }

  // A fresh input queue, the peer-closed mark cleared, opened.
  virtual void Open();
  // Closes the connection; the input queue and what it holds stay.
  virtual void Close();
  // Opened and not closed by the peer with nothing left, or bytes still queued.
  virtual bool IsConnected();
  virtual bool IsReadable(int timeoutMs);
  // Brings bytes into the queue: the count added, 0 without a connection
  // (unless raising), or -1 when nothing came within the time.
  virtual int FillInputBuffer(bool raiseIfDisconnected, int timeout, bool raiseOnTimeout) = 0;
  // Notices a peer's close; raises EIdConnClosedGracefully when the connection
  // is lost and (ignoreBuffer or nothing is queued).
  virtual void CheckPeerClosed(bool raiseIfDisconnected, bool ignoreBuffer) = 0;

  // A handler for a data connection to the same peer (a passive transfer), or
  // none when this kind of handler has no data connections.
  virtual std::unique_ptr<TIdIOHandler> NewDataHandler(rtl::TComponent* owner);
  // The address data connections go to ("" when unknown).
  virtual std::string PeerAddress() const;

  // Writing: strings are written byte for byte.
  void Write(std::string_view text) { WriteBytes(text); }
  virtual void WriteLine(std::string_view text);
  void WriteBytes(std::string_view bytes);
  // Sends every byte at once, reporting each send as write work.
  virtual void SendDirect(std::string_view bytes) = 0;
  // Writes `size` bytes of the stream from its position (-1: the rest), in
  // SendBufferSize blocks, optionally preceded by the count. EIdNoDataToRead
  // when the stream runs dry first.
  void WriteStream(rtl::TStream& stream, std::int64_t size = -1, bool writeByteCount = false);

  // One line ended by `terminator` (LF by default, a CR before it dropped),
  // without the terminator. Past maxLength bytes (-1: MaxLineLength): with
  // maException EIdReadLnMaxLineLengthExceeded, with maSplit the first
  // maxLength bytes and ReadLnSplit set. A time-out gives "" and ReadLnTimedOut.
  virtual std::string ReadLine(std::string_view terminator = "\n", int timeout = kIdTimeoutDefault,
                               int maxLength = -1);
  // Exactly `count` bytes (-1: whatever one fill brings).
  std::string ReadBytes(int count);
  // Reads into the stream at its position: `byteCount` bytes, or a size read
  // first from the connection (byteCount -1), or everything until the peer
  // closes (readUntilDisconnect). Read work is started and finished around
  // it, one OnWork per RecvBufferSize block.
  void ReadToStream(rtl::TStream& stream, std::int64_t byteCount = -1, bool readUntilDisconnect = false);

 protected:
  void MarkClosedByPeer() { closedGracefully_ = true; }
  // kIdTimeoutDefault resolved to ReadTimeout, "no limit" to kIdTimeoutInfinite.
  int ResolveTimeout(int timeout) const;

 private:
  void RequireInputBuffer() const;
  // Fills until the queue holds `count` bytes, as ReadBytes does.
  void FillAtLeast(int count);
  // Moves up to `count` queued bytes to the stream; the count moved.
  int DrainTo(rtl::TStream& stream, int count);

  std::string host_;
  int port_ = 0;
  bool opened_ = false;
  bool closedGracefully_ = false;
  bool readLnSplit_ = false;
  bool readLnTimedOut_ = false;
  std::unique_ptr<TIdBuffer> inputBuffer_;
};

}  // namespace ftp
