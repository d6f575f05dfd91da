// TLS streams over OpenSSL against `openssl s_server` on loopback, with the
// test CA among the system's roots (the tls_certificates fixture), and scripted
// peers for what no real server does: garbage instead of a ServerHello, silence,
// a connection cut without close_notify.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Sockets.h"
#include "platform/Tls.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestState.h"

namespace {

namespace net = platform::net;
namespace tls = platform::tls;
using testing_support::TTempFolder;

// Joins a file name onto the fixture's certificate folder; callers pass either a full name such as
// "server.pem" or a base such as "server", to which TSServer adds ".pem" and ".key".
std::string Certificate(const std::string& file) {
  return platform::JoinPath(testing_support::ServiceDir("tls-certificates"), file);
}

// A socket listening on a free loopback port.
struct TListener {
  net::SocketHandle s = net::OpenStream(net::Family::kIPv4);
  int port = 0;
  TListener() {
    // Port 0 lets the system pick a free port, which LocalEndpoint reads back into port; failures
    // here are only recorded, so port can stay 0.
    EXPECT_TRUE(net::Bind(s, net::Endpoint::IPv4(0x7F000001, 0)));
    EXPECT_TRUE(net::Listen(s, 4));
    net::Endpoint local;
    EXPECT_TRUE(net::LocalEndpoint(s, local));
    port = local.port;
  }
  ~TListener() { net::Close(s); }
  TListener(const TListener&) = delete;
  TListener& operator=(const TListener&) = delete;
};

// `openssl s_server` on a free loopback port, serving a status page to each
// request (-www) and ending each connection with close_notify; stopped by its
// PID.
class TSServer {
 public:
  // `certificate`: the path of its .pem and .key without the extension.
  TSServer(const std::string& certificate, const std::vector<std::string>& options) {
    {
      // The probe closes at the end of this block, so s_server can bind the same port; only its
      // number is kept.
      TListener probe;
      port_ = probe.port;
    }
    std::vector<std::string> args{"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port_),
                                  "-cert", certificate + ".pem", "-key", certificate + ".key"};
    args.insert(args.end(), options.begin(), options.end());
    const std::string log = folder_.File("s_server.log");
    // Its input stays open while it runs: at the end of its input it would
    // end the connection.
    int input[2];
    // Without a pipe nothing starts: pid_ stays -1 and ready_ false, so Ready() reports the
    // failure and the destructor kills nothing.
    if (::pipe(input) != 0) return;
    pid_ = ::fork();
    // In the child, stdout goes to the log, stderr joins it and stdin becomes the pipe's read end;
    // 126 marks a failed redirection and 127 a failed exec, and _exit skips the atexit handlers
    // and stdio buffers copied from the test process.
    if (pid_ == 0) {
      std::FILE* out = std::freopen(log.c_str(), "w", stdout);
      if (out == nullptr || ::dup2(::fileno(out), 2) < 0 || ::dup2(input[0], 0) < 0) ::_exit(126);
      ::close(input[1]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp("openssl", argv.data());
      ::_exit(127);
    }
    ::close(input[0]);
    input_ = input[1];
    // s_server prints "ACCEPT" once it listens; before that nothing may be listening yet, so every
    // test checks Ready() before connecting.
    ready_ = WaitForOutput("ACCEPT");
  }
  // SIGTERM, then waitpid to reap the child; the pipe closes only after that, so s_server never
  // sees the end of its input while it still serves.
  ~TSServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) ::close(input_);
  }
  TSServer(const TSServer&) = delete;
  TSServer& operator=(const TSServer&) = delete;

  bool Ready() const { return ready_; }
  // Reads the whole log again on each call and gives "" until s_server has created it.
  std::string Output() const {
    return platform::FileExists(folder_.File("s_server.log")) ? folder_.Read("s_server.log") : "";
  }
  // Whether `text` shows in its output within 10 s.
  bool WaitForOutput(const std::string& text) const {
    // Each try searches the whole log, so text written before the call also counts; 200 tries with
    // 50 ms pauses make the limit.
    for (int i = 0; i < 200; ++i) {
      if (Output().find(text) != std::string::npos) return true;
      platform::SleepMs(50);
    }
    return false;
  }
  int Port() const { return port_; }

 private:
  // Declared first, so destroyed last, after the destructor body has stopped s_server; the log's
  // folder outlives the process.
  TTempFolder folder_;
  pid_t pid_ = -1;
  int input_ = -1;
  int port_ = 0;
  bool ready_ = false;
};

