// The TLS stream over SChannel, under Wine, against openssl s_server on
// loopback (line-reversing mode) and the scripted misbehaving servers that
// tests/platform/tls-servers.sh starts; the test CA is among the roots.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Sockets.h"
#include "platform/Tls.h"
#include "tests/support/TestState.h"

namespace {

using platform::tls::TProtocol;
using platform::tls::TStream;
namespace net = platform::net;
namespace tls = platform::tls;

constexpr int kSilenceMs = 20000;

// A TCP connection to one of the fixture's servers, closed at the end.
class TConnection {
 public:
  explicit TConnection(const std::string& service) {
    const int port = testing_support::ServicePort(service);
    if (port == 0) return;
    socket_ = net::OpenStream(net::Family::kIPv4);
    if (!net::Connect(socket_, net::Endpoint::IPv4(0x7F000001, static_cast<std::uint16_t>(port)), 5000)) {
      net::Close(socket_);
      socket_ = net::kInvalidSocket;
    }
  }
  ~TConnection() {
    if (socket_ != net::kInvalidSocket) net::Close(socket_);
  }
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  net::SocketHandle Socket() const { return socket_; }

 private:
  net::SocketHandle socket_ = net::kInvalidSocket;
};

// A TLS stream over a new connection to one of the fixture's servers, with
// the socket and the context it lives on.
struct TOpenStream {
  TOpenStream(const std::string& service, const tls::TConnectOptions& options) : connection(service) {
    if (connection.Socket() != net::kInvalidSocket)
      stream = tls::Connect(*context, connection.Socket(), options, error);
  }
  TConnection connection;
  std::shared_ptr<tls::TClientContext> context = tls::NewClientContext();
  std::string error;
  std::unique_ptr<tls::TStream> stream;
};

tls::TConnectOptions Options(const std::string& host, int silenceMs = kSilenceMs) {
  tls::TConnectOptions options;
  options.hostName = host;
  options.silenceLimitMs = silenceMs;
  return options;
}

// Exactly `count` bytes, or what arrived before the stream ended (`last`
// then holds the Read result that ended it).
std::string ReadBytes(TStream& stream, std::size_t count, int& last) {
  std::string bytes;
  char buffer[16 * 1024];
  last = 1;
  for (int reads = 0; bytes.size() < count && reads < 100000; ++reads) {
    int capacity = static_cast<int>(std::min(sizeof buffer, count - bytes.size()));
    last = stream.Read(buffer, capacity, kSilenceMs);
    if (last <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(last));
  }
  return bytes;
}

// What s_server's reversing mode answers to `lines`.
std::string Reversed(const std::string& lines) {
  std::string answer;
  std::size_t start = 0;
  while (start < lines.size()) {
    std::size_t end = lines.find('\n', start);
    answer.append(lines.rbegin() + static_cast<std::ptrdiff_t>(lines.size() - end),
                  lines.rbegin() + static_cast<std::ptrdiff_t>(lines.size() - start));
    answer += '\n';
    start = end + 1;
  }
  return answer;
}

bool ServersRunning() { return testing_support::ServicePort("tls-server") != 0; }

#define REQUIRE_SERVERS() \
  if (!ServersRunning()) GTEST_SKIP() << "the TLS servers of tests/platform/tls-servers.sh are not running"

TEST(SchannelTest, CertificateVerdictsComeFromTheChainAndTheNames) {
  REQUIRE_SERVERS();
  struct Case {
    const char* service;
    const char* host;
    std::vector<std::string> moreNames;
    bool verified;
    std::string reason;
  };
  const Case cases[] = {
      {"tls-server", "localhost", {}, true, ""},
      {"tls-server", "127.0.0.1", {}, true, ""},
      {"tls-server", "LOCALHOST", {}, true, ""},
      {"tls-server", "127.0.0.2", {}, false, "nome n\xE3o confere: 127.0.0.2"},
      {"tls-selfsigned", "localhost", {}, false, "certificado autoassinado"},
      {"tls-unknownissuer", "localhost", {}, false, "emissor desconhecido"},
      {"tls-expired", "localhost", {}, false, "fora da validade"},
      {"tls-wrongname", "localhost", {}, false, "nome n\xE3o confere: localhost"},
      {"tls-wrongname", "localhost", {"ftp.example.invalid", "elsewhere.invalid"}, true, ""},
      // The server name goes out for a name (without the root's dot), never
      // for an address.
      {"tls-sni", "localhost", {}, true, ""},
      {"tls-sni", "localhost.", {}, true, ""},
      {"tls-nosni", "127.0.0.1", {}, true, ""},
      // A server that asks for a client certificate gets none and goes on.
      {"tls-clientcert", "localhost", {}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " as " + c.host);
    TConnection connection(c.service);
    ASSERT_NE(connection.Socket(), net::kInvalidSocket);
    auto context = tls::NewClientContext();
    tls::TConnectOptions options = Options(c.host);
    options.moreNames = c.moreNames;
    std::string error;
    auto stream = tls::Connect(*context, connection.Socket(), options, error);
    ASSERT_TRUE(stream) << error;
    const tls::TCertificate& certificate = stream->PeerCertificate();
    EXPECT_EQ(certificate.verified, c.verified);
    EXPECT_EQ(certificate.reason, c.reason);
    ASSERT_GT(certificate.der.size(), 100u);
    EXPECT_EQ(static_cast<unsigned char>(certificate.der[0]), 0x30);  // a DER SEQUENCE
    EXPECT_EQ(stream->Protocol(), TProtocol::kTls12);
    // Whatever the verdict, the stream is encrypted and works.
    ASSERT_TRUE(stream->Write("ping\n", 5)) << stream->ErrorText();
    int last = 0;
    EXPECT_EQ(ReadBytes(*stream, 5, last), "gnip\n");
  }
}

TEST(SchannelTest, MegabytesBothWaysThenCloseNotifyEndsTheStream) {
  REQUIRE_SERVERS();
  tls::TConnectOptions options = Options("localhost");
  options.highest = TProtocol::kTls12;
  TOpenStream open("tls-server", options);
  ASSERT_NE(open.connection.Socket(), net::kInvalidSocket);
  ASSERT_TRUE(open.stream) << open.error;
  tls::TStream* stream = open.stream.get();
  EXPECT_EQ(stream->Protocol(), TProtocol::kTls12);
  EXPECT_FALSE(stream->Buffered());

  // 4 MiB each way, 64 KiB of lines at a time (the server answers line by line).
  constexpr int kRounds = 64;
  constexpr int kLinesPerRound = 64;
  constexpr std::size_t kLine = 1023;
  for (int round = 0; round < kRounds; ++round) {
    std::string lines;
    for (int line = 0; line < kLinesPerRound; ++line) {
      for (std::size_t i = 0; i < kLine; ++i)
        lines += static_cast<char>('!' + (static_cast<std::size_t>(round * 7 + line * 13) + i) % 94);
      lines += '\n';
    }
    ASSERT_TRUE(stream->Write(lines.data(), static_cast<int>(lines.size()))) << stream->ErrorText();
    // One byte first: the rest of its record stays decrypted and waiting.
    char first = 0;
    ASSERT_EQ(stream->Read(&first, 1, kSilenceMs), 1);
    EXPECT_TRUE(stream->Buffered());
    int last = 0;
    std::string answer = first + ReadBytes(*stream, lines.size() - 1, last);
    ASSERT_EQ(answer.size(), lines.size()) << "round " << round << ", last read " << last;
    ASSERT_TRUE(answer == Reversed(lines)) << "round " << round;
  }

  ASSERT_TRUE(stream->Write("CLOSE\n", 6));
  char buffer[64];
  EXPECT_EQ(stream->Read(buffer, sizeof buffer, kSilenceMs), tls::kClosedWithNotify);
  EXPECT_EQ(stream->Read(buffer, sizeof buffer, kSilenceMs), tls::kClosedWithNotify);
  EXPECT_TRUE(stream->Shutdown(false)) << stream->ErrorText();
}

TEST(SchannelTest, ShutdownSendsCloseNotifyAndAwaitsThePeers) {
  REQUIRE_SERVERS();
  TOpenStream open("tls-server", Options("localhost"));
  ASSERT_NE(open.connection.Socket(), net::kInvalidSocket);
  ASSERT_TRUE(open.stream) << open.error;
  tls::TStream* stream = open.stream.get();
  ASSERT_TRUE(stream->Write("abc\n", 4));
  EXPECT_TRUE(stream->Shutdown(true)) << stream->ErrorText();
}

TEST(SchannelTest, AQuietStreamTimesOutAndStaysUsable) {
  REQUIRE_SERVERS();
  TOpenStream open("tls-server", Options("localhost"));
  ASSERT_NE(open.connection.Socket(), net::kInvalidSocket);
  ASSERT_TRUE(open.stream) << open.error;
  tls::TStream* stream = open.stream.get();
  char buffer[64];
  EXPECT_EQ(stream->Read(buffer, sizeof buffer, 0), tls::kTimedOut);
  EXPECT_EQ(stream->Read(buffer, sizeof buffer, 200), tls::kTimedOut);
  ASSERT_TRUE(stream->Write("xyz\n", 4));
  int last = 0;
  EXPECT_EQ(ReadBytes(*stream, 4, last), "zyx\n");
}

TEST(SchannelTest, AWriteThePeerDoesNotTakeEndsAtTheSilenceLimit) {
  REQUIRE_SERVERS();
  TOpenStream open("tls-deaf", Options("localhost", 500));
  ASSERT_NE(open.connection.Socket(), net::kInvalidSocket);
  ASSERT_TRUE(open.stream) << open.error;
  tls::TStream* stream = open.stream.get();
  // The peer's unread bytes must not keep the wait for room awake.
  const std::string block(1 << 20, 'x');
  bool written = true;
  for (int i = 0; i < 256 && written; ++i) written = stream->Write(block.data(), static_cast<int>(block.size()));
  EXPECT_FALSE(written);
  EXPECT_NE(stream->ErrorText().find("a tempo"), std::string::npos) << stream->ErrorText();
}

TEST(SchannelTest, ConnectionsOfOneContextShareItsSessions) {
  REQUIRE_SERVERS();
  auto context = tls::NewClientContext();
  tls::TSessionRef session;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("connection " + std::to_string(i));
    TConnection connection("tls-server");
    ASSERT_NE(connection.Socket(), net::kInvalidSocket);
    tls::TConnectOptions options = Options("localhost");
    options.resume = session;
    std::string error;
    auto stream = tls::Connect(*context, connection.Socket(), options, error);
    ASSERT_TRUE(stream) << error;
    EXPECT_TRUE(stream->PeerCertificate().verified) << stream->PeerCertificate().reason;
    // Wine never resumes: a full handshake each time, reported as such.
    EXPECT_FALSE(stream->Resumed());
    session = stream->TakeSession();
    ASSERT_TRUE(session);
    EXPECT_FALSE(stream->TakeSession());  // given out once
    ASSERT_TRUE(stream->Write("q\n", 2));
    int last = 0;
    EXPECT_EQ(ReadBytes(*stream, 2, last), "q\n");
    EXPECT_TRUE(stream->Shutdown(true)) << stream->ErrorText();
  }
}

