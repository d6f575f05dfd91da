// Logins over TLS: MariaDB with a certificate from the test CA (trusted by the
// system while the tests run) and require_secure_transport=ON, MariaDB with a
// self-signed certificate, MariaDB without one (tests/support/mariadb-tls.sh,
// mariadb.sh), and the scripted server of tests/support/tls_mysql_server.py for
// the password's proof of a certificate (which proves nothing) and a handshake
// that breaks. Recording relays in front of the servers show what a line
// carries.
#include <gtest/gtest.h>

#include <string>

#include "mysql/MySqlApiDirectUni.h"
#include "mysql/MySqlErrorsUni.h"
#include "mysql/MySqlSessionUni.h"
#include "platform/Files.h"
#include "rtl/SysUtils.h"
#include "tests/mysql/ApiSession.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestState.h"

using namespace mysql;
using mysql_test::Api;
using mysql_test::Session;

namespace {

enum class TTls { kOff, kOpportunistic, kRequired };

unsigned PortIn(const std::string& service, const std::string& file) {
  const std::string path = platform::JoinPath(testing_support::ServiceDir(service), file);
  if (!platform::FileExists(path)) return 0;
  return static_cast<unsigned>(rtl::StrToIntDef(rtl::Trim(testing_support::ReadWholeFile(path)), 0));
}

Session LogIn(unsigned port, const std::string& user, const std::string& password, TTls tls) {
  Session s(Api().CreateSession());
  Api().SetOption(s.get(), MYSQL_OPT_CONNECT_TIMEOUT, 10);
  Api().SetReadWriteTimeout(s.get(), 30);
  if (tls != TTls::kOff) {
    Api().SetSsl(s.get(), "", "", "", "", "");
    s->SetSslRequired(tls == TTls::kRequired);
  }
  Api().RealConnect(s.get(), "127.0.0.1", user, password, "", port, "", 0);
  return s;
}

// The first column of the first row of `sql`'s result.
std::string Scalar(TMySqlSession* s, const std::string& sql) {
  EXPECT_EQ(Api().RealQuery(s, sql.data(), sql.size()), 0) << sql << ": " << Api().ErrorText(s);
  TMySqlResultSet* reader = Api().UseResult(s);
  if (reader == nullptr) return "";
  std::string value;
  if (TMySqlBinds* row = Api().FetchRow(reader); row != nullptr && !row->At(0).isNull)
    value.assign(row->Data(0), row->At(0).length);
  Api().FreeResult(reader);
  return value;
}

// The TLS protocol the server sees on its side of the session ("" in clear).
std::string ServerSideTls(TMySqlSession* s) {
  return Scalar(s, "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'SSL_VERSION'");
}

void Execute(TMySqlSession* s, const std::string& sql) {
  EXPECT_EQ(Api().RealQuery(s, sql.data(), sql.size()), 0) << sql << ": " << Api().ErrorText(s);
}

std::string Recorded(const std::string& service, const std::string& name) {
  return testing_support::ReadWholeFile(platform::JoinPath(testing_support::ServiceDir(service), name + ".bytes"));
}

}  // namespace

