// An in-memory transport for the MySQL client tests: the server's bytes come
// from a script, the client's bytes are captured, and nothing touches a socket.
// Helpers build the packets a server would send.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mysql/CRVioTcp.h"
#include "mysql/MySqlSessionUni.h"

namespace mysql_test {

class TScriptVio : public mysql::TCRVio {
 public:
  explicit TScriptVio(std::string serverBytes = {}) : input(std::move(serverBytes)) {}

  int GetTimeout() const override { return timeout; }
  void SetTimeout(int seconds) override { timeout = seconds; }
  void CloseSocket() override {
    if (outputAtClose != nullptr) *outputAtClose = output;
    if (sendsAtClose != nullptr) *sendsAtClose = sends.size();
  }
  int ReceiveSome(char* buffer, int offset, int count) override {
    ++receiveCalls;
    int n = static_cast<int>(std::min<std::size_t>({static_cast<std::size_t>(count), input.size() - position,
                                                    static_cast<std::size_t>(maxChunk)}));
    std::memcpy(buffer + offset, input.data() + position, static_cast<std::size_t>(n));
    position += static_cast<std::size_t>(n);
    return n;  // 0 at the end of the script: the peer closed
  }
  int SendSome(const char* buffer, int offset, int count) override {
    sends.push_back({buffer + offset, count});
    if (refuseSends) return 0;
    output.append(buffer + offset, static_cast<std::size_t>(count));
    return count;
  }
  bool WaitForData(int) override { return position < input.size(); }
  platform::net::SocketHandle GetSocketHandle() const override { return platform::net::kInvalidSocket; }

  struct Send {
    const char* data;
    int count;
  };
  std::string input;
  std::size_t position = 0;
  std::string output;
  std::vector<Send> sends;
  int receiveCalls = 0;
  int maxChunk = INT_MAX;
  bool refuseSends = false;
  std::string* outputAtClose = nullptr;  // receives the output when the client closes
  std::size_t* sendsAtClose = nullptr;   // receives the count of sends tried then
  int timeout = 0;
};

inline std::string Int(std::uint64_t value, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((value >> (8 * i)) & 0xFF);
  return s;
}

// One packet on the wire: 3-byte length, sequence number, payload.
inline std::string Packet(std::uint8_t seq, const std::string& payload) {
  return Int(payload.size(), 3) + static_cast<char>(seq) + payload;
}

// A length-coded string.
inline std::string Lcs(const std::string& text) {
  if (text.size() <= 250) return static_cast<char>(text.size()) + text;
  return std::string(1, '\xFC') + Int(text.size(), 2) + text;
}

inline std::string OkPayload(std::uint64_t affected = 0, std::uint64_t insertId = 0, std::uint16_t status = 2,
                             const std::string& info = {}) {
  return std::string(1, '\0') + static_cast<char>(affected) + static_cast<char>(insertId) + Int(status, 2) +
         Int(0, 2) + info;
}

inline std::string ErrPayload(int code, const std::string& text) {
  return std::string(1, '\xFF') + Int(static_cast<std::uint16_t>(code), 2) + text;
}

inline std::string EofPayload(std::uint16_t status = 2) {
  return std::string(1, '\xFE') + Int(0, 2) + Int(status, 2);
}

// A 4.1 column definition.
inline std::string Column41(const std::string& name, std::uint8_t type, std::uint32_t length = 11,
                            std::uint16_t flags = 0) {
  return Lcs("def") + Lcs("db") + Lcs("t") + Lcs("t") + Lcs(name) + Lcs(name) + "\x0C" + Int(8, 2) +
         Int(length, 4) + static_cast<char>(type) + Int(flags, 2) + Int(0, 2) + Int(0, 2);
}

inline constexpr std::uint32_t kServerCaps41 = 0xF7FF & ~mysql::CLIENT_COMPRESS & ~mysql::CLIENT_SSL;

// A protocol-10 greeting with the 20-byte scramble "ABCDEFGHIJKLMNOPQRST".
inline std::string Greeting(std::uint32_t capabilities = kServerCaps41, std::uint8_t protocol = 10) {
  return std::string(1, static_cast<char>(protocol)) + "5.5.5-10.11-fake" + '\0' + Int(77, 4) + "ABCDEFGH" +
         '\0' + Int(capabilities & 0xFFFF, 2) + '\x08' + Int(2, 2) + Int(0, 2) + '\x15' + std::string(10, '\0') +
         "IJKLMNOPQRST" + '\0';
}

// The packets the client wrote: (sequence number, payload) pairs.
inline std::vector<std::pair<int, std::string>> SplitPackets(const std::string& wire) {
  std::vector<std::pair<int, std::string>> packets;
  for (std::size_t at = 0; at + 4 <= wire.size();) {
    const std::size_t length = static_cast<std::uint8_t>(wire[at]) | static_cast<std::uint8_t>(wire[at + 1]) << 8 |
                               static_cast<std::size_t>(static_cast<std::uint8_t>(wire[at + 2])) << 16;
    packets.emplace_back(static_cast<std::uint8_t>(wire[at + 3]), wire.substr(at + 4, length));
    at += 4 + length;
  }
  return packets;
}

// A session that talks to `vio` instead of a socket.
inline std::unique_ptr<mysql::TMySqlSession> ScriptedSession(TScriptVio*& vio, std::string serverBytes) {
  auto session = std::make_unique<mysql::TMySqlSession>();
  auto owned = std::make_unique<TScriptVio>(std::move(serverBytes));
  vio = owned.get();
  session->UseTransport(std::move(owned));
  return session;
}

}  // namespace mysql_test
