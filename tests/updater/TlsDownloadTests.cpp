// The window's downloads under each encryption policy, against the TLS FTP
// servers of the ftp_tls_servers fixture (vsftpd with certificates of a test
// CA the system trusts meanwhile, a self-signed one, one for another name,
// and one without TLS), scripted servers whose TLS start fails, and one that
// answers AUTH TLS with 500 once it has spoken TLS, as an attacker would.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "ftp/IdExplicitTLSClient.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "tests/ftp/FtpTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestState.h"
#include "tests/updater/UpdaterTestSupport.h"
#include "updater/TlsMemory.h"

namespace {

using namespace updater_testing;
using ftp_testing::PatternBytes;
using ftp_testing::TScriptedFtpServer;
using updater::TTlsPolicy;
using Lines = std::vector<std::string>;

std::string SistemaFolder() {
  return platform::JoinPath(
      platform::JoinPath(platform::JoinPath(testing_support::ServiceDir("ftp-tls"), "root"), "public_html"), "sistema");
}

int TlsPort(const std::string& server) { return testing_support::ServicePort("ftp-tls/" + server); }

bool Logged(const Lines& events, const std::string& start) {
  return std::any_of(events.begin(), events.end(), [&](const std::string& e) { return e.rfind(start, 0) == 0; });
}

// The files of the program folder whose names start with "at.txt".
Lines ScriptFiles(const testing_support::TTempFolder& folder) {
  Lines names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
    if (entry.path().filename().string().rfind("at.txt", 0) == 0) names.push_back(entry.path().filename().string());
  return names;
}

// A script of tests/support run in the background for one test: its last
// arguments are a state file, where it writes "PID PORT" once it listens, and
// its lifetime; it is stopped by that PID.
class TBackgroundScript {
 public:
  TBackgroundScript(const std::string& script, const std::vector<std::string>& args) {
    std::string command = std::string("/usr/bin/python3 ") + ATUALIZADOR_SOURCE_DIR + "/tests/support/" + script;
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " " + state_.File("state") + " 120 </dev/null >/dev/null 2>&1 &";
    if (std::system(command.c_str()) != 0) return;
    for (int i = 0; i < 100 && state_.Read("state").empty(); ++i) platform::SleepMs(50);
    std::istringstream started(state_.Read("state"));
    started >> pid_ >> port_;
  }
  ~TBackgroundScript() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  int Port() const { return port_; }
  // A file the script writes beside its state file ("state" + suffix).
  std::string Read(const std::string& suffix) const { return state_.Read("state" + suffix); }

 private:
  testing_support::TTempFolder state_;
  int pid_ = 0;
  int port_ = 0;
};

class TlsDownload : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(TlsPort("vsftpd-tls13"), 0) << "the ftp_tls_servers fixture did not run"; }

  // at.txt on the servers, fetched by the window through `port`.
  bool Fetch(int port) {
    w.Start();
    w.form->ArquivoServidor = "at.txt";
    w.form->EditPorta->SetText(std::to_string(port));
    return w.form->BaixarArquivo();
  }

  TWindowFixture w;
  const std::string bytes = PatternBytes(200000, 7);
};

// Behind the relay, the server's offer of TLS keeps the account's name, its
// password and the commands off the line: only AUTH TLS goes in clear.
TEST_F(TlsDownload, OfferedTlsKeepsTheLoginOffTheLine) {
  testing_support::WriteWholeFile(platform::JoinPath(SistemaFolder(), "at.txt"), bytes);
  testing_support::TTempFolder relayState;
  const std::string command = std::string("/usr/bin/python3 ") + ATUALIZADOR_SOURCE_DIR +
                              "/tests/support/recording_relay.py " + relayState.Path() + " relay " +
                              std::to_string(TlsPort("vsftpd-tls13")) + " 120 </dev/null >/dev/null 2>&1 &";
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (int i = 0; i < 100 && !platform::FileExists(relayState.File("relay.port")); ++i) platform::SleepMs(50);
  ASSERT_TRUE(platform::FileExists(relayState.File("relay.port"))) << "the relay did not start";
  struct Stop {
    int pid;
    ~Stop() {
      if (pid > 0) kill(pid, SIGTERM);
    }
  } stop{std::atoi(relayState.Read("relay.pid").c_str())};
  w.tlsPolicy = TTlsPolicy::kOpportunistic;
  EXPECT_TRUE(Fetch(std::atoi(relayState.Read("relay.port").c_str())));
  EXPECT_TRUE(w.programFolder.Read("at.txt") == bytes);
  const std::string sent = relayState.Read("relay.sent");
  EXPECT_EQ(sent.rfind("AUTH TLS\r\n", 0), 0u);
  for (const char* secret : {"USER", "PASS", "kolde418", "qe4816vr", "RETR", "NLST"})
    EXPECT_EQ(sent.find(secret), std::string::npos) << secret;
  const Lines log = w.LogEvents();
  EXPECT_TRUE(Logged(log, "conexão FTP controle: criptografada, TLS 1.3, certificado verificado"));
  EXPECT_TRUE(Logged(log, "conexão FTP dados: criptografada, TLS 1.3, certificado verificado"));
}