// The certificate from the test CA verifies; the login, the server's own view
// of the session and a script written ahead of its replies all run inside TLS.
TEST(MariaDbTls, VerifiedCertificateCarriesLoginAndPipelinedScript) {
  const unsigned port = PortIn("mariadb-tls", "port");
  ASSERT_NE(port, 0u) << "the mariadb_tls fixture did not start";
  for (TTls tls : {TTls::kOpportunistic, TTls::kRequired}) {
    for (const auto& [user, password] : {std::pair<std::string, std::string>{"tester", "tester_pw"},
                                         {"nopass_user", ""}}) {
      Session s = LogIn(port, user, password, tls);
      ASSERT_EQ(Api().ErrorCode(s.get()), 0) << user << ": " << Api().ErrorText(s.get());
      const platform::tls::TSecurity& security = s->Security();
      EXPECT_TRUE(security.encrypted);
      EXPECT_TRUE(security.certificateVerified) << security.reason;
      EXPECT_NE(security.protocol, platform::tls::TProtocol::kNone);
      EXPECT_EQ(Api().HostInfo(s.get()), "127.0.0.1 via SSL");
      EXPECT_EQ(ServerSideTls(s.get()), security.protocol == platform::tls::TProtocol::kTls13 ? "TLSv1.3" : "TLSv1.2");
    }
  }

  // Many statements written ahead, some longer than a TLS record, the reads
  // meeting replies the stream has decrypted already.
  Session s = LogIn(port, "tester", "tester_pw", TTls::kOpportunistic);
  ASSERT_EQ(Api().ErrorCode(s.get()), 0) << Api().ErrorText(s.get());
  Execute(s.get(), "DROP DATABASE IF EXISTS mysql_tls_tests");
  Execute(s.get(), "CREATE DATABASE mysql_tls_tests");
  Execute(s.get(), "CREATE TABLE mysql_tls_tests.t (n INT, v LONGTEXT)");
  constexpr int kStatements = 300;
  for (int i = 0; i < kStatements; ++i) {
    const std::string text = "INSERT INTO mysql_tls_tests.t VALUES (" + std::to_string(i) + ", '" +
                             std::string(i % 10 == 0 ? 40000 : 20, static_cast<char>('a' + i % 26)) + "')";
    ASSERT_EQ(Api().QueueQuery(s.get(), text.data(), text.size()), 0) << Api().ErrorText(s.get());
  }
  for (int i = 0; i < kStatements; ++i)
    ASSERT_EQ(Api().ReadQueuedReply(s.get()), 0) << i << ": " << Api().ErrorText(s.get());
  EXPECT_EQ(Scalar(s.get(), "SELECT CONCAT(COUNT(*), '/', SUM(LENGTH(v))) FROM mysql_tls_tests.t"),
            std::to_string(kStatements) + "/" + std::to_string(30 * 40000 + 270 * 20));
  Execute(s.get(), "DROP DATABASE mysql_tls_tests");

  // In clear the server refuses every login.
  Session plain = LogIn(port, "tester", "tester_pw", TTls::kOff);
  EXPECT_NE(Api().ErrorCode(plain.get()), 0);
}

// A self-signed certificate encrypts but does not verify: used when TLS is
// only wanted, refused when a verified certificate is required.
TEST(MariaDbTls, SelfSignedCertificateIsUsedUnlessVerificationIsRequired) {
  const unsigned port = PortIn("mariadb-selfsigned", "port");
  ASSERT_NE(port, 0u) << "the mariadb_tls fixture did not start";
  Session used = LogIn(port, "tester", "tester_pw", TTls::kOpportunistic);
  ASSERT_EQ(Api().ErrorCode(used.get()), 0) << Api().ErrorText(used.get());
  EXPECT_TRUE(used->Security().encrypted);
  EXPECT_FALSE(used->Security().certificateVerified);
  EXPECT_FALSE(used->Security().reason.empty());
  EXPECT_FALSE(ServerSideTls(used.get()).empty());

  Session refused = LogIn(port, "tester", "tester_pw", TTls::kRequired);
  EXPECT_EQ(Api().ErrorCode(refused.get()), CR_SSL_CONNECTION_ERROR);
  EXPECT_NE(Api().ErrorText(refused.get()).find("not verified"), std::string::npos) << Api().ErrorText(refused.get());
}

