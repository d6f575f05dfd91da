// TIdFTP over explicit TLS against real servers on loopback (started by
// tests/support/ftp-tls-servers.sh with certificates from a test CA the system
// trusts meanwhile), and against scripted servers for what no real server does.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ftp/IdExplicitTLSClient.h"
#include "ftp/IdFTP.h"
#include "platform/Files.h"
#include "rtl/Classes.h"
#include "tests/ftp/FtpTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestState.h"

namespace {

using namespace ftp;
using ftp_testing::PatternBytes;
using ftp_testing::TRecordingIOHandler;
using ftp_testing::TScriptedFtpServer;
using platform::tls::TProtocol;
using platform::tls::TSecurity;
using Lines = std::vector<std::string>;

std::string TlsService(const std::string& server) { return "ftp-tls/" + server; }

std::string SistemaFolder() {
  return platform::JoinPath(
      platform::JoinPath(platform::JoinPath(testing_support::ServiceDir("ftp-tls"), "root"), "public_html"), "sistema");
}

// A client for one of the fixture's servers, recording what it sends (before
// encryption) and every connection's security.
struct TlsClient {
  explicit TlsClient(const std::string& server, const std::string& host = "127.0.0.1") {
    port = testing_support::ServicePort(TlsService(server));
    recorder = new TRecordingIOHandler(&ftp);
    ftp.SetIOHandler(recorder);
    ftp.SetHost(host);
    ftp.SetPort(port);
    ftp.Username = "kolde418";
    ftp.Password = "qe4816vr";
    ftp.Passive = true;
    ftp.SetReadTimeout(10000);
    ftp.TransferTimeout = 10000;
    ftp.SetUseTLS(TIdUseTLS::utUseExplicitTLS);
    ftp.DataPortProtection = TIdFTPDataPortSecurity::ftpdpsPrivate;
    ftp.OnConnectionSecurity = [this](rtl::TObject*, bool data, const TSecurity& security) {
      (data ? dataSecurity : controlSecurity).push_back(security);
    };
  }

  std::string Download(const std::string& name) {
    rtl::TMemoryStream stream;
    ftp.DownloadToStream(name, stream);
    return std::string(stream.Data());
  }

