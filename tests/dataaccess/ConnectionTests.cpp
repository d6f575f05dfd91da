// The connection component and the MySQL connection object against a
// recording API object: the settings and options each connect hands the MySQL
// client (before and after login), the setter rules, the provider registry and
// its messages, provider options, the stored password, the error handler and
// the failure classes. What a real server does is in MariaDbTests.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "dataaccess/MyClassesUni.h"
#include "dataaccess/MySQLUniProvider.h"
#include "dataaccess/Uni.h"
#include "tests/dataaccess/RecordingApi.h"
#include "tests/support/Messages.h"

using namespace dataaccess;
using dataaccess_test::TRecordingApi;
using dataaccess_test::TRecordingApiScope;
using testing_support::MessageOf;

namespace {

// Each test gets a fresh recording API, and a connection set to the updater's stored settings.
// Members are built in declaration order, so api_ exists when scope_ is built from it. They are
// destroyed in reverse order, so connection_ goes first while scope_ still stands.
class Connection : public ::testing::Test {
 protected:
  Connection() : scope_(api_) {
    // The fixture registers the provider on every construction, so it is registered more than once
    // in a run. Connect needs it; SetProviderName alone does not (see the Informix case in the
    // providers test).
    RegisterMySQLUniProvider();
    // The updater's stored settings.
    connection_.SetProviderName("MySQL");
    connection_.SetPort(3306);
    connection_.SetDatabase("raduzu");
    connection_.SetUsername("root");
    connection_.SetServer("localhost");
    // With the prompt off, Connect does not fire OnLogin; the events test turns it on to see that
    // handler.
    connection_.LoginPrompt = false;
    connection_.SetPassword("pw");
  }

  // The calls of one connect, from the session's creation on.
  std::vector<std::string> ConnectCalls() {
    // Clearing first leaves only this connect's calls in the result. On an already open connection
    // the result is empty.
    api_.calls.clear();
    connection_.Connect();
    return api_.calls;
  }

  // Counts RealConnect calls since the last ConnectCalls cleared the record, or since the fixture
  // was built. A failed login is counted too.
  int Logins() const { return static_cast<int>(api_.CallsStartingWith("RealConnect").size()); }

