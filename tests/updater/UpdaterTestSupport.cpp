/*
 * Gives the updater tests their view of the fixture services and records what a job reports.
 * Database helpers each open a fresh connection as the admin user, to reset the test database,
 * create accounts or read rows back. TRecordingReports turns every report call into one
 * tab-separated event line; the filters and builders here shape those lines and the expected ones
 * into the same form. TUpdaterSetUp provides the settings that TJobFixture and TWindowFixture wire
 * into a job or a window. LogEvents reads back the run log the job wrote, without its timestamps.
 */
#include "tests/updater/UpdaterTestSupport.h"

#include <algorithm>

#include "dataaccess/MySQLUniProvider.h"
#include "dataaccess/Uni.h"
#include "platform/Files.h"
#include "rtl/SysUtils.h"
#include "tests/support/TestState.h"
#include "updater/DatabaseSession.h"
#include "ui/Application.h"

namespace updater_testing {

platform::LocalDateTime At(int year, int month, int day, int hour, int minute, int second) {
  platform::LocalDateTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  return t;
}

// A port of 0 means the fixture did not start, which is what the suites check before running.
int DatabasePort() { return testing_support::ServicePort("mariadb"); }
int FtpPort() { return testing_support::ServicePort("pyftpd"); }

// Resolves to root/public_html/sistema, the same folder the test FTP account opens
// ("/public_html/sistema"), so a file written here is what the job downloads.
std::string ServerFolder() {
  return platform::JoinPath(
      platform::JoinPath(platform::JoinPath(testing_support::ServiceDir("pyftpd"), "root"), "public_html"), "sistema");
}

namespace {

// A query on a connection of its own as the test server's admin.
struct TAdminQuery {
  // The provider is registered before SetProviderName("MySQL") can find it; LoginPrompt is false
  // so connecting never waits on a dialog.
  TAdminQuery() {
    dataaccess::RegisterMySQLUniProvider();
    admin.SetProviderName("MySQL");
    admin.LoginPrompt = false;
    admin.SetServer("127.0.0.1");
    admin.SetPort(DatabasePort());
    admin.SetUsername("atualizador_admin");
    query.SetConnection(&admin);
  }

