// The statement batch against the one-line execution it stands for: the same
// bytes handed down and the same outcome for every line, in order (through a
// recording API object, and against the real MariaDB with result sets,
// several statements on a line, a LOAD DATA LOCAL line and failures in the
// middle); a line that may ask for a local file goes alone; the window holds
// as many lines as its bytes allow; a lost session ends the run, with no line
// sent after it on that session or a new one.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dataaccess/MySQLUniProvider.h"
#include "dataaccess/StatementBatch.h"
#include "dataaccess/Uni.h"
#include "tests/dataaccess/MariaDbSupport.h"
#include "tests/dataaccess/RecordedQueryTest.h"
#include "tests/support/TempFolder.h"

#ifndef _WIN32
#include <signal.h>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "rtl/SysUtils.h"
#include "tests/support/Process.h"
#endif

using namespace dataaccess;

namespace {

std::string Describe(const TStatementOutcome& o) {
  return std::to_string(o.line) + (o.ok ? " ok" : " failed " + std::to_string(o.errorCode) + " " + o.message) +
         (o.fatal ? " fatal" : "");
}

// Runs `script` through `query` one line at a time, as the script step did
// before the batch: Close, clear, add the line, Execute.
std::vector<std::string> OneLineAtATime(TUniQuery& query, const std::vector<std::string>& script) {
  std::vector<std::string> outcomes;
  for (std::size_t i = 0; i < script.size(); ++i) {
    TStatementOutcome o;
    o.line = i + 1;
    try {
      query.Close();
      query.SQL().Clear();
      query.SQL().Add(script[i]);
      query.Execute();
    } catch (const EDAError& e) {
      o.ok = false;
      o.errorCode = e.ErrorCode();
      o.message = e.Message();
      o.fatal = e.IsFatalError();
    } catch (const std::exception& e) {
      o.ok = false;
      o.message = e.what();
    }
    outcomes.push_back(Describe(o));
  }
  query.Close();
  return outcomes;
}

std::vector<std::string> Batched(TUniQuery& query, const std::vector<std::string>& script,
                                 std::size_t window = TStatementBatch::kDefaultWindowBytes, TBatchEnd* end = nullptr) {
  TStatementBatch batch(query);
  batch.WindowBytes = window;
  std::size_t next = 0;
  std::vector<std::string> outcomes;
  const TBatchEnd ended = batch.Run(
      [&](std::string& line) {
        if (next == script.size()) return false;
        line = script[next++];
        return true;
      },
      [&](const TStatementOutcome& o) { outcomes.push_back(Describe(o)); });
  if (end != nullptr) *end = ended;
  return outcomes;
}

class BatchRecorded : public dataaccess_test::TRecordedQueryTest {
 protected:
  BatchRecorded() {
    api_.failWith = [](const std::string& s) { return s.rfind("BAD", 0) == 0 ? 1064 : 0; };
  }
};

TEST_F(BatchRecorded, SameBytesAndOutcomesAsOneLineAtATime) {
  const std::vector<std::string> script = {
      "UPDATE t SET a = 1 WHERE b = 2  \t ",
      "",
      "UPDATE t SET a = :a WHERE b = :b",
      "SELECT ':a', `:b` FROM t /* :c */ # :d",
      "SELECT * FROM &tab WHERE 1",
      "BAD statement the server refuses",
      "SELECT {fn CONCAT(a)}",  // refused by the rewriting, before anything is sent
      "INSERT INTO t VALUES (\"it's\") -- note",
      "{if MYSQL}SELECT 1{else}SELECT 2{endif}",
      "SELECT {date 2020-01-02}",
      "SELECT {fn DATEADD(day, 1, d)}",
      "UPDATE t SET a = 1; UPDATE t SET b = 2",
  };
  const std::vector<std::string> expected = OneLineAtATime(query_, script);
  const std::vector<std::string> sent = api_.queries;
  ASSERT_EQ(sent.size(), 10u);
  // The default window, one of about three lines, one of one line at a time.
  for (std::size_t window : {TStatementBatch::kDefaultWindowBytes, 3 * TStatementBatch::kLineCost + 120,
                             TStatementBatch::kLineCost + 64}) {
    SCOPED_TRACE("window " + std::to_string(window));
    api_.queries.clear();
    api_.calls.clear();
    EXPECT_EQ(Batched(query_, script, window), expected);
    EXPECT_EQ(api_.queries, sent);
    EXPECT_TRUE(api_.CallsStartingWith("RealQuery").empty());
  }
}

TEST_F(BatchRecorded, ALineThatMayAskForALocalFileGoesAlone) {
  const std::vector<std::string> script = {
      "INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (2)",
      "load data local infile 'x.txt' INTO TABLE t", "INSERT INTO t VALUES (3)"};
  std::vector<std::string> outcomes = Batched(query_, script);
  EXPECT_EQ(outcomes, (std::vector<std::string>{"1 ok", "2 ok", "3 ok", "4 ok"}));
  std::vector<std::string> road;
  for (const std::string& call : api_.calls)
    if (call.rfind("QueueQuery", 0) == 0 || call.rfind("RealQuery", 0) == 0 || call == "ReadQueuedReply")
      road.push_back(call);
  // Both earlier replies are read before the LOAD line is sent, and nothing
  // is written ahead of its exchange.
  EXPECT_EQ(road, (std::vector<std::string>{"QueueQuery INSERT INTO t VALUES (1)", "QueueQuery INSERT INTO t VALUES (2)",
                                            "ReadQueuedReply", "ReadQueuedReply",
                                            "RealQuery load data local infile 'x.txt' INTO TABLE t",
                                            "QueueQuery INSERT INTO t VALUES (3)", "ReadQueuedReply"}));
}

// The lines waiting for their replies are bounded by the bytes they cost, not
// by their count: thousands of short lines wait at once in the default
// window, and a smaller one is filled to its last line and no further.
TEST_F(BatchRecorded, TheWindowHoldsAsManyLinesAsItsBytesAllow) {
  const std::vector<std::string> script(3000, "DO 1");
  const std::size_t cost = 4 + TStatementBatch::kLineCost;
  const struct {
    std::size_t window;
    std::size_t mostWaiting;
  } cases[] = {
      {TStatementBatch::kDefaultWindowBytes, 3000},
      {100 * cost, 100},
      {100 * cost + cost - 1, 100},
      {cost, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("window " + std::to_string(c.window));
    api_.calls.clear();
    const std::vector<std::string> outcomes = Batched(query_, script, c.window);
    ASSERT_EQ(outcomes.size(), script.size());
    EXPECT_EQ(outcomes.back(), "3000 ok");
    std::size_t waiting = 0, most = 0, sent = 0;
    for (const std::string& call : api_.calls) {
      if (call == "QueueQuery DO 1") {
        ++sent;
        most = std::max(most, ++waiting);
      } else if (call == "ReadQueuedReply") {
        ASSERT_GT(waiting, 0u);
        --waiting;
      }
    }
    EXPECT_EQ(sent, script.size());
    EXPECT_EQ(waiting, 0u);
    EXPECT_EQ(most, c.mostWaiting);
    EXPECT_TRUE(api_.CallsStartingWith("RealQuery").empty());
  }
}

// ---- against the real MariaDB -------------------------------------------------

constexpr const char* kDatabase = "batch_tests";


class BatchMariaDb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(dataaccess_test::MariaDbPort(), 0) << "the mariadb fixture did not start (run through ctest)";
    RegisterMySQLUniProvider();
  }