// A client connection: the socket and, when the handshake worked, the stream.
struct TClient {
  net::SocketHandle s = net::kInvalidSocket;
  std::unique_ptr<tls::TStream> stream;
  std::string error;
  TClient() = default;
  // The moved-from client gives up its socket, so only one destructor closes it.
  TClient(TClient&& other) noexcept
      : s(other.s), stream(std::move(other.stream)), error(std::move(other.error)) {
    other.s = net::kInvalidSocket;
  }
  ~TClient() {
    // The stream goes first, while its socket is still open, so its teardown still has a
    // connection under it.
    stream.reset();
    if (s != net::kInvalidSocket) net::Close(s);
  }
};

tls::TConnectOptions Options(const std::string& host = "localhost") {
  tls::TConnectOptions options;
  options.hostName = host;
  options.silenceLimitMs = 10000;
  return options;
}

// A failed TCP connect is only recorded; tls::Connect still runs, so the stream may come back null
// with error set.
TClient Open(tls::TClientContext& context, int port, const tls::TConnectOptions& options) {
  TClient client;
  client.s = net::OpenStream(net::Family::kIPv4);
  EXPECT_TRUE(net::Connect(client.s, net::Endpoint::IPv4(0x7F000001, static_cast<std::uint16_t>(port)), 5000));
  client.stream = tls::Connect(context, client.s, options, client.error);
  return client;
}

// Asks s_server for its page and reads to the end: the page and how it ended.
std::pair<std::string, int> FetchPage(tls::TStream& stream) {
  // With -www, s_server answers this with its status page and ends the connection, so the read
  // loop below runs to the stream's end.
  const std::string request = "GET / HTTP/1.0\r\n\r\n";
  EXPECT_TRUE(stream.Write(request.data(), static_cast<int>(request.size()))) << stream.ErrorText();
  std::string page;
  char buffer[4096];
  for (int i = 0; i < 1000; ++i) {
    int n = stream.Read(buffer, sizeof buffer, 10000);
    // A zero or negative result is how the stream ends, the kind of close included, and is handed
    // back with the page read so far.
    if (n <= 0) return {page, n};
    page.append(buffer, static_cast<std::size_t>(n));
  }
  // After 1000 reads without an end, kFailed comes back, which no caller takes for a clean close.
  return {page, tls::kFailed};
}

// First certificate of a PEM file re-encoded as DER, or "" when the file cannot be opened or
// parsed, for comparing with the peer certificate byte for byte.
std::string FileDer(const std::string& pemFile) {
  std::FILE* f = std::fopen(pemFile.c_str(), "r");
  if (f == nullptr) return "";
  X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (x == nullptr) return "";
  unsigned char* der = nullptr;
  // Given a pointer to null, i2d_X509 allocates the output itself, which OPENSSL_free releases; a
  // negative length yields "".
  int length = i2d_X509(x, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(length > 0 ? length : 0));
  OPENSSL_free(der);
  X509_free(x);
  return out;
}

// A fixture certificate's base name, the host to check it as, extra names also accepted, and the
// expected verdict and reason text.
struct TVerdictCase {
  const char* certificate;
  const char* host;
  std::vector<std::string> moreNames;
  bool verified;
  const char* reason;
};

TEST(TlsStream, CertificateVerdicts) {
  const TVerdictCase cases[] = {
      {"server", "localhost", {}, true, ""},
      {"server", "127.0.0.1", {}, true, ""},
      {"server", "LOCALHOST.", {}, true, ""},
      {"server", "ftp.elsewhere.invalid", {}, false, "nome n\xE3o confere: ftp.elsewhere.invalid"},
      {"server", "ftp.elsewhere.invalid", {"other.invalid", "localhost"}, true, ""},
      {"selfsigned", "localhost", {}, false, "certificado autoassinado"},
      {"wrongname", "localhost", {}, false, "nome n\xE3o confere: localhost"},
      {"wrongname", "localhost", {"elsewhere.invalid"}, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.certificate) + " as " + c.host);
    // Each row gets its own server and context, so no session carries between rows.
    TSServer server(Certificate(c.certificate), {"-www"});
    ASSERT_TRUE(server.Ready());
    auto context = tls::NewClientContext();
    auto options = Options(c.host);
    options.moreNames = c.moreNames;
    TClient client = Open(*context, server.Port(), options);
    ASSERT_TRUE(client.stream) << client.error;
    EXPECT_EQ(client.stream->PeerCertificate().verified, c.verified);
    EXPECT_EQ(client.stream->PeerCertificate().reason, c.reason);
    // The peer's DER must equal the served .pem's certificate, so the stream reports the leaf the
    // server actually sent.
    EXPECT_EQ(client.stream->PeerCertificate().der, FileDer(Certificate(std::string(c.certificate) + ".pem")));
    // An unverified certificate still gives a working stream.
    auto [page, end] = FetchPage(*client.stream);
    EXPECT_NE(page.find("HTTP/1.0 200"), std::string::npos);
    EXPECT_EQ(end, tls::kClosedWithNotify);
  }
}