TEST(SchannelTest, TheHighestProtocolOnOfferIsNegotiated) {
  REQUIRE_SERVERS();
  // Wine has no TLS 1.3: asking for it falls back to TLS 1.2.
  for (TProtocol highest : {TProtocol::kTls12, TProtocol::kTls13}) {
    SCOPED_TRACE(tls::ProtocolName(highest));
    TConnection connection("tls-server");
    ASSERT_NE(connection.Socket(), net::kInvalidSocket);
    auto context = tls::NewClientContext();
    tls::TConnectOptions options = Options("localhost");
    options.highest = highest;
    std::string error;
    auto stream = tls::Connect(*context, connection.Socket(), options, error);
    ASSERT_TRUE(stream) << error;
    EXPECT_EQ(stream->Protocol(), TProtocol::kTls12);
  }
}

TEST(SchannelTest, ATcpCloseWithoutCloseNotifyIsACut) {
  REQUIRE_SERVERS();
  TOpenStream open("tls-cut", Options("localhost"));
  ASSERT_NE(open.connection.Socket(), net::kInvalidSocket);
  ASSERT_TRUE(open.stream) << open.error;
  tls::TStream* stream = open.stream.get();
  int last = 0;
  std::string bytes = ReadBytes(*stream, 1000000, last);
  EXPECT_EQ(last, tls::kClosedWithoutNotify);
  ASSERT_EQ(bytes.size(), 100000u);  // all the server sent before the cut
  for (std::size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(static_cast<unsigned char>(bytes[i]), i % 251) << i;
}

TEST(SchannelTest, APeerThatSpeaksNoTlsHangsUpOrSaysNothingFailsTheHandshake) {
  REQUIRE_SERVERS();
  struct Case {
    const char* service;
    int silenceMs;
    const char* errorPart;
  };
  // Garbage and a hang-up fail as they arrive, long before the generous
  // limit; silence ends at the (shortened) limit.
  const Case cases[] = {
      {"tls-garbage", 120000, "n\xE3o respondeu em TLS"},
      {"tls-hangup", 120000, "fechou a conex\xE3o durante o TLS"},
      {"tls-silent", 300, "n\xE3o respondeu ao TLS a tempo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    TConnection connection(c.service);
    ASSERT_NE(connection.Socket(), net::kInvalidSocket);
    auto context = tls::NewClientContext();
    std::string error;
    auto stream = tls::Connect(*context, connection.Socket(), Options("localhost", c.silenceMs), error);
    EXPECT_FALSE(stream);
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
  }
}

}  // namespace