  void SetUp() override {
    dataaccess_test::RecreateDatabase(kDatabase);
    dataaccess_test::ConfigureForMariaDb(connection_, "tester", "tester_pw", kDatabase);
    connection_.Connect();
    query_.SetConnection(&connection_);
    ResetTable();
  }

  void ResetTable() {
    TUniQuery q;
    q.SetConnection(&connection_);
    for (const char* sql : {"DROP TABLE IF EXISTS t", "CREATE TABLE t (id INT PRIMARY KEY, v LONGTEXT)"}) {
      q.SQL().SetText(sql);
      q.Execute();
    }
  }

  std::string Rows() {
    TUniQuery q;
    q.SetConnection(&connection_);
    q.SQL().Add("SELECT GROUP_CONCAT(id, '=', IFNULL(LEFT(v, 8), 'NULL') ORDER BY id) FROM t");
    q.Execute();
    return q.Eof() ? "<no row>" : q.Row()[0].value_or("<none>");
  }

  TUniConnection connection_;
  TUniQuery query_;
};

std::string Literal(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out;
}

TEST_F(BatchMariaDb, SameOutcomesAsOneLineAtATime) {
  testing_support::TTempFolder folder;
  folder.Write("rows.txt", "10\tten\n11\televen\n");
  const std::vector<std::string> script = {
      "INSERT INTO t VALUES (1, 'a')",
      // A result of 16 MiB in the middle of the window, read to its end.
      "SELECT REPEAT('x', 1048576) FROM seq_1_to_16",
      "INSERT INTO t VALUES (1, 'duplicate')",
      "INSERT INTO t VALUES (2, 'b'); SELECT * FROM t; INSERT INTO t VALUES (3, 'c')",
      "INSERT INTO t VALUES (4, 'd'); INSERT INTO t VALUES (1, 'dup'); INSERT INTO t VALUES (5, 'never')",
      "LOAD DATA LOCAL INFILE '" + Literal(folder.File("rows.txt")) + "' INTO TABLE t",
      "THIS IS NOT SQL",
      "UPDATE t SET v = CONCAT(v, '+') WHERE id IN (1, 10)",
      "INSERT INTO t VALUES (6, REPEAT('y', 300000))",
      "SELECT {fn CONCAT(a)}",
      "",
      "INSERT INTO t VALUES (7, :forgotten)",
  };
  const std::vector<std::string> expected = OneLineAtATime(query_, script);
  const std::string rows = Rows();
  EXPECT_EQ(rows, "1=a+,2=b,3=c,4=d,6=yyyyyyyy,7=NULL,10=ten+,11=eleven");
  for (std::size_t window : {TStatementBatch::kDefaultWindowBytes, 2 * TStatementBatch::kLineCost + 160}) {
    SCOPED_TRACE("window " + std::to_string(window));
    ResetTable();
    EXPECT_EQ(Batched(query_, script, window), expected);
    EXPECT_EQ(Rows(), rows);
  }
}

