// The MySQL client against the real MariaDB that tests/support/mariadb.sh
// starts: logins (4.1, pre-4.1 through a switch request, empty password, a
// method the client lacks), statements, results, multiple
// results, LOCAL INFILE, payloads past 16 MiB with and without compression,
// time-outs and the connect failures.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mysql/MySqlApiDirectUni.h"
#include "mysql/MySqlSessionUni.h"
#include "platform/Sockets.h"
#include "tests/mysql/ApiSession.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestState.h"

using namespace mysql;
using mysql_test::Api;
using mysql_test::Session;

namespace {

// Databases are named after the build, so that the native and the Windows
// suites never meet.
#ifdef _WIN32
const std::string kDatabase = "mysqlt_client_windows";
#else
const std::string kDatabase = "mysqlt_client_native";
#endif

// The fixture publishes the port it bound for the "mariadb" service; SetUpTestSuite treats 0 as
// the fixture not having started.
unsigned Port() { return static_cast<unsigned>(testing_support::ServicePort("mariadb")); }

// Connects or records why not; the session is returned either way.
Session Connect(const std::string& user, const std::string& password, std::uint32_t flags = 0,
                const std::string& database = kDatabase, const std::string& host = "127.0.0.1") {
  // Options go in before RealConnect, whose return value is ignored here; callers read ErrorCode
  // instead. CLIENT_MULTI_STATEMENTS is what lets the semicolon-separated texts in SetUpTestSuite
  // and MultipleStatementsAndResults reach the server as one query. Extra flags such as
  // CLIENT_COMPRESS are ORed in.
  Session s(Api().CreateSession());
  Api().SetOption(s.get(), MYSQL_OPT_CONNECT_TIMEOUT, 10);
  Api().SetReadWriteTimeout(s.get(), 30);
  Api().RealConnect(s.get(), host, user, password, database, Port(), "",
                    CLIENT_FOUND_ROWS | CLIENT_MULTI_STATEMENTS | flags);
  return s;
}

// Returns RealQuery's code: 0 on success, otherwise a server code such as 1064 or a client code
// such as CR_COMMANDS_OUT_OF_SYNC. The tests compare against these directly.
int Exec(TMySqlSession* s, const std::string& sql) { return Api().RealQuery(s, sql.data(), sql.size()); }

// All rows of a result, each column as text ("NULL" for NULL).
std::vector<std::vector<std::string>> Rows(TMySqlSession* s) {
  std::vector<std::vector<std::string>> rows;
  // UseResult streams rows and yields null when the last statement produced no result set, so an
  // OK-only statement gives an empty vector.
  TMySqlResultSet* reader = Api().UseResult(s);
  if (reader == nullptr) return rows;
  while (TMySqlBinds* row = Api().FetchRow(reader)) {
    std::vector<std::string> values;
    for (int i = 0; i < Api().NumFields(reader); ++i)
      values.push_back(Api().ColumnIsNull(row, i) ? "NULL" : Api().ColumnAsString(row, i));
    rows.push_back(values);
  }
  // The result is freed only after FetchRow has returned null, so the session is ready for the
  // next command.
  Api().FreeResult(reader);
  return rows;
}

std::string Scalar(TMySqlSession* s, const std::string& sql) {
  // The error is folded into the returned text so a failed comparison shows the server's message.
  // An empty string means no row or no column.
  if (Exec(s, sql) != 0) return "error " + Api().ErrorText(s);
  auto rows = Rows(s);
  return rows.empty() || rows[0].empty() ? "" : rows[0][0];
}

class Server : public ::testing::Test {
 protected:
  // The admin account logs in with an empty password and no default database, because kDatabase
  // may not exist yet. The drop and create travel as one multi-statement text.
  static void SetUpTestSuite() {
    ASSERT_NE(Port(), 0u) << "the mariadb fixture did not start";
    Session admin = Connect("atualizador_admin", "", 0, "");
    ASSERT_EQ(Api().ErrorCode(admin.get()), 0) << Api().ErrorText(admin.get());
    ASSERT_EQ(Exec(admin.get(), "DROP DATABASE IF EXISTS " + kDatabase + "; CREATE DATABASE " + kDatabase), 0);
    // NextResult returns 0 while it moved on to another result and nonzero at the end, so this
    // loop consumes the CREATE's result after the DROP's.
    while (Api().NextResult(admin.get()) == 0) {
    }
  }
  static void TearDownTestSuite() {
    // Errors are not checked here; the drop is best effort.
    Session admin = Connect("atualizador_admin", "", 0, "");
    Exec(admin.get(), "DROP DATABASE IF EXISTS " + kDatabase);
  }
  void SetUp() override {
    // Each test gets a fresh session in kDatabase, so a test that kills or times out its session
    // does not affect the others.
    s = Connect("tester", "tester_pw");
    ASSERT_EQ(Api().ErrorCode(s.get()), 0) << Api().ErrorText(s.get());
  }
  Session s;
};

}  // namespace

