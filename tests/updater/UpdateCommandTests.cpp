// The update command in the window, against the real FTP server and MariaDB
// of the fixtures, with an injected clock: the backup, the downloads with
// their progress, the script, and what happens when a step fails. Scripted FTP
// servers stand in where a real one will not misbehave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "tests/ftp/FtpTestSupport.h"
#include "tests/support/ClosingMessages.h"
#include "tests/support/Statements.h"
#include "tests/updater/UpdaterTestSupport.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace {

using namespace updater_testing;
using testing_support::kDownloadFailed;
using testing_support::Insert;
using testing_support::kUpdated;
using ftp_testing::PatternBytes;
using ftp_testing::TScriptedFtpServer;
using Lines = std::vector<std::string>;

const std::string kRenameWarning =
    "msgbox\t48\tAten\xE7\xE3o\tN\xE3o \xE9 poss\xEDvel renomear o arquivo. Verifique se h\xE1 algu\xE9m utilizando "
    "o sistema";
const std::string kBackupName = "Torvaquelim_31122026_235959.exe";

class UpdateCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(DatabasePort(), 0) << "the mariadb fixture did not start (run through ctest)";
    ASSERT_NE(FtpPort(), 0) << "the ftp_servers fixture did not start (run through ctest)";
    CreateAccount("updater_ok", "4619027kt");
  }

  void SetUp() override {
    ResetTestDatabase();
    std::filesystem::remove(platform::JoinPath(ServerFolder(), "Torvaquelim.exe"));
    std::filesystem::remove(platform::JoinPath(ServerFolder(), "at.txt"));
    w.programFolder.Write("sys.txt", "127.0.0.1");
    w.programFolder.Write("banco.txt", kTestDatabase);
  }

  void Serve(const std::string& name, const std::string& bytes) {
    testing_support::WriteWholeFile(platform::JoinPath(ServerFolder(), name), bytes);
  }
  // The update on the server, the new program and the script, over the old program.
  void ServeTheUpdate() {
    Serve("Torvaquelim.exe", newProgram);
    Serve("at.txt", script);
    w.programFolder.Write("Torvaquelim.exe", "the old program");
  }

  // The files of the program folder other than the settings files and the run log.
  Lines ProgramFiles() {
    Lines names;
    for (const auto& entry : std::filesystem::directory_iterator(w.programFolder.Path())) {
      std::string name = entry.path().filename().string();
      if (name != "sys.txt" && name != "banco.txt" && name != "atualizador.log") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  const Lines& Events() const { return w.app.frontEnd.events; }

  TWindowFixture w;
  const std::string newProgram = PatternBytes(100000);
  const std::string script = Insert(1, "A") + "\r\n" + Insert(2, "B") + "\r\n";
};

TEST_F(UpdateCommand, WholeJob) {
  ServeTheUpdate();
  w.Start();
  w.Click();

  EXPECT_EQ(w.programFolder.Read(kBackupName), "the old program");
  EXPECT_EQ(w.programFolder.Read("Torvaquelim.exe"), newProgram);
  EXPECT_EQ(w.programFolder.Read("at.txt"), script);
  EXPECT_EQ(ProgramFiles(), (Lines{"Torvaquelim.exe", kBackupName, "at.txt"}));
  EXPECT_EQ(TableRows(), (Lines{"1=A", "2=B"}));
  EXPECT_EQ(w.form->ArquivoServidor, "at.txt");
  EXPECT_EQ(w.form->TamanhoArquivo, static_cast<std::int32_t>(script.size()));

  // Each gauge line is a repaint of the gauge (the console prints only those
  // that change the percentage shown).
  const Lines expected = {
      // NLST Torvaquelim.exe: the range becomes 0..0 (no size known yet)
      "gauge\t0%", "caption\tBAIXANDO  0 KB de 0KB", "caption\tATUALIZADOR DO SISTEMA",
      "list-clear", "list\tTorvaquelim.exe",
      "gauge\t0%",  // maximum := the number of names
      // RETR Torvaquelim.exe, 100000 bytes in 32 KiB blocks
      "gauge\t0%", "gauge\t32%", "caption\tBAIXANDO  32 KB de 97KB", "gauge\t65%",
      "caption\tBAIXANDO  64 KB de 97KB", "gauge\t98%", "caption\tBAIXANDO  96 KB de 97KB", "gauge\t100%",
      "caption\tBAIXANDO  97 KB de 97KB", "caption\tATUALIZADOR DO SISTEMA",
      "label\tLista dos arquivos ", "list-clear",
      // NLST at.txt: 8 bytes against the executable's size
      "gauge\t0%", "caption\tBAIXANDO  0 KB de 97KB", "caption\tATUALIZADOR DO SISTEMA",
      "list-clear", "list\tat.txt",
      "gauge\t100%",  // maximum := 1, the position follows it down
      // RETR at.txt, 62 bytes
      "gauge\t1%", "gauge\t100%", "caption\tBAIXANDO  0 KB de 0KB", "caption\tATUALIZADOR DO SISTEMA",
      "list-clear",
      // the script, 2 lines
      "caption\tATUALIZANDO BANCO  0 de 2 linhas", "caption\tATUALIZANDO BANCO  2 de 2 linhas",
      "caption\tATUALIZADOR DO SISTEMA",
      kUpdated,
  };
  EXPECT_EQ(WithoutTimedProgress(Events()), expected);
  EXPECT_GE(w.app.frontEnd.processMessagesCalls, 7);  // at least one per progress event
  EXPECT_TRUE(w.form->AdvGlowButton1->Enabled());
}

TEST_F(UpdateCommand, NoExecutableInTheFolderIsDownloadedFresh) {
  Serve("Torvaquelim.exe", newProgram);
  Serve("at.txt", script);
  w.Start();
  w.Click();
  EXPECT_EQ(ProgramFiles(), (Lines{"Torvaquelim.exe", "at.txt"}));
  EXPECT_EQ(w.programFolder.Read("Torvaquelim.exe"), newProgram);
}

TEST_F(UpdateCommand, SecondRunInTheSameSecondWarnsAndDoesNothingElse) {
  ServeTheUpdate();
  w.Start();
  w.Click();
  w.app.frontEnd.events.clear();
  AdminExecute({std::string("DELETE FROM ") + kTestDatabase + ".t"});
  w.Click();
  EXPECT_EQ(Events(), Lines{kRenameWarning});
  EXPECT_EQ(w.programFolder.Read(kBackupName), "the old program");
  EXPECT_EQ(w.programFolder.Read("Torvaquelim.exe"), newProgram);
  EXPECT_TRUE(TableRows().empty());  // the script did not run again
  EXPECT_TRUE(w.form->AdvGlowButton1->Enabled());
}

TEST_F(UpdateCommand, ExistingBackupNameIsNeverReplaced) {
  Serve("Torvaquelim.exe", newProgram);
  Serve("at.txt", script);
  w.programFolder.Write("Torvaquelim.exe", "current");
  w.programFolder.Write(kBackupName, "an older backup");
  w.Start();
  w.Click();
  EXPECT_EQ(Events(), Lines{kRenameWarning});
  EXPECT_EQ(w.programFolder.Read(kBackupName), "an older backup");
  EXPECT_EQ(w.programFolder.Read("Torvaquelim.exe"), "current");
}

// A failure that escapes the download ends the command in the standard error
// box; the backup goes back under the program's name, so the program starts.
TEST_F(UpdateCommand, FailuresThatEndTheCommandGiveTheProgramBack) {
  struct Case {
    const char* what;
    bool serveProgram;
    const char* ftpPassword;
    std::string box;
  } cases[] = {
      {"login refused", true, "wrong password", "msgbox\t16\tATUALIZADOR DO SISTEMA\tConnection Closed Gracefully."},
      {"executable missing on the server", false, "qe4816vr", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TWindowFixture window;
    window.programFolder.Write("sys.txt", "127.0.0.1");
    window.programFolder.Write("banco.txt", kTestDatabase);
    window.programFolder.Write("Torvaquelim.exe", "the old program");
    std::filesystem::remove(platform::JoinPath(ServerFolder(), "Torvaquelim.exe"));
    if (c.serveProgram) Serve("Torvaquelim.exe", newProgram);
    Serve("at.txt", script);
    window.Start();
    window.form->EditSenha->SetText(c.ftpPassword);
    window.Click();
    const Lines& events = window.app.frontEnd.events;
    ASSERT_FALSE(events.empty());
    if (!c.box.empty()) {
      EXPECT_EQ(events.back(), c.box);
    }
    EXPECT_EQ(events.back().rfind("msgbox\t16\tATUALIZADOR DO SISTEMA\t", 0), 0u) << events.back();
    EXPECT_EQ(window.programFolder.Read("Torvaquelim.exe"), "the old program");
    EXPECT_FALSE(platform::FileExists(window.programFolder.File(kBackupName)));
    EXPECT_FALSE(platform::FileExists(window.programFolder.File("at.txt")));
    EXPECT_TRUE(TableRows().empty());
  }
}

// The scripted server's side of one download: login, the listing, the size
// reply given, and the transfer as given.
Lines ServerSession(const std::string& name, const std::string& sizeReply, const Lines& transfer) {
  Lines script = {"220 ready", "<", "331 password", "<", "230 in", "<", "500 no FEAT", "<", "200 binary", "<",
                  "215 UNIX", "<", "250 here", "<", "200 ascii", "<",
                  "227 Entering Passive Mode (127,0,0,1,{p1},{p2})", "!accept", "<", "150 listing",
                  "!data-text " + name + "\r\n", "!data-close", "226 listed", "<", "200 binary", "<", sizeReply, "<",
                  "227 Entering Passive Mode (127,0,0,1,{p1},{p2})", "!accept", "<", "150 sending"};
  script.insert(script.end(), transfer.begin(), transfer.end());
  script.insert(script.end(), {"<", "221 bye"});
  return script;
}

// A server that gives no size: the download goes on with an unknown size, and
// the next listing works too.
TEST_F(UpdateCommand, ServerWithoutSizeStillDownloads) {
  w.Start();
  w.form->ArquivoServidor = "at.txt";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    TScriptedFtpServer server(ServerSession("at.txt", "550 SIZE not allowed here", {"!data 70000", "!data-close",
                                                                                   "226 sent"}));
    w.form->EditPorta->SetText(std::to_string(server.Port()));
    w.app.frontEnd.events.clear();
    EXPECT_TRUE(w.form->BaixarArquivo());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    EXPECT_EQ(w.form->TamanhoArquivo, -1);
    EXPECT_EQ(w.programFolder.Read("at.txt"), PatternBytes(70000));
    EXPECT_EQ(w.form->Gauge1->MaxValue(), 0);
    EXPECT_TRUE(std::find(Events().begin(), Events().end(), "caption\tBAIXANDO  68 KB de 0KB") != Events().end());
    EXPECT_TRUE(std::find(Events().begin(), Events().end(), kDownloadFailed) == Events().end());
  }
}

// A later attempt of a download on the scripted server: the client's QUIT of
// the session before, a new session with login, folder and SIZE, then the
// passive transfer with what `restart` holds (REST and its answer, or nothing)
// and the transfer as given.
// A later session up to the size reply given.
Lines LaterLogin(const std::string& sizeReply) {
  return {"<", "221 bye", "!next-session", "220 ready", "<", "331 password", "<", "230 in", "<", "500 no FEAT",
          "<", "200 binary", "<", "215 UNIX", "<", "250 here", "<", sizeReply};
}

Lines NextSession(const std::string& sizeReply, const Lines& restart, const Lines& transfer) {
  Lines script = LaterLogin(sizeReply);
  script.insert(script.end(), {"<", "227 Entering Passive Mode (127,0,0,1,{p1},{p2})", "!accept"});
  script.insert(script.end(), restart.begin(), restart.end());
  script.insert(script.end(), {"<", "150 sending"});
  script.insert(script.end(), transfer.begin(), transfer.end());
  return script;
}

// The scripted server's whole conversation: the first session, the later ones.
Lines Sessions(const std::string& name, const Lines& firstTransfer, const std::vector<Lines>& later) {
  Lines script = ServerSession(name, "213 100000", firstTransfer);
  script.resize(script.size() - 2);  // its QUIT comes with the next session
  for (const Lines& session : later) script.insert(script.end(), session.begin(), session.end());
  script.insert(script.end(), {"<", "221 bye"});
  return script;
}

// The commands the client sent that start or restart a transfer.
Lines TransferCommands(const Lines& clientLines) {
  Lines commands;
  for (const std::string& line : clientLines)
    if (line.rfind("REST", 0) == 0 || line.rfind("RETR", 0) == 0 || line.rfind("SIZE", 0) == 0 ||
        line == "-- next session")
      commands.push_back(line);
  return commands;
}

// One download of at.txt, held as "the old script" in a fresh window, from a
// scripted server that plays `script`.
struct TScriptedDownload {
  explicit TScriptedDownload(const Lines& script) : server(script) {
    window.programFolder.Write("at.txt", "the old script");
    window.Start();
    window.form->ArquivoServidor = "at.txt";
    window.form->EditPorta->SetText(std::to_string(server.Port()));
    ok = window.form->BaixarArquivo();
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
  }

  bool Reported(const std::string& event) const {
    const Lines& events = window.app.frontEnd.events;
    return std::find(events.begin(), events.end(), event) != events.end();
  }

  TWindowFixture window;
  TScriptedFtpServer server;
  bool ok = false;
};

// A transfer that breaks is resumed on a new connection from the bytes
// already held; a refused REST or a changed size starts that attempt from 0.
TEST_F(UpdateCommand, BrokenTransferIsResumed) {
  const Lines cutAt50000 = {"!data 50000", "!data-close", "226 sent"};  // real servers confirm a cut too
  struct Case {
    const char* what;
    Lines first;
    std::vector<Lines> later;
    Lines commands;
    std::size_t size;
  } cases[] = {
      {"resumed with REST",
       cutAt50000,
       {NextSession("213 100000", {"<", "350 restarting"}, {"!data-range 50000 100000", "!data-close", "226 sent"})},
       {"SIZE at.txt", "RETR at.txt", "-- next session", "SIZE at.txt", "REST 50000", "RETR at.txt"},
       100000},
      {"refused with 426, then resumed",
       {"!data 50000", "!data-close", "426 connection closed; transfer aborted"},
       {NextSession("213 100000", {"<", "350 restarting"}, {"!data-range 50000 100000", "!data-close", "226 sent"})},
       {"SIZE at.txt", "RETR at.txt", "-- next session", "SIZE at.txt", "REST 50000", "RETR at.txt"},
       100000},
      {"REST refused: from byte 0",
       cutAt50000,
       {NextSession("213 100000",
                    {"<", "502 REST not implemented", "<", "227 Entering Passive Mode (127,0,0,1,{p1},{p2})", "!accept"},
                    {"!data 100000", "!data-close", "226 sent"})},
       {"SIZE at.txt", "RETR at.txt", "-- next session", "SIZE at.txt", "REST 50000", "RETR at.txt"},
       100000},
      {"size changed: from byte 0",
       cutAt50000,
       {NextSession("213 120000", {}, {"!data 120000", "!data-close", "226 sent"})},
       {"SIZE at.txt", "RETR at.txt", "-- next session", "SIZE at.txt", "RETR at.txt"},
       120000},
      {"size changed, then cut again: resumed from the new file's bytes",
       cutAt50000,
       {NextSession("213 120000", {}, {"!data 60000", "!data-close", "226 sent"}),
        NextSession("213 120000", {"<", "350 restarting"}, {"!data-range 60000 120000", "!data-close", "226 sent"})},
       {"SIZE at.txt", "RETR at.txt", "-- next session", "SIZE at.txt", "RETR at.txt", "-- next session",
        "SIZE at.txt", "REST 60000", "RETR at.txt"},
       120000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TScriptedDownload d(Sessions("at.txt", c.first, c.later));
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(TransferCommands(d.server.ClientLines()), c.commands);
    EXPECT_EQ(d.window.programFolder.Read("at.txt"), PatternBytes(c.size));
    EXPECT_FALSE(platform::FileExists(d.window.programFolder.File("at.txt.baixando")));
    EXPECT_FALSE(d.Reported(kDownloadFailed));
  }
}

// The resumed transfer's progress goes on from the bytes already held, and
// never passes the file's size, also after the size changed.
TEST_F(UpdateCommand, ResumedProgressGoesOnFromTheBytesHeld) {
  struct Case {
    const char* what;
    Lines script;
    Lines captions;
  } cases[] = {
      // The listing's caption, the first attempt's two blocks, then the second
      // attempt from 64 KB on, never from 0.
      {"resumed",
       Sessions("at.txt", {"!data 65536", "!data-close", "226 sent"},
                {NextSession("213 100000", {"<", "350 restarting"},
                             {"!data-range 65536 100000", "!data-close", "226 sent"})}),
       {"caption\tBAIXANDO  0 KB de 0KB", "caption\tBAIXANDO  32 KB de 97KB", "caption\tBAIXANDO  64 KB de 97KB",
        "caption\tBAIXANDO  96 KB de 97KB", "caption\tBAIXANDO  97 KB de 97KB"}},
      // The first attempt against 97 KB, the new file from 0 against 117 KB,
      // then its rest from 64 KB on.
      {"size changed, then resumed",
       Sessions("at.txt", {"!data 65536", "!data-close", "226 sent"},
                {NextSession("213 120000", {}, {"!data 65536", "!data-close", "226 sent"}),
                 NextSession("213 120000", {"<", "350 restarting"},
                             {"!data-range 65536 120000", "!data-close", "226 sent"})}),
       {"caption\tBAIXANDO  0 KB de 0KB", "caption\tBAIXANDO  32 KB de 97KB", "caption\tBAIXANDO  64 KB de 97KB",
        "caption\tBAIXANDO  32 KB de 117KB", "caption\tBAIXANDO  64 KB de 117KB",
        "caption\tBAIXANDO  96 KB de 117KB", "caption\tBAIXANDO  117 KB de 117KB"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TWindowFixture window;
    window.Start();
    window.form->ArquivoServidor = "at.txt";
    TScriptedFtpServer server(c.script);
    window.form->EditPorta->SetText(std::to_string(server.Port()));
    window.app.frontEnd.events.clear();
    EXPECT_TRUE(window.form->BaixarArquivo());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    Lines captions;
    for (const std::string& e : window.app.frontEnd.events)
      if (e.rfind("caption\tBAIXANDO", 0) == 0) captions.push_back(e);
    EXPECT_EQ(captions, c.captions);
    EXPECT_EQ(window.form->Gauge1->Progress(), window.form->Gauge1->MaxValue());
  }
}

// Every 4xx reply is transient and retried within the attempts, wherever it
// comes: the greeting of a host that still counts the cut connection (421),
// PASV (425), RETR (450). A 5xx is final: the download ends at once.
TEST_F(UpdateCommand, TransientRepliesAreRetriedAndRefusalsAreFinal) {
  const Lines cutAt50000 = {"!data 50000", "!data-close", "226 sent"};
  const Lines rest = NextSession("213 100000", {"<", "350 restarting"},
                                 {"!data-range 50000 100000", "!data-close", "226 sent"});
  // After a refused greeting the client's QUIT was read already.
  const Lines restAfterRefusedGreeting(rest.begin() + 2, rest.end());
  const Lines resumed = {"SIZE at.txt", "REST 50000", "RETR at.txt"};
  auto concat = [](Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* what;
    std::vector<Lines> later;
    bool ok;
    Lines commands;
  } cases[] = {
      {"421 greeting on the retry",
       {{"<", "221 bye", "!next-session", "421 Too many connections from this IP", "<"}, restAfterRefusedGreeting},
       true,
       concat({"SIZE at.txt", "RETR at.txt", "-- next session", "-- next session"}, resumed)},
      {"425 on PASV",
       {concat(LaterLogin("213 100000"), {"<", "425 Can't open data connection"}), rest},
       true,
       concat({"SIZE at.txt", "RETR at.txt", "-- next session", "SIZE at.txt", "-- next session"}, resumed)},
      {"450 on RETR",
       {concat(LaterLogin("213 100000"), {"<", "227 Entering Passive Mode (127,0,0,1,{p1},{p2})", "!accept", "<",
                                         "350 restarting", "<", "450 File busy"}),
        rest},
       true,
       concat(concat({"SIZE at.txt", "RETR at.txt", "-- next session"}, resumed), concat({"-- next session"}, resumed))},
      {"530 on the retry's login",
       {{"<", "221 bye", "!next-session", "220 ready", "<", "331 password", "<", "530 Login incorrect"}},
       false,
       {"SIZE at.txt", "RETR at.txt", "-- next session"}},
      {"550 on the retry's RETR",
       {concat(LaterLogin("213 100000"), {"<", "227 Entering Passive Mode (127,0,0,1,{p1},{p2})", "!accept", "<",
                                         "350 restarting", "<", "550 No such file"})},
       false,
       concat({"SIZE at.txt", "RETR at.txt", "-- next session"}, resumed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TScriptedDownload d(Sessions("at.txt", cutAt50000, c.later));
    EXPECT_EQ(d.ok, c.ok);
    EXPECT_EQ(TransferCommands(d.server.ClientLines()), c.commands);
    EXPECT_EQ(d.window.programFolder.Read("at.txt"), c.ok ? PatternBytes(100000) : "the old script");
    EXPECT_FALSE(platform::FileExists(d.window.programFolder.File("at.txt.baixando")));
    EXPECT_EQ(d.Reported(kDownloadFailed), !c.ok);
  }
}

#ifndef _WIN32
// A disk that is full (the temporary file is the system's always-full device)
// ends the download at once, without a new attempt: the box as for any failed
// download, and the system's text in the run log.
TEST_F(UpdateCommand, FullDiskIsReportedAtOnceAndNotRetried) {
  TWindowFixture window;
  window.programFolder.Write("at.txt", "the old script");
  std::filesystem::create_symlink("/dev/full", window.programFolder.File("at.txt.baixando"));
  window.Start();
  window.form->ArquivoServidor = "at.txt";
  TScriptedFtpServer server(Sessions("at.txt", {"!data 100000", "!data-close", "426 Failure writing network stream."},
                                     {}));
  window.form->EditPorta->SetText(std::to_string(server.Port()));
  EXPECT_FALSE(window.form->BaixarArquivo());
  EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
  EXPECT_EQ(TransferCommands(server.ClientLines()), (Lines{"SIZE at.txt", "RETR at.txt"}));
  const Lines& events = window.app.frontEnd.events;
  EXPECT_TRUE(std::find(events.begin(), events.end(), kDownloadFailed) != events.end());
  const std::string log = window.programFolder.Read("atualizador.log");
  EXPECT_NE(log.find("download: at.txt, 0 bytes, 1 tentativa(s), falhou"), std::string::npos) << log;
  EXPECT_NE(log.find("download: at.txt: No space left on device\n"), std::string::npos) << log;
  EXPECT_EQ(window.programFolder.Read("at.txt"), "the old script");
  EXPECT_FALSE(std::filesystem::is_symlink(window.programFolder.File("at.txt.baixando")));
}
#endif

// A transfer that breaks on every attempt leaves the file it was to replace as
// it was, and nothing of the broken transfers behind.
TEST_F(UpdateCommand, TransferBrokenThreeTimesLeavesTheOldFile) {
  struct Case {
    const char* what;
    Lines first;
    std::vector<Lines> later;
  } cases[] = {
      {"cut at the same offset each time",
       {"!data 50000", "!data-close", "426 connection closed; transfer aborted"},
       {NextSession("213 100000", {"<", "350 restarting"}, {"!data-close", "426 connection closed"}),
        NextSession("213 100000", {"<", "350 restarting"}, {"!data-close", "426 connection closed"})}},
      {"some bytes more each time, yet confirmed",
       {"!data 30000", "!data-close", "226 sent"},
       {NextSession("213 100000", {"<", "350 restarting"}, {"!data-range 30000 60000", "!data-close", "226 sent"}),
        NextSession("213 100000", {"<", "350 restarting"}, {"!data-range 60000 90000", "!data-close", "226 sent"})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TScriptedDownload d(Sessions("at.txt", c.first, c.later));
    EXPECT_FALSE(d.ok);
    const Lines commands = TransferCommands(d.server.ClientLines());
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "RETR at.txt"), 3);
    EXPECT_EQ(d.window.app.frontEnd.events.back(), "list-clear");
    EXPECT_TRUE(d.Reported(kDownloadFailed));
    EXPECT_EQ(d.window.programFolder.Read("at.txt"), "the old script");
    EXPECT_FALSE(platform::FileExists(d.window.programFolder.File("at.txt.baixando")));
  }
}

#ifndef _WIN32
// The real server's transfer cut by the line twice (a proxy on loopback drops
// the data connection after 100000 bytes): the third attempt completes it,
// each later one with REST from the bytes held.
TEST_F(UpdateCommand, TransferCutByTheLineIsResumedFromTheRealServer) {
  const std::string bytes = PatternBytes(300000);
  Serve("at.txt", bytes);
  testing_support::TTempFolder state;
  const std::string stateFile = state.File("proxy");
  const std::string command = std::string("/usr/bin/python3 ") + ATUALIZADOR_SOURCE_DIR +
                              "/tests/support/cutting_proxy.py " + std::to_string(FtpPort()) + " " + stateFile +
                              " 100000 2 120 </dev/null >/dev/null 2>&1 &";
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (int i = 0; i < 100 && state.Read("proxy").empty(); ++i) platform::SleepMs(50);
  std::istringstream started(state.Read("proxy"));
  int pid = 0;
  int port = 0;
  ASSERT_TRUE(started >> pid >> port) << "the proxy did not start";
  struct Stop {
    int pid;
    ~Stop() { kill(pid, SIGTERM); }
  } stop{pid};

  w.Start();
  w.form->ArquivoServidor = "at.txt";
  w.form->EditPorta->SetText(std::to_string(port));
  EXPECT_TRUE(w.form->BaixarArquivo());
  EXPECT_TRUE(w.programFolder.Read("at.txt") == bytes);
  std::istringstream seen(state.Read("proxy.commands"));
  Lines commands;
  for (std::string line; std::getline(seen, line);)
    if (line.rfind("REST", 0) == 0 || line.rfind("RETR", 0) == 0) commands.push_back(line);
  EXPECT_EQ(commands, (Lines{"RETR at.txt", "REST 100000", "RETR at.txt", "REST 200000", "RETR at.txt"}));
}
#endif

// A refusal of the file is not retried.
TEST_F(UpdateCommand, RefusedFileIsNotRetried) {
  w.Start();
  w.form->ArquivoServidor = "at.txt";
  Lines refused = ServerSession("at.txt", "213 100000", {});
  refused[refused.size() - 3] = "550 no such file";  // in place of the 150
  TScriptedFtpServer server(refused);
  w.form->EditPorta->SetText(std::to_string(server.Port()));
  EXPECT_FALSE(w.form->BaixarArquivo());
  EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
  const Lines lines = server.ClientLines();
  EXPECT_EQ(lines.back(), "QUIT");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "RETR at.txt"), 1);
}

// A server that falls silent ends the wait after the silence limit: in the
// middle of a file the transfer is resumed; at the greeting the command ends
// and the program goes back under its name.
TEST_F(UpdateCommand, SilentServerEndsTheWait) {
  w.ftpSilenceLimitMs = 500;
  w.Start();
  w.form->ArquivoServidor = "at.txt";
  {
    SCOPED_TRACE("silent in the middle of the file");
    TScriptedFtpServer server(Sessions(
        "at.txt", {"!data 50000"},
        {NextSession("213 100000", {"<", "350 restarting"}, {"!data-range 50000 100000", "!data-close", "226 sent"})}));
    w.form->EditPorta->SetText(std::to_string(server.Port()));
    EXPECT_TRUE(w.form->BaixarArquivo());
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    EXPECT_EQ(w.programFolder.Read("at.txt"), PatternBytes(100000));
  }
  {
    SCOPED_TRACE("silent from the greeting on");
    ftp_testing::TListener silent;  // takes connections, never says a word
    w.programFolder.Write("Torvaquelim.exe", "the old program");
    w.form->EditPorta->SetText(std::to_string(silent.Port()));
    w.app.frontEnd.events.clear();
    w.Click();
    // As after a refused login: the connection the greeting never came on is
    // closed, and the change of folder finds it so.
    EXPECT_EQ(Events().back(), "msgbox\t16\tATUALIZADOR DO SISTEMA\tConnection Closed Gracefully.");
    EXPECT_EQ(w.programFolder.Read("Torvaquelim.exe"), "the old program");
    EXPECT_TRUE(w.form->AdvGlowButton1->Enabled());
  }
}

TEST_F(UpdateCommand, PortTextThatIsNotANumberMeansPort21) {
  w.Start();
  w.form->ArquivoServidor = "at.txt";
  w.form->EditPorta->SetText("");
  EXPECT_THROW(w.form->BaixarArquivo(), rtl::Exception);  // nobody listens on 21 here
  EXPECT_EQ(w.form->IdFTP->Port(), 21);
}

}  // namespace
