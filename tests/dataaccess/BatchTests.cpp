// The statement batch against the one-line execution it stands for: the same
// bytes handed down and the same outcome for every line, in order (through a
// recording API object, and against the real MariaDB with result sets,
// several statements on a line, a LOAD DATA LOCAL line and failures in the
// middle); a line that may ask for a local file goes alone; the lines written
// ahead of a lost connection fail with its error and are not sent again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataaccess/MySQLUniProvider.h"
#include "dataaccess/StatementBatch.h"
#include "dataaccess/Uni.h"
#include "tests/dataaccess/MariaDbSupport.h"
#include "tests/dataaccess/RecordedQueryTest.h"
#include "tests/support/TempFolder.h"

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

std::vector<std::string> Batched(TUniQuery& query, const std::vector<std::string>& script, std::size_t window = 256) {
  TStatementBatch batch(query);
  batch.WindowLines = window;
  std::size_t next = 0;
  std::vector<std::string> outcomes;
  batch.Run(
      [&](std::string& line) {
        if (next == script.size()) return false;
        line = script[next++];
        return true;
      },
      [&](const TStatementOutcome& o) { outcomes.push_back(Describe(o)); });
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
  for (std::size_t window : {std::size_t{256}, std::size_t{3}, std::size_t{1}}) {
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
  for (std::size_t window : {std::size_t{256}, std::size_t{2}}) {
    SCOPED_TRACE("window " + std::to_string(window));
    ResetTable();
    EXPECT_EQ(Batched(query_, script, window), expected);
    EXPECT_EQ(Rows(), rows);
  }
}

TEST_F(BatchMariaDb, LinesInFlightWhenTheConnectionIsLostFailWithItsError) {
  const std::vector<std::string> script = {
      "INSERT INTO t VALUES (1, 'a')", "KILL CONNECTION_ID()", "INSERT INTO t VALUES (2, 'b')",
      "INSERT INTO t VALUES (3, 'c')", "INSERT INTO t VALUES (4, 'd')",
  };
  const std::vector<std::string> outcomes = Batched(query_, script);
  ASSERT_EQ(outcomes.size(), 5u);
  // The server resets the connection with lines unread, which may take replies
  // already sent with it: from the first line whose reply was lost on, every
  // line fails with that same fatal error. The lines behind the kill never ran.
  std::size_t first = 0;
  while (first < outcomes.size() && outcomes[first].find(" fatal") == std::string::npos) ++first;
  ASSERT_LE(first, 2u) << outcomes[2];
  const std::string lost = outcomes[first].substr(1);
  for (std::size_t i = first; i < outcomes.size(); ++i) EXPECT_EQ(outcomes[i], std::to_string(i + 1) + lost);
  if (first > 0) {
    EXPECT_EQ(outcomes[0], "1 ok");
  }
  if (first > 1) {
    EXPECT_EQ(outcomes[1].rfind("2 failed", 0), 0u) << outcomes[1];
  }
  connection_.Connect();
  EXPECT_EQ(Rows(), "1=a");
}

}  // namespace
