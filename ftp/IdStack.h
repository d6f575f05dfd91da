// The socket stack: the one object per process through which the FTP client
// reaches the platform's sockets.
//
// Every TIdComponent and TIdBuffer holds a reference on the stack: the first
// one alive creates it (starting the socket library), the last one destroys it.
// The count is guarded by a process-wide lock. Socket calls report failure by
// their result and leave the number in WSGetLastError(); RaiseSocketError turns
// a number into EIdSocketError with the same text on every platform. The stack
// class can be replaced while no stack exists, which is how tests inject
// socket failures that no real peer produces on demand.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Sockets.h"

namespace ftp {

using TIdStackSocketHandle = platform::net::SocketHandle;
inline constexpr TIdStackSocketHandle kIdInvalidSocket = platform::net::kInvalidSocket;

enum class TIdIPVersion { Id_IPv4 = 0, Id_IPv6 = 1 };

class TIdStack;
using TIdStackClass = std::unique_ptr<TIdStack> (*)();

class TIdStack {
 public:
  virtual ~TIdStack() = default;
  TIdStack(const TIdStack&) = delete;
  TIdStack& operator=(const TIdStack&) = delete;

  // The process's stack; exists while any component or buffer does.
  static TIdStack& Instance();
  // Reference counting under the global lock; 0 -> 1 creates the stack.
  static void IncUsage();
  static void DecUsage();
  static int UsageCount();
  // Which stack the next creation makes; nullptr leaves it undefined.
  static void SetStackClass(TIdStackClass stackClass);
  static TIdStackClass StackClass();
  // A new stack of the current class. Raises EIdException "Stack already
  // created." while one exists and "Stack Class is undefined." without a class.
  static std::unique_ptr<TIdStack> Make();

  // The text of a socket error number ("" for numbers without one).
  static std::string WSTranslateSocketErrorMsg(int error);
  // Raises EIdSocketError (EIdNotASocket for 10038) for the number.
  [[noreturn]] static void RaiseSocketError(int error);
  [[noreturn]] void RaiseLastSocketError() { RaiseSocketError(WSGetLastError()); }

  // Four dot-separated parts, each trimmed and a decimal 0..255, nothing after.
  static bool TryParseIPv4(std::string_view text, std::array<std::uint8_t, 4>& out);
  static bool IsIP(std::string_view text);

  // The socket calls, shaped after BSD sockets.
  virtual int WSGetLastError() = 0;
  virtual TIdStackSocketHandle NewSocketHandle(TIdIPVersion version) = 0;
  virtual bool Bind(TIdStackSocketHandle s, const std::string& ip, std::uint16_t port) = 0;
  // timeoutMs <= 0 waits as long as the system lets a connect take.
  virtual bool Connect(TIdStackSocketHandle s, const std::string& ip, std::uint16_t port, int timeoutMs,
                       const platform::TWhileWaiting& whileWaiting) = 0;
  virtual int Recv(TIdStackSocketHandle s, char* buffer, int capacity) = 0;
  // What has arrived, without waiting: as Recv, or platform::net::kNothingArrived.
  virtual int RecvNow(TIdStackSocketHandle s, char* buffer, int capacity) = 0;
  virtual int Send(TIdStackSocketHandle s, const char* data, int count) = 0;
  // 1 readable, 0 not within the time, -1 failure; timeoutMs < 0 waits without limit.
  virtual int WaitReadable(TIdStackSocketHandle s, int timeoutMs, const platform::TWhileWaiting& whileWaiting) = 0;
  virtual bool ShutdownSend(TIdStackSocketHandle s) = 0;
  virtual bool Close(TIdStackSocketHandle s) = 0;
  virtual bool SetNoDelay(TIdStackSocketHandle s, bool on) = 0;
  virtual bool GetSocketName(TIdStackSocketHandle s, std::string& ip, std::uint16_t& port) = 0;
  virtual bool GetPeerName(TIdStackSocketHandle s, std::string& ip, std::uint16_t& port) = 0;
  // The first IPv4 address of a host name as a dotted quad; raises the socket
  // error (11001 "Host not found.") when there is none. `whileWaiting` is
  // called between slices while the system looks the name up.
  virtual std::string HostByName(const std::string& host, const platform::TWhileWaiting& whileWaiting) = 0;

 protected:
  TIdStack() = default;
};

// The stack over the platform layer's sockets (BSD sockets or Winsock 2).
class TIdStackBSDBase : public TIdStack {
 public:
  // Starts the socket library; EIdWinsockStubError when that fails.
  TIdStackBSDBase();
  static std::unique_ptr<TIdStack> Create();

  int WSGetLastError() override;
  TIdStackSocketHandle NewSocketHandle(TIdIPVersion version) override;
  bool Bind(TIdStackSocketHandle s, const std::string& ip, std::uint16_t port) override;
  bool Connect(TIdStackSocketHandle s, const std::string& ip, std::uint16_t port, int timeoutMs,
               const platform::TWhileWaiting& whileWaiting) override;
  int Recv(TIdStackSocketHandle s, char* buffer, int capacity) override;
  int RecvNow(TIdStackSocketHandle s, char* buffer, int capacity) override;
  int Send(TIdStackSocketHandle s, const char* data, int count) override;
  int WaitReadable(TIdStackSocketHandle s, int timeoutMs, const platform::TWhileWaiting& whileWaiting) override;
  bool ShutdownSend(TIdStackSocketHandle s) override;
  bool Close(TIdStackSocketHandle s) override;
  bool SetNoDelay(TIdStackSocketHandle s, bool on) override;
  bool GetSocketName(TIdStackSocketHandle s, std::string& ip, std::uint16_t& port) override;
  bool GetPeerName(TIdStackSocketHandle s, std::string& ip, std::uint16_t& port) override;
  std::string HostByName(const std::string& host, const platform::TWhileWaiting& whileWaiting) override;
};

}  // namespace ftp