struct PolicyCase {
  const char* name;
  TTlsPolicy policy;
  const char* server;
  Lines moreNames;
  bool complete;        // the download took its place
  std::string failure;  // else the start of the failure's message
  std::string logged;   // the start of a run log line
};

void PrintTo(const PolicyCase& c, std::ostream* out) { *out << c.name; }

class TlsPolicy : public TlsDownload, public ::testing::WithParamInterface<PolicyCase> {};

// Opportunistic takes whatever encryption the server gives and says what it
// was; strict takes only TLS with a verified certificate and otherwise fails
// the step without leaving anything of the file behind.
TEST_P(TlsPolicy, DownloadsOrFailsAsThePolicySays) {
  const PolicyCase& c = GetParam();
  testing_support::WriteWholeFile(platform::JoinPath(SistemaFolder(), "at.txt"), bytes);
  w.tlsPolicy = c.policy;
  w.ftpTlsNames = c.moreNames;
  if (c.complete) {
    EXPECT_TRUE(Fetch(TlsPort(c.server)));
    EXPECT_TRUE(w.programFolder.Read("at.txt") == bytes);
  } else {
    try {
      Fetch(TlsPort(c.server));
      ADD_FAILURE() << "the download did not fail";
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(e.Message().rfind(c.failure, 0), 0u) << e.Message();
    }
    EXPECT_EQ(ScriptFiles(w.programFolder), Lines{});
  }
  EXPECT_TRUE(Logged(w.LogEvents(), c.logged)) << c.logged;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsPolicy,
    testing::Values(
        PolicyCase{"opportunistic_self_signed", TTlsPolicy::kOpportunistic, "vsftpd-selfsigned", {}, true, "",
                   "conexão FTP controle: criptografada, TLS 1.3, certificado não verificado: "},
        PolicyCase{"opportunistic_without_tls", TTlsPolicy::kOpportunistic, "vsftpd-plain", {}, true, "",
                   "conexão FTP controle: sem criptografia (AUTH TLS: 5"},
        PolicyCase{"off", TTlsPolicy::kOff, "vsftpd-plain", {}, true, "",
                   "conexão FTP controle: sem criptografia (criptografia desligada na configuração)"},
        PolicyCase{"strict_tls12", TTlsPolicy::kStrict, "vsftpd-tls12", {}, true, "",
                   "conexão FTP dados: criptografada, TLS 1.2, certificado verificado"},
        PolicyCase{"strict_more_names", TTlsPolicy::kStrict, "vsftpd-wrongname", {"elsewhere.invalid"}, true, "",
                   "conexão FTP controle: criptografada, TLS 1.3, certificado verificado"},
        PolicyCase{"strict_self_signed", TTlsPolicy::kStrict, "vsftpd-selfsigned", {}, false,
                   "The server's certificate is not verified: ", "conexão FTP controle: criptografada, TLS 1.3, certificado não verificado: "},
        PolicyCase{"strict_wrong_name", TTlsPolicy::kStrict, "vsftpd-wrongname", {}, false,
                   "The server's certificate is not verified: ", "conexão FTP controle: criptografada"},
        PolicyCase{"strict_without_tls", TTlsPolicy::kStrict, "vsftpd-plain", {}, false,
                   "Start SSL negotiation command failed.", "conexão FTP controle: sem criptografia (AUTH TLS: 5"}),
    [](const testing::TestParamInfo<PolicyCase>& param) { return std::string(param.param.name); });

// The clear session a server gives after a failed TLS start: login, listing, size and file.
Lines ClearSession(const std::string& file) {
  return {"220 ready", "<", "331 password", "<", "230 in", "<", "500 no FEAT", "<", "200 binary", "<", "215 UNIX",
          "<", "250 here", "<", "200 ascii", "<", "227 Entering Passive Mode (127,0,0,1,{p1},{p2})", "!accept", "<",
          "150 listing", "!data-text at.txt\r\n", "!data-close", "226 listed", "<", "200 binary", "<",
          "213 " + std::to_string(file.size()), "<", "227 Entering Passive Mode (127,0,0,1,{p1},{p2})", "!accept", "<",
          "150 sending", "!data-text " + file, "!data-close", "226 sent", "<", "221 bye"};
}

