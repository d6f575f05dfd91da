// The window's start-up against the real MariaDB of the test fixture: the FTP
// presets, the settings files in the program folder or the fallback folder,
// and the three passwords tried in turn.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "tests/support/ClosingMessages.h"
#include "tests/updater/UpdaterTestSupport.h"

namespace {

using namespace updater_testing;
using testing_support::kConnectFailed;

class StartUp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(DatabasePort(), 0) << "the mariadb fixture did not start (run through ctest)";
    ResetTestDatabase();
    CreateAccount("updater_ok", "4619027kt");
    CreateAccount("updater_third", "4619027");
    CreateAccount("updater_stored", StoredPassword());
    CreateAccount("updater_refused", "something else");
  }

  TWindowFixture window;
};

TEST_F(StartUp, PresetsTheFtpSettings) {
  window.Start();
  auto& f = *window.form;
  EXPECT_EQ(f.EditCaminho->Text(), "127.0.0.1");
  EXPECT_EQ(f.EditUsuario->Text(), "kolde418");
  EXPECT_EQ(f.EditSenha->Text(), "qe4816vr");
  EXPECT_EQ(f.ArquivoServidor, "TVQ.exe");
  EXPECT_EQ(f.EditArquivoServidor->Text(), "TVQ.exe");
  EXPECT_EQ(f.EditPastaServer->Text(), "/public_html/sistema");
  EXPECT_EQ(f.EditPasta->Text(), window.programFolder.Path());
}

// Which settings files exist where, and what start-up makes of them.
TEST_F(StartUp, SettingsFiles) {
  struct Case {
    const char* what;
    const char* sysHere;      // nullptr: no such file
    const char* sysFallback;
    const char* bancoHere;
    const char* bancoFallback;
    std::string server;
    std::string database;
    bool connected;
  } cases[] = {
      {"program folder first", "127.0.0.1\r\n", "no-such-host.invalid\r\n", "updater_tests\r\n", nullptr,
       "127.0.0.1", "updater_tests", true},
      {"fallback folder", nullptr, "127.0.0.1\n", nullptr, "updater_tests\n", "127.0.0.1", "updater_tests", true},
      {"banco.txt of the program folder wins", "127.0.0.1", nullptr, "updater_tests", "raduzu_missing",
       "127.0.0.1", "updater_tests", true},
      {"no banco.txt: raduzu", "127.0.0.1", nullptr, nullptr, nullptr, "127.0.0.1", "raduzu", true},
      {"no sys.txt: nothing read", nullptr, nullptr, "updater_tests", nullptr, "localhost", "raduzu", false},
      {"empty sys.txt: the empty name", "", nullptr, "updater_tests", nullptr, "", "updater_tests", true},
      {"only the first lines count", "127.0.0.1\r\nignored\r\n", nullptr, " updater_tests \r\nx\r\n", nullptr,
       "127.0.0.1", "updater_tests", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TWindowFixture w;
    if (c.sysHere != nullptr) w.programFolder.Write("sys.txt", c.sysHere);
    if (c.sysFallback != nullptr) w.fallbackFolder.Write("sys.txt", c.sysFallback);
    if (c.bancoHere != nullptr) w.programFolder.Write("banco.txt", c.bancoHere);
    if (c.bancoFallback != nullptr) w.fallbackFolder.Write("banco.txt", c.bancoFallback);
    w.Start();
    EXPECT_EQ(w.form->UniConnection1->Server(), c.server);
    EXPECT_EQ(w.form->UniConnection1->Database(), c.database);
    EXPECT_EQ(w.form->UniConnection1->Connected(), c.connected);
    EXPECT_TRUE(w.app.frontEnd.events.empty()) << w.app.frontEnd.events.front();
  }
}

TEST_F(StartUp, ServerNameIsKeptWithItsBlanks) {
  window.programFolder.Write("sys.txt", "127.0.0.1  \r\n");
  window.programFolder.Write("banco.txt", "updater_tests");
  window.Start();
  EXPECT_EQ(window.form->UniConnection1->Server(), "127.0.0.1  ");
}

// An address text the system's resolver reads otherwise than it is written
// (leading zeros read as octal: 127.000.000.010 is 127.0.0.8) would connect
// where the certificate is not matched: no connection is made to it.
TEST_F(StartUp, AddressWithLeadingZerosIsNotConnected) {
  window.programFolder.Write("sys.txt", "127.000.000.001");
  window.programFolder.Write("banco.txt", "updater_tests");
  window.Start();
  EXPECT_FALSE(window.form->UniConnection1->Connected());
  EXPECT_EQ(window.app.frontEnd.events, std::vector<std::string>{kConnectFailed});
}

// The account's password decides which attempt logs in, if any.
TEST_F(StartUp, PasswordsInTurn) {
  struct Case {
    const char* user;
    bool connected;
    std::string password;
  } cases[] = {
      {"updater_ok", true, "4619027kt"},
      {"updater_third", true, "4619027"},
      // The stored password logs in, then the second one replaces it: the
      // connection closes and the later attempts fail.
      {"updater_stored", false, "4619027"},
      {"updater_refused", false, "4619027"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    TWindowFixture w;
    w.databaseUser = c.user;
    w.programFolder.Write("sys.txt", "127.0.0.1");
    w.programFolder.Write("banco.txt", "updater_tests");
    w.Start();
    EXPECT_EQ(w.form->UniConnection1->Connected(), c.connected);
    EXPECT_EQ(w.form->UniConnection1->Password(), c.password);
    const std::vector<std::string> expected = c.connected ? std::vector<std::string>{}
                                                           : std::vector<std::string>{kConnectFailed};
    EXPECT_EQ(w.app.frontEnd.events, expected);
  }
}

TEST_F(StartUp, StoredPasswordIsTheFirstAttempt) {
  EXPECT_FALSE(StoredPassword().empty());
  window.Build();
  EXPECT_EQ(window.form->UniConnection1->Password(), StoredPassword());
}

#ifdef _WIN32
// Another program holds sys.txt open for writing: the read fails, the standard
// error box says why, no connection is tried, and the window still opens.
TEST_F(StartUp, UnreadableSettingsFileReachesTheErrorBox) {
  window.programFolder.Write("sys.txt", "127.0.0.1");
  HANDLE held = ::CreateFileA(window.programFolder.File("sys.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  window.Start();
  ::CloseHandle(held);
  EXPECT_EQ(window.app.frontEnd.events,
            std::vector<std::string>{"msgbox\t16\tATUALIZADOR DO SISTEMA\tI/O error 32."});
  EXPECT_FALSE(window.form->UniConnection1->Connected());
  EXPECT_EQ(window.form->UniConnection1->Server(), "localhost");
}
#endif

}  // namespace
