// The update job: the click's stages in their order.
#include "updater/UpdateJob.h"

#include "platform/Files.h"
#include "updater/ProgramBackup.h"
#include "updater/ReleaseStage.h"
#include "updater/ScriptStep.h"

namespace updater {

TUpdateJob::TUpdateJob(const TUpdaterSettings& settings, TRunLog& log, TJobReports& reports, ftp::TIdFTP& ftp,
                       dataaccess::TUniConnection& connection, dataaccess::TUniQuery& query)
    : job_{settings, log, reports}, ftp_(ftp), connection_(connection), query_(query), download_(job_, ftp) {
  // Every wait for a server lets whoever shows the job answer its user.
  ftp_.SetWhileWaiting(job_.WhileWaiting());
  connection_.SetWhileWaiting(job_.WhileWaiting());
}

void TUpdateJob::Run() {
  try {
    RunStages();
  } catch (const rtl::EAbort&) {
    throw;
  } catch (const rtl::Exception& e) {
    // The standard error box that follows is the job's last word.
    job_.log.MessageShown(e.Message());
    throw;
  }
}

void TUpdateJob::RunStages() {
  RecoverUnfinishedRun(job_);
  LogSignatureKey();
  timeStamp_ = BackupTimeStamp(job_.settings.clock());
  TProgramBackup backup(job_, timeStamp_);
  backupPath_ = backup.Path();
  if (download_.Signatures().Required()) {
    TReleaseStage release(job_, ftp_, download_);
    release.Verify();
    release.Install(backup);
    ApplyScript(kScriptFile);
  } else {
    backup.Make();
    InstallProgram(backup);
    if (FetchScript()) ApplyScript(kScriptFile);
  }
}

void TUpdateJob::LogSignatureKey() {
  const TUpdateSignatures& signatures = download_.Signatures();
  if (!signatures.Required())
    job_.log.Write("assinaturas: programa sem chave embutida, arquivos baixados n\xE3o verificados");
  else if (!signatures.KeyFault().empty())
    job_.log.Write("assinaturas: a chave embutida n\xE3o serve (" + signatures.KeyFault() +
                   "), todo arquivo baixado ser\xE1 recusado");
}

// The business program must still start when its new executable did not
// arrive: the backup then goes back under the program's name.
void TUpdateJob::InstallProgram(TProgramBackup& backup) {
  bool programInPlace = false;
  try {
    programInPlace = Download(ManagedProgramFile());
  } catch (...) {
    if (backup.Made()) backup.Restore();
    throw;
  }
  if (backup.Made() && !programInPlace) backup.Restore();
}

// Only a script that arrived in this click may run: one that did not arrive
// must not leave an earlier one to be run again in its place. False when an
// earlier one is still there (read-only, held past the wait): the script step
// has then ended.
bool TUpdateJob::FetchScript() {
  const std::string script = job_.settings.ProgramFile(kScriptFile);
  auto removeScript = [&] { job_.WaitingWhileHeld(script, [&] { return platform::RemoveFile(script); }); };
  bool scriptInPlace = false;
  try {
    scriptInPlace = Download(kScriptFile);
  } catch (...) {
    removeScript();
    throw;
  }
  if (scriptInPlace) return true;
  removeScript();
  if (!platform::FileExists(script)) return true;
  ScriptNotRun(job_, std::string(kScriptFile) + " antigo n\xE3o p\xF4" "de ser removido");
  return false;
}

bool TUpdateJob::Download(const std::string& remoteName) { return download_.Run(remoteName, backupPath_); }

void TUpdateJob::ApplyScript(const std::string& scriptName) {
  updater::ApplyScript(job_, connection_, query_, scriptName);
}

}  // namespace updater