TEST_F(Server, LoginsOfEveryKind) {
  const struct {
    std::string user, password;
    int code;
  } cases[] = {
      {"tester", "tester_pw", 0},
      {"nopass_user", "", 0},
      {"old_user", "old_pw", 0},  // the server asks for the pre-4.1 scramble
      {"tester", "wrong", 1045},
      {"old_user", "wrong", 1045},
      {"nopass_user", "any", 1045},
      {"ed_user", "ed_pw", 2059},  // a method this client does not have
  };
  // Each case opens its own session, so a failed login cannot leave state for the next case.
  for (const auto& c : cases) {
    Session session = Connect(c.user, c.password);
    EXPECT_EQ(Api().ErrorCode(session.get()), c.code) << c.user << ": " << Api().ErrorText(session.get());
    // MariaDB names its methods: the pre-4.1 account is reached through a switch request.
    EXPECT_NE(session->ClientFlags() & CLIENT_PLUGIN_AUTH, 0u) << c.user;
    if (c.code == 2059) {
      EXPECT_EQ(Api().ErrorText(session.get()), "Authentication plugin 'client_ed25519' cannot be loaded");
      continue;
    }
    if (c.code == 1045) {
      // rfind(x, 0) == 0 is a starts-with check. The server's message arrives after "\r\n#" and
      // the SQLSTATE.
      EXPECT_EQ(Api().ErrorText(session.get()).rfind("\r\n#28000Access denied for user '" + c.user + "'", 0), 0u);
      continue;
    }
    // CURRENT_USER() returns user@host, so only the prefix up to '@' is checked.
    EXPECT_EQ(Scalar(session.get(), "SELECT CURRENT_USER()").rfind(c.user + "@", 0), 0u) << c.user;
    EXPECT_EQ(Scalar(session.get(), "SELECT DATABASE()"), kDatabase);
  }
}

TEST_F(Server, SessionFacts) {
  EXPECT_NE(Api().ServerInfo(s.get()).find("MariaDB"), std::string::npos);
  EXPECT_EQ(Api().HostInfo(s.get()), "127.0.0.1 via TCP/IP");
  EXPECT_EQ(Api().ClientInfo(), "8.0.0 Direct");
  EXPECT_EQ(Scalar(s.get(), "SELECT CONNECTION_ID()"), std::to_string(Api().ThreadId(s.get())));
  // With no charset option, the session's client character set is latin1.
  EXPECT_EQ(Scalar(s.get(), "SELECT @@character_set_client"), "latin1");
  EXPECT_EQ(Api().Ping(s.get()), 0);
  EXPECT_THROW(Api().CharacterSetName(s.get()), rtl::NotSupportedException);

  Session utf8(Api().CreateSession());
  // This session connects with flags 0 and an empty database, unlike Connect. substr(0, 4) accepts
  // any server name that begins with "utf8".
  Api().SetStrOption(utf8.get(), MYSQL_SET_CHARSET_NAME, "utf8");
  ASSERT_NE(Api().RealConnect(utf8.get(), "127.0.0.1", "tester", "tester_pw", "", Port(), "", 0), nullptr);
  EXPECT_EQ(Scalar(utf8.get(), "SELECT @@character_set_client").substr(0, 4), "utf8");

  // An empty host is "localhost".
  Session local = Connect("tester", "tester_pw", 0, kDatabase, "");
  ASSERT_EQ(Api().ErrorCode(local.get()), 0) << Api().ErrorText(local.get());
  // The empty host is reported as "localhost", yet the transport is still TCP/IP.
  EXPECT_EQ(Api().HostInfo(local.get()), "localhost via TCP/IP");
}