// A server without a certificate: the same login in clear as always, unless
// TLS is required.
TEST(MariaDbTls, ServerWithoutCertificateLogsInInClearUnlessTlsIsRequired) {
  const unsigned port = PortIn("mariadb", "port");
  ASSERT_NE(port, 0u) << "the mariadb fixture did not start";
  Session s = LogIn(port, "tester", "tester_pw", TTls::kOpportunistic);
  ASSERT_EQ(Api().ErrorCode(s.get()), 0) << Api().ErrorText(s.get());
  EXPECT_FALSE(s->Security().encrypted);
  EXPECT_EQ(s->Security().reason, "");
  EXPECT_EQ(ServerSideTls(s.get()), "");

  Session refused = LogIn(port, "tester", "tester_pw", TTls::kRequired);
  EXPECT_EQ(Api().ErrorCode(refused.get()), CR_SSL_CONNECTION_ERROR);
  EXPECT_NE(Api().ErrorText(refused.get()).find("offers no SSL"), std::string::npos) << Api().ErrorText(refused.get());
}

// The password's proof of a certificate (computed by the scripted server with
// hashlib) counts for nothing: every password the program sends is built into
// it, so the impostor (a self-signed certificate for another name) proves its
// certificate as well as anyone. Under the strict rule no login goes to a
// server whose certificate did not verify. Also caching_sha2_password's
// password inside TLS, a handshake that breaks and bytes slipped in before it:
// what becomes of the login, under each rule.
TEST(ScriptedTls, ProofOfCertificateAndBrokenHandshake) {
  ASSERT_NE(PortIn("tls-mysql", "impostor_port"), 0u) << "the tls_mysql fixture did not start";
  const struct {
    const char* behaviour;
    TTls tls;
    int code;
    bool encrypted;
    const char* reason;  // the certificate's verdict
  } cases[] = {
      {"proof", TTls::kOpportunistic, 0, true, "certificado autoassinado"},
      {"proof", TTls::kRequired, CR_SSL_CONNECTION_ERROR, true, "certificado autoassinado"},
      {"wrong_proof", TTls::kOpportunistic, 0, true, "certificado autoassinado"},
      {"wrong_proof", TTls::kRequired, CR_SSL_CONNECTION_ERROR, true, "certificado autoassinado"},
      {"impostor", TTls::kOpportunistic, 0, true, "certificado autoassinado"},
      {"impostor", TTls::kRequired, CR_SSL_CONNECTION_ERROR, true, "certificado autoassinado"},
      {"sha2", TTls::kOpportunistic, 0, true, "certificado autoassinado"},  // the password in clear inside TLS
      {"sha2", TTls::kRequired, CR_SSL_CONNECTION_ERROR, true, "certificado autoassinado"},
      {"broken", TTls::kOpportunistic, 0, false, ""},  // one more login, on a new connection in clear
      {"broken", TTls::kRequired, CR_SSL_CONNECTION_ERROR, false, ""},
      // A packet in clear behind the greeting never passes for one from inside TLS.
      {"early", TTls::kOpportunistic, CR_SSL_CONNECTION_ERROR, false, ""},
  };
  const std::string connections = platform::JoinPath(testing_support::ServiceDir("tls-mysql"), "connections");
  for (const auto& c : cases) {
    const std::string before =
        platform::FileExists(connections) ? testing_support::ReadWholeFile(connections) : std::string();
    const std::string name = std::string(c.behaviour) + (c.tls == TTls::kRequired ? " required" : " wanted");
    Session s = LogIn(PortIn("tls-mysql", std::string(c.behaviour) + "_port"), "tls_user", "tls_pw", c.tls);
    EXPECT_EQ(Api().ErrorCode(s.get()), c.code) << name << ": " << Api().ErrorText(s.get());
    if (c.code == 0) {
      EXPECT_EQ(Api().Ping(s.get()), 0) << name;
      EXPECT_EQ(s->Security().encrypted, c.encrypted) << name;
      EXPECT_FALSE(s->Security().certificateVerified) << name;
      if (c.encrypted) {
        EXPECT_EQ(s->Security().reason, c.reason) << name;
      }
    } else if (c.encrypted) {
      EXPECT_NE(Api().ErrorText(s.get()).find(std::string("not verified: ") + c.reason), std::string::npos)
          << name << ": " << Api().ErrorText(s.get());
    }
    Api().CloseSession(s.release());
    const std::string after = platform::FileExists(connections) ? testing_support::ReadWholeFile(connections) : "";
    const std::string added = after.substr(std::min(before.size(), after.size()));
    if (std::string(c.behaviour) == "broken") {
      EXPECT_EQ(added, c.tls == TTls::kRequired ? "broken tls refused\n" : "broken tls refused\nbroken clear ok\n")
          << name;
    } else if (c.code == 0) {
      EXPECT_EQ(added, std::string(c.behaviour) + " tls ok\n") << name;
    } else if (c.encrypted) {
      // The handshake, then nothing: no user, no answer to the nonce.
      EXPECT_EQ(added, "") << name;
    }
  }
}