  TRecordingApi api_;
  TRecordingApiScope scope_;
  TUniConnection connection_;
};

TEST_F(Connection, UpdaterSettingsLogInWithTheDefaultsAndSendNothingAfterwards) {
  // The default connection timeout of 15 and IPv4 (SetIPVersion 0) are set before the login. The
  // login line carries server, user, password, database, port and a flag number, in that order.
  EXPECT_EQ(ConnectCalls(), (std::vector<std::string>{"CreateSession", "SetOption 0 15", "SetIPVersion 0",
                                                       "RealConnect localhost root pw raduzu 3306 65538"}));
  EXPECT_TRUE(connection_.Connected());
  // Every option reached the object with its default; the provider's typing switch too.
  TCRConnection& object = *connection_.IConnection();
  EXPECT_TRUE(VarToBool(object.GetProperty(prDirect)));
  EXPECT_TRUE(VarToBool(object.GetProperty(prNumericTyping)));
  EXPECT_EQ(VarToInt(object.GetProperty(prConnectionTimeout)), 15);
  // The static_cast holds only because the MySQL provider builds a TMySQLConnection.
  auto& mysqlObject = static_cast<TMySQLConnection&>(object);
  // Both version texts come from the recording API, not from a server.
  EXPECT_EQ(mysqlObject.ServerVersion(), "5.7.30");
  EXPECT_EQ(mysqlObject.ClientVersion(), "8.0.0 Direct");

  // Connect on an open connection sends nothing.
  EXPECT_TRUE(ConnectCalls().empty());
  connection_.Disconnect();
  EXPECT_EQ(api_.calls.back(), "CloseSession");
  EXPECT_FALSE(connection_.Connected());
}

TEST_F(Connection, OptionsShapeTheConnect) {
  struct TCase {
    std::vector<std::string> options;
    std::string server;
    std::string serverVersion;
    std::vector<std::string> before;  // calls between CreateSession and RealConnect
    std::string login;
    std::vector<std::string> statements;
  };
  // UseUnicode sends SET NAMES utf8 after login, but not against a 4.0 server. A "MySQL." prefix
  // applies the option, while an "Oracle." one is ignored. "host,name" logs in to host, and name
  // is used only as the pipe under mpPipe. An empty server means localhost. The timeout " 30 " is
  // trimmed to 30. Compress and Interactive change only the login's flag number. SSL paths get
  // forward slashes, and fields left unset stay empty in SetSsl.
  const TCase cases[] = {
      {{"UseUnicode=True"}, "localhost", "5.7.30-log",
       {"SetOption 0 15", "SetStrOption 7 utf8", "SetIPVersion 0"}, "RealConnect localhost root pw raduzu 3306 65538",
       {"SET NAMES utf8"}},
      {{"MySQL.UseUnicode=true"}, "localhost", "4.0.18",
       {"SetOption 0 15", "SetStrOption 7 utf8", "SetIPVersion 0"}, "RealConnect localhost root pw raduzu 3306 65538",
       {}},
      {{"Charset=UTF8"}, "localhost", "8.0.21",
       {"SetOption 0 15", "SetStrOption 7 utf8", "SetIPVersion 0"}, "RealConnect localhost root pw raduzu 3306 65538",
       {"SET NAMES UTF8"}},
      {{"Charset=latin1", "Oracle.Charset=ignored"}, "localhost", "5.1.2",
       {"SetOption 0 15", "SetIPVersion 0"}, "RealConnect localhost root pw raduzu 3306 65538", {"SET NAMES latin1"}},
      {{}, "dbhost,pipe", "5.7.30", {"SetOption 0 15", "SetIPVersion 0"},
       "RealConnect dbhost root pw raduzu 3306 65538", {}},
      {{}, "", "5.7.30", {"SetOption 0 15", "SetIPVersion 0"}, "RealConnect localhost root pw raduzu 3306 65538", {}},
      {{"Compress=True", "Interactive=True", "ConnectionTimeout= 30 ", "IPVersion=ivIPv6"}, "h", "5.7.30",
       {"SetOption 0 30", "SetIPVersion 1"}, "RealConnect h root pw raduzu 3306 66594", {}},
      {{"Protocol=mpTCP"}, "h", "5.7.30", {"SetOption 0 15", "SetIPVersion 0", "SetOption 9 1"},
       "RealConnect h root pw raduzu 3306 65538", {}},
      {{"Protocol=mpPipe"}, "h,name", "5.7.30",
       {"SetOption 0 15", "SetIPVersion 0", "SetOption 9 3", "SetStrOption 10 name"},
       "RealConnect h root pw raduzu 3306 65538", {}},
      {{"Protocol=mpSSL", "SSLKey=c:\\k.pem", "SSLCert=c:\\c.pem", "SSLCACert=c:\\ca.pem", "SSLChipherList=AES"},
       "h", "5.7.30", {"SetOption 0 15", "SetIPVersion 0", "SetSsl c:/k.pem c:/c.pem c:/ca.pem  AES"},
       "RealConnect h root pw raduzu 3306 65538", {}},
      {{"Protocol=mpSSL", "SSLRequired=True"}, "h", "5.7.30",
       {"SetOption 0 15", "SetIPVersion 0", "SetSsl     ", "SetSslRequired 1"},
       "RealConnect h root pw raduzu 3306 65538", {}},
      {{"Protocol=mpSSL", "SSLEncryptionRequired=True"}, "h", "5.7.30",
       {"SetOption 0 15", "SetIPVersion 0", "SetSsl     ", "SetSslEncryptionRequired 1"},
       "RealConnect h root pw raduzu 3306 65538", {}},
      {{"Protocol=mpHttp", "HttpUrl=http://h/tunnel.php"}, "h", "5.7.30",
       {"SetOption 0 15", "SetIPVersion 0", "SetHttpOptions http://h/tunnel.php"},
       "RealConnect h root pw raduzu 3306 65538", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.empty() ? c.server : c.options[0]);
    // Each case needs a fresh connect, since options and server take effect only at login.
    connection_.Disconnect();
    connection_.SpecificOptions().Clear();
    for (const auto& line : c.options) connection_.SpecificOptions().Add(line);
    connection_.SetServer(c.server);
    // The version must be set before connecting, because the statements sent after login depend on
    // it.
    api_.serverVersion = c.serverVersion;
    api_.queries.clear();
    std::vector<std::string> calls = ConnectCalls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front(), "CreateSession");
    // Everything between CreateSession and this login line must equal the case's `before` list
    // exactly, in order.
    auto login = std::find(calls.begin(), calls.end(), c.login);
    ASSERT_NE(login, calls.end()) << calls.back();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, login), c.before);
    EXPECT_EQ(api_.queries, c.statements);
  }
  // Against a 4.0 server use-unicode is switched off.
  api_.serverVersion = "4.0.18";
  connection_.Disconnect();
  connection_.SpecificOptions().SetText("UseUnicode=True");
  connection_.Connect();
  EXPECT_FALSE(VarToBool(connection_.IConnection()->GetProperty(prUseUnicode)));
}