  dataaccess::TUniConnection admin;
  dataaccess::TUniQuery query;
};

}  // namespace

void AdminExecute(const std::vector<std::string>& statements) {
  TAdminQuery a;
  dataaccess::TUniQuery& query = a.query;
  for (const std::string& sql : statements) {
    // Closing first drops the previous statement's open result before the next text is set.
    query.Close();
    query.SQL().SetText(sql);
    query.Execute();
  }
}

std::string AdminScalar(const std::string& select) {
  TAdminQuery a;
  dataaccess::TUniQuery& query = a.query;
  query.SQL().SetText(select);
  query.Execute();
  // No row gives an empty string and a null first column gives the text NULL, so the two results
  // stay distinct.
  return query.Eof() ? std::string() : query.Row()[0].value_or("NULL");
}

void ResetTestDatabase() {
  // Each test starts with an empty table t keyed by id; raduzu is only created when absent, so it
  // keeps its contents across tests.
  AdminExecute({std::string("DROP DATABASE IF EXISTS ") + kTestDatabase,
                std::string("CREATE DATABASE ") + kTestDatabase,
                std::string("CREATE TABLE ") + kTestDatabase + ".t (id INT PRIMARY KEY, v VARCHAR(100))",
                "CREATE DATABASE IF NOT EXISTS raduzu"});
}

void CreateAccount(const std::string& user, const std::string& password) {
  std::vector<std::string> sql;
  // MariaDB matches an account by the client's host as well as its name, so both host forms are
  // created. Dropping first lets a rerun change the password.
  for (const char* host : {"localhost", "127.0.0.1"}) {
    const std::string account = "'" + user + "'@'" + host + "'";
    sql.push_back("DROP USER IF EXISTS " + account);
    sql.push_back("CREATE USER " + account + " IDENTIFIED BY '" + password + "'");
    sql.push_back("GRANT ALL PRIVILEGES ON *.* TO " + account);
  }
  AdminExecute(sql);
}

std::vector<std::string> TableRows() {
  TAdminQuery a;
  dataaccess::TUniQuery& query = a.query;
  query.SQL().SetText(std::string("SELECT id, v FROM ") + kTestDatabase + ".t ORDER BY id");
  query.Execute();
  std::vector<std::string> rows;
  // Each row becomes "id=v" in id order, e.g. id 1 with v A gives "1=A"; a null column reads NULL.
  for (; !query.Eof(); query.Next()) rows.push_back(query.Row()[0].value_or("NULL") + "=" + query.Row()[1].value_or("NULL"));
  return rows;
}

// The password as the build was configured with, not as the client reads it
// back from the stored form the build wrote.
std::string StoredPassword() { return ATUALIZADOR_DB_PASSWORD; }

updater::TFtpAccount TRecordingReports::DownloadBegins(const std::string& remoteName) {
  events.push_back("download\t" + remoteName);
  return account;
}

void TRecordingReports::TransferBegins(std::int64_t fileSize) { events.push_back("begin\t" + std::to_string(fileSize)); }

void TRecordingReports::TransferProgress(std::int64_t bytes) { events.push_back("progress\t" + std::to_string(bytes)); }

void TRecordingReports::TransferEnds() { events.push_back("end"); }

void TRecordingReports::FileListed(const std::vector<std::string>& names) {
  std::string line = "listed";
  for (const std::string& name : names) line += "\t" + name;
  events.push_back(line);
}

void TRecordingReports::DownloadEnded() { events.push_back("download-ended"); }

void TRecordingReports::ScriptProgress(std::int64_t answered, std::int64_t total) {
  events.push_back("script\t" + std::to_string(answered) + "\t" + std::to_string(total));
}

void TRecordingReports::ScriptEnded() { events.push_back("script-ended"); }

void TRecordingReports::Box(const std::string& text, const std::string& caption, updater::TBoxIcon icon) {
  // These are the Windows MessageBox icon flags: 48 warning, 16 error, and 64 (information) for
  // any other icon.
  const int flags = icon == updater::TBoxIcon::kWarning ? 48 : icon == updater::TBoxIcon::kError ? 16 : 64;
  events.push_back("msgbox\t" + std::to_string(flags) + "\t" + caption + "\t" + text);
}

namespace {

bool IsScriptProgress(const std::string& event) {
  return event.starts_with("script\t") || event.starts_with("caption\tATUALIZANDO BANCO");
}

}  // namespace

// An event is dropped only when it and both neighbours are script progress or its captions, so the
// first and last of each run survive. For script 0 2, script 1 2, script 2 2, script-ended, only
// script 1 2 goes, because script-ended does not start with "script\t". Transfer progress is never
// dropped.
std::vector<std::string> WithoutTimedProgress(const std::vector<std::string>& events) {
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const bool between = i > 0 && i + 1 < events.size() && IsScriptProgress(events[i - 1]) &&
                         IsScriptProgress(events[i]) && IsScriptProgress(events[i + 1]);
    if (!between) kept.push_back(events[i]);
  }
  return kept;
}

// Builds what WithoutTimedProgress leaves: (2, 2) gives script 0 2, script 2 2, script-ended, and
// answered 0 gives only the first and the end.
std::vector<std::string> ScriptReports(int answered, int total) {
  std::vector<std::string> reports = {"script\t0\t" + std::to_string(total)};
  if (answered > 0) reports.push_back("script\t" + std::to_string(answered) + "\t" + std::to_string(total));
  reports.push_back("script-ended");
  return reports;
}

std::vector<std::string> ScriptCaptions(int answered, int total) {
  auto caption = [total](int n) {
    // The two spaces after BANCO must match the window's caption exactly.
    return "caption\tATUALIZANDO BANCO  " + std::to_string(n) + " de " + std::to_string(total) + " linhas";
  };
  std::vector<std::string> captions = {caption(0)};
  if (answered > 0) captions.push_back(caption(answered));
  // The run ends with the window's idle caption.
  captions.push_back("caption\tATUALIZADOR DO SISTEMA");
  return captions;
}

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<std::string> TRecordingReports::Boxes() const {
  std::vector<std::string> boxes;
  for (const std::string& e : events)
    if (e.rfind("msgbox\t", 0) == 0) boxes.push_back(e);
  return boxes;
}