// A server that agrees to TLS and then closes: under the opportunistic policy
// the session starts again once, in clear and without AUTH TLS, and the run
// log says why; under strict the step fails.
TEST_F(TlsDownload, FailedTlsStartGoesOnInClearOnlyWhenOpportunistic) {
  const std::string file = "SELECT 1;\r\n";
  Lines script = {"220 ready", "<", "234 Proceed.", "!close", "!next-session"};
  const Lines clear = ClearSession(file);
  script.insert(script.end(), clear.begin(), clear.end());
  {
    SCOPED_TRACE("opportunistic");
    TScriptedFtpServer server(script);
    w.tlsPolicy = TTlsPolicy::kOpportunistic;
    EXPECT_TRUE(Fetch(server.Port()));
    EXPECT_EQ(w.programFolder.Read("at.txt"), file);
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    const Lines lines = server.ClientLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "AUTH TLS");
    EXPECT_EQ(lines[1], "-- next session");
    EXPECT_EQ(lines[2], "USER kolde418");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "AUTH TLS"), 1);
    const Lines log = w.LogEvents();
    EXPECT_TRUE(Logged(log, "FTP: o TLS falhou (TLS could not start: ")) << log.size();
    EXPECT_TRUE(Logged(log, "conexão FTP controle: sem criptografia (nova tentativa sem TLS após falha do TLS)"));
  }
}

TEST_F(TlsDownload, FailedTlsStartFailsTheStepWhenStrict) {
  TScriptedFtpServer server({"220 ready", "<", "234 Proceed.", "!close"});
  w.tlsPolicy = TTlsPolicy::kStrict;
  try {
    Fetch(server.Port());
    ADD_FAILURE() << "the download did not fail";
  } catch (const ftp::EIdTLSStartFailed& e) {
    EXPECT_EQ(e.Message().rfind("TLS could not start: ", 0), 0u);
  }
  EXPECT_EQ(server.ClientLines(), Lines{"AUTH TLS"});
  EXPECT_EQ(ScriptFiles(w.programFolder), Lines{});
}

// A TLS transfer that ends without close_notify short of the size is a cut:
// the next attempt, on a new encrypted session, resumes it with REST.
TEST_F(TlsDownload, CutTlsTransferIsResumedWithRest) {
  testing_support::TTempFolder served;
  served.Write("at.txt", bytes);
  const std::string certs = platform::JoinPath(testing_support::ServiceDir("ftp-tls"), "certs");
  TBackgroundScript server("tls_scripted_ftp.py", {platform::JoinPath(certs, "server.pem"),
                                                   platform::JoinPath(certs, "server.key"), served.File("at.txt"),
                                                   "cut:70000"});
  ASSERT_NE(server.Port(), 0) << "the scripted server did not start";
  w.tlsPolicy = TTlsPolicy::kStrict;
  w.Build();
  w.form->DoCreate();
  w.form->ArquivoServidor = "at.txt";
  w.form->EditPorta->SetText(std::to_string(server.Port()));
  EXPECT_TRUE(w.form->BaixarArquivo());
  EXPECT_TRUE(w.programFolder.Read("at.txt") == bytes);
  Lines transfers;
  std::istringstream commands(server.Read(".commands"));
  for (std::string line; std::getline(commands, line);)
    if (line.rfind("REST", 0) == 0 || line.rfind("RETR", 0) == 0 || line.rfind("AUTH", 0) == 0)
      transfers.push_back(line);
  EXPECT_EQ(transfers, (Lines{"AUTH TLS", "RETR at.txt", "AUTH TLS", "REST 70000", "RETR at.txt"}));
  EXPECT_TRUE(Logged(w.LogEvents(), "download: at.txt, 200000 bytes, 2 tentativa(s), concluído")) << w.LogEvents().size();
}

