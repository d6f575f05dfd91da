// The data-access layer against the real MariaDB of tests/support/mariadb.sh:
// statements through TUniQuery (affected rows, result sets and their release,
// several statements on one line, server errors, parameter literals read back
// byte for byte) and the connection component (database switch, setters,
// unreachable server, a connection killed from another session).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataaccess/MyClassesUni.h"
#include "dataaccess/MySQLUniProvider.h"
#include "dataaccess/Uni.h"
#include "tests/dataaccess/MariaDbSupport.h"
#include "tests/support/Messages.h"

using namespace dataaccess;
using testing_support::ErrorCodeOf;

namespace {

// Each table the suite makes lives in this database. The database is dropped and recreated only
// once per suite in SetUpTestSuite, so tables stay between tests and every test must use a table
// name of its own: upd, sel, multi, err, road and so on.
constexpr const char* kDatabase = "dataaccess_tests";

// The defaults are the tester account on kDatabase. Tests pass another user, or the admin with an
// empty password, only where the account itself is what they check.
void Configure(TUniConnection& c, const std::string& user = "tester", const std::string& password = "tester_pw",
               const std::string& database = kDatabase) {
  dataaccess_test::ConfigureForMariaDb(c, user, password, database);
}

class MariaDb : public ::testing::Test {
 protected:
  // Runs once before any test of the suite. A port of 0 means the fixture gave no server, and
  // ASSERT_NE then stops the suite. The provider is registered before the recreate, because
  // RecreateDatabase's admin connection names the "MySQL" provider.
  static void SetUpTestSuite() {
    ASSERT_NE(dataaccess_test::MariaDbPort(), 0) << "the mariadb fixture did not start (run through ctest)";
    RegisterMySQLUniProvider();
    dataaccess_test::RecreateDatabase(kDatabase);
  }

  // Each test starts with its own session, already connected, with query_ bound to it.
  MariaDb() {
    Configure(connection_);
    connection_.Connect();
    query_.SetConnection(&connection_);
  }

  // Runs one line as the updater does: Close, clear, add the line, Execute.
  void Run(const std::string& line) {
    query_.Close();
    query_.SQL().Clear();
    query_.SQL().Add(line);
    query_.Execute();
  }

  // The first column of the first row of a SELECT, through a query of its own.
  std::string Scalar(const std::string& select) {
    // Scalar uses a separate query, so the open result of query_ and its RowsAffected are left as
    // they were. It returns "<no row>" for an empty result and "<NULL>" for a NULL first column.
    TUniQuery q;
    q.SetConnection(&connection_);
    q.SQL().Add(select);
    q.Execute();
    EXPECT_TRUE(q.Active()) << select;
    if (q.Eof()) return "<no row>";
    return q.Row()[0].value_or("<NULL>");
  }

