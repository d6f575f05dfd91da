// The run log, atualizador.log in the program folder: one line per event of an
// update (the start, the database login, each download, each failed script
// line, the counts, the closing message), each line beginning with the local
// date and time, so that support can see afterwards what a run did.
//
// The log is a record, never a step of the job: a log that cannot be written
// (read-only folder, full disk) is skipped without a word. The texts are
// Windows-1252 like every text of the program and stored as UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Clock.h"

namespace updater {

inline constexpr const char* kRunLogName = "atualizador.log";
// Past kRunLogLimit bytes the log keeps only its newest kRunLogKept bytes,
// cut at the start of a line.
inline constexpr std::int64_t kRunLogLimit = 2 * 1024 * 1024;
inline constexpr std::int64_t kRunLogKept = 1024 * 1024;
// How much of a failed script line the log shows.
inline constexpr std::size_t kScriptLineShown = 200;

class TRunLog {
 public:
  TRunLog(std::string path, std::function<platform::LocalDateTime()> clock);

  void RunStarted(const std::string& version);
  // `attempt`: 1, 2 or 3 for the password that was taken; 0 when none was.
  void DatabaseLogin(const std::string& host, const std::string& database, int attempt);
  void Download(const std::string& file, std::int64_t bytes, int attempts, bool complete, std::int64_t milliseconds);
  // `lineNumber` counts from 1; `errorNumber` 0 for a failure without one.
  void ScriptLineFailed(int lineNumber, int errorNumber, const std::string& message, const std::string& line);
  void ScriptFinished(int linesRun, int linesFailed);
  void MessageShown(const std::string& text);
  // A file of the update (`path`, UTF-8) that another program held: how long
  // the rename, replace or removal waited for it; with `error` (non-zero) the
  // failure it still met when the wait ran out.
  void FileHeld(const std::string& path, std::uint64_t waitedMs, int error);

  // Writes one event line (Windows-1252 text) with its time stamp.
  void Write(const std::string& text);

 private:
  void KeepNewest();

  std::string path_;
  std::function<platform::LocalDateTime()> clock_;
};

}  // namespace updater