// A reply whose packet has begun and whose next TLS record stops part way:
// the silence limit holds inside the record as it does in clear, and the
// session is lost (the server holds the connection open meanwhile).
TEST(ScriptedTls, ARecordThatStopsArrivingLosesTheSession) {
  const unsigned port = PortIn("tls-mysql", "stall_port");
  ASSERT_NE(port, 0u) << "the tls_mysql fixture did not start";
  Session s = LogIn(port, "tls_user", "tls_pw", TTls::kOpportunistic);
  ASSERT_EQ(Api().ErrorCode(s.get()), 0) << Api().ErrorText(s.get());
  ASSERT_TRUE(s->Security().encrypted);
  // No limit for the reply to begin, as a script's statements run.
  Api().SetReadWriteTimeout(s.get(), 0);
  s->Net().Transport()->SetSilenceLimitMs(300);
  const std::string query = "SELECT 1";
  EXPECT_EQ(Api().RealQuery(s.get(), query.data(), query.size()), CR_SERVER_LOST);
  const std::string text = Api().ErrorText(s.get());
  EXPECT_NE(text.find("Socket Error Code: 10060($274C)"), std::string::npos) << text;
  EXPECT_EQ(s->Net().Transport(), nullptr);
}

// What a recording relay in front of the server sees: with TLS offered,
// neither the user, nor the password (which caching_sha2_password's full
// authentication sends itself), nor a statement's text; the same relay shows
// the user and the statement of a login in clear.
TEST(MariaDbTls, LineCarriesNoPasswordOrStatementInClear) {
  const std::string marker = "marcador_de_linha_7731";
  const std::string statement = "SELECT '" + marker + "'";
  const struct {
    const char* service;
    const char* relay;
    const char* user;
    const char* password;
    TTls tls;
    bool readable;
  } cases[] = {
      {"mariadb-relays", "mariadb-tls", "tester", "tester_pw", TTls::kOpportunistic, false},
      {"tls-mysql", "sha2-relay", "tls_user", "tls_pw", TTls::kOpportunistic, false},
      {"mariadb-relays", "mariadb-selfsigned", "tester", "tester_pw", TTls::kOff, true},
  };
  for (const auto& c : cases) {
    const unsigned port = PortIn(c.service, std::string(c.relay) + ".port");
    ASSERT_NE(port, 0u) << c.relay << ": the relay did not start";
    const std::size_t before = Recorded(c.service, c.relay).size();
    {
      Session s = LogIn(port, c.user, c.password, c.tls);
      ASSERT_EQ(Api().ErrorCode(s.get()), 0) << c.relay << ": " << Api().ErrorText(s.get());
      EXPECT_EQ(s->Security().encrypted, !c.readable) << c.relay;
      Execute(s.get(), statement);
    }
    const std::string line = Recorded(c.service, c.relay).substr(before);
    ASSERT_GT(line.size(), 0u) << c.relay;
    for (const std::string& secret : {std::string(c.user), marker})
      EXPECT_EQ(line.find(secret) != std::string::npos, c.readable) << c.relay << ": " << secret;
    EXPECT_EQ(line.find(c.password), std::string::npos) << c.relay;
  }
}