  TUniConnection connection_;
  TUniQuery query_;
};

// Worked numbers: the three rows get ids 1, 2 and 3. The first UPDATE matches b=2 and b=3, so the
// count is 2. The second UPDATE matches all 3 rows, although only b=1 still had a=0. The next
// insert gets id 4, and the connection property reports the same id.
TEST_F(MariaDb, UpdateReportsTheRowsTheServerCounted) {
  Run("CREATE TABLE upd (id INT AUTO_INCREMENT PRIMARY KEY, a INT, b INT)");
  Run("INSERT INTO upd (a, b) VALUES (0, 1), (0, 2), (0, 3)");
  EXPECT_EQ(query_.RowsAffected(), 3);
  EXPECT_EQ(query_.LastInsertId(), 1);
  Run("UPDATE upd SET a = 1 WHERE b >= 2");
  EXPECT_FALSE(query_.Active());
  EXPECT_EQ(query_.RowsAffected(), 2);
  // Rows matched, not only rows changed: the client asks for found rows.
  Run("UPDATE upd SET a = 1 WHERE b >= 1");
  EXPECT_EQ(query_.RowsAffected(), 3);
  Run("INSERT INTO upd (a, b) VALUES (9, 9)");
  EXPECT_EQ(query_.LastInsertId(), 4);
  EXPECT_EQ(VarToInt(connection_.IConnection()->GetProperty(prLastInsertId)), 4);
}

// The rows (2, NULL) and (3, '') show that NULL and the empty string stay apart: "2=NULL" against
// "3=". FieldIndex("NAME") finding "name" shows the lookup ignores case.
TEST_F(MariaDb, SelectOpensTheQueryAndCloseFreesTheSession) {
  Run("CREATE TABLE sel (a INT, b VARCHAR(10))");
  Run("INSERT INTO sel VALUES (1, 'one'), (2, NULL), (3, '')");
  Run("SELECT a, b AS name FROM sel ORDER BY a");
  ASSERT_TRUE(query_.Active());
  ASSERT_EQ(query_.Fields().size(), 2u);
  EXPECT_EQ(query_.Fields()[1].name, "name");
  EXPECT_EQ(query_.Fields()[0].dataType, TFieldType::ftInteger);
  EXPECT_EQ(query_.FieldIndex("NAME"), 1);
  std::vector<std::string> seen;
  for (; !query_.Eof(); query_.Next()) seen.push_back(*query_.Row()[0] + "=" + query_.Row()[1].value_or("NULL"));
  EXPECT_EQ(seen, (std::vector<std::string>{"1=one", "2=NULL", "3="}));
  query_.Close();
  EXPECT_FALSE(query_.Active());
  // After this update a holds 11, 12 and 13, so the second row read below is "12".
  Run("UPDATE sel SET a = a + 10");
  EXPECT_EQ(query_.RowsAffected(), 3);

  // Reading a few rows at a time: Close discards the rest and the session is free.
  query_.SpecificOptions().SetValue("FetchAll", "False");
  query_.SetFetchRows(1);
  Run("SELECT a FROM sel ORDER BY a");
  // With FetchAll off and one row per fetch, only the first row has been read when the query
  // opens.
  EXPECT_EQ(query_.RecordCount(), 1u);
  query_.Next();
  EXPECT_EQ(*query_.Row()[0], "12");
  query_.Close();
  // Subtracting 10 puts a back to 1, 2 and 3, so the DELETE of a = 3 below removes exactly one
  // row.
  Run("UPDATE sel SET a = a - 10");
  EXPECT_EQ(query_.RowsAffected(), 3);
  // The next Execute closes a result left open, as does a change of the text.
  Run("SELECT a FROM sel");
  // Execute on the same text while a result is open leaves the query active again, with a new
  // result.
  query_.Execute();
  EXPECT_TRUE(query_.Active());
  query_.SQL().SetText("DELETE FROM sel WHERE a = 3");
  EXPECT_FALSE(query_.Active());
  query_.Execute();
  EXPECT_EQ(query_.RowsAffected(), 1);
}

// Worked numbers: the first UPDATE sets a=5 on one row and the second sets a=6 on two.
// RowsAffected adds them up to 3, and SUM(a) is 5+6+6=17.
TEST_F(MariaDb, StatementsOnOneLineAllRun) {
  Run("CREATE TABLE multi (a INT, b INT)");
  Run("INSERT INTO multi VALUES (0, 1), (0, 2), (0, 3)");
  Run("UPDATE multi SET a = 5 WHERE b = 1; UPDATE multi SET a = 6 WHERE b > 1");
  EXPECT_FALSE(query_.Active());
  EXPECT_EQ(query_.RowsAffected(), 3);
  EXPECT_EQ(Scalar("SELECT SUM(a) FROM multi"), "17");

  // Rows before the first result set are summed; that result set opens the query.
  Run("UPDATE multi SET a = 0 WHERE b = 1; SELECT b FROM multi ORDER BY b");
  EXPECT_TRUE(query_.Active());
  EXPECT_EQ(query_.RowsAffected(), 1);
  EXPECT_EQ(query_.RecordCount(), 3u);

  // Results after the first are read and dropped on Close, and their statements ran.
  Run("SELECT 1; UPDATE multi SET a = 7; SELECT 2");
  EXPECT_TRUE(query_.Active());
  query_.Close();
  EXPECT_EQ(Scalar("SELECT SUM(a) FROM multi"), "21");
  // A failing later statement does not leave the session out of step.
  Run("SELECT 1; UPDATE no_such_table SET a = 1");
  query_.Close();
  EXPECT_EQ(Scalar("SELECT 42"), "42");
}

TEST_F(MariaDb, ServerErrorsArriveAsEUniErrorAndTheNextStatementRuns) {
  // An empty line and a line of only blanks both reach the server, which answers with its
  // empty-query error, 1065.
  EXPECT_EQ(ErrorCodeOf<EUniError>([&] { Run(""); }), 1065);
  EXPECT_EQ(ErrorCodeOf<EUniError>([&] { Run("   "); }), 1065);
  Run("CREATE TABLE err (a VARCHAR(10))");
  try {
    Run("INSERT INTO err VALUES (\"text\")");
    ADD_FAILURE() << "no error";
  } catch (const EUniError& e) {
    EXPECT_EQ(e.ErrorCode(), 1054);
    EXPECT_NE(e.Message().find("Unknown column 'text'"), std::string::npos) << e.Message();
    EXPECT_EQ(e.Component(), &query_);
    EXPECT_FALSE(e.IsFatalError());
  }
  try {
    // The lines are split by CRLF, so WHERE is on the third line. The inner EMyError reports that
    // line, and the message starts with the CRLF and the #42000 SQLSTATE.
    Run("SELECT 1\r\nFROM\r\nWHERE");
    ADD_FAILURE() << "no error";
  } catch (const EUniError& e) {
    EXPECT_EQ(e.ErrorCode(), 1064);
    EXPECT_EQ(e.Message().substr(0, 8), "\r\n#42000");
    auto* inner = dynamic_cast<const EMyError*>(e.InnerError());
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->LineNumber(), 3);
  }
  EXPECT_FALSE(query_.Active());
  // The trailing {MYSQL} is accepted and removed before sending. The row is inserted and counted.
  Run("INSERT INTO err VALUES ('x') {MYSQL}");
  EXPECT_EQ(query_.RowsAffected(), 1);