TEST_F(Connection, UnicodeModeSendsTheLoginInUtf8) {
  connection_.SpecificOptions().SetValue("UseUnicode", "True");
  // Byte E3 is ã in Windows-1252; in unicode mode it is sent as the UTF-8 pair C3 A3. The ASCII
  // password is unchanged.
  connection_.SetUsername("jo\xE3o");
  connection_.Connect();
  EXPECT_EQ(api_.CallsStartingWith("RealConnect").back(), "RealConnect localhost jo\xC3\xA3o pw raduzu 3306 65538");
}

TEST_F(Connection, ServerVersionTexts) {
  const std::tuple<std::string, int, int, int> cases[] = {
      {"8.0.21", 8, 0, 21}, {"5.7.30-log", 5, 7, 30}, {"5.5.5-10.11.6-MariaDB", 5, 5, 5}, {"4.1", 4, 1, 0}};
  for (const auto& [text, major, minor, release] : cases) {
    connection_.Disconnect();
    api_.serverVersion = text;
    connection_.Connect();
    auto& object = static_cast<TMySQLConnection&>(*connection_.IConnection());
    EXPECT_EQ(object.ServerVersionFull(), text);
    EXPECT_EQ(object.ServerMajor(), major) << text;
    EXPECT_EQ(object.ServerMinor(), minor) << text;
    EXPECT_EQ(object.ServerRelease(), release) << text;
  }
  // A text that is no version fails the connect, and no session is left behind.
  for (const char* bad : {"abc", "x.1", "5"}) {
    connection_.Disconnect();
    api_.serverVersion = bad;
    EXPECT_THROW(connection_.Connect(), rtl::EConvertError) << bad;
    EXPECT_FALSE(connection_.Connected());
    EXPECT_EQ(api_.openSessions, 0);
  }
}

TEST_F(Connection, SettersCloseOnlyForADifferentValue) {
  connection_.Connect();
  connection_.SetPassword("pw");
  connection_.SetServer("localhost");
  connection_.SetUsername("root");
  connection_.SetPort(3306);
  // The database is trimmed before comparing, so " raduzu\t" equals the open one: no new login and
  // no SelectDb.
  connection_.SetDatabase(" raduzu\t");
  EXPECT_TRUE(connection_.Connected());
  EXPECT_EQ(Logins(), 1);
  EXPECT_TRUE(api_.CallsStartingWith("SelectDb").empty());

  // None of these values are trimmed or case-folded. "localhost " and "Root" count as changes,
  // each closing the connection, so Logins grows by one per reconnect (i=0 gives 2).
  const std::vector<std::function<void()>> changes = {
      [&] { connection_.SetPassword("other"); }, [&] { connection_.SetServer("localhost "); },
      [&] { connection_.SetUsername("Root"); }, [&] { connection_.SetPort(3307); }};
  for (std::size_t i = 0; i < changes.size(); ++i) {
    changes[i]();
    EXPECT_FALSE(connection_.Connected()) << i;
    connection_.Connect();
    EXPECT_EQ(Logins(), static_cast<int>(i) + 2);
  }
  // The server's trailing space survives into the login, hence the double space before Root.
  EXPECT_EQ(api_.CallsStartingWith("RealConnect").back(), "RealConnect localhost  Root other raduzu 3307 65538");
}

