// The job's script step against the real MariaDB, without a window: every
// line of at.txt one statement, in order, failures skipped, a lost session the
// end of the script, and on every way out a closing message and a line in the
// run log.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "tests/support/ClosingMessages.h"
#include "tests/support/Statements.h"
#include "tests/updater/UpdaterTestSupport.h"

namespace {

using namespace updater_testing;
using testing_support::kNotUpdated;
using testing_support::Insert;
using testing_support::kUpdated;

// The last `count` lines of the window's run log, without their time stamps.
std::vector<std::string> LastEvents(const TUpdaterSetUp& w, std::size_t count) {
  const std::vector<std::string> events = w.LogEvents();
  return {events.end() - static_cast<std::ptrdiff_t>(std::min(count, events.size())), events.end()};
}

class Script : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(DatabasePort(), 0) << "the mariadb fixture did not start (run through ctest)";
    CreateAccount("updater_ok", "4619027kt");
  }

  void SetUp() override { ResetTestDatabase(); }

  // Runs the script step of job `w`, connected, with an at.txt that holds `script`.
  static void RunScript(TJobFixture& w, const std::string& script) {
    w.programFolder.Write("at.txt", script);
    w.Start();
    ASSERT_TRUE(w.connection.Connected());
    w.job->ApplyScript("at.txt");
  }
  // The job's reports after RunScript in a job of its own.
  std::vector<std::string> Apply(const std::string& script) {
    TJobFixture w;
    RunScript(w, script);
    return WithoutTimedProgress(w.reports.events);
  }
};