// A server that refuses the listing's TLS data connection (as one requiring
// session reuse does when the client cannot resume; Wine never does) and drops
// the session: under the opportunistic policy the FTP session starts again in
// clear, without AUTH TLS, and the run log says why.
TEST_F(TlsDownload, RefusedTlsDataConnectionGoesOnInClear) {
  testing_support::TTempFolder served;
  served.Write("at.txt", bytes);
  const std::string certs = platform::JoinPath(testing_support::ServiceDir("ftp-tls"), "certs");
  TBackgroundScript server("tls_scripted_ftp.py", {platform::JoinPath(certs, "server.pem"),
                                                   platform::JoinPath(certs, "server.key"), served.File("at.txt"),
                                                   "refuse-data"});
  ASSERT_NE(server.Port(), 0) << "the scripted server did not start";
  w.tlsPolicy = TTlsPolicy::kOpportunistic;
  EXPECT_TRUE(Fetch(server.Port()));
  EXPECT_TRUE(w.programFolder.Read("at.txt") == bytes);
  Lines sessions;
  std::istringstream commands(server.Read(".commands"));
  for (std::string line; std::getline(commands, line);)
    if (line.rfind("AUTH", 0) == 0 || line.rfind("USER", 0) == 0 || line.rfind("NLST", 0) == 0 ||
        line.rfind("RETR", 0) == 0)
      sessions.push_back(line);
  EXPECT_EQ(sessions, (Lines{"AUTH TLS", "USER kolde418", "NLST at.txt", "USER kolde418", "NLST at.txt", "RETR at.txt"}));
  const Lines log = w.LogEvents();
  EXPECT_TRUE(Logged(log, "FTP: o TLS falhou (TLS could not start: "));
  EXPECT_TRUE(Logged(log, "conexão FTP controle: sem criptografia (nova tentativa sem TLS após falha do TLS)"));
}

// Under the opportunistic policy a server that has completed TLS with the
// program is not taken in clear when AUTH TLS is answered with 500: the job
// fails as under strict (its box, the old program back, nothing partial, no
// login sent) and the run log says the server had used TLS before. The policy
// off ignores the memory; once its file is deleted the server is taken in
// clear again.
TEST_F(TlsDownload, ServerThatUsedTlsIsNotTakenInClear) {
  testing_support::TTempFolder served;
  served.Write("at.txt", bytes);
  const std::string refuseAuth = served.File("refuse-auth");
  const std::string certs = platform::JoinPath(testing_support::ServiceDir("ftp-tls"), "certs");
  TBackgroundScript server("tls_scripted_ftp.py", {platform::JoinPath(certs, "server.pem"),
                                                   platform::JoinPath(certs, "server.key"), served.File("at.txt"),
                                                   "refuse-auth:" + refuseAuth});
  ASSERT_NE(server.Port(), 0) << "the scripted server did not start";
  const std::string memory = w.programFolder.File(updater::kTlsMemoryName);
  auto logins = [&] {
    const std::string commands = server.Read(".commands");
    int count = 0;
    for (std::size_t at = commands.find("USER "); at != std::string::npos; at = commands.find("USER ", at + 1)) ++count;
    return count;
  };
  const std::string refused =
      "FTP: o servidor já usou TLS com este programa, a conexão sem criptografia foi recusada (Start SSL negotiation "
      "command failed.)";

  w.tlsPolicy = TTlsPolicy::kOpportunistic;
  ASSERT_TRUE(Fetch(server.Port()));
  EXPECT_TRUE(Logged(w.LogEvents(), "conexão FTP controle: criptografada, "));
  const std::string entry = "\n127.0.0.1 " + std::to_string(server.Port()) + "\n";
  EXPECT_NE(testing_support::ReadWholeFile(memory).find(entry), std::string::npos);

  testing_support::WriteWholeFile(refuseAuth, "");
  w.programFolder.Write("Torvaquelim.exe", "the old program");
  const int loginsBefore = logins();
  w.Start();
  w.form->EditPorta->SetText(std::to_string(server.Port()));
  w.Click();
  ASSERT_FALSE(w.app.frontEnd.events.empty());
  EXPECT_EQ(w.app.frontEnd.events.back(), "msgbox\t16\tATUALIZADOR DO SISTEMA\tStart SSL negotiation command failed.");
  EXPECT_EQ(w.programFolder.Read("Torvaquelim.exe"), "the old program");
  Lines left;
  for (const auto& file : std::filesystem::directory_iterator(w.programFolder.Path()))
    left.push_back(file.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (Lines{"Torvaquelim.exe", "at.txt", "atualizador.log", updater::kTlsMemoryName}));
  EXPECT_EQ(logins(), loginsBefore) << "a login went in clear";
  const Lines log = w.LogEvents();
  EXPECT_TRUE(Logged(log, "conexão FTP controle: sem criptografia (AUTH TLS: 500 "));
  EXPECT_TRUE(Logged(log, refused));

  w.tlsPolicy = TTlsPolicy::kOff;
  EXPECT_TRUE(Fetch(server.Port()));

  ASSERT_TRUE(platform::RemoveFile(memory));
  w.tlsPolicy = TTlsPolicy::kOpportunistic;
  EXPECT_TRUE(Fetch(server.Port()));
  EXPECT_TRUE(w.programFolder.Read("at.txt") == bytes);
  EXPECT_GT(logins(), loginsBefore);
  const Lines after = w.LogEvents();
  EXPECT_EQ(std::count(after.begin(), after.end(), refused), 1);
  EXPECT_FALSE(platform::FileExists(memory));
}

}  // namespace