TEST_F(Connection, DatabaseIsTrimmedAndSwitchedOnTheOpenSession) {
  connection_.Connect();
  // A new database on an open session is switched with SelectDb rather than a new login. Setting
  // the same name again sends nothing.
  connection_.SetDatabase("  other \r\n");
  EXPECT_EQ(connection_.Database(), "other");
  EXPECT_EQ(api_.CallsStartingWith("SelectDb"), std::vector<std::string>{"SelectDb other"});
  connection_.SetDatabase("other");
  EXPECT_EQ(api_.CallsStartingWith("SelectDb").size(), 1u);
  EXPECT_EQ(Logins(), 1);

  // failWith sees the switch as the statement "USE missing". Code 1049 is not fatal, so the
  // session stays open.
  api_.failWith = [](const std::string& statement) { return statement == "USE missing" ? 1049 : 0; };
  try {
    connection_.SetDatabase("missing");
    ADD_FAILURE() << "no error";
  } catch (const EUniError& e) {
    EXPECT_EQ(e.ErrorCode(), 1049);
    EXPECT_FALSE(e.IsFatalError());
  }
  EXPECT_TRUE(connection_.Connected());
  // The stored name is already the new one although the switch failed.
  EXPECT_EQ(connection_.Database(), "missing");
}

TEST_F(Connection, IsolationLevelStatements) {
  connection_.Connect();
  // The connect and disconnect leave a connection object whose property can be set while closed.
  // The level is then applied as a statement at the next connect.
  connection_.Disconnect();
  connection_.IConnection()->SetProperty(prIsolationLevel, std::int64_t{1});
  connection_.Connect();
  EXPECT_EQ(api_.queries, std::vector<std::string>{"SET SESSION TRANSACTION ISOLATION LEVEL READ UNCOMMITTED"});
  // While connected, each change is sent at once. Level 0 gives READ COMMITTED, 1 READ
  // UNCOMMITTED, 3 SERIALIZABLE, and 4 is refused.
  connection_.IConnection()->SetProperty(prIsolationLevel, std::int64_t{0});
  connection_.IConnection()->SetProperty(prIsolationLevel, std::int64_t{3});
  EXPECT_EQ(api_.queries, (std::vector<std::string>{"SET SESSION TRANSACTION ISOLATION LEVEL READ UNCOMMITTED",
                                                    "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED",
                                                    "SET SESSION TRANSACTION ISOLATION LEVEL SERIALIZABLE"}));
  EXPECT_EQ(MessageOf<rtl::Exception>([&] { connection_.IConnection()->SetProperty(prIsolationLevel, std::int64_t{4}); }),
            "Unsupported transaction isolation level");
}

