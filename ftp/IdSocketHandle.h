// One socket with its local and peer address: what an I/O handler reads from
// and writes to.
//
// Closing is serialised against the address read-back after a connect by the
// handle's lock.
// Failing calls raise EIdSocketError with the Winsock number.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "ftp/IdStack.h"

namespace ftp {

class TIdSocketHandle {
 public:
  TIdSocketHandle() = default;
  ~TIdSocketHandle();
  TIdSocketHandle(const TIdSocketHandle&) = delete;
  TIdSocketHandle& operator=(const TIdSocketHandle&) = delete;

  // Local address to bind and the range of local ports to try.
  std::string IP;
  std::uint16_t Port = 0;
  int ClientPortMin = 0;
  int ClientPortMax = 0;
  // The peer to connect to, and after Connect the peer actually reached.
  std::string PeerIP;
  std::uint16_t PeerPort = 0;
  // Called between the slices of the connect and of every wait to read.
  platform::TWhileWaiting WhileWaiting;

  TIdIPVersion IPVersion() const { return ipVersion_; }
  // EIdCannotSetIPVersionWhenConnected while a socket is allocated.
  void SetIPVersion(TIdIPVersion version);

  bool HandleAllocated() const { return allocated_; }
  TIdStackSocketHandle Handle() const { return handle_; }

  // A new stream socket, closing any previous one.
  void AllocateSocket();
  // Binds to IP:Port, or to the first free port of the range from the top down.
  void Bind();
  // Connects to PeerIP:PeerPort; timeoutMs > 0 bounds the wait
  // (EIdConnectTimeout, with the socket closed). Reads back both addresses.
  void Connect(int timeoutMs);
  void SetNoDelay(bool on);
  // Marks the socket gone, shuts down its sending side and closes it.
  void CloseSocket();

  // True when data (or the peer's close) can be read within `timeoutMs`;
  // < 0 waits without limit.
  bool Readable(int timeoutMs);
  // Bytes received (0: the peer closed); raises on failure.
  int Receive(char* buffer, int capacity);
  // The same without waiting: -1 when nothing has arrived yet.
  int ReceiveNow(char* buffer, int capacity);
  // Bytes sent; raises on failure.
  int Send(const char* data, int count);

 private:
  std::mutex lock_;
  TIdStackSocketHandle handle_ = kIdInvalidSocket;
  bool allocated_ = false;
  TIdIPVersion ipVersion_ = TIdIPVersion::Id_IPv4;
};

}  // namespace ftp