// A session lost in the middle of the script ends the run there: the lines
// sent without their replies are named, and no later line runs, on that
// session or on a new one, although the account could log in again. With the
// lines written ahead (the default window) and with each line alone.
TEST_F(BatchMariaDb, ALostSessionEndsTheRun) {
  std::vector<std::string> script = {"INSERT INTO t VALUES (1, 'a')", "KILL CONNECTION_ID()"};
  for (int id = 3; id <= 600; ++id) script.push_back("INSERT INTO t VALUES (" + std::to_string(id) + ", 'x')");
  const struct {
    const char* what;
    std::size_t window;
    bool ahead;
  } cases[] = {
      {"written ahead", TStatementBatch::kDefaultWindowBytes, true},
      {"each line alone", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!connection_.Connected()) connection_.Connect();
    ResetTable();
    TBatchEnd end;
    const std::vector<std::string> outcomes = Batched(query_, script, c.window, &end);
    ASSERT_TRUE(end.sessionLost);
    // The server resets the connection with lines unread, which may take
    // replies already sent with it: the run stops at the first line whose
    // reply was lost, and reports every line before it.
    ASSERT_GE(end.stopLine, 1u);
    ASSERT_LE(end.stopLine, 3u);
    ASSERT_EQ(outcomes.size(), end.stopLine - 1);
    if (end.stopLine > 1) {
      EXPECT_EQ(outcomes[0], "1 ok");
    }
    if (end.stopLine > 2) {
      EXPECT_EQ(outcomes[1].rfind("2 failed 1927 ", 0), 0u) << outcomes[1];
    }
    EXPECT_TRUE(end.error.fatal);
    EXPECT_FALSE(end.error.ok);
    EXPECT_EQ(end.error.errorCode, 2013) << end.error.message;
    EXPECT_EQ(end.lastSent, c.ahead ? script.size() : end.stopLine);
    EXPECT_FALSE(connection_.Connected()) << "the batch logged in again";
    EXPECT_TRUE(connection_.Options().AllowImplicitConnect) << "the connection's own setting is back";
    connection_.Connect();
    EXPECT_EQ(Rows(), "1=a");
  }
}