TEST_F(Connection, ApiObjectsThisProgramLacksFailClearlyAtConnect) {
  connection_.SpecificOptions().SetValue("Direct", "False");
  // These checks fail before any session is created (see the empty CreateSession list below).
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { connection_.Connect(); }),
            "The MySQL client library (libmysql.dll) is not available: set the Direct option to True");
  // SetText replaces every option, so Direct is back at its default.
  connection_.SpecificOptions().SetText("Embedded=True");
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { connection_.Connect(); }),
            "The embedded MySQL server is not available: set the Embedded option to False");
  EXPECT_FALSE(connection_.Connected());
  EXPECT_TRUE(api_.CallsStartingWith("CreateSession").empty());
  // Settings that select other off-road features fail the same way.
  connection_.SpecificOptions().Clear();
  connection_.Pooling = true;
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { connection_.Connect(); }),
            "Connection pooling is not available in this program");
  connection_.Pooling = false;
  connection_.Options().LocalFailover = true;
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { connection_.Connect(); }),
            "Local failover is not available in this program");
  connection_.Options().LocalFailover = false;
  // Once both flags are cleared, the same connection logs in.
  connection_.Connect();
  EXPECT_TRUE(connection_.Connected());
}

TEST(Providers, RegistryNamesAndTheProviderCheck) {
  RegisterMySQLUniProvider();
  // The list names providers that are not registered, such as Oracle, so it is not the set of
  // registered ones.
  EXPECT_EQ(TUniProviders::Instance().Names(),
            (std::vector<std::string>{"Access", "AdoNet", "Advantage", "ASE", "DB2", "DBF", "InterBase", "MySQL",
                                      "NexusDB", "ODBC", "Oracle", "PostgreSQL", "Salesforce", "SQL Server",
                                      "SQLite"}));
  TUniConnection connection;
  // With no provider name set, Connect fails before any registry lookup.
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { connection.Connect(); }), "Provider is not defined");
  connection.SetProviderName("Oracle");
  EXPECT_EQ(MessageOf<rtl::Exception>([&] { connection.Connect(); }),
            "Oracle provider is not registered. You should add the OracleUniProvider unit to the uses clause of any "
            "unit in your project or place the TOracleUniProvider component on the form.");
  // The lookup ignores case: "sql server" is reported with its canonical name, SQL Server.
  connection.SetProviderName("sql server");
  EXPECT_EQ(MessageOf<rtl::Exception>([&] { connection.Connect(); }),
            "SQL Server provider is not registered. You should add the SQLServerUniProvider unit to the uses clause "
            "of any unit in your project or place the TSQLServerUniProvider component on the form.");
  connection.SetProviderName("Informix");
  EXPECT_EQ(MessageOf<rtl::Exception>([&] { connection.Connect(); }), "Informix is not a valid provider name");
  // The setter trims the name but keeps its case. Provider() gives the canonical name.
  connection.SetProviderName("  mysql \t");
  EXPECT_EQ(connection.ProviderName(), "mysql");
  EXPECT_EQ(connection.Provider().ProviderName(), "MySQL");
  // A name equal to the current one apart from case leaves the stored text as it was.
  connection.SetProviderName("MYSQL");
  EXPECT_EQ(connection.ProviderName(), "mysql");

  // A provider component placed on a form registers the provider too.
  rtl::TComponent form;
  // Built with the form as its owner; the test does not delete it.
  auto* component = new TMySQLUniProvider(&form);
  EXPECT_EQ(component->ProviderName(), "MySQL");
}

TEST_F(Connection, ProviderNameIsRefusedWhileConnected) {
  connection_.Connect();
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { connection_.SetProviderName("Oracle"); }),
            "This operation is not allowed on active connection");
  // A name equal to the current one apart from case is accepted while connected and keeps the
  // session.
  connection_.SetProviderName("mysql");
  EXPECT_TRUE(connection_.Connected());
}