  int port = 0;
  TIdFTP ftp;
  TRecordingIOHandler* recorder = nullptr;
  std::vector<TSecurity> controlSecurity;
  std::vector<TSecurity> dataSecurity;
};

std::string Publish(const std::string& name, const std::string& bytes) {
  testing_support::WriteWholeFile(platform::JoinPath(SistemaFolder(), name), bytes);
  return name;
}

// ---- one session, many transfers ----------------------------------------------------

struct SessionCase {
  const char* server;
  TProtocol protocol;  // kNone: whatever the server chooses
};

void PrintTo(const SessionCase& c, std::ostream* out) { *out << c.server; }

class TlsSession : public testing::TestWithParam<SessionCase> {};

// TLS 1.3 tickets are single-use and vsftpd refuses a data connection that
// does not resume the control connection's session: every transfer after the
// first must offer a session no earlier one used.
TEST_P(TlsSession, ListsAndDownloadsSeveralFilesOverTlsInOneSession) {
  const SessionCase& c = GetParam();
  TlsClient client(c.server);
  ASSERT_NE(client.port, 0) << "the ftp_tls_servers fixture did not run";
  client.ftp.RequireVerifiedCertificate = true;
  const std::string tag = std::string("session-") + c.server;
  const std::vector<std::string> contents = {PatternBytes(3 * 1024 * 1024 + 7, 1), PatternBytes(1000, 2),
                                             std::string(), PatternBytes(65536, 3)};
  std::vector<std::string> names;
  for (std::size_t i = 0; i < contents.size(); ++i)
    names.push_back(Publish(tag + "-" + std::to_string(i) + ".bin", contents[i]));

  client.ftp.Connect();
  client.ftp.ChangeDirectory("/public_html/sistema");
  // The folder's listing: Pure-FTPd will not list a single file.
  rtl::TStringList listing;
  client.ftp.ListDirectory(&listing);
  for (const std::string& name : names)
    EXPECT_TRUE(std::find(listing.begin(), listing.end(), name) != listing.end()) << name;
  for (std::size_t i = 0; i < contents.size(); ++i) EXPECT_EQ(client.Download(names[i]), contents[i]) << names[i];
  // A file fetched again after the others, on the same control connection.
  EXPECT_EQ(client.Download(names[1]), contents[1]);
  client.ftp.Disconnect();

  ASSERT_EQ(client.controlSecurity.size(), 1u);
  EXPECT_TRUE(client.controlSecurity[0].encrypted);
  EXPECT_TRUE(client.controlSecurity[0].certificateVerified) << client.controlSecurity[0].reason;
  if (c.protocol != TProtocol::kNone) {
    EXPECT_EQ(client.controlSecurity[0].protocol, c.protocol);
  }
  ASSERT_EQ(client.dataSecurity.size(), 1 + contents.size() + 1);
  for (const TSecurity& data : client.dataSecurity) {
    EXPECT_TRUE(data.encrypted);
    EXPECT_TRUE(data.certificateVerified);
    EXPECT_EQ(data.protocol, client.controlSecurity[0].protocol);
  }
  const Lines sent = client.recorder->Lines;
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(Lines(sent.begin(), sent.begin() + 4), (Lines{"AUTH TLS", "PBSZ 0", "PROT P", "USER kolde418"}));
}

INSTANTIATE_TEST_SUITE_P(Servers, TlsSession,
                         testing::Values(SessionCase{"vsftpd-tls13", TProtocol::kTls13},
                                         SessionCase{"vsftpd-tls12", TProtocol::kTls12},
                                         SessionCase{"vsftpd-noreuse", TProtocol::kTls13},
                                         SessionCase{"pure-ftpd-tls", TProtocol::kNone},
                                         SessionCase{"proftpd-tls", TProtocol::kTls13}));

// ---- certificates ------------------------------------------------------------------------

struct CertificateCase {
  const char* server;
  const char* host;
  std::vector<std::string> moreNames;
  bool verified;
};

void PrintTo(const CertificateCase& c, std::ostream* out) { *out << c.server << " as " << c.host; }

class TlsCertificate : public testing::TestWithParam<CertificateCase> {};

// Whatever the verdict, the connection is encrypted and the file arrives: a
// certificate that does not verify is reported, with its reason, not refused.
TEST_P(TlsCertificate, ReportsTheVerdictAndStillTransfers) {
  const CertificateCase& c = GetParam();
  TlsClient client(c.server, c.host);
  ASSERT_NE(client.port, 0) << "the ftp_tls_servers fixture did not run";
  client.ftp.CertificateNames = c.moreNames;
  const std::string name = Publish(std::string("verdict-") + c.server + ".bin", PatternBytes(5000, 4));
  client.ftp.Connect();
  client.ftp.ChangeDirectory("/public_html/sistema");
  EXPECT_EQ(client.Download(name), PatternBytes(5000, 4));
  client.ftp.Disconnect();
  ASSERT_EQ(client.controlSecurity.size(), 1u);
  EXPECT_TRUE(client.controlSecurity[0].encrypted);
  EXPECT_EQ(client.controlSecurity[0].certificateVerified, c.verified);
  EXPECT_EQ(client.controlSecurity[0].reason.empty(), c.verified) << client.controlSecurity[0].reason;
  ASSERT_EQ(client.dataSecurity.size(), 1u);
  EXPECT_EQ(client.dataSecurity[0].certificateVerified, c.verified);
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, TlsCertificate,
    testing::Values(CertificateCase{"vsftpd-tls13", "127.0.0.1", {}, true},
                    CertificateCase{"vsftpd-tls13", "localhost", {}, true},
                    CertificateCase{"vsftpd-selfsigned", "127.0.0.1", {}, false},
                    CertificateCase{"vsftpd-wrongname", "127.0.0.1", {}, false},
                    CertificateCase{"vsftpd-wrongname", "127.0.0.1", {"ftp.example.invalid", "elsewhere.invalid"}, true}));

// ---- refusals ------------------------------------------------------------------------------

struct RefusalCase {
  const char* server;
  TIdUseTLS useTLS;
  const char* message;  // the start of the failure's text
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.server; }

class TlsRefusal : public testing::TestWithParam<RefusalCase> {};

// Where encryption with a verified certificate is required, a server that
// cannot give it gets neither the account's name nor its password.
TEST_P(TlsRefusal, NeverLogsInWithoutAVerifiedCertificate) {
  const RefusalCase& c = GetParam();
  TlsClient client(c.server);
  ASSERT_NE(client.port, 0) << "the ftp_tls_servers fixture did not run";
  client.ftp.SetUseTLS(c.useTLS);
  client.ftp.RequireVerifiedCertificate = true;
  try {
    client.ftp.Connect();
    ADD_FAILURE() << "the connection was made";
  } catch (const EIdException& e) {
    EXPECT_EQ(e.Message().rfind(c.message, 0), 0u) << e.Message();
  }
  for (const std::string& line : client.recorder->Lines) {
    EXPECT_NE(line.rfind("USER", 0), 0u) << line;
    EXPECT_NE(line.rfind("PASS", 0), 0u) << line;
  }
  EXPECT_FALSE(client.ftp.IsConnected());
}

INSTANTIATE_TEST_SUITE_P(
    Servers, TlsRefusal,
    testing::Values(RefusalCase{"vsftpd-selfsigned", TIdUseTLS::utUseRequireTLS, "The server's certificate is not verified: "},
                    RefusalCase{"vsftpd-wrongname", TIdUseTLS::utUseRequireTLS, "The server's certificate is not verified: "},
                    RefusalCase{"vsftpd-plain", TIdUseTLS::utUseRequireTLS, "Start SSL negotiation command failed."}));

// A server without TLS refuses AUTH TLS; the opportunistic client goes on in
// clear and says why.
TEST(TlsOffered, GoesOnInClearWhenTheServerRefusesAuthTls) {
  TlsClient client("vsftpd-plain");
  ASSERT_NE(client.port, 0) << "the ftp_tls_servers fixture did not run";
  const std::string name = Publish("clear-vsftpd-plain.bin", PatternBytes(7000, 5));
  client.ftp.Connect();
  client.ftp.ChangeDirectory("/public_html/sistema");
  EXPECT_EQ(client.Download(name), PatternBytes(7000, 5));
  client.ftp.Disconnect();
  ASSERT_EQ(client.controlSecurity.size(), 1u);
  EXPECT_FALSE(client.controlSecurity[0].encrypted);
  EXPECT_EQ(client.controlSecurity[0].reason.rfind("AUTH TLS: 5", 0), 0u) << client.controlSecurity[0].reason;
  EXPECT_TRUE(client.dataSecurity.empty());
  const Lines sent = client.recorder->Lines;
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], "AUTH TLS");
  EXPECT_EQ(sent[1], "USER kolde418");
}