TEST_F(Server, ConnectFailuresCarryTheTransportsText) {
  // A port nobody listens on: bind one, then close it.
  platform::net::SocketHandle probe = platform::net::OpenStream(platform::net::Family::kIPv4);
  ASSERT_TRUE(platform::net::Bind(probe, platform::net::Endpoint::IPv4(0x7F000001, 0)));
  platform::net::Endpoint bound;
  ASSERT_TRUE(platform::net::LocalEndpoint(probe, bound));
  platform::net::Close(probe);

  // Both a zero and a nonzero connect timeout must fail with 2003 and the same text layout.
  for (int timeout : {0, 5}) {
    Session refused(Api().CreateSession());
    Api().SetOption(refused.get(), MYSQL_OPT_CONNECT_TIMEOUT, timeout);
    EXPECT_EQ(Api().RealConnect(refused.get(), "127.0.0.1", "tester", "tester_pw", "", bound.port, "", 0), nullptr);
    EXPECT_EQ(Api().ErrorCode(refused.get()), 2003);
    const std::string text = Api().ErrorText(refused.get());
    EXPECT_EQ(text.rfind("Cannot connect to server on host '127.0.0.1':\r\n", 0), 0u) << text;
    // The socket code appears in decimal and then in hex: 10061 is 0x274D.
    EXPECT_NE(text.find(".\r\nSocket Error Code: 10061($274D)"), std::string::npos) << text;
  }

  Session unknown(Api().CreateSession());
  // Names under .invalid never resolve, so this fails in name lookup before any socket connects.
  // It reports the same 2003 with different text, and the system code is left unpinned.
  EXPECT_EQ(Api().RealConnect(unknown.get(), "no-such-host.invalid", "tester", "", "", Port(), "", 0), nullptr);
  EXPECT_EQ(Api().ErrorCode(unknown.get()), 2003);
  EXPECT_EQ(Api().ErrorText(unknown.get()).rfind("Unknown host 'no-such-host.invalid'.\r\nSocket Error Code: ", 0), 0u)
      << Api().ErrorText(unknown.get());
}

TEST_F(Server, StatementsAnsweredByOk) {
  ASSERT_EQ(Exec(s.get(), "CREATE TABLE ok_t (id INT AUTO_INCREMENT PRIMARY KEY, v VARCHAR(10))"), 0);
  ASSERT_EQ(Exec(s.get(), "INSERT INTO ok_t (v) VALUES ('a'), ('b'), ('c')"), 0);
  // A statement answered by OK has no fields, so UseResult returns null.
  EXPECT_EQ(Api().FieldCount(s.get()), 0);
  EXPECT_EQ(Api().UseResult(s.get()), nullptr);
  EXPECT_EQ(Api().AffectedRows(s.get()), 3);
  // For a multi-row insert, InsertId is the first generated id: 'a' got 1, then 'b' 2 and 'c' 3.
  EXPECT_EQ(Api().InsertId(s.get()), 1);
  EXPECT_EQ(Api().Info(s.get()), "Records: 3  Duplicates: 0  Warnings: 0");
  ASSERT_EQ(Exec(s.get(), "UPDATE ok_t SET v = 'z' WHERE id >= 2"), 0);
  // Only ids 2 and 3 match id >= 2, hence 2.
  EXPECT_EQ(Api().AffectedRows(s.get()), 2);

  EXPECT_EQ(Exec(s.get(), "SELEC 1"), 1064);
  EXPECT_EQ(Api().ErrorCode(s.get()), 1064);
  EXPECT_EQ(Api().ErrorText(s.get()).rfind("\r\n#42000You have an error in your SQL syntax", 0), 0u);
  // An empty query text is refused with 1065.
  EXPECT_EQ(Exec(s.get(), ""), 1065);
  // A successful statement clears both the code and the text left by the previous errors.
  EXPECT_EQ(Exec(s.get(), "DO 1"), 0);
  EXPECT_EQ(Api().ErrorCode(s.get()), 0);
  EXPECT_EQ(Api().ErrorText(s.get()), "");
}