TEST_F(Connection, SpecificOptionsAreCheckedAndReadWithTheirDefaults) {
  TUniSpecificOptions& options = connection_.SpecificOptions();
  // Values are checked against each option's type, and names against the MySQL option set or a
  // known provider prefix. Count of 0 shows that no rejected setting was stored.
  EXPECT_EQ(MessageOf<rtl::Exception>([&] { options.SetValue("Direct", "maybe"); }), "Invalid value: maybe for option Direct");
  EXPECT_EQ(MessageOf<rtl::Exception>([&] { options.Add("ConnectionTimeout=soon"); }),
            "Invalid value: soon for option ConnectionTimeout");
  EXPECT_EQ(MessageOf<rtl::Exception>([&] { options.SetValue("Protocol", "mpCarrierPigeon"); }),
            "Invalid value: mpCarrierPigeon for option Protocol");
  EXPECT_EQ(MessageOf<rtl::Exception>([&] { options.SetValue("Bogus", "1"); }), "\"Bogus\" is not a valid option name for MySQL UniProvider");
  EXPECT_EQ(MessageOf<rtl::Exception>([&] { options.SetValue("Informix.Direct", "True"); }), "Informix is not a valid provider name");
  EXPECT_EQ(options.Count(), 0u);
  // An option for another provider is stored without checking its name or value.
  options.SetValue("Oracle.Whatever", "anything");
  options.SetValue("MySQL.Direct", " true ");
  options.SetValue("Charset", "latin1");

  // Value answers an unset option with its default. A set value comes back exactly as given, with
  // spaces. Lookup ignores case and accepts the "mysql." prefix.
  EXPECT_EQ(options.Value("ConnectionTimeout"), "15");
  EXPECT_EQ(options.Value("Protocol"), "mpDefault");
  EXPECT_EQ(options.Value("IPVersion"), "ivIPv4");
  EXPECT_EQ(options.Value("UseUnicode"), "False");
  EXPECT_EQ(options.Value("Direct"), " true ");
  EXPECT_EQ(options.Value("mysql.charset"), "latin1");
  EXPECT_EQ(options.Value("HttpUrl"), "");

  TUniConnection bare;
  // Without a provider there is no option set to check against, so setting an option fails.
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { bare.SpecificOptions().SetValue("Direct", "True"); }),
            "Provider is not defined");

  // The dataset options of the query.
  TUniQuery query;
  query.SetConnection(&connection_);
  // Dataset options are a separate set: Charset, a connection option, is unknown to the query.
  EXPECT_EQ(query.SpecificOptions().Value("FetchAll"), "True");
  EXPECT_EQ(query.SpecificOptions().Value("NullForZeroDate"), "True");
  EXPECT_EQ(query.SpecificOptions().Value("CommandTimeout"), "0");
  EXPECT_EQ(MessageOf<rtl::Exception>([&] { query.SpecificOptions().SetValue("FetchAll", "sometimes"); }),
            "Invalid value: sometimes for option FetchAll");
  EXPECT_EQ(MessageOf<rtl::Exception>([&] { query.SpecificOptions().SetValue("Charset", "x"); }),
            "\"Charset\" is not a valid option name for MySQL UniProvider");
}

TEST(StoredPassword, EncryptedPasswordForm) {
  TUniConnection connection;
  // With no password set, nothing is stored in encrypted form.
  EXPECT_FALSE(connection.StoresEncryptedPassword());
  EXPECT_EQ(connection.EncryptedPassword(), "");
  connection.SetPassword("ab");
  EXPECT_TRUE(connection.StoresEncryptedPassword());
  EXPECT_EQ(connection.EncryptedPassword(), "9EFF9DFF");
  EXPECT_EQ(EncryptPassword("\xE7\x80"), "18FF53DF");  // U+00E7 and the euro sign U+20AC

  // Decoding takes groups of four hex digits per character and accepts lower case. A trailing
  // incomplete group is dropped: nine digits give two characters and six give one. Empty gives
  // empty.
  const std::pair<std::string, std::string> reads[] = {
      {"9EFF9DFF", "ab"}, {"9eff9dff", "ab"}, {"9EFF9DFFA", "ab"}, {"9EFF9D", "a"}, {"", ""}, {"18FF53DF", "\xE7\x80"}};
  for (const auto& [hex, plain] : reads) {
    connection.SetEncryptedPassword(hex);
    EXPECT_EQ(connection.Password(), plain) << hex;
  }
  // Any non-hex digit throws rather than being skipped.
  EXPECT_THROW(connection.SetEncryptedPassword("9EXX"), rtl::EConvertError);
  EXPECT_EQ(DecryptPassword(EncryptPassword("4619027kt")), "4619027kt");
}

