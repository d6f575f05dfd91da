// The script step.
#include "updater/ScriptStep.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

#include "dataaccess/StatementBatch.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "updater/DatabaseSession.h"

namespace updater {
namespace {

constexpr const char* kDatabaseNotUpdated = "Banco n\xE3o atualizado";
constexpr const char* kDatabaseUpdated = "Banco atualizado com sucesso!!!";

constexpr const char* kUtf8Mark = "\xEF\xBB\xBF";
// The character set the session's login asked for: its texts are Windows-1252.
constexpr const char* kSessionCharset = "latin1";

void SetSessionCharset(dataaccess::TUniQuery& query, const std::string& charset) {
  query.Close();
  query.SQL().SetText("SET NAMES " + charset);
  query.Execute();
}

// The lines the script step will run, by the same line rules.
std::int64_t CountLines(const std::string& path) {
  platform::TTextFileReader reader(path);
  std::string line;
  std::int64_t count = 0;
  while (reader.ReadLine(line)) ++count;
  return count;
}

// The script's progress for whoever shows the job: at once, then by time and
// never by line (a line costs no more than a look at the clock), once at the
// end, and the end of the step however it ends.
class TScriptProgress {
 public:
  TScriptProgress(TJobReports& reports, std::int64_t total) : reports_(reports), total_(total) { Report(); }
  ~TScriptProgress() { reports_.ScriptEnded(); }
  TScriptProgress(const TScriptProgress&) = delete;
  TScriptProgress& operator=(const TScriptProgress&) = delete;

  void Answered() {
    ++answered_;
    if (platform::TickCount() - reported_ >= static_cast<std::uint64_t>(kScriptProgressMs)) Report();
  }
  // The last report, unless the last line's was it.
  void Finish() {
    if (answered_ != shown_) Report();
  }

 private:
  void Report() {
    reports_.ScriptProgress(answered_, total_);
    shown_ = answered_;
    reported_ = platform::TickCount();
  }

  TJobReports& reports_;
  const std::int64_t total_;
  std::int64_t answered_ = 0;
  std::int64_t shown_ = -1;
  std::uint64_t reported_ = 0;
};

}  // namespace

void ScriptNotRun(const TJobContext& job, const std::string& reason) {
  job.log.ScriptNotRun(reason);
  job.Box(kDatabaseNotUpdated, TBoxIcon::kError);
}

void ApplyScript(const TJobContext& job, dataaccess::TUniConnection& connection, dataaccess::TUniQuery& query,
                 const std::string& scriptName) {
  const std::string script = job.settings.ProgramFile(scriptName);
  // The start-up login failed, or a session lost earlier left the connection closed.
  if (!connection.Connected()) return ScriptNotRun(job, "sem conex\xE3o com o banco de dados");
  if (!platform::FileExists(script)) return ScriptNotRun(job, "arquivo " + scriptName + " n\xE3o encontrado");
  if (!RenewSessionIfLost(connection))
    return ScriptNotRun(job, "sess\xE3o com o banco de dados perdida e novo login recusado");

  // Statements the server rejects are skipped: the script runs again with
  // every update. A lost session is different: the script stops there, on
  // this session and on any other, since its lines may depend on each other;
  // the user must not be told the database was updated.
  platform::TTextFileReader lines(script);
  // A script an editor saved with a byte-order mark is UTF-8 text: the mark
  // is no statement, and the session reads the lines as UTF-8 while they run.
  std::string firstLine;
  bool firstPending = lines.ReadLine(firstLine);
  const bool utf8 = firstPending && firstLine.starts_with(kUtf8Mark);
  if (utf8) {
    firstLine.erase(0, std::string_view(kUtf8Mark).size());
    try {
      SetSessionCharset(query, "utf8mb4");
    } catch (const rtl::Exception& e) {
      return ScriptNotRun(job, "o servidor recusou o texto UTF-8 do script (" + e.Message() + ")");
    }
  }
  // The first characters of each line whose outcome is still awaited, for the log.
  std::deque<std::string> awaited;
  int linesRun = 0;
  int failed = 0;
  dataaccess::TStatementBatch batch(query);
  std::optional<TScriptProgress> progress(std::in_place, job.reports, CountLines(script));
  const dataaccess::TBatchEnd end = batch.Run(
      [&](std::string& line) {
        if (firstPending) {
          line = std::move(firstLine);
          firstPending = false;
        } else if (!lines.ReadLine(line)) {
          return false;
        }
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
        progress->Answered();
      });
  progress->Finish();
  progress.reset();
  if (end.sessionLost) {
    job.log.ScriptStopped(static_cast<int>(end.stopLine), end.error.errorCode, end.error.message,
                          static_cast<int>(end.lastSent), awaited.empty() ? std::string() : awaited.front());
  }
  job.log.ScriptFinished(linesRun, failed);
  if (utf8 && !end.sessionLost) {
    try {
      SetSessionCharset(query, kSessionCharset);
    } catch (const rtl::Exception& e) {
      job.log.Write("script: o conjunto de caracteres da sess\xE3o n\xE3o voltou a " + std::string(kSessionCharset) +
                    " (" + e.Message() + ")");
    }
  }

  if (end.sessionLost)
    job.Box(kDatabaseNotUpdated, TBoxIcon::kError);
  else
    job.Box(kDatabaseUpdated, TBoxIcon::kInformation);
}

}  // namespace updater