TEST_F(Server, ResultSetsWithTypesNullsAndOutOfSync) {
  ASSERT_EQ(Exec(s.get(), "CREATE TABLE r_t (i INT NOT NULL, d DECIMAL(8,2), s VARCHAR(20), y YEAR, dt DATETIME)"), 0);
  ASSERT_EQ(Exec(s.get(), "INSERT INTO r_t VALUES (1, 2.50, '', 2024, '2024-01-02 03:04:05'), (2, NULL, 'x', NULL, NULL)"),
            0);
  ASSERT_EQ(Exec(s.get(), "SELECT i, d, s, y, dt FROM r_t ORDER BY i"), 0);
  EXPECT_EQ(Api().FieldCount(s.get()), 5);
  // While a SELECT's result is pending, any new command is out of sync, even before UseResult is
  // called.
  EXPECT_EQ(Exec(s.get(), "DO 1"), CR_COMMANDS_OUT_OF_SYNC);
  TMySqlResultSet* reader = Api().UseResult(s.get());
  ASSERT_NE(reader, nullptr);
  // A result can be taken only once; the second UseResult yields null.
  EXPECT_EQ(Api().UseResult(s.get()), nullptr);
  // Holding the reader open keeps the session out of sync until FreeResult.
  EXPECT_EQ(Exec(s.get(), "DO 1"), CR_COMMANDS_OUT_OF_SYNC);
  EXPECT_EQ(Api().ErrorText(s.get()), "Commands out of sync;  You can't run this command now");

  const struct {
    const char* name;
    TMySqlFieldType type;
    bool numeric;
  } columns[] = {{"i", FIELD_TYPE_LONG, true},
                 {"d", FIELD_TYPE_NEWDECIMAL, false},
                 {"s", FIELD_TYPE_VAR_STRING, false},
                 {"y", FIELD_TYPE_YEAR, true},
                 {"dt", FIELD_TYPE_DATETIME, false}};
  for (int i = 0; i < 5; ++i) {
    TMySqlFieldDesc desc;
    // The five columns are checked against the table in order: name, source table, wire type and
    // whether NUM_FLAG is set. DECIMAL is expected without NUM_FLAG and YEAR with it.
    Api().FetchFieldDirect(reader, i, desc, true);
    EXPECT_EQ(desc.name, columns[i].name);
    EXPECT_EQ(desc.table, "r_t");
    EXPECT_EQ(desc.type, columns[i].type) << desc.name;
    EXPECT_EQ((desc.flags & NUM_FLAG) != 0, columns[i].numeric) << desc.name;
  }
  TMySqlFieldDesc desc;
  Api().FetchFieldDirect(reader, 0, desc, false);
  EXPECT_NE(desc.flags & NOT_NULL_FLAG, 0u);

  TMySqlBinds* row = Api().FetchRow(reader);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(Api().ColumnAsString(row, 1), "2.50");
  EXPECT_FALSE(Api().ColumnIsNull(row, 2));
  // An empty string is not NULL: the column is present with length 0.
  EXPECT_EQ(Api().ColumnLength(row, 2), 0);
  EXPECT_EQ(Api().ColumnAsString(row, 4), "2024-01-02 03:04:05");
  row = Api().FetchRow(reader);
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(Api().ColumnIsNull(row, 1));
  // For a NULL column ColumnData yields no pointer, not an empty buffer.
  EXPECT_EQ(Api().ColumnData(reader, row, 1), nullptr);
  EXPECT_EQ(Api().FetchRow(reader), nullptr);
  // The end of rows leaves the error code at 0, which tells a clean end apart from a failed read.
  EXPECT_EQ(Api().ErrorCode(s.get()), 0);
  Api().FreeResult(reader);
  EXPECT_EQ(Exec(s.get(), "DO 1"), 0);
}

