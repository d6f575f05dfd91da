// The update job: what the button's click does, knowing no window. Its
// stages, in the order it runs them:
//
//   0. ProgramBackup  a program an unfinished run left as its backup put back;
//      ReleaseStage   for a program built with the vendor's key: the signed
//                     release checked first, then stages 1 to 3 for its
//                     program and script together;
//   1. ProgramBackup  the installed program kept under a time-stamped name;
//   2. FileDownload   the new program fetched, checked and put in place (the
//                     backup goes back when it did not arrive);
//   3. FileDownload   the script fetched and checked (an old script that did
//                     not give way to a new one is removed);
//   4. ScriptStep     the script run against the database.
//
// It holds the run's state and reports through TJobReports; every wait of
// the job (on the FTP client, the database connection, a pause) calls the
// Waiting report between slices of at most 100 ms. A new stage is a file of
// its own and a line in Run.
#pragma once

#include <cstdint>
#include <string>

#include "dataaccess/Uni.h"
#include "ftp/IdFTP.h"
#include "updater/FileDownload.h"
#include "updater/JobContext.h"
#include "updater/ProgramBackup.h"

namespace updater {

class TUpdateJob {
 public:
  TUpdateJob(const TUpdaterSettings& settings, TRunLog& log, TJobReports& reports, ftp::TIdFTP& ftp,
             dataaccess::TUniConnection& connection, dataaccess::TUniQuery& query);

  // The whole click. A box that ends it silently ends it with rtl::EAbort;
  // any other failure that ends it is logged and passes on, for the standard
  // error box.
  void Run();

  // The stages a test or the window may run alone: the download of one file
  // into the program folder (true when it is there, complete), and the script.
  bool Download(const std::string& remoteName);
  void ApplyScript(const std::string& scriptName);

  // This run's time stamp and backup path, and the file the last download fetched.
  const std::string& TimeStamp() const { return timeStamp_; }
  const std::string& BackupPath() const { return backupPath_; }
  // The size of the last file fetched (-1: the server gave none).
  std::int64_t FileSize() const { return download_.FileSize(); }

 private:
  void RunStages();
  void LogSignatureKey();
  // The new program in place of the installed one, or the backup back.
  void InstallProgram(TProgramBackup& backup);
  // The new script, or none: an old script must not run again in its place.
  // False when the script step has ended already.
  bool FetchScript();

  TJobContext job_;
  ftp::TIdFTP& ftp_;
  dataaccess::TUniConnection& connection_;
  dataaccess::TUniQuery& query_;
  TFileDownload download_;
  std::string timeStamp_;
  std::string backupPath_;
};

}  // namespace updater