TEST_F(Script, EachLineOnceInOrder) {
  // `lines`: the count the progress reports give, by the same line rules.
  struct Case {
    const char* what;
    std::string script;
    std::vector<std::string> rows;
    int lines;
  } cases[] = {
      {"three lines, a final break", Insert(1, "A") + "\r\n" + Insert(2, "B") + "\r\n" + Insert(3, "C") + "\r\n",
       {"1=A", "2=B", "3=C"}, 3},
      {"three lines, no final break", Insert(1, "A") + "\n" + Insert(2, "B") + "\n" + Insert(3, "C"),
       {"1=A", "2=B", "3=C"}, 3},
      // Each line runs once: the second changes what the first inserted.
      {"order", Insert(1, "A") + "\nUPDATE t SET v = CONCAT(v, 'x') WHERE id = 1\n", {"1=Ax"}, 2},
      {"one line without a break", Insert(7, "only"), {"7=only"}, 1},
      {"an empty file", "", {}, 0},
      // The empty last line goes to the server as an empty statement, which it refuses.
      {"a trailing empty line", Insert(1, "A") + "\r\n" + Insert(2, "B") + "\r\n\r\n", {"1=A", "2=B"}, 3},
      {"rejected lines are skipped",
       Insert(1, "A") + "\nTHIS IS NOT SQL\n" + Insert(1, "duplicate key") + "\n" + Insert(2, "B") + "\n",
       {"1=A", "2=B"}, 4},
      // CRs alone do not break lines: one statement, with the CRs left out.
      {"CR-only separators", "INSERT INTO t VALUES (1, 'A')\r, (2, 'B')\r", {"1=A", "2=B"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetTestDatabase();
    EXPECT_EQ(Apply(c.script), Joined({ScriptReports(c.lines, c.lines), {kUpdated}}));
    EXPECT_EQ(TableRows(), c.rows);
  }
}

// A script saved with a byte-order mark is UTF-8 text: the mark is no
// statement and the accents arrive as written; without the mark the bytes are
// Windows-1252 and go as they are.
TEST_F(Script, ByteOrderMarkMeansUtf8) {
  struct Case {
    const char* what;
    std::string script;
  } cases[] = {
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + Insert(1, "a\xC3\xA7\xC3\xA3o") + "\r\n" + Insert(2, "B") + "\r\n"},
      {"Windows-1252", Insert(1, "a\xE7\xE3o") + "\r\n" + Insert(2, "B") + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetTestDatabase();
    TJobFixture w;
    RunScript(w, c.script);
    EXPECT_EQ(WithoutTimedProgress(w.reports.events), Joined({ScriptReports(2, 2), {kUpdated}}));
    EXPECT_EQ(TableRows(), (std::vector<std::string>{"1=a\xE7\xE3o", "2=B"}));
    // The session reads Windows-1252 again after the script.
    w.query.Close();
    w.query.SQL().SetText("SELECT @@character_set_client");
    w.query.Execute();
    EXPECT_EQ(w.query.Row()[0].value_or(""), "latin1");
  }
}

TEST_F(Script, MissingScriptFile) {
  TJobFixture w;
  w.Start();
  w.job->ApplyScript("at.txt");
  EXPECT_EQ(w.reports.events, std::vector<std::string>{kNotUpdated});
  EXPECT_EQ(LastEvents(w, 2), (std::vector<std::string>{"script não executado: arquivo at.txt não encontrado",
                                                        "mensagem: Banco não atualizado"}));
}

// The start-up login failed: the script is not run, and the user and the run
// log are told, whether or not there is a script.
TEST_F(Script, ClosedDatabaseEndsWithTheBoxAndALogLine) {
  TJobFixture w;
  w.databaseUser = "no_such_account";
  w.Start();
  w.reports.events.clear();
  w.job->ApplyScript("at.txt");  // no at.txt either
  w.programFolder.Write("at.txt", Insert(1, "A"));
  w.job->ApplyScript("at.txt");
  EXPECT_EQ(w.reports.events, (std::vector<std::string>{kNotUpdated, kNotUpdated}));
  const std::vector<std::string> notRun = {"script não executado: sem conexão com o banco de dados",
                                           "mensagem: Banco não atualizado"};
  EXPECT_EQ(LastEvents(w, 4), (std::vector<std::string>{notRun[0], notRun[1], notRun[0], notRun[1]}));
  EXPECT_TRUE(TableRows().empty());
}

// A session lost in the middle of the script, on an account that could log
// in again: the script stops there, no later line runs on this session or a
// new one, and the run log says where it stopped, with which error, and
// which lines went without an answer. The next run of the step finds the
// connection closed and says so.
TEST_F(Script, ALostSessionStopsTheScript) {
  std::string script = Insert(1, "A") + "\r\nKILL CONNECTION_ID()\r\n";
  for (int id = 3; id <= 600; ++id) script += Insert(id, "x") + "\r\n";
  TJobFixture w;
  RunScript(w, script);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(TableRows(), std::vector<std::string>{"1=A"});
  EXPECT_FALSE(w.connection.Connected());

  // The reply of the kill, or of the line before it, may be lost with the
  // connection: the script stops at line 1, 2 or 3, and every line up to the
  // last one written went without an answer.
  const std::vector<std::string> closing = LastEvents(w, 3);
  ASSERT_EQ(closing.size(), 3u);
  std::smatch stop;
  ASSERT_TRUE(std::regex_match(closing[0], stop,
                               std::regex("script interrompido na linha ([123]): erro 2013: [^|;]+; resultado "
                                          "desconhecido das linhas ([123]) a 600, as seguintes não foram executadas "
                                          "\\| (.*)")))
      << closing[0];
  const int stopLine = std::stoi(stop[1]);
  EXPECT_EQ(stop[2], stop[1]);
  const std::vector<std::string> lines = {Insert(1, "A"), "KILL CONNECTION_ID()", Insert(3, "x")};
  EXPECT_EQ(stop[3], lines[static_cast<std::size_t>(stopLine - 1)]);
  const int failed = stopLine == 3 ? 1 : 0;  // the kill's own error, when its reply came
  EXPECT_EQ(closing[1], "script: " + std::to_string(stopLine - 1) + " linha(s) executada(s), " +
                            std::to_string(failed) + " com falha");
  EXPECT_EQ(closing[2], "mensagem: Banco não atualizado");
  // The caption last showed the lines answered before the stop.
  EXPECT_EQ(WithoutTimedProgress(w.reports.events), Joined({ScriptReports(stopLine - 1, 600), {kNotUpdated}}));

  w.reports.events.clear();
  w.job->ApplyScript("at.txt");
  EXPECT_EQ(w.reports.events, std::vector<std::string>{kNotUpdated});
  EXPECT_EQ(LastEvents(w, 2), (std::vector<std::string>{"script não executado: sem conexão com o banco de dados",
                                                        "mensagem: Banco não atualizado"}));
  EXPECT_EQ(TableRows(), std::vector<std::string>{"1=A"});
}

// A connection lost for good in the middle of the script: the lines after it
// never reach the database, so the user must not read that it was updated.
TEST_F(Script, LostConnectionIsNotReportedAsSuccess) {
  CreateAccount("updater_doomed", "4619027kt");
  TJobFixture w;
  w.databaseUser = "updater_doomed";
  // The account is locked, then its session killed: it cannot come back.
  w.programFolder.Write("at.txt", Insert(1, "A") + "\n" +
                                      "ALTER USER 'updater_doomed'@'localhost' ACCOUNT LOCK\n"
                                      "ALTER USER 'updater_doomed'@'127.0.0.1' ACCOUNT LOCK\n"
                                      "KILL CONNECTION_ID()\n" +
                                      Insert(2, "B") + "\n" + Insert(3, "C") + "\n");
  w.Start();
  ASSERT_TRUE(w.connection.Connected());
  w.job->ApplyScript("at.txt");
  // The kill's own reply may be lost with the connection.
  const std::vector<std::string> events = WithoutTimedProgress(w.reports.events);
  EXPECT_TRUE(events == Joined({ScriptReports(3, 6), {kNotUpdated}}) ||
              events == Joined({ScriptReports(4, 6), {kNotUpdated}}))
      << testing::PrintToString(events);
  EXPECT_TRUE(std::find(events.begin(), events.end(), "script\t6\t6") == events.end());
  EXPECT_EQ(TableRows(), std::vector<std::string>{"1=A"});
  EXPECT_FALSE(w.connection.Connected());
}

}  // namespace
