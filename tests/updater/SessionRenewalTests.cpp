// The script step when the session that start-up opened was lost while the
// window sat idle: against the real MariaDB, the session is killed from a
// second session or left to expire, then the script runs on a new login with
// the passwords start-up tries, or ends with "Banco não atualizado".
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/ClosingMessages.h"
#include "tests/updater/UpdaterTestSupport.h"

namespace {

using namespace updater_testing;
using testing_support::kNotUpdated;
using testing_support::kUpdated;

// The id of the window's session, asked on that session.
std::string SessionId(updater::TfrmPrincipal& form) {
  form.qryInsert->Close();
  form.qryInsert->SQL().SetText("SELECT CONNECTION_ID()");
  form.qryInsert->Execute();
  std::string id = form.qryInsert->Row()[0].value_or("");
  form.qryInsert->Close();
  return id;
}

bool SessionExists(const std::string& id) {
  return AdminScalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id) != "0";
}

enum class Loss { kNone, kKilled, kIdleLimit };

constexpr const char* kAllRun = "script: 2 linha(s) executada(s), 0 com falha";

TEST(SessionRenewal, ALostSessionIsRenewedBeforeTheScript) {
  ASSERT_NE(DatabasePort(), 0) << "the mariadb fixture did not start (run through ctest)";
  const std::string account = "updater_renewed";
  // The two lines run: the script's captions, then the box.
  const std::vector<std::string> ran = Joined({ScriptCaptions(2, 2), {kUpdated}});
  const struct {
    const char* what;
    Loss loss;
    const char* passwordMeanwhile;  // nullptr: unchanged
    std::vector<std::string> events;
    std::vector<std::string> rows;
    const char* logLine;  // the step's line in the run log, before its message
  } cases[] = {
      {"a live session is kept", Loss::kNone, nullptr, ran, {"1=A", "2=B"}, kAllRun},
      {"killed from a second session", Loss::kKilled, nullptr, ran, {"1=A", "2=B"}, kAllRun},
      {"past the server's idle limit", Loss::kIdleLimit, nullptr, ran, {"1=A", "2=B"}, kAllRun},
      // The new login tries the passwords in start-up's order, without a message.
      {"killed, the third password now", Loss::kKilled, "4619027", ran, {"1=A", "2=B"}, kAllRun},
      {"killed, no known password left", Loss::kKilled, "changed meanwhile", {kNotUpdated}, {},
       "script não executado: sessão com o banco de dados perdida e novo login recusado"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetTestDatabase();
    CreateAccount(account, "4619027kt");
    TWindowFixture w;
    w.databaseUser = account;
    w.programFolder.Write("sys.txt", "127.0.0.1");
    w.programFolder.Write("banco.txt", kTestDatabase);
    w.programFolder.Write("at.txt", "INSERT INTO t VALUES (1, 'A')\r\nINSERT INTO t VALUES (2, 'B')\r\n");
    w.Start();
    ASSERT_TRUE(w.form->UniConnection1->Connected());
    const std::string id = SessionId(*w.form);

    if (c.passwordMeanwhile != nullptr)
      AdminExecute({"ALTER USER '" + account + "'@'localhost' IDENTIFIED BY '" + c.passwordMeanwhile + "'",
                    "ALTER USER '" + account + "'@'127.0.0.1' IDENTIFIED BY '" + c.passwordMeanwhile + "'"});
    if (c.loss == Loss::kKilled) AdminExecute({"KILL " + id});
    if (c.loss == Loss::kIdleLimit) {
      w.form->qryInsert->SQL().SetText("SET SESSION wait_timeout = 1");
      w.form->qryInsert->Execute();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (SessionExists(id) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ASSERT_FALSE(SessionExists(id)) << "the server kept the idle session";
    }
    ASSERT_TRUE(w.form->UniConnection1->Connected()) << "nothing has noticed the loss yet";

    w.app.frontEnd.events.clear();
    w.form->ArquivoServidor = "at.txt";
    w.form->AtualizarBanco();
    EXPECT_EQ(WithoutTimedProgress(w.app.frontEnd.events), c.events);
    EXPECT_EQ(TableRows(), c.rows);
    const std::vector<std::string> log = w.LogEvents();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], c.logLine);
    if (c.events == ran) {
      const std::string now = SessionId(*w.form);
      EXPECT_EQ(now == id, c.loss == Loss::kNone) << id << " then " << now;
    } else {
      EXPECT_FALSE(w.form->UniConnection1->Connected());
    }
  }
}

}  // namespace