TEST(TlsStream, AnIssuerOutsideTheSystemsRootsIsUnknown) {
  TTempFolder elsewhere;
  const std::string make =
      std::string(ATUALIZADOR_SOURCE_DIR) + "/tests/support/test-certificates.sh make " + elsewhere.Path();
  // The script makes server.pem and server.key in the temporary folder; their issuer is not among
  // the roots, so the verdict is an unknown issuer rather than self-signed.
  ASSERT_EQ(std::system(make.c_str()), 0);
  TSServer server(elsewhere.File("server"), {"-www"});
  ASSERT_TRUE(server.Ready());
  auto context = tls::NewClientContext();
  TClient client = Open(*context, server.Port(), Options());
  ASSERT_TRUE(client.stream) << client.error;
  EXPECT_FALSE(client.stream->PeerCertificate().verified);
  EXPECT_EQ(client.stream->PeerCertificate().reason, "emissor desconhecido");
}

TEST(TlsStream, AnExpiredCertificateIsOutOfDate) {
  // Issued by the trusted test CA, valid until the day before it was made.
  TTempFolder folder;
  const std::string base = folder.File("expired");
  folder.Write("expired.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
  // The fixture's trusted CA signs the new request with -days -1, so validity has already ended;
  // the extension file names localhost and the address so only the date fails, and -CAserial keeps
  // the serial file in the temporary folder.
  const std::string make = "openssl req -new -newkey rsa:2048 -nodes -subj /CN=expired -keyout " + base + ".key -out " +
                           base + ".csr 2>/dev/null && openssl x509 -req -in " + base + ".csr -CA " +
                           Certificate("ca.pem") + " -CAkey " + Certificate("ca.key") + " -CAcreateserial -CAserial " +
                           base + ".srl -days -1 -extfile " + base + ".ext -out " + base + ".pem 2>/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  TSServer server(base, {"-www"});
  ASSERT_TRUE(server.Ready());
  auto context = tls::NewClientContext();
  TClient client = Open(*context, server.Port(), Options());
  ASSERT_TRUE(client.stream) << client.error;
  EXPECT_FALSE(client.stream->PeerCertificate().verified);
  EXPECT_EQ(client.stream->PeerCertificate().reason, "fora da validade");
}

TEST(TlsStream, TheServerNameIsSentForNamesOnly) {
  // s_server shows its second certificate to a client that names "localhost",
  // its first to any other.
  TSServer server(Certificate("wrongname"), {"-www", "-servername", "localhost", "-cert2", Certificate("server.pem"),
                                             "-key2", Certificate("server.key")});
  ASSERT_TRUE(server.Ready());
  const struct {
    const char* host;
    const char* certificate;
  } cases[] = {{"localhost", "server.pem"}, {"localhost.", "server.pem"}, {"127.0.0.1", "wrongname.pem"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto context = tls::NewClientContext();
    TClient client = Open(*context, server.Port(), Options(c.host));
    ASSERT_TRUE(client.stream) << client.error;
    EXPECT_EQ(client.stream->PeerCertificate().der, FileDer(Certificate(c.certificate)));
  }
}

struct TProtocolCase {
  std::vector<std::string> serverOptions;
  tls::TProtocol highest;
  tls::TProtocol expected;  // kNone: the handshake fails
};

TEST(TlsStream, ProtocolsFromTls12Up) {
  // The client never goes below TLS 1.2: a server held to 1.3 fails a client capped at 1.2, and a
  // server held to 1.1 fails even with its security level lowered.
  const TProtocolCase cases[] = {
      {{"-www"}, tls::TProtocol::kTls13, tls::TProtocol::kTls13},
      {{"-www"}, tls::TProtocol::kTls12, tls::TProtocol::kTls12},
      {{"-www", "-tls1_2"}, tls::TProtocol::kTls13, tls::TProtocol::kTls12},
      {{"-www", "-tls1_3"}, tls::TProtocol::kTls12, tls::TProtocol::kNone},
      {{"-www", "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, tls::TProtocol::kTls13, tls::TProtocol::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serverOptions.back() + " up to " + tls::ProtocolName(c.highest));
    TSServer server(Certificate("server"), c.serverOptions);
    ASSERT_TRUE(server.Ready());
    auto context = tls::NewClientContext();
    auto options = Options();
    options.highest = c.highest;
    TClient client = Open(*context, server.Port(), options);
    if (c.expected == tls::TProtocol::kNone) {
      EXPECT_FALSE(client.stream);
      EXPECT_NE(client.error.find("handshake TLS falhou ("), std::string::npos) << client.error;
      continue;
    }
    ASSERT_TRUE(client.stream) << client.error;
    EXPECT_EQ(client.stream->Protocol(), c.expected);
    EXPECT_TRUE(client.stream->PeerCertificate().verified) << client.stream->PeerCertificate().reason;
    EXPECT_EQ(FetchPage(*client.stream).second, tls::kClosedWithNotify);
  }
}

// Connects, offering `resume`, and reads the page (which brings TLS 1.3's
// tickets); whether it resumed and the session it leaves.
std::pair<bool, tls::TSessionRef> Visit(tls::TClientContext& context, int port, tls::TProtocol highest,
                                        tls::TSessionRef resume) {
  auto options = Options();
  options.highest = highest;
  options.resume = std::move(resume);
  TClient client = Open(context, port, options);
  EXPECT_TRUE(client.stream) << client.error;
  // On a failed handshake it returns no session, so the caller's ASSERT_TRUE on the session ends
  // the test.
  if (!client.stream) return {false, nullptr};
  EXPECT_TRUE(client.stream->PeerCertificate().verified) << client.stream->PeerCertificate().reason;
  EXPECT_EQ(client.stream->Protocol(), highest);
  auto [page, end] = FetchPage(*client.stream);
  EXPECT_EQ(end, tls::kClosedWithNotify);
  // Resumed and TakeSession are asked after Shutdown, so the stream keeps both once shut down.
  EXPECT_TRUE(client.stream->Shutdown(true)) << client.stream->ErrorText();
  return {client.stream->Resumed(), client.stream->TakeSession()};
}

TEST(TlsStream, SessionsResumeOnTheNextConnection) {
  for (auto protocol : {tls::TProtocol::kTls12, tls::TProtocol::kTls13}) {
    SCOPED_TRACE(tls::ProtocolName(protocol));
    TSServer server(Certificate("server"), {"-www"});
    ASSERT_TRUE(server.Ready());
    auto context = tls::NewClientContext();
    auto [firstResumed, first] = Visit(*context, server.Port(), protocol, nullptr);
    EXPECT_FALSE(firstResumed);
    ASSERT_TRUE(first);
    auto [secondResumed, second] = Visit(*context, server.Port(), protocol, first);
    EXPECT_TRUE(secondResumed);
    // The resumed connection hands on a session too, good for the next one.
    ASSERT_TRUE(second);
    auto [thirdResumed, third] = Visit(*context, server.Port(), protocol, second);
    EXPECT_TRUE(thirdResumed);
  }
}

TEST(TlsStream, Tls13TicketsAreSingleUseSoEachConnectionHandsOnAFreshOne) {
  // With anti-replay on (as servers that keep their sessions do), a ticket
  // resumes once.
  TSServer server(Certificate("server"), {"-www", "-max_early_data", "1"});
  ASSERT_TRUE(server.Ready());
  auto context = tls::NewClientContext();
  auto [firstResumed, first] = Visit(*context, server.Port(), tls::TProtocol::kTls13, nullptr);
  ASSERT_TRUE(first);
  auto [secondResumed, second] = Visit(*context, server.Port(), tls::TProtocol::kTls13, first);
  EXPECT_TRUE(secondResumed);
  ASSERT_TRUE(second);
  // A resumed TLS 1.3 connection hands on a session other than the one it used.
  EXPECT_NE(second, first);
  // Offering the first ticket again, after it already resumed once, gives a full handshake, while
  // the one from the second visit still resumes.
  auto [againResumed, again] = Visit(*context, server.Port(), tls::TProtocol::kTls13, first);
  EXPECT_FALSE(againResumed);
  auto [freshResumed, fresh] = Visit(*context, server.Port(), tls::TProtocol::kTls13, second);
  EXPECT_TRUE(freshResumed);
  EXPECT_TRUE(fresh);
}

TEST(TlsStream, ASessionIsGivenOutOnce) {
  TSServer server(Certificate("server"), {"-www"});
  ASSERT_TRUE(server.Ready());
  auto context = tls::NewClientContext();
  TClient client = Open(*context, server.Port(), Options());
  ASSERT_TRUE(client.stream) << client.error;
  FetchPage(*client.stream);
  EXPECT_TRUE(client.stream->TakeSession());
  EXPECT_FALSE(client.stream->TakeSession());
}

TEST(TlsStream, BufferedTellsOfDecryptedBytesWaiting) {
  TSServer server(Certificate("server"), {"-www"});
  ASSERT_TRUE(server.Ready());
  auto context = tls::NewClientContext();
  TClient client = Open(*context, server.Port(), Options());
  ASSERT_TRUE(client.stream) << client.error;
  EXPECT_FALSE(client.stream->Buffered());
  const std::string request = "GET / HTTP/1.0\r\n\r\n";
  ASSERT_TRUE(client.stream->Write(request.data(), static_cast<int>(request.size())));
  char head[8];
  ASSERT_EQ(client.stream->Read(head, sizeof head, 10000), static_cast<int>(sizeof head));
  EXPECT_EQ(std::string(head, sizeof head), "HTTP/1.0");
  // The rest of the page's record waits decrypted: a wait on the socket would
  // not see it.
  EXPECT_TRUE(client.stream->Buffered());
  char rest[65536];
  // A zero timeout still returns data, because the bytes wait inside the stream and no socket wait
  // is needed.
  int n = client.stream->Read(rest, sizeof rest, 0);
  EXPECT_GT(n, 0);
}

TEST(TlsStream, AReadOfAQuietStreamEndsWhenItsTimeIsUp) {
  // Without -www s_server sends nothing unasked, so both a 200 ms wait and a zero wait, which only
  // polls, end in kTimedOut.
  TSServer server(Certificate("server"), {});
  ASSERT_TRUE(server.Ready());
  auto context = tls::NewClientContext();
  TClient client = Open(*context, server.Port(), Options());
  ASSERT_TRUE(client.stream) << client.error;
  char buffer[64];
  EXPECT_EQ(client.stream->Read(buffer, sizeof buffer, 200), tls::kTimedOut);
  EXPECT_EQ(client.stream->Read(buffer, sizeof buffer, 0), tls::kTimedOut);
}

TEST(TlsStream, WritesEveryByteAndShutsDownWithThePeer) {
  // Without -www, s_server copies what it receives to its output (then "DONE"
  // at our close_notify) and answers our close_notify with its own. 8 MiB is more than the loopback socket
  // takes at once, so the write waits for the peer in between.
  TSServer server(Certificate("server"), {});
  ASSERT_TRUE(server.Ready());
  auto context = tls::NewClientContext();
  TClient client = Open(*context, server.Port(), Options());
  ASSERT_TRUE(client.stream) << client.error;
  std::string data;
  // Numbered lines are added until the text reaches 8 MiB, so no two lines are alike.
  for (int i = 0; data.size() < 8 * 1024 * 1024; ++i) data += "linha " + std::to_string(i) + "\n";
  ASSERT_TRUE(client.stream->Write(data.data(), static_cast<int>(data.size()))) << client.stream->ErrorText();
  EXPECT_TRUE(client.stream->Shutdown(true)) << client.stream->ErrorText();
  ASSERT_TRUE(server.WaitForOutput("\nDONE\n"));
  // The whole payload must appear as one unbroken piece of the log, which catches a dropped,
  // reordered or repeated block.
  EXPECT_NE(server.Output().find(data), std::string::npos);
}

// A peer scripted on the other end of a loopback connection, in a thread.
class TScriptedPeer {
 public:
  // listener_ is declared before thread_, so it is already listening when the thread starts and
  // calls Accept; the lambda captures this only to reach it.
  explicit TScriptedPeer(std::function<void(net::SocketHandle)> script)
      : thread_([this, script] {
          net::SocketHandle s = net::Accept(listener_.s);
          if (s == net::kInvalidSocket) return;
          script(s);
          net::Close(s);
        }) {}
  // The join waits for the script to end, before listener_ is destroyed, since members go after
  // the destructor body.
  ~TScriptedPeer() { thread_.join(); }
  TScriptedPeer(const TScriptedPeer&) = delete;
  TScriptedPeer& operator=(const TScriptedPeer&) = delete;
  int Port() const { return listener_.port; }

 private:
  TListener listener_;
  std::thread thread_;
};

// Reads until the client closes (at most 10 s).
void UntilClosed(net::SocketHandle s) {
  char buffer[4096];
  for (int i = 0; i < 100; ++i) {
    // Returns once the client's close or a receive error shows; 100 waits of 100 ms bound it, and
    // received bytes are thrown away.
    if (net::WaitReadable(s, 100) == 1 && net::Recv(s, buffer, sizeof buffer) <= 0) return;
  }
}

TEST(TlsStream, APeerThatSpeaksNoTlsEndsTheHandshake) {
  const struct {
    const char* what;
    std::function<void(net::SocketHandle)> script;
    const char* reason;
  } cases[] = {
      {"answers in clear",
       [](net::SocketHandle s) {
         // A plain-text banner where a ServerHello should be, which OpenSSL reads as a record of
         // an unknown version.
         const std::string garbage = "220 Bem-vindo ao servidor FTP\r\n";
         net::Send(s, garbage.data(), static_cast<int>(garbage.size()));
         UntilClosed(s);
       },
       "wrong version number"},
      {"closes at the client's hello",
       [](net::SocketHandle s) {
         char hello[512];
         // Takes the ClientHello and returns without answering, so the thread closes the
         // connection mid-handshake.
         if (net::WaitReadable(s, 10000) == 1) net::Recv(s, hello, sizeof hello);
       },
       "encerrada pelo servidor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TScriptedPeer peer(c.script);
    auto context = tls::NewClientContext();
    TClient client = Open(*context, peer.Port(), Options());
    EXPECT_FALSE(client.stream);
    // rfind from position 0 can only match at the start, so this checks that the error begins with
    // the prefix.
    EXPECT_EQ(client.error.rfind("o handshake TLS falhou (", 0), 0u) << client.error;
    EXPECT_NE(client.error.find(c.reason), std::string::npos) << client.error;
  }
}

TEST(TlsStream, APeerThatStaysSilentEndsTheHandshakeAtTheSilenceLimit) {
  // UntilClosed answers nothing and keeps reading, so the handshake ends only at the 300 ms
  // silence limit.
  TScriptedPeer peer(UntilClosed);
  auto context = tls::NewClientContext();
  auto options = Options();
  options.silenceLimitMs = 300;
  TClient client = Open(*context, peer.Port(), options);
  EXPECT_FALSE(client.stream);
  EXPECT_NE(client.error.find("tempo limite"), std::string::npos) << client.error;
}

TEST(TlsStream, AConnectionCutWithoutCloseNotifyIsToldApart) {
  // The peer sends its bytes and drops the TCP connection without a TLS
  // shutdown: what a cut transfer looks like.
  TScriptedPeer peer([](net::SocketHandle s) {
    // A bare OpenSSL server in the peer thread; the unique_ptrs free the SSL before its context,
    // in reverse of declaration.
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    SSL_CTX_use_certificate_file(ctx.get(), Certificate("server.pem").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx.get(), Certificate("server.key").c_str(), SSL_FILETYPE_PEM);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    SSL_set_fd(ssl.get(), static_cast<int>(s));
    if (SSL_accept(ssl.get()) != 1) return;
    // The lambda returns without SSL_shutdown, so no close_notify goes out before the TCP close.
    SSL_write(ssl.get(), "partial", 7);
  });
  auto context = tls::NewClientContext();
  TClient client = Open(*context, peer.Port(), Options());
  ASSERT_TRUE(client.stream) << client.error;
  std::string got;
  char buffer[64];
  int n = 0;
  for (int i = 0; i < 10 && (n = client.stream->Read(buffer, sizeof buffer, 10000)) > 0; ++i)
    got.append(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(got, "partial");
  EXPECT_EQ(n, tls::kClosedWithoutNotify) << client.stream->ErrorText();
  // Writing to the gone peer fails (and, without SIGPIPE, leaves the process alive).
  bool written = true;
  // The first writes can still be taken by the local socket before the peer's reset comes back, so
  // up to 100 tries are allowed before one must fail.
  for (int i = 0; i < 100 && written; ++i) written = client.stream->Write("more", 4);
  EXPECT_FALSE(written);
  EXPECT_FALSE(client.stream->ErrorText().empty());
}

}  // namespace
