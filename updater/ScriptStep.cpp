// The script step.
#include "updater/ScriptStep.h"

#include <deque>

#include "dataaccess/StatementBatch.h"
#include "platform/Files.h"
#include "updater/DatabaseSession.h"

namespace updater {
namespace {

constexpr const char* kDatabaseNotUpdated = "Banco n\xE3o atualizado";
constexpr const char* kDatabaseUpdated = "Banco atualizado com sucesso!!!";

void NotRun(const TJobContext& job, const std::string& reason) {
  job.log.ScriptNotRun(reason);
  job.Box(kDatabaseNotUpdated, TBoxIcon::kError);
}

}  // namespace

void ApplyScript(const TJobContext& job, dataaccess::TUniConnection& connection, dataaccess::TUniQuery& query,
                 const std::string& scriptName) {
  const std::string script = job.settings.ProgramFile(scriptName);
  // The start-up login failed, or a session lost earlier left the connection closed.
  if (!connection.Connected()) return NotRun(job, "sem conex\xE3o com o banco de dados");
  if (!platform::FileExists(script)) return NotRun(job, "arquivo " + scriptName + " n\xE3o encontrado");
  if (!RenewSessionIfLost(connection))
    return NotRun(job, "sess\xE3o com o banco de dados perdida e novo login recusado");

  // Statements the server rejects are skipped: the script runs again with
  // every update. A lost session is different: the script stops there, on
  // this session and on any other, since its lines may depend on each other;
  // the user must not be told the database was updated.
  platform::TTextFileReader lines(script);
  // The first characters of each line whose outcome is still awaited, for the log.
  std::deque<std::string> awaited;
  int linesRun = 0;
  int failed = 0;
  dataaccess::TStatementBatch batch(query);
  const dataaccess::TBatchEnd end = batch.Run(
      [&](std::string& line) {
        if (!lines.ReadLine(line)) return false;
        awaited.push_back(line.substr(0, kScriptLineShown));
        return true;
      },
      [&](const dataaccess::TStatementOutcome& outcome) {
        ++linesRun;
        if (!outcome.ok) {
          ++failed;
          job.log.ScriptLineFailed(static_cast<int>(outcome.line), outcome.errorCode, outcome.message, awaited.front());
        }
        awaited.pop_front();
      });
  if (end.sessionLost) {
    job.log.ScriptStopped(static_cast<int>(end.stopLine), end.error.errorCode, end.error.message,
                          static_cast<int>(end.lastSent), awaited.empty() ? std::string() : awaited.front());
  }
  job.log.ScriptFinished(linesRun, failed);

  if (end.sessionLost)
    job.Box(kDatabaseNotUpdated, TBoxIcon::kError);
  else
    job.Box(kDatabaseUpdated, TBoxIcon::kInformation);
}

}  // namespace updater
