// The attempts of one download (TResumedDownload) on their own: when a later
// attempt resumes and when it starts the file anew, what it tells the
// progress as each transfer starts, and a transfer that brings more than the
// announced size. Scripted servers play what real ones will not do on demand
// (a refused REST, a size that lies); a file replaced between two attempts is
// served by pyftpdlib and vsftpd through tests/support/cutting_proxy.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>
#include <tuple>

#ifndef _WIN32
#include <csignal>
#endif

#include "ftp/IdFTP.h"
#include "platform/Files.h"
#include "tests/ftp/FtpTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestState.h"
#include "updater/ResumedDownload.h"

#ifndef _WIN32
#include "tests/support/Process.h"
#endif

namespace {

using ftp_testing::PatternBytes;
using ftp_testing::TScriptedFtpServer;
using testing_support::TTempFolder;
using updater::TDownloadOutcome;
using updater::TResumedDownload;
using Lines = std::vector<std::string>;

Lines Concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One download run as the job runs it: a client logged in and in the
// server's folder, its SIZE, then the attempts, each later one on a new
// connection. It records what the job's progress would show: the bytes held
// as each transfer starts, and held + the transfer's work at each step.
struct TDownloader {
  TDownloader(int port, const std::string& user, const std::string& password) {
    ftp.SetHost("127.0.0.1");
    ftp.SetPort(port);
    ftp.Username = user;
    ftp.Password = password;
    ftp.Passive = true;
    ftp.SetReadTimeout(ftp_testing::kPeerTimeoutMs);
    ftp.TransferTimeout = ftp_testing::kPeerTimeoutMs;
    ftp.OnWork = [this](rtl::TObject*, ftp::TWorkMode, std::int32_t count) { progress.push_back(held + count); };
    download.pauseMs = 0;
    download.Reconnect = [this] {
      ftp.Disconnect();
      if (beforeReconnect) beforeReconnect();
      Open();
    };
    download.OnTransferStart = [this](std::int64_t bytes) {
      held = bytes;
      starts.push_back(bytes);
    };
  }

  void Open() {
    ftp.Connect();
    ftp.ChangeDirectory("/public_html/sistema");
  }

  TDownloadOutcome Run(const std::string& name, const std::string& path) {
    Open();
    const TDownloadOutcome outcome = download.Run(ftp, name, path, ftp.QueryFileSize(name));
    ftp.Disconnect();
    return outcome;
  }