TEST_F(Server, FreeResultDiscardsUnreadRows) {
  // Three thousand rows of roughly 100 bytes each leave most of the result unread on the
  // connection after two fetches.
  const std::string sql =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
      "SELECT i, REPEAT('r', 100) FROM n";
  for (std::uint32_t flags : {0u, static_cast<std::uint32_t>(CLIENT_COMPRESS)}) {
    Session session = Connect("tester", "tester_pw", flags);
    ASSERT_EQ(Exec(session.get(), sql), 0);
    TMySqlResultSet* reader = Api().UseResult(session.get());
    ASSERT_NE(Api().FetchRow(reader), nullptr);
    ASSERT_NE(Api().FetchRow(reader), nullptr);
    // FreeResult must read and drop the unread rows, or the next query would find them; both plain
    // and compressed sessions are covered.
    Api().FreeResult(reader);
    EXPECT_EQ(Scalar(session.get(), "SELECT 'next'"), "next") << flags;
    // A result never opened is skipped as well.
    ASSERT_EQ(Exec(session.get(), sql), 0);
    // UseResult followed at once by FreeResult, with no row fetched at all.
    Api().FreeResult(Api().UseResult(session.get()));
    EXPECT_EQ(Scalar(session.get(), "SELECT 'after'"), "after") << flags;
  }
}

TEST_F(Server, RowBufferKeepsTheLastRows) {
  ASSERT_EQ(Exec(s.get(), "SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4"), 0);
  TMySqlResultSet* reader = Api().UseResult(s.get());
  // Keeps the last three rows in a ring addressed by FetchRowAt: rows 1, 2 and 3 land in slots 0,
  // 1 and 2, and row 4 goes back to slot 0.
  Api().SetRowBufferCount(reader, false, 3);
  for (int i = 0; i < 3; ++i) ASSERT_NE(Api().FetchRow(reader), nullptr);
  EXPECT_EQ(Api().ColumnAsString(Api().FetchRowAt(reader, 0), 0), "1");
  EXPECT_EQ(Api().ColumnAsString(Api().FetchRowAt(reader, 2), 0), "3");
  ASSERT_NE(Api().FetchRow(reader), nullptr);  // the ring wraps: slot 0 now holds row 4
  EXPECT_EQ(Api().ColumnAsString(Api().FetchRowAt(reader, 0), 0), "4");
  try {
    // After the wrap, slot 1 is expected to be rejected with ArgumentException.
    Api().FetchRowAt(reader, 1);
    FAIL();
  } catch (const rtl::ArgumentException& e) {
    EXPECT_EQ(e.Message(), "Invalid record number");
  }
  EXPECT_EQ(Api().FetchRow(reader), nullptr);
  Api().FreeResult(reader);
  EXPECT_EQ(Scalar(s.get(), "SELECT 5"), "5");
}

