// The window's database login under each encryption rule, against MariaDB
// with a certificate from the test CA and require_secure_transport=ON, with a
// self-signed certificate, and without a certificate, and against one on the
// line (the scripted impostor of tests/support/tls_mysql_server.py, which
// proves its self-signed certificate for another name with the program's own
// password): whether it connects, the box, and the run log's line for the
// connection. And a server that has used TLS before, seen through a relay
// that takes TLS out of its greeting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Files.h"
#include "rtl/SysUtils.h"
#include "tests/support/ClosingMessages.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestState.h"
#include "tests/updater/UpdaterTestSupport.h"
#include "updater/TlsMemory.h"

namespace {

using namespace updater_testing;
using testing_support::kConnectFailed;
using updater::TTlsPolicy;

#ifdef _WIN32
// Wine's SChannel has no TLS 1.3.
constexpr const char* kProtocol = "TLS 1.2";
#else
constexpr const char* kProtocol = "TLS 1.3";
#endif

const std::string kLine = "conex\xC3\xA3o com o banco de dados: ";

// The run log's last line for the database connection, or "" when there is none.
std::string ConnectionLine(const std::vector<std::string>& events) {
  std::string line;
  for (const std::string& e : events)
    if (e.compare(0, kLine.size(), kLine) == 0) line = e.substr(kLine.size());
  return line;
}

TEST(DatabaseTls, LoginUnderEachRule) {
  ASSERT_NE(DatabasePort(), 0) << "the mariadb fixture did not start (run through ctest)";
  ResetTestDatabase();
  CreateAccount("updater_ok", "4619027kt");
  const std::string verified = std::string("criptografada, ") + kProtocol + ", certificado verificado";
  const std::string unverified = std::string("criptografada, ") + kProtocol + ", certificado n\xC3\xA3o verificado: ";
  const struct {
    const char* server;  // the fixture's folder
    const char* portFile;
    TTlsPolicy policy;
    bool connected;
    std::string line;     // the connection's log line, up to the reason
    const char* reason;   // what the rest of the line holds, "" for nothing more
  } cases[] = {
      {"mariadb-tls", "port", TTlsPolicy::kOpportunistic, true, verified, ""},
      {"mariadb-tls", "port", TTlsPolicy::kStrict, true, verified, ""},
      {"mariadb-tls", "port", TTlsPolicy::kOff, false, "", ""},  // the server refuses a login in clear
      {"mariadb-selfsigned", "port", TTlsPolicy::kOpportunistic, true, unverified, "?"},
      {"mariadb-selfsigned", "port", TTlsPolicy::kStrict, false, "sem criptografia (recusada: ", "not verified"},
      {"mariadb", "port", TTlsPolicy::kOpportunistic, true, "sem criptografia (o servidor n\xC3\xA3o oferece TLS)", ""},
      {"mariadb", "port", TTlsPolicy::kStrict, false, "sem criptografia (recusada: ", "offers no SSL"},
      {"mariadb", "port", TTlsPolicy::kOff, true, "sem criptografia (criptografia desligada)", ""},
      // The proof of a certificate by the password counts for nothing.
      {"tls-mysql", "impostor_port", TTlsPolicy::kOpportunistic, true, unverified + "certificado autoassinado", ""},
      {"tls-mysql", "impostor_port", TTlsPolicy::kStrict, false, "sem criptografia (recusada: ", "not verified"},
  };
  for (const auto& c : cases) {
    const std::string name = std::string(c.server) + " policy " + std::to_string(static_cast<int>(c.policy));
    SCOPED_TRACE(name);
    TWindowFixture w;
    w.databasePort = rtl::StrToIntDef(
        rtl::Trim(testing_support::ReadWholeFile(platform::JoinPath(testing_support::ServiceDir(c.server), c.portFile))),
        0);
    ASSERT_NE(w.databasePort, 0) << "the fixture of " << c.server << " did not start";
    w.tlsPolicy = c.policy;
    w.programFolder.Write("sys.txt", "127.0.0.1");
    w.programFolder.Write("banco.txt", "updater_tests");
    w.Start();
    EXPECT_EQ(w.form->UniConnection1->Connected(), c.connected);
    EXPECT_EQ(w.app.frontEnd.events, c.connected ? std::vector<std::string>{} : std::vector<std::string>{kConnectFailed});
    const std::string line = ConnectionLine(w.LogEvents());
    EXPECT_EQ(line.substr(0, c.line.size()), c.line) << line;
    const std::string rest = line.substr(std::min(line.size(), c.line.size()));
    if (std::string(c.reason).empty()) {
      EXPECT_EQ(rest, "") << line;
    } else if (std::string(c.reason) == "?") {
      EXPECT_FALSE(rest.empty()) << line;  // the verdict's reason, in the TLS layer's words
    } else {
      EXPECT_NE(rest.find(c.reason), std::string::npos) << line;
    }
  }
}

// Under the opportunistic policy an attacker on the line who takes
// CLIENT_SSL out of the greeting of a server that has completed TLS with the
// program gets no login in clear: the start-up box, and the run log says the
// server had used TLS before. The policy off ignores the memory; once its
// file is deleted the server is taken in clear again.
TEST(DatabaseTls, ServerThatUsedTlsIsNotTakenInClear) {
  const std::string relays = testing_support::ServiceDir("mariadb-relays");
  const int port = rtl::StrToIntDef(
      rtl::Trim(testing_support::ReadWholeFile(platform::JoinPath(relays, "attacker.port"))), 0);
  ASSERT_NE(port, 0) << "the mariadb_tls fixture's relay did not start (run through ctest)";
  const std::string strip = platform::JoinPath(relays, "attacker.strip-ssl");
  struct Unstrip {
    std::string flag;
    ~Unstrip() { platform::RemoveFile(flag); }
  } unstrip{strip};
  const std::string unverified = std::string("criptografada, ") + kProtocol + ", certificado n\xC3\xA3o verificado: ";
  const struct {
    const char* what;
    bool stripped;        // the relay takes CLIENT_SSL out of the greeting
    bool forget;          // the memory's file is deleted first
    TTlsPolicy policy;
    bool connected;
    std::string line;     // the start of the connection's log line
    std::string end;      // and its end
  } steps[] = {
      {"TLS, remembered", false, false, TTlsPolicy::kOpportunistic, true, unverified, ""},
      {"TLS taken out", true, false, TTlsPolicy::kOpportunistic, false, "sem criptografia (recusada: ",
       "The server offers no SSL connection; o servidor j\xC3\xA1 usou TLS com este programa)"},
      {"TLS taken out, policy off", true, false, TTlsPolicy::kOff, true, "sem criptografia (criptografia desligada)",
       ""},
      {"TLS taken out, memory deleted", true, true, TTlsPolicy::kOpportunistic, true,
       "sem criptografia (o servidor n\xC3\xA3o oferece TLS)", ""},
  };
  TWindowFixture w;
  w.databasePort = port;
  w.programFolder.Write("sys.txt", "127.0.0.1");
  w.programFolder.Write("banco.txt", "updater_tests");
  const std::string memory = w.programFolder.File(updater::kTlsMemoryName);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.stripped) testing_support::WriteWholeFile(strip, "");
    if (step.forget) {
      ASSERT_TRUE(platform::RemoveFile(memory));
    }
    w.tlsPolicy = step.policy;
    w.app.frontEnd.events.clear();
    w.Start();
    EXPECT_EQ(w.form->UniConnection1->Connected(), step.connected);
    EXPECT_EQ(w.app.frontEnd.events, step.connected ? std::vector<std::string>{} : std::vector<std::string>{kConnectFailed});
    const std::string line = ConnectionLine(w.LogEvents());
    EXPECT_EQ(line.substr(0, step.line.size()), step.line) << line;
    EXPECT_EQ(line.substr(line.size() - std::min(line.size(), step.end.size())), step.end) << line;
    // Only a login over TLS is remembered.
    EXPECT_EQ(platform::FileExists(memory), !step.forget);
    if (platform::FileExists(memory)) {
      const std::string remembered = testing_support::ReadWholeFile(memory);
      EXPECT_NE(remembered.find("\n127.0.0.1 " + std::to_string(port) + "\n"), std::string::npos) << remembered;
    }
  }
}

}  // namespace
