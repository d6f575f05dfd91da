// A scripted MySQL server on loopback for tests that need a real socket: it
// logs the client in, then runs a test's script on the connection, every wait
// bounded, and reports what went wrong on its side.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "platform/Sockets.h"
#include "tests/mysql/ScriptVio.h"

namespace mysql_test {
inline constexpr int kWaitMs = 20000;

// One accepted connection of the scripted server, with bounded waits.
class TServerSide {
 public:
  explicit TServerSide(platform::net::SocketHandle s) : s_(s) {}
  ~TServerSide() { platform::net::Close(s_); }

  bool ReadExact(std::string& out, std::size_t count) {
    out.resize(count);
    std::size_t done = 0;
    while (done < count) {
      if (platform::net::WaitReadable(s_, kWaitMs) != 1) return false;
      int n = platform::net::Recv(s_, out.data() + done, static_cast<int>(count - done));
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // One packet's payload, or false when none came in time.
  bool ReadPacket(std::string& payload) {
    std::string header;
    if (!ReadExact(header, 4)) return false;
    const std::size_t length = static_cast<std::uint8_t>(header[0]) | static_cast<std::uint8_t>(header[1]) << 8 |
                               static_cast<std::size_t>(static_cast<std::uint8_t>(header[2])) << 16;
    return ReadExact(payload, length);
  }
  bool Write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      int n = platform::net::Send(s_, bytes.data() + done, static_cast<int>(bytes.size() - done));
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Writes `bytes` one at a time, `gapMs` apart.
  bool Trickle(const std::string& bytes, int gapMs) {
    for (char c : bytes) {
      if (platform::net::WaitReadable(s_, gapMs) != 0 || !Write(std::string(1, c))) return false;
    }
    return true;
  }
  // Holds the connection, reading what comes, until the client closes it:
  // false when it does not within the wait.
  bool AwaitClose() {
    char buffer[4096];
    for (int reads = 0; reads < 1000; ++reads) {
      if (platform::net::WaitReadable(s_, kWaitMs) != 1) return false;
      if (platform::net::Recv(s_, buffer, sizeof buffer) <= 0) return true;
    }
    return false;
  }
  // Greeting, the login packet, OK.
  bool Login() {
    std::string login;
    return Write(Packet(0, Greeting())) && ReadPacket(login) && Write(Packet(2, OkPayload()));
  }
  platform::net::SocketHandle Socket() const { return s_; }

 private:
  platform::net::SocketHandle s_;
};

// Runs `script` as the server of one connection on a free loopback port; the
// test connects a session to Port() and calls Finish() for the verdict.
class TScriptedServer {
 public:
  explicit TScriptedServer(std::function<std::string(TServerSide&)> script) {
    platform::net::Startup();
    listener_ = platform::net::OpenStream(platform::net::Family::kIPv4);
    platform::net::Bind(listener_, platform::net::Endpoint::IPv4(0x7F000001, 0));
    platform::net::Listen(listener_, 1);
    platform::net::Endpoint local;
    platform::net::LocalEndpoint(listener_, local);
    port_ = local.port;
    thread_ = std::thread([this, script] {
      if (platform::net::WaitReadable(listener_, kWaitMs) != 1) {
        failure_ = "no client came";
        return;
      }
      TServerSide side(platform::net::Accept(listener_));
      failure_ = side.Login() ? script(side) : "the login failed";
    });
  }
  ~TScriptedServer() {
    if (thread_.joinable()) thread_.join();
    platform::net::Close(listener_);
  }
  unsigned Port() const { return port_; }
  // What went wrong on the server's side (empty: all went as scripted).
  std::string Finish() {
    thread_.join();
    return failure_;
  }

 private:
  platform::net::SocketHandle listener_;
  unsigned port_ = 0;
  std::thread thread_;
  std::string failure_;
};

}  // namespace mysql_test