TEST_F(Connection, ErrorHandlerAndFatalErrors) {
  api_.connectError = 2003;
  std::vector<std::string> seen;
  // The handler runs once per error, with fail set to true. Leaving fail as it is lets the error
  // propagate.
  connection_.OnError = [&](TCustomDAConnection* sender, EDAError& error, bool& fail) {
    EXPECT_EQ(sender, &connection_);
    seen.push_back(std::string(dynamic_cast<EUniError*>(&error) != nullptr ? "EUniError " : "other ") +
                   std::to_string(error.ErrorCode()));
    EXPECT_TRUE(fail);
  };
  try {
    connection_.Connect();
    ADD_FAILURE() << "no error";
  } catch (const EUniError& e) {
    EXPECT_EQ(e.ErrorCode(), 2003);
    EXPECT_TRUE(e.IsFatalError());
    // The component of the error is the connection, and the MySQL error it wraps is kept as the
    // inner error.
    EXPECT_EQ(e.Message(), "Can't connect to MySQL server on 'localhost' (10061)");
    EXPECT_EQ(e.Component(), &connection_);
    ASSERT_NE(dynamic_cast<const EMyError*>(e.InnerError()), nullptr);
  }
  EXPECT_EQ(seen, std::vector<std::string>{"EUniError 2003"});
  EXPECT_FALSE(connection_.Connected());
  EXPECT_EQ(api_.openSessions, 0);

  // A handler that clears the fail flag makes it a silent abort.
  connection_.OnError = [](TCustomDAConnection*, EDAError&, bool& fail) { fail = false; };
  EXPECT_THROW(connection_.Connect(), rtl::EAbort);
  EXPECT_FALSE(connection_.Connected());

  // A fatal error during a statement closes the connection; the next Execute
  // connects again on its own.
  connection_.OnError = nullptr;
  api_.connectError = 0;
  TUniQuery query;
  query.SetConnection(&connection_);
  query.SQL().Add("UPDATE t SET a = 1");
  query.Execute();
  // Every statement now fails with 2013, which is fatal. The connection closes and the error names
  // the query as its component.
  api_.failWith = [](const std::string&) { return 2013; };
  try {
    query.Execute();
    ADD_FAILURE() << "no error";
  } catch (const EUniError& e) {
    EXPECT_EQ(e.ErrorCode(), 2013);
    EXPECT_EQ(e.Component(), &query);
  }
  EXPECT_FALSE(connection_.Connected());
  EXPECT_EQ(api_.openSessions, 0);
  api_.failWith = nullptr;
  query.Execute();
  EXPECT_TRUE(connection_.Connected());
  // Four logins: the two failed connects, the first Execute, and the implicit reconnect just
  // above.
  EXPECT_EQ(Logins(), 4);

  // A server error that is not fatal leaves the connection open.
  api_.failWith = [](const std::string&) { return 1064; };
  // Code 1064 is not fatal, so the session survives the throw.
  EXPECT_THROW(query.Execute(), EUniError);
  EXPECT_TRUE(connection_.Connected());
}

TEST(Errors, MySqlErrorFacts) {
  EMyError syntax(1064, "\r\n#42000You have an error in your SQL syntax near 'x' at line 12");
  EXPECT_EQ(syntax.LineNumber(), 12);
  EXPECT_FALSE(syntax.IsFatalError());
  EXPECT_EQ(EMyError(1064, "no digits").LineNumber(), 0);
  EXPECT_EQ(EMyError(1062, "dup 7").LineNumber(), 0);
  EXPECT_TRUE(EMyError(1062, "dup").IsKeyViolation());
  // Also a session closed for inactivity, and a stream out of step (the
  // session is closed under it).
  for (int code : {1053, 2003, 2006, 2013, 4031, 1156, 1157, 2020, 2027})
    EXPECT_TRUE(EMyError(code, "x").IsFatalError()) << code;
  for (int code : {1045, 1049, 2014, 2000}) EXPECT_FALSE(EMyError(code, "x").IsFatalError()) << code;
  // Wrapping keeps both the fatal class and the message of the MySQL error.
  EUniError wrapped(EMyError(2006, "gone"));
  EXPECT_TRUE(wrapped.IsFatalError());
  EXPECT_EQ(wrapped.Message(), "gone");
}