  ftp::TIdFTP ftp;
  TResumedDownload download;
  std::function<void()> beforeReconnect;
  std::int64_t held = 0;
  std::vector<std::int64_t> starts;
  std::vector<std::int64_t> progress;
};

// ---- scripted servers ------------------------------------------------------

const Lines kNoFeatures = {"500 no FEAT"};
const Lines kDateFeature = {"211-Features:", " MDTM", " SIZE", " REST STREAM", "211 End"};

// A session up to its SIZE reply: greeting, login, FEAT, TYPE, SYST, CWD.
Lines Login(const Lines& features, const std::string& sizeReply) {
  Lines script = {"220 ready", "<", "331 password", "<", "230 in", "<"};
  script.insert(script.end(), features.begin(), features.end());
  return Concat(script, {"<", "200 binary", "<", "215 UNIX", "<", "250 here", "<", sizeReply});
}

const Lines kPassive = {"<", "227 Entering Passive Mode (127,0,0,1,{p1},{p2})", "!accept"};

// RETR answered with `data` (script steps) on the data connection, then 226.
Lines Sending(const Lines& data) {
  return Concat(Concat({"<", "150 sending"}, data), {"!data-close", "226 sent"});
}

// The client's QUIT ends a session; the next attempt's session follows.
const Lines kNextSession = {"<", "221 bye", "!next-session"};

// The commands of the client that decide where a transfer starts.
Lines TransferCommands(const Lines& clientLines) {
  Lines commands;
  for (const std::string& line : clientLines)
    for (const char* verb : {"SIZE", "MDTM", "REST", "RETR", "-- next"})
      if (line.rfind(verb, 0) == 0) commands.push_back(line);
  return commands;
}

// A refused REST fetches the file again from byte 0, and tells the progress
// so: the count starts from 0, never from the bytes held before, and never
// passes the size. A file's time (MDTM, where the server names it) that
// differs from the attempt before's starts the file anew too; the same time,
// or none given, resumes it.
TEST(ResumedDownload, WhereALaterAttemptStarts) {
  const Lines cutAt50000 = Sending({"!data 50000"});
  const Lines rest = Sending({"!data-range 50000 100000"});
  const Lines whole = Sending({"!data 100000"});
  const Lines restarted = {"SIZE at.txt", "RETR at.txt", "-- next session", "SIZE at.txt", "REST 50000",
                           "RETR at.txt"};
  const std::string date = "213 20240305060708";
  struct Case {
    const char* what;
    Lines script;
    std::vector<std::int64_t> starts;
    Lines commands;
  } cases[] = {
      {"REST refused: from byte 0",
       Concat(Concat(Concat(Login(kNoFeatures, "213 100000"), kPassive), cutAt50000),
              Concat(kNextSession,
                     Concat(Concat(Login(kNoFeatures, "213 100000"), kPassive),
                            Concat(Concat({"<", "502 REST not implemented"}, kPassive), whole)))),
       {0, 50000, 0},
       restarted},
      {"the same time: resumed",
       Concat(Concat(Concat(Login(kDateFeature, "213 100000"), Concat({"<", date}, kPassive)), cutAt50000),
              Concat(kNextSession,
                     Concat(Concat(Login(kDateFeature, "213 100000"), Concat({"<", date}, kPassive)),
                            Concat({"<", "350 restarting"}, rest)))),
       {0, 50000},
       {"SIZE at.txt", "MDTM at.txt", "RETR at.txt", "-- next session", "SIZE at.txt", "MDTM at.txt", "REST 50000",
        "RETR at.txt"}},
      {"a later time, the same size: from byte 0",
       Concat(Concat(Concat(Login(kDateFeature, "213 100000"), Concat({"<", date}, kPassive)), cutAt50000),
              Concat(kNextSession, Concat(Concat(Login(kDateFeature, "213 100000"),
                                                 Concat({"<", "213 20240305070708"}, kPassive)),
                                          whole))),
       {0, 0},
       {"SIZE at.txt", "MDTM at.txt", "RETR at.txt", "-- next session", "SIZE at.txt", "MDTM at.txt", "RETR at.txt"}},
      {"MDTM named but not answered: resumed by the size",
       Concat(Concat(Concat(Login(kDateFeature, "213 100000"), Concat({"<", "502 no"}, kPassive)), cutAt50000),
              Concat(kNextSession,
                     Concat(Concat(Login(kDateFeature, "213 100000"), Concat({"<", "502 no"}, kPassive)),
                            Concat({"<", "350 restarting"}, rest)))),
       {0, 50000},
       {"SIZE at.txt", "MDTM at.txt", "RETR at.txt", "-- next session", "SIZE at.txt", "MDTM at.txt", "REST 50000",
        "RETR at.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TScriptedFtpServer server(Concat(c.script, {"<", "221 bye"}));
    TTempFolder folder;
    TDownloader d(server.Port(), "kolde418", "qe4816vr");
    const TDownloadOutcome outcome = d.Run("at.txt", folder.File("at.txt.baixando"));
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    EXPECT_TRUE(outcome.complete);
    EXPECT_EQ(outcome.attempts, 2);
    EXPECT_TRUE(folder.Read("at.txt.baixando") == PatternBytes(100000));
    EXPECT_EQ(d.starts, c.starts);
    ASSERT_FALSE(d.progress.empty());
    EXPECT_EQ(d.progress.back(), 100000);
    EXPECT_LE(*std::max_element(d.progress.begin(), d.progress.end()), 100000);
    EXPECT_EQ(TransferCommands(server.ClientLines()), c.commands);
  }
}

// A server that sends more than the size it announced sends another file
// than it measured: the transfer stops soon after passing the size, as at a
// break, and the next attempt starts from byte 0. A server that keeps doing
// so fails the download within the attempts.
TEST(ResumedDownload, MoreBytesThanAnnouncedStopTheTransfer) {
  const Lines tooMuch = Concat(Login(kNoFeatures, "213 60000"), Concat(kPassive, Sending({"!data 100000"})));
  const Lines asAnnounced = Concat(Login(kNoFeatures, "213 100000"), Concat(kPassive, Sending({"!data 100000"})));
  struct Case {
    const char* what;
    Lines script;
    bool complete;
    std::vector<std::int64_t> starts;
  } cases[] = {
      {"then as announced", Concat(tooMuch, Concat(kNextSession, asAnnounced)), true, {0, 0}},
      {"on every attempt",
       Concat(tooMuch, Concat(kNextSession, Concat(tooMuch, Concat(kNextSession, tooMuch)))),
       false,
       {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TScriptedFtpServer server(Concat(c.script, {"<", "221 bye"}));
    TTempFolder folder;
    TDownloader d(server.Port(), "kolde418", "qe4816vr");
    const TDownloadOutcome outcome = d.Run("at.txt", folder.File("at.txt.baixando"));
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    EXPECT_EQ(outcome.complete, c.complete);
    EXPECT_EQ(outcome.attempts, static_cast<int>(c.starts.size()));
    EXPECT_EQ(d.starts, c.starts);
    for (const std::string& line : TransferCommands(server.ClientLines())) EXPECT_NE(line.rfind("REST", 0), 0u);
    if (c.complete) {
      EXPECT_TRUE(folder.Read("at.txt.baixando") == PatternBytes(100000));
    } else {
      // Stopped within one block past the size, short of what the server sent.
      EXPECT_GT(outcome.bytes, 60000);
      EXPECT_LE(outcome.bytes, 60000 + ftp::TIdIOHandler::kDefaultBufferSize);
    }
  }
}

#ifndef _WIN32
// ---- real servers, through a proxy that cuts the first transfer ---------------

struct TServer {
  const char* service;
  const char* user;
  const char* password;
};

const TServer kServers[] = {{"pyftpd", "kolde418", "qe4816vr"}, {"vsftpd", "anonymous", ""}};

void PrintTo(const TServer& server, std::ostream* out) { *out << server.service; }

// A server, and whether the release is replaced between the two attempts.
using TCase = std::tuple<TServer, bool>;

class ReplacedBetweenAttempts : public testing::TestWithParam<TCase> {
 protected:
  const TServer& Server() const { return std::get<0>(GetParam()); }
  bool Replaced() const { return std::get<1>(GetParam()); }

  void SetUp() override {
    const int port = testing_support::ServicePort(Server().service);
    ASSERT_NE(port, 0) << "no " << Server().service << " port: the ftp_servers fixture did not run";
    // The first data connection that carries more than 60000 bytes is cut there.
    auto r = testing_support::RunProcess(
        "/bin/bash",
        {"-c", "/usr/bin/python3 \"$1\" \"$2\" \"$3\" 60000 1 120 </dev/null >/dev/null 2>&1 &", "bash",
         std::string(ATUALIZADOR_SOURCE_DIR) + "/tests/support/cutting_proxy.py", std::to_string(port),
         proxyState_.File("proxy")},
        "", 10000);
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    for (int i = 0; i < 100 && proxyState_.Read("proxy").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::istringstream started(proxyState_.Read("proxy"));
    ASSERT_TRUE(started >> proxyPid_ >> proxyPort_) << "the proxy did not start";
  }
  void TearDown() override {
    if (proxyPid_ > 0) kill(proxyPid_, SIGTERM);
  }

  // `bytes` as the served file `name`, last changed at `stamp`.
  void Publish(const std::string& name, const std::string& bytes, std::chrono::sys_seconds stamp) {
    const std::string path = platform::JoinPath(
        platform::JoinPath(platform::JoinPath(testing_support::ServiceDir(Server().service), "root"), "public_html"),
        "sistema");
    testing_support::WriteWholeFile(platform::JoinPath(path, name), bytes);
    std::filesystem::last_write_time(platform::JoinPath(path, name),
                                     std::filesystem::file_time_type::clock::from_sys(stamp));
  }

  // The commands the proxy relayed that decide where a transfer starts.
  Lines Relayed() {
    std::istringstream seen(proxyState_.Read("proxy.commands"));
    Lines commands;
    for (std::string line; std::getline(seen, line);)
      for (const char* verb : {"MDTM", "REST", "RETR"})
        if (line.rfind(verb, 0) == 0) commands.push_back(line);
    return commands;
  }

  TTempFolder proxyState_;
  int proxyPid_ = 0;
  int proxyPort_ = 0;
};

// The transfer is cut at 60,000 bytes; before the next attempt the release
// is replaced by another of the same size with a later time, or left alone.
// The file held at the end is one release whole, never the two joined.
TEST_P(ReplacedBetweenAttempts, TheFileIsOneReleaseWhole) {
  using namespace std::chrono;
  const sys_seconds first = sys_days(year(2024) / March / 5) + hours(6);
  const std::string v1 = PatternBytes(100000, 21), v2 = PatternBytes(100000, 22);
  const std::string name = std::string("release-") + (Replaced() ? "new-" : "same-") + Server().service + ".bin";
  Publish(name, v1, first);
  TTempFolder folder;
  TDownloader d(proxyPort_, Server().user, Server().password);
  if (Replaced()) d.beforeReconnect = [&] { Publish(name, v2, first + minutes(5)); };
  const TDownloadOutcome outcome = d.Run(name, folder.File("download"));
  EXPECT_TRUE(outcome.complete);
  EXPECT_EQ(outcome.attempts, 2);
  EXPECT_TRUE(folder.Read("download") == (Replaced() ? v2 : v1));
  EXPECT_EQ(d.starts, (std::vector<std::int64_t>{0, Replaced() ? 0 : 60000}));
  const Lines later = Replaced() ? Lines{"MDTM " + name, "RETR " + name}
                                 : Lines{"MDTM " + name, "REST 60000", "RETR " + name};
  EXPECT_EQ(Relayed(), Concat({"MDTM " + name, "RETR " + name}, later));
}

INSTANTIATE_TEST_SUITE_P(FtpServers, ReplacedBetweenAttempts,
                         testing::Combine(testing::ValuesIn(kServers), testing::Bool()),
                         [](const testing::TestParamInfo<TCase>& param) {
                           return std::string(std::get<0>(param.param).service) +
                                  (std::get<1>(param.param) ? "_replaced" : "_left_alone");
                         });
#endif

}  // namespace