TEST_F(Server, MultipleStatementsAndResults) {
  // Five statements give five results: CREATE, INSERT (2 rows), SELECT, UPDATE and SELECT COUNT.
  // Exec returns the first result's code, and NextResult steps through the rest.
  ASSERT_EQ(Exec(s.get(), "CREATE TABLE m_t (a INT); INSERT INTO m_t VALUES (1), (2); SELECT a FROM m_t ORDER BY a; "
                         "UPDATE m_t SET a = a + 10; SELECT COUNT(*) FROM m_t"),
            0);
  EXPECT_TRUE(Api().MoreResults(s.get()));
  ASSERT_EQ(Api().NextResult(s.get()), 0);
  EXPECT_EQ(Api().AffectedRows(s.get()), 2);
  ASSERT_EQ(Api().NextResult(s.get()), 0);
  // The current result is the first SELECT, and a result set reports -1 affected rows.
  EXPECT_EQ(Api().AffectedRows(s.get()), -1);
  TMySqlResultSet* reader = Api().UseResult(s.get());
  ASSERT_NE(reader, nullptr);
  // NextResult is refused while the SELECT's reader is still open.
  EXPECT_EQ(Api().NextResult(s.get()), CR_COMMANDS_OUT_OF_SYNC);
  EXPECT_EQ(Api().ErrorText(s.get()), "Commands out of sync;  You can't run this command now\r\nmysql.status = 2");
  Api().FreeResult(reader);
  // After FreeResult, the next result is the UPDATE, which touched both rows.
  ASSERT_EQ(Api().NextResult(s.get()), 0);
  EXPECT_EQ(Api().AffectedRows(s.get()), 2);
  ASSERT_EQ(Api().NextResult(s.get()), 0);
  EXPECT_EQ(Rows(s.get()), (std::vector<std::vector<std::string>>{{"2"}}));
  EXPECT_FALSE(Api().MoreResults(s.get()));
  // Past the last result NextResult returns -1, and AffectedRows again reads -1.
  EXPECT_EQ(Api().NextResult(s.get()), -1);
  EXPECT_EQ(Api().AffectedRows(s.get()), -1);

  // An error in the middle ends the text; the session stays usable.
  EXPECT_EQ(Exec(s.get(), "DO 1; SELEC 2; DO 3"), 0);
  // The first statement succeeded, so Exec returned 0. The syntax error surfaces only at
  // NextResult, and "DO 3" never runs.
  EXPECT_EQ(Api().NextResult(s.get()), 1064);
  EXPECT_EQ(Scalar(s.get(), "SELECT 'ok'"), "ok");
}

TEST_F(Server, SelectDbKillAndPing) {
  EXPECT_EQ(Api().SelectDb(s.get(), "mysql"), 0);
  EXPECT_EQ(Scalar(s.get(), "SELECT DATABASE()"), "mysql");
  // A failed SelectDb leaves the previous database selected, as the next Scalar confirms.
  EXPECT_EQ(Api().SelectDb(s.get(), "no_such_database_here"), 1049);
  EXPECT_EQ(Api().Ping(s.get()), 0);
  EXPECT_EQ(Scalar(s.get(), "SELECT DATABASE()"), "mysql");

  Session victim = Connect("tester", "tester_pw");
  // Killing the victim's thread from another session makes the victim's next ping fail.
  EXPECT_EQ(Api().Kill(s.get(), Api().ThreadId(victim.get())), 0);
  EXPECT_NE(Api().Ping(victim.get()), 0);
}

TEST_F(Server, LocalInfileLoadsTheStatementsFile) {
  testing_support::TTempFolder folder;
  // Lines of tab-separated fields, the default LOAD DATA layout; the last value is not ASCII and
  // must come back unchanged.
  folder.Write("rows.txt", "1\tum\n2\tdois\n3\ttrês\n");
  auto literal = [](const std::string& path) {
    std::string out;
    // Doubles each backslash so a Windows path survives inside the SQL string literal.
    for (char c : path) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
  };
  ASSERT_EQ(Exec(s.get(), "CREATE TABLE li_t (n INT, t VARCHAR(10))"), 0);
  ASSERT_EQ(Exec(s.get(), "LOAD DATA LOCAL INFILE '" + literal(folder.File("rows.txt")) + "' INTO TABLE li_t"), 0)
      << Api().ErrorText(s.get());
  EXPECT_EQ(Api().AffectedRows(s.get()), 3);
  EXPECT_EQ(Scalar(s.get(), "SELECT GROUP_CONCAT(t ORDER BY n) FROM li_t"), "um,dois,três");

  // A file that cannot be opened: the empty packet goes, the reply is read,
  // the file error is raised and the session goes on.
  EXPECT_THROW(Exec(s.get(), "LOAD DATA LOCAL INFILE '" + literal(folder.File("missing.txt")) + "' INTO TABLE li_t"),
               rtl::EFOpenError);
  // The count stays at 3 and the session still answers queries.
  EXPECT_EQ(Scalar(s.get(), "SELECT COUNT(*) FROM li_t"), "3");
}