TUpdaterSetUp::TUpdaterSetUp() { ftpPort = FtpPort(); }

updater::TUpdaterSettings TUpdaterSetUp::Settings() {
  updater::TUpdaterSettings settings;
  settings.programFolder = programFolder.Path();
  settings.fallbackFolder = fallbackFolder.Path();
  settings.ftpHost = "127.0.0.1";
  // The clocks capture this and read now and utcNow on each call, so a test can move time after
  // Settings(); the fixture must outlive the settings.
  settings.clock = [this] { return now; };
  settings.utcClock = [this] { return utcNow; };
  settings.ftpSilenceLimitMs = ftpSilenceLimitMs;
  settings.updateKeyPem = updateKeyPem;
  settings.tlsPolicy = tlsPolicy;
  settings.ftpTlsNames = ftpTlsNames;
  return settings;
}

void TJobFixture::Start(bool logIn) {
  dataaccess::RegisterMySQLUniProvider();
  settings = std::make_unique<updater::TUpdaterSettings>(Settings());
  // The log reads the fixture's clock, so its entries carry the test's time.
  log = std::make_unique<updater::TRunLog>(platform::JoinPath(programFolder.Path(), updater::kRunLogName), settings->clock);
  // DownloadBegins returns this account, so the job connects with it; a test may change it after
  // Start, as the address test does.
  reports.account = {.host = "127.0.0.1", .port = ftpPort, .username = "kolde418", .password = "qe4816vr",
                     .folder = "/public_html/sistema"};
  // The client's settings as the window's description makes them.
  ftp.AutoLogin = true;
  ftp.Passive = true;
  connection.SetProviderName("MySQL");
  connection.LoginPrompt = false;
  connection.SetServer("127.0.0.1");
  // A databasePort of 0 means the fixture's own port.
  connection.SetPort(databasePort != 0 ? databasePort : DatabasePort());
  connection.SetDatabase(kTestDatabase);
  connection.SetUsername(databaseUser);
  query.SetConnection(&connection);
  job = std::make_unique<updater::TUpdateJob>(*settings, *log, reports, ftp, connection, query);
  updater::UseTlsPolicy(connection, tlsPolicy);
  // With logIn false the connection is left unopened.
  if (logIn) updater::LogInWithKnownPasswords(connection);
}

TWindowFixture::~TWindowFixture() {
  form.reset();
  ui::Application().SetMainForm(nullptr);
}

// Ports and user are set before DoCreate in Start, so the form's creation already sees them; Build
// alone leaves the form uncreated.
void TWindowFixture::Build() {
  dataaccess::RegisterMySQLUniProvider();
  form = std::make_unique<updater::TfrmPrincipal>(Settings());
  form->UniConnection1->SetPort(databasePort != 0 ? databasePort : DatabasePort());
  form->UniConnection1->SetUsername(databaseUser);
  form->EditPorta->SetText(rtl::IntToStr(ftpPort));
  form->SetFrontEnd(&app.frontEnd);
  ui::Application().SetMainForm(form.get());
}

void TWindowFixture::Start() {
  Build();
  form->DoCreate();
}

std::vector<std::string> TUpdaterSetUp::LogEvents() const {
  const std::string log = programFolder.Read(updater::kRunLogName);
  std::vector<std::string> events;
  // The loop stops when start reaches the end, so a final newline adds no empty event, and a last
  // line without one is still kept.
  for (std::size_t start = 0; start < log.size();) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    // "yyyy-mm-dd hh:mm:ss " first.
    events.push_back(log.substr(std::min(start + 20, end), end - std::min(start + 20, end)));
    start = end + 1;
  }
  return events;
}

}  // namespace updater_testing