#ifndef _WIN32
// The relay of tests/support/cutting_relay.py in front of the test server,
// stopped by its PID.
class TCuttingRelay {
 public:
  explicit TCuttingRelay(long long cutAfter) {
    const std::string state = folder_.File("relay");
    testing_support::RunProcess("/bin/bash",
                                {"-c", "/usr/bin/python3 \"$1\" \"$2\" \"$3\" \"$4\" 120 </dev/null >/dev/null 2>&1 &", "bash",
                                 ATUALIZADOR_SOURCE_DIR "/tests/support/cutting_relay.py",
                                 std::to_string(dataaccess_test::MariaDbPort()), std::to_string(cutAfter), state},
                                "", 10000);
    for (int i = 0; i < 100 && !platform::FileExists(state); ++i) platform::SleepMs(50);
    if (!platform::FileExists(state)) return;
    const std::string text = testing_support::ReadWholeFile(state);
    const std::size_t space = text.find(' ');
    pid_ = rtl::StrToIntDef(text.substr(0, space), 0);
    port_ = rtl::StrToIntDef(rtl::Trim(text.substr(space + 1)), 0);
  }
  ~TCuttingRelay() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  TCuttingRelay(const TCuttingRelay&) = delete;
  TCuttingRelay& operator=(const TCuttingRelay&) = delete;
  int Port() const { return port_; }

 private:
  testing_support::TTempFolder folder_;
  int pid_ = 0;
  int port_ = 0;
};

// A line whose connection is cut inside its second result: the loss is the
// line's, the run stops there, the lines written ahead are unanswered, and
// the batch says the session was lost.
TEST_F(BatchMariaDb, ALossInsideALaterResultOfALineEndsTheRun) {
  TCuttingRelay relay(3 << 20);
  ASSERT_NE(relay.Port(), 0) << "the cutting relay did not start";
  TUniConnection cut;
  dataaccess_test::ConfigureForMariaDb(cut, "tester", "tester_pw", kDatabase);
  cut.SetPort(relay.Port());
  cut.Connect();
  TUniQuery query;
  query.SetConnection(&cut);
  const std::vector<std::string> script = {
      "INSERT INTO t VALUES (1, 'a')",
      "SELECT 1; SELECT REPEAT('x', 8000000)",
      "INSERT INTO t VALUES (3, 'c')",
      "INSERT INTO t VALUES (4, 'd')",
  };
  TBatchEnd end;
  const std::vector<std::string> outcomes = Batched(query, script, TStatementBatch::kDefaultWindowBytes, &end);
  EXPECT_EQ(outcomes, std::vector<std::string>{"1 ok"});
  EXPECT_TRUE(end.sessionLost);
  EXPECT_EQ(end.stopLine, 2u);
  EXPECT_EQ(end.lastSent, script.size());
  EXPECT_EQ(end.error.errorCode, 2013) << end.error.message;
  EXPECT_TRUE(end.error.fatal);
  EXPECT_FALSE(cut.Connected());
  EXPECT_EQ(Rows().substr(0, 3), "1=a");
}
#endif

}  // namespace
