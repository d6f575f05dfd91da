// TCP sockets, one interface over BSD sockets and Winsock.
//
// Error numbers are the Winsock numbers on both platforms (ECONNREFUSED ->
// 10061, ...); a receive or send that runs into the socket's time-out reports
// 10060, as Winsock does. Calls report failure by their result and leave the
// number in LastError(); nothing here throws.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/Waiting.h"

namespace platform::net {

using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kInvalidSocket = -1;

// Winsock error numbers the code base names.
enum : int {
  kWSAEINTR = 10004,
  kWSAEWOULDBLOCK = 10035,
  kWSAENOTSOCK = 10038,
  kWSAEADDRINUSE = 10048,
  kWSAECONNABORTED = 10053,
  kWSAECONNRESET = 10054,
  kWSAENOTCONN = 10057,
  kWSAETIMEDOUT = 10060,
  kWSAECONNREFUSED = 10061,
  kWSAHOST_NOT_FOUND = 11001,
  kWSATRY_AGAIN = 11002,
  kWSANO_RECOVERY = 11003,
  kWSANO_DATA = 11004,
};

enum class Family { kIPv4, kIPv6, kAny };

// An address and port.
struct Endpoint {
  Family family = Family::kIPv4;  // kIPv4 or kIPv6
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;

  static Endpoint IPv4(std::uint32_t hostOrderAddress, std::uint16_t port);
  // Dotted quad, or the IPv6 text form.
  std::string AddressText() const;
};

// Starts the socket library for the process (WSAStartup 2.2 on Windows) on the
// first call; later calls do nothing. Returns 0 or the failure's number.
int Startup();

// The error number of the last failing call on this thread.
int LastError();
// The system's text for an error number, without a trailing full stop.
std::string ErrorMessage(int code);

// First IPv4 address of a host name or dotted quad.
bool ResolveIPv4(const std::string& host, Endpoint& out, const TWhileWaiting& whileWaiting = {});
// First address of the family asked for (getaddrinfo); kAny takes either. A
// LooseIPv4Text fails with kWSAHOST_NOT_FOUND before the system reads it.
// With `whileWaiting`, the lookup runs aside and this calls it between slices.
bool Resolve(const std::string& host, Family family, Endpoint& out, const TWhileWaiting& whileWaiting = {});

// Whether `host` (or the IPv4 part ending an IPv6 text) is made of numbers and
// dots but is not a strict dotted quad (four decimal parts 0-255 without
// leading zeros): a text the system's resolver reads in its old forms (a
// leading 0 for octal, 0x for hexadecimal, fewer parts) as another address
// than the one a person, and a certificate's name check, reads.
bool LooseIPv4Text(const std::string& host);

// A new TCP stream socket of that family, or kInvalidSocket.
SocketHandle OpenStream(Family family);
bool Bind(SocketHandle s, const Endpoint& local);
// timeoutMs <= 0: a plain blocking connect; otherwise at most that long, then
// failure with kWSAETIMEDOUT. With `whileWaiting`, the connect waits in
// slices (without limit for timeoutMs <= 0) and calls it between them. The
// socket stays blocking afterwards.
bool Connect(SocketHandle s, const Endpoint& peer, int timeoutMs, const TWhileWaiting& whileWaiting = {});
bool Listen(SocketHandle s, int backlog);
SocketHandle Accept(SocketHandle s);

// Bytes sent or received (0 from Recv: the peer closed), or -1.
int Send(SocketHandle s, const void* data, int count);
int Recv(SocketHandle s, void* data, int capacity);
// Receives what has arrived, without waiting: the count (0: the peer closed),
// kNothingArrived when nothing has yet, or -1.
enum : int { kNothingArrived = -2 };
int RecvNow(SocketHandle s, void* data, int capacity);
// Sends what the socket takes at once, without waiting: the count (0 when it
// takes nothing now), or -1.
int SendNow(SocketHandle s, const void* data, int count);
// Waits until the socket is readable or, with `write`, writable: kReady bits,
// 0 when the time ran out, -1 on failure; timeoutMs < 0 waits without limit.
enum : int { kReadyToRead = 1, kReadyToWrite = 2 };
int WaitReady(SocketHandle s, bool write, int timeoutMs);
// The same in slices, `whileWaiting` (when set) called between them.
int WaitReady(SocketHandle s, bool write, int timeoutMs, const TWhileWaiting& whileWaiting);
// 1 readable, 0 the time ran out, -1 failure; timeoutMs < 0 waits without limit.
inline int WaitReadable(SocketHandle s, int timeoutMs) { return WaitReady(s, false, timeoutMs); }

enum class ShutdownHow { kSend, kBoth };
bool Shutdown(SocketHandle s, ShutdownHow how);
bool Close(SocketHandle s);

bool SetNoDelay(SocketHandle s, bool on);
bool SetKeepAlive(SocketHandle s, unsigned idleMs, unsigned intervalMs);
bool SetReceiveTimeout(SocketHandle s, unsigned milliseconds);  // 0: no limit
bool SetSendTimeout(SocketHandle s, unsigned milliseconds);
bool SetReceiveBufferSize(SocketHandle s, int bytes);
// The bytes a wait for readability, and a receive, wait for (1: any byte);
// false where the system has no such setting (Windows).
bool SetReceiveLowWater(SocketHandle s, int bytes);
bool SetSendBufferSize(SocketHandle s, int bytes);
bool LocalEndpoint(SocketHandle s, Endpoint& out);
bool PeerEndpoint(SocketHandle s, Endpoint& out);

}  // namespace platform::net