TEST_F(Connection, EventsLoginAndFormLoading) {
  std::vector<std::string> events;
  connection_.BeforeConnect = [&](rtl::TObject*) { events.push_back("BeforeConnect"); };
  connection_.AfterConnect = [&](rtl::TObject*) { events.push_back("AfterConnect"); };
  connection_.BeforeDisconnect = [&](rtl::TObject*) { events.push_back("BeforeDisconnect"); };
  connection_.AfterDisconnect = [&](rtl::TObject*) { events.push_back("AfterDisconnect"); };
  connection_.LoginPrompt = true;
  connection_.OnLogin = [&](TCustomDAConnection*, rtl::TStringList& params) {
    events.push_back("OnLogin " + params.Text());
    params.SetValue("PASSWORD", "typed");
  };
  // OnLogin runs before BeforeConnect, and its params use CRLF line ends. The password typed into
  // params replaces the stored one. The second Disconnect fires no events.
  connection_.Connect();
  connection_.Disconnect();
  connection_.Disconnect();
  EXPECT_EQ(events, (std::vector<std::string>{"OnLogin SERVER=localhost\r\nUSERNAME=root\r\nPASSWORD=pw\r\n",
                                              "BeforeConnect", "AfterConnect", "BeforeDisconnect",
                                              "AfterDisconnect"}));
  EXPECT_EQ(connection_.Password(), "typed");

  // Connected stored in a form opens the connection once loading ends.
  connection_.LoginPrompt = false;
  connection_.BeginLoading();
  // While loading, Connected is only recorded; the connect happens in Loaded.
  connection_.SetConnected(true);
  EXPECT_FALSE(connection_.Connected());
  connection_.Loaded();
  EXPECT_TRUE(connection_.Connected());
  // These handlers capture the local events vector, and connection_ is still open after the test
  // body. Clearing them keeps a later disconnect from reaching them.
  connection_.BeforeDisconnect = connection_.AfterDisconnect = nullptr;
}

TEST_F(Connection, QueryPreconditions) {
  TUniQuery query;
  query.SQL().Add("SELECT 1");
  // The checks come in this order: no connection, then not connected with implicit connect off,
  // then SmartFetch. FetchRows outside 1..65535 is refused by its setter.
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { query.Execute(); }), "Connection is not defined");
  query.SetConnection(&connection_);
  connection_.Options().AllowImplicitConnect = false;
  EXPECT_EQ(MessageOf<rtl::Exception>([&] { query.Execute(); }), "Connection is not connected");
  connection_.Options().AllowImplicitConnect = true;
  query.SmartFetch = true;
  EXPECT_EQ(MessageOf<EDatabaseError>([&] { query.Execute(); }), "Execute cannot be called in the SmartFetch mode");
  query.SmartFetch = false;
  for (int bad : {0, 65536, -1})
    EXPECT_EQ(MessageOf<EDatabaseError>([&] { query.SetFetchRows(bad); }), "FetchRows must be 1..65535");
  query.SetFetchRows(65535);
  query.Execute();
  EXPECT_TRUE(connection_.Connected());
  EXPECT_EQ(api_.queries.back(), "SELECT 1");

  // The query lets go of a connection that is destroyed before it.
  {
    TUniConnection shortLived;
    shortLived.SetProviderName("MySQL");
    query.SetConnection(&shortLived);
    query.Execute();
  }
  EXPECT_EQ(query.Connection(), nullptr);
}

}  // namespace