TEST_F(Server, PayloadsPastSixteenMebibytes) {
  ASSERT_EQ(Exec(s.get(), "CREATE TABLE big_t (id INT, b LONGBLOB)"), 0);
  const std::string prefix = "INSERT INTO big_t VALUES (1, '";
  // The first statement makes the command exactly one full packet (then an
  // empty one), the second goes past it.
  for (std::size_t length : {std::size_t{0xFFFFFF} - 1, std::size_t{0xFFFFFF} + 4096}) {
    // The combinations run as two lengths times plain and compressed. Each run uses a new session
    // and empties the table first.
    for (std::uint32_t flags : {0u, static_cast<std::uint32_t>(CLIENT_COMPRESS)}) {
      Session session = Connect("tester", "tester_pw", flags);
      ASSERT_EQ(Exec(session.get(), "DELETE FROM big_t"), 0);
      // Two characters are left for the closing "')". The prefix is 30 characters, so for 0xFFFFFF
      // - 1 = 16777214 the value is 16777182 long.
      const std::size_t valueLength = length - prefix.size() - 2;
      std::string value(valueLength, 'v');
      // A letter every 997 bytes makes dropped, duplicated or reordered chunks change the content,
      // which a run of one repeated byte would hide.
      for (std::size_t i = 0; i < valueLength; i += 997) value[i] = static_cast<char>('a' + i % 26);
      const std::string sql = prefix + value + "')";
      ASSERT_EQ(sql.size(), length);
      ASSERT_EQ(Exec(session.get(), sql), 0) << Api().ErrorText(session.get());
      ASSERT_EQ(Exec(session.get(), "SELECT b, id FROM big_t"), 0);
      TMySqlResultSet* reader = Api().UseResult(session.get());
      TMySqlBinds* row = Api().FetchRow(reader);
      ASSERT_NE(row, nullptr) << Api().ErrorText(session.get());
      // EXPECT_TRUE on == keeps gtest from printing two 16 MiB strings on failure.
      EXPECT_TRUE(Api().ColumnAsString(row, 0) == value) << length << " " << flags;
      EXPECT_EQ(Api().ColumnAsString(row, 1), "1");
      EXPECT_EQ(Api().FetchRow(reader), nullptr);
      Api().FreeResult(reader);
    }
  }
}

TEST_F(Server, CompressedSessionRunsStatements) {
  Session session = Connect("tester", "tester_pw", CLIENT_COMPRESS);
  ASSERT_EQ(Api().ErrorCode(session.get()), 0) << Api().ErrorText(session.get());
  // The compress flag is expected to remain in the session's client flags after connecting.
  EXPECT_NE(session->ClientFlags() & CLIENT_COMPRESS, 0u);
  EXPECT_EQ(Scalar(session.get(), "SELECT 1"), "1");
  // The expected value is "abc" repeated 1000 times, 3000 characters in all.
  EXPECT_EQ(Scalar(session.get(), "SELECT REPEAT('abc', 1000)"), std::string(3000, ' ').replace(0, 3000, [] {
              std::string t;
              for (int i = 0; i < 1000; ++i) t += "abc";
              return t;
            }()));
  // Errors and pings must also pass through the compressed transport.
  EXPECT_EQ(Exec(session.get(), "SELEC"), 1064);
  EXPECT_EQ(Api().Ping(session.get()), 0);
}

TEST_F(Server, ReadTimeOutIsLostConnectionWithTheSystemsText) {
  // A one-second read timeout is shorter than the four-second SLEEP, so the read gives up while
  // the server is still working.
  Api().SetReadWriteTimeout(s.get(), 1);
  EXPECT_EQ(Exec(s.get(), "SELECT SLEEP(4)"), CR_SERVER_LOST);
  const std::string text = Api().ErrorText(s.get());
  EXPECT_EQ(text.rfind("Lost connection to MySQL server during query\r\nError on data reading from the connection:\r\n", 0),
            0u)
      << text;
  // 10060 is 0x274C.
  EXPECT_NE(text.find("Socket Error Code: 10060($274C)"), std::string::npos) << text;
}
