// The update job as a test drives it, without a window: a recording of its
// reports, an injected clock and program folder, its components pointed at
// the test servers. And the main window as a test builds it: an injected
// clock and program folder, a recording front-end, and the stored settings
// pointed at the test servers (the database port and user, the FTP port);
// everything else as the program has it.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "dataaccess/Uni.h"
#include "ftp/IdFTP.h"
#include "tests/support/RecordingFrontEnd.h"
#include "tests/support/TempFolder.h"
#include "updater/JobReports.h"
#include "updater/RunLog.h"
#include "updater/UAtualizador.h"
#include "updater/UpdateJob.h"

namespace updater_testing {

platform::LocalDateTime At(int year, int month, int day, int hour, int minute, int second);

// The port of the fixture's MariaDB and of its pyftpdlib server.
int DatabasePort();
int FtpPort();
// The folder the FTP server serves as /public_html/sistema.
std::string ServerFolder();

// Runs statements as the administrator account of the test server.
void AdminExecute(const std::vector<std::string>& statements);
// The first column of the first row of a SELECT, as the administrator.
std::string AdminScalar(const std::string& select);

// The database the tests' scripts change, made anew, with one table
// t (id INT PRIMARY KEY, v VARCHAR(100)); and an account for the window's
// connection with that password and all privileges on it.
inline constexpr const char* kTestDatabase = "updater_tests";
void ResetTestDatabase();
void CreateAccount(const std::string& user, const std::string& password);
// The rows of t as "id=v" lines, in id order.
std::vector<std::string> TableRows();

// The stored password of the build, in plain text.
std::string StoredPassword();

// The script step's progress comes by time: a test that compares a whole
// list of events keeps the first and the last report of each step and drops
// those between (the recorded "script" lines and the window's "ATUALIZANDO
// BANCO" captions alike).
std::vector<std::string> WithoutTimedProgress(const std::vector<std::string>& events);
// What a script step of `total` lines, `answered` of them answered, reports
// as those tests see it: the recorded lines, and the window's captions.
std::vector<std::string> ScriptReports(int answered, int total);
std::vector<std::string> ScriptCaptions(int answered, int total);
// `parts` one after the other.
std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts);

// The job's reports as lines: the boxes as the recording front-end writes
// them ("msgbox", flags, caption, text), the rest as "download", "begin",
// "progress", "end", "listed", "download-ended", "script" and "script-ended"
// with their values.
class TRecordingReports : public updater::TJobReports {
 public:
  updater::TFtpAccount DownloadBegins(const std::string& remoteName) override;
  void TransferBegins(std::int64_t fileSize) override;
  void TransferProgress(std::int64_t bytes) override;
  void TransferEnds() override;
  void FileListed(const std::vector<std::string>& names) override;
  void DownloadEnded() override;
  // Recorded as "script\tN\tM"; the end as "script-ended".
  void ScriptProgress(std::int64_t answered, std::int64_t total) override;
  void ScriptEnded() override;
  // Counted, not recorded: how often it comes depends on the time the waits take.
  void Waiting() override { ++waitingCalls; }
  void Box(const std::string& text, const std::string& caption, updater::TBoxIcon icon) override;

  // The boxes alone.
  std::vector<std::string> Boxes() const;

  updater::TFtpAccount account;
  std::vector<std::string> events;
  int waitingCalls = 0;
};

// The settings, the folders, the run log's events and the test servers'
// addresses both fixtures share.
struct TUpdaterSetUp {
  TUpdaterSetUp();
  updater::TUpdaterSettings Settings();
  // The run log's lines (UTF-8) without their time stamps.
  std::vector<std::string> LogEvents() const;

  testing_support::TTempFolder programFolder;
  testing_support::TTempFolder fallbackFolder;
  platform::LocalDateTime now = At(2026, 12, 31, 23, 59, 59);
  // The same instant in UTC: 2026-12-31T23:59:59Z.
  std::int64_t utcNow = 1798761599;
  std::string databaseUser = "updater_ok";
  // The port of the database server; 0: the mariadb fixture's.
  int databasePort = 0;
  int ftpPort = 0;
  int ftpSilenceLimitMs = updater::kFtpSilenceLimitMs;
  // Off unless a test asks for encryption: the scripted peers speak in clear,
  // and the other tests' bytes stay the ones they were written for.
  updater::TTlsPolicy tlsPolicy = updater::TTlsPolicy::kOff;
  std::vector<std::string> ftpTlsNames;
  std::string updateKeyPem;
};

class TJobFixture : public TUpdaterSetUp {
 public:
  // Builds the job; with `logIn`, its connection logged in to the test
  // database as the window's start-up does.
  void Start(bool logIn = true);
  void Click() { job->Run(); }

  TRecordingReports reports;
  std::unique_ptr<updater::TUpdaterSettings> settings;
  std::unique_ptr<updater::TRunLog> log;
  ftp::TIdFTP ftp;
  dataaccess::TUniConnection connection;
  dataaccess::TUniQuery query;
  std::unique_ptr<updater::TUpdateJob> job;
};

class TWindowFixture : public TUpdaterSetUp {
 public:
  ~TWindowFixture();

  // Builds the window (without running its start-up).
  void Build();
  // Builds it and runs its start-up, as the program does.
  void Start();
  void Click() { form->AdvGlowButton1->Click(); }

  testing_support::TRecordingApplication app;
  std::unique_ptr<updater::TfrmPrincipal> form;
};

}  // namespace updater_testing