// ---- servers that agree to TLS and then do not speak it ------------------------------------

struct BrokenStartCase {
  const char* name;
  Lines afterAuth;  // the server's steps after reading AUTH TLS
};

void PrintTo(const BrokenStartCase& c, std::ostream* out) { *out << c.name; }

class TlsBrokenStart : public testing::TestWithParam<BrokenStartCase> {};

// After a 234 the connection belongs to TLS: when the handshake cannot happen,
// nothing more is sent on it (no QUIT, and never the login in clear).
TEST_P(TlsBrokenStart, SendsNothingMoreOnTheConnection) {
  Lines script = {"220 scripted", "<"};
  script.insert(script.end(), GetParam().afterAuth.begin(), GetParam().afterAuth.end());
  TScriptedFtpServer server(script);
  TIdFTP ftp;
  ftp.SetHost("127.0.0.1");
  ftp.SetPort(server.Port());
  ftp.Username = "kolde418";
  ftp.Password = "qe4816vr";
  ftp.SetReadTimeout(5000);
  ftp.SetUseTLS(TIdUseTLS::utUseExplicitTLS);
  ftp.DataPortProtection = TIdFTPDataPortSecurity::ftpdpsPrivate;
  try {
    ftp.Connect();
    ADD_FAILURE() << "the connection was made";
  } catch (const EIdTLSStartFailed& e) {
    EXPECT_EQ(e.Message().rfind("TLS could not start: ", 0), 0u);
  }
  EXPECT_FALSE(ftp.IsConnected());
  // What follows AUTH TLS, if anything reached the server, is the handshake's
  // first record and nothing after it.
  const Lines lines = server.ClientLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "AUTH TLS");
  std::string after;
  for (std::size_t i = 1; i < lines.size(); ++i) after += lines[i] + "\n";
  if (!after.empty()) {
    EXPECT_EQ(after[0], '\x16') << "not a TLS handshake record";
  }
  for (const char* clear : {"QUIT", "USER", "PASS", "kolde418"}) EXPECT_EQ(after.find(clear), std::string::npos) << clear;
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, TlsBrokenStart,
    testing::Values(BrokenStartCase{"close", {"234 Proceed.", "!close"}},
                    BrokenStartCase{"garbage", {"234 Proceed.", "!raw SSH-2.0-OpenSSH_9.2\\r\\n"}},
                    BrokenStartCase{"garbage_with_reply", {"!raw 234 Proceed.\\r\\nnot tls at all\\r\\n"}}),
    [](const testing::TestParamInfo<BrokenStartCase>& param) { return std::string(param.param.name); });

}  // namespace