  // Rewriting errors come before anything is sent: the session's statement count stays.
  std::string questions = Scalar("SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'QUESTIONS'");
  EXPECT_THROW(Run("SELECT { MYSQL}"), rtl::Exception);
  EXPECT_THROW(Run("UPDATE err SET a = 'y'\x0C WHERE 1"), rtl::Exception);
  std::string after = Scalar("SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'QUESTIONS'");
  EXPECT_EQ(std::stoi(after), std::stoi(questions) + 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM err WHERE a = 'y'"), "0");
}

TEST_F(MariaDb, ScriptLinesAsTheUpdaterRunsThem) {
  const std::vector<std::string> script = {
      "CREATE TABLE road (a INT)",  "INSERT INTO road VALUES (1)",           "INSERT INTO road VALUES (\"x\")",
      "",                           "SELECT * FROM road",                    "INSERT INTO road VALUES (2) -- two",
      "UPDATE road SET a = a * 10", "INSERT INTO road VALUES (:forgotten)",
  };
  std::vector<int> failures;
  // Each line runs on its own as in the updater: a failing line is recorded and the loop goes on.
  for (const auto& line : script) {
    try {
      Run(line);
    } catch (const rtl::Exception&) {
      failures.push_back(static_cast<int>(&line - script.data()));
    }
  }
  EXPECT_EQ(failures, (std::vector<int>{2, 3}));
  EXPECT_EQ(Scalar("SELECT SUM(a) FROM road"), "30");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM road WHERE a IS NULL"), "1");
}

TEST_F(MariaDb, ParameterLiteralsReadBackByteForByte) {
  Run("CREATE TABLE par (s VARBINARY(300), i BIGINT, f DOUBLE, d DATE, dt DATETIME(3), tm TIME(3), b TINYINT, n INT)");
  std::string allBytes;
  // The 256 bytes include zero, the quote and the backslash, so the escaping of every byte value
  // gets tested.
  for (int c = 0; c < 256; ++c) allBytes += static_cast<char>(c);
  query_.SQL().SetText("INSERT INTO par VALUES (:s, :i, :f, :d, :dt, :tm, :b, :n)");
  query_.ParamByName("s").SetAsString(allBytes);
  // This is 2^53+1 negated. A value sent as a double would come back as ...992, so the exact
  // digits show the integer went as an integer. -1234.5625 is exact in binary, so its text also
  // reads back whole.
  query_.ParamByName("i").SetAsLargeInt(-9007199254740993);
  query_.ParamByName("f").SetAsFloat(-1234.5625);
  query_.ParamByName("d").SetAsDate(EncodeDate(1999, 12, 31));
  query_.ParamByName("dt").SetAsDateTime(EncodeDate(2020, 2, 29) + EncodeTime(23, 59, 58, 7));
  // One day plus 2:03:04.005 reads back as the TIME "26:03:04.005", because the whole day adds 24
  // hours.
  query_.ParamByName("tm").SetAsTime(1 + EncodeTime(2, 3, 4, 5));
  query_.ParamByName("b").SetAsBoolean(true);
  // :n is never set, so it goes as NULL, and row[7] has no value.
  query_.Execute();
  EXPECT_EQ(query_.RowsAffected(), 1);

  Run("SELECT s, i, f, d, dt, tm, b, n FROM par");
  ASSERT_FALSE(query_.Eof());
  const TRowValues& row = query_.Row();
  EXPECT_EQ(*row[0], allBytes);
  EXPECT_EQ(*row[1], "-9007199254740993");
  EXPECT_EQ(*row[2], "-1234.5625");
  EXPECT_EQ(*row[3], "1999-12-31");
  EXPECT_EQ(*row[4], "2020-02-29 23:59:58.007");
  EXPECT_EQ(*row[5], "26:03:04.005");
  EXPECT_EQ(*row[6], "1");
  EXPECT_FALSE(row[7].has_value());
}

TEST_F(MariaDb, CharacterSetsOfTheSession) {
  Run("CREATE TABLE cs (u VARCHAR(10) CHARACTER SET utf8mb4, g VARCHAR(10) CHARACTER SET gbk, b VARBINARY(10))");
  // Use-unicode: the text goes as UTF-8 and comes back in the 8-bit code page.
  connection_.Disconnect();
  connection_.SpecificOptions().SetValue("UseUnicode", "True");
  query_.SQL().SetText("INSERT INTO cs (u) VALUES (:u)");
  // In the 8-bit code page, ç, ã and 0x80 become C3A7, C3A3 and the three UTF-8 bytes E282AC, as
  // the HEX below shows.
  query_.ParamByName("u").SetAsString("a\xE7\xE3o \x80");
  query_.Execute();
  EXPECT_EQ(Scalar("SELECT HEX(u) FROM cs"), "61C3A7C3A36F20E282AC");
  EXPECT_EQ(Scalar("SELECT u FROM cs"), "a\xE7\xE3o \x80");
  EXPECT_EQ(Scalar("SELECT @@character_set_client"), "utf8mb3");

  // gbk: a double-byte character whose second byte is a backslash stays whole,
  // and a first byte without a second is escaped on its own.
  connection_.Disconnect();
  connection_.SpecificOptions().SetText("Charset=gbk");
  Run("DELETE FROM cs");
  query_.SQL().SetText("INSERT INTO cs (g, b) VALUES (:g, :b)");
  // B0 5C forms one gbk character, so its 5C is not escaped, and HEX(g) shows only the three
  // bytes. In b, the last B0 has no second byte, so the quote after it is escaped apart and is
  // stored as 27.
  query_.ParamByName("g").SetAsString("\xB0\\x");
  query_.ParamByName("b").SetAsString("\xB0\\x\xB0'");
  query_.Execute();
  EXPECT_EQ(Scalar("SELECT HEX(g) FROM cs"), "B05C78");
  EXPECT_EQ(Scalar("SELECT HEX(b) FROM cs"), "B05C78B027");
  EXPECT_EQ(Scalar("SELECT @@character_set_client"), "gbk");
}

TEST_F(MariaDb, StringLiteralsFollowTheSqlModeWhenAskedToCheckIt) {
  Run("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'");
  // With the check turned on, the layer reads the session's sql_mode. The backslash is then not
  // doubled, and the quote is escaped without a backslash.
  connection_.IConnection()->SetProperty(prCheckBackslashes, true);
  EXPECT_FALSE(VarToBool(connection_.IConnection()->GetProperty(prBackslashEscapes)));
  query_.SQL().SetText("SELECT :s");
  query_.ParamByName("s").SetAsString("it's a \\ backslash");
  query_.Execute();
  EXPECT_EQ(*query_.Row()[0], "it's a \\ backslash");
}

TEST_F(MariaDb, DatabaseSwitchesOnTheOpenSession) {
  const std::string id = Scalar("SELECT CONNECTION_ID()");
  // Blanks around the name are trimmed. The same CONNECTION_ID afterwards shows the database
  // changed on the open session, with no new connection.
  connection_.SetDatabase(" mysql ");
  EXPECT_EQ(connection_.Database(), "mysql");
  EXPECT_EQ(Scalar("SELECT DATABASE()"), "mysql");
  EXPECT_TRUE(connection_.Connected());
  EXPECT_EQ(Scalar("SELECT CONNECTION_ID()"), id);
}

TEST_F(MariaDb, UnknownDatabaseLeavesTheConnectionOpen) {
  // After error 1049 the component keeps the requested name, but the server stays on kDatabase.
  EXPECT_EQ(ErrorCodeOf<EUniError>([&] { connection_.SetDatabase("no_such_database"); }), 1049);
  EXPECT_TRUE(connection_.Connected());
  EXPECT_EQ(connection_.Database(), "no_such_database");
  EXPECT_EQ(Scalar("SELECT DATABASE()"), kDatabase);
}

TEST_F(MariaDb, SettersCloseOnlyForADifferentValue) {
  const std::string id = Scalar("SELECT CONNECTION_ID()");
  // Setting the same password, server and port does not close the session: the CONNECTION_ID is
  // unchanged.
  connection_.SetPassword("tester_pw");
  connection_.SetServer("127.0.0.1");
  connection_.SetPort(dataaccess_test::MariaDbPort());
  EXPECT_TRUE(connection_.Connected());
  EXPECT_EQ(Scalar("SELECT CONNECTION_ID()"), id);

  // A different password closes the session at once. Connect then fails with 1045 and leaves the
  // component closed.
  connection_.SetPassword("wrong");
  EXPECT_FALSE(connection_.Connected());
  EXPECT_EQ(ErrorCodeOf<EUniError>([&] { connection_.Connect(); }), 1045);
  EXPECT_FALSE(connection_.Connected());
  connection_.SetPassword("tester_pw");
  connection_.Connect();
  EXPECT_NE(Scalar("SELECT CONNECTION_ID()"), id);

  // The other accounts of the fixture: the pre-4.1 scramble and no password.
  for (auto [user, password] : {std::pair{"old_user", "old_pw"}, std::pair{"nopass_user", ""}}) {
    TUniConnection other;
    Configure(other, user, password);
    other.Connect();
    EXPECT_TRUE(other.Connected()) << user;
  }
}

TEST_F(MariaDb, UnreachableServerIsAFatalEUniError) {
  TUniConnection unreachable;
  Configure(unreachable);
  // Port 1 makes the connect fail with 2003. OnError runs once, with the fatal flag set.
  unreachable.SetPort(1);
  int calls = 0;
  unreachable.OnError = [&](TCustomDAConnection*, EDAError& e, bool&) {
    ++calls;
    EXPECT_TRUE(e.IsFatalError());
  };
  try {
    unreachable.Connect();
    ADD_FAILURE() << "no error";
  } catch (const EUniError& e) {
    EXPECT_EQ(e.ErrorCode(), 2003);
    EXPECT_TRUE(e.IsFatalError());
  }
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(unreachable.Connected());

  // When the handler clears fail, Connect throws rtl::EAbort instead of the EUniError.
  unreachable.OnError = [](TCustomDAConnection*, EDAError&, bool& fail) { fail = false; };
  EXPECT_THROW(unreachable.Connect(), rtl::EAbort);
  EXPECT_FALSE(unreachable.Connected());
}

TEST_F(MariaDb, KilledConnectionClosesTheComponentAndTheNextExecuteReconnects) {
  const std::string id = Scalar("SELECT CONNECTION_ID()");
  {
    // The admin session lives in its own block, so it is closed before the killed session is used.
    TUniConnection admin;
    Configure(admin, "atualizador_admin", "");
    TUniQuery kill;
    kill.SetConnection(&admin);
    kill.SQL().Add("KILL " + id);
    kill.Execute();
  }
  try {
    Run("DO 1");
    ADD_FAILURE() << "no error";
  } catch (const EUniError& e) {
    EXPECT_TRUE(e.IsFatalError()) << e.ErrorCode() << e.Message();
  }
  EXPECT_FALSE(connection_.Connected());
  // Run after the fatal error connects again on its own, which gives a new CONNECTION_ID.
  Run("DO 1");
  EXPECT_TRUE(connection_.Connected());
  EXPECT_NE(Scalar("SELECT CONNECTION_ID()"), id);
}

TEST_F(MariaDb, PingAndValidityOfTheSession) {
  // The static_cast assumes that the MySQL provider's connection object is a TMySQLConnection.
  auto& object = static_cast<TMySQLConnection&>(*connection_.IConnection());
  object.Ping();
  EXPECT_TRUE(object.CheckIsValid());
  EXPECT_EQ(object.ServerMajor(), 5);  // MariaDB announces itself as 5.5.5-10.x
  EXPECT_NE(object.ServerVersionFull().find("MariaDB"), std::string::npos);
  connection_.Disconnect();
  // After Disconnect, the same object reports the session as invalid.
  EXPECT_FALSE(object.CheckIsValid());
}

}  // namespace
