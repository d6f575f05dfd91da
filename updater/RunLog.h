// The run log, atualizador.log in the program folder: one line per event of an
// update (the start, the database login, each download, each failed script
// line, the counts, the closing message), each line beginning with the local
// date and time, so that support can see afterwards what a run did.
//
// The log is a record, never a step of the job: a log that cannot be written
// (read-only folder, full disk) is skipped without a word. The texts are
// Windows-1252 like every text of the program and stored as UTF-8.
//
// The file is opened at the first line and kept open for the run: a script
// that fails on many of its lines writes them without an open and a close
// each. Every line goes to the system as it is written, so that a crash
// loses none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Clock.h"
#include "platform/Tls.h"
#include "platform/Files.h"

namespace updater {

inline constexpr const char* kRunLogName = "atualizador.log";
// Past kRunLogLimit bytes the log keeps only its newest kRunLogKept bytes,
// cut at the start of a line, rewritten in the same file (a folder that takes
// no new file still has its log trimmed). A run longer than that keeps its
// own first lines, up to kRunLogHeadKept bytes (the version, the login, the
// downloads), then a line that counts the lines left out, then its newest.
inline constexpr std::int64_t kRunLogLimit = 2 * 1024 * 1024;
inline constexpr std::int64_t kRunLogKept = 1024 * 1024;
inline constexpr std::int64_t kRunLogHeadKept = 64 * 1024;
// How much of a failed script line the log shows.
inline constexpr std::size_t kScriptLineShown = 200;

class TRunLog {
 public:
  TRunLog(std::string path, std::function<platform::LocalDateTime()> clock);
  TRunLog(const TRunLog&) = delete;
  TRunLog& operator=(const TRunLog&) = delete;

  void RunStarted(const std::string& version);
  // `attempt`: 1, 2 or 3 for the password that was taken; 0 when none was.
  void DatabaseLogin(const std::string& host, const std::string& database, int attempt);
  void Download(const std::string& file, std::int64_t bytes, int attempts, bool complete, std::int64_t milliseconds);
  // `lineNumber` counts from 1; `errorNumber` 0 for a failure without one.
  void ScriptLineFailed(int lineNumber, int errorNumber, const std::string& message, const std::string& line);
  // The script step did not run the script, and why.
  void ScriptNotRun(const std::string& reason);
  // The session was lost at `stopLine`: lines stopLine to `lastSent` were
  // sent without an answer (none when lastSent is below stopLine), no later
  // one was sent. `line` is the stop line's text.
  void ScriptStopped(int stopLine, int errorNumber, const std::string& message, int lastSent,
                     const std::string& line);
  void ScriptFinished(int linesRun, int linesFailed);
  void MessageShown(const std::string& text);
  // One line per connection (`what`: "FTP controle", "FTP dados", "banco de
  // dados"): encrypted or in clear and why, the protocol, and the certificate's verdict.
  void Connection(const std::string& what, const platform::tls::TSecurity& security);
  // A file of the update (`path`, UTF-8) that another program held: how long
  // the rename, replace or removal waited for it; with `error` (non-zero) the
  // failure it still met when the wait ran out.
  void FileHeld(const std::string& path, std::uint64_t waitedMs, int error);

  // Writes one event line (Windows-1252 text) with its time stamp.
  void Write(const std::string& text);

 private:
  // Opens the log for appending; leaves it closed when that fails.
  void Open();
  void Close();
  // `text` with the time stamp, as a line of the file (UTF-8).
  std::string Line(const std::string& text) const;
  // Cuts the open log down to what kRunLogKept allows, in place.
  void KeepNewest();
  // The `count` bytes of the open log from `offset`.
  std::string ReadAt(std::int64_t offset, std::int64_t count);

  std::string path_;
  std::function<platform::LocalDateTime()> clock_;
  platform::TFile file_;
  bool open_ = false;
  std::int64_t size_ = 0;  // the open file's size
  // Where this run's first line lies in the file; -1 before it is written.
  std::int64_t runStart_ = -1;
  std::string head_;            // this run's first lines, up to kRunLogHeadKept bytes
  bool headFull_ = false;       // a line no longer fitted: head_ is final
  std::int64_t headLines_ = 0;  // the lines in head_
  std::int64_t runLines_ = 0;   // the lines this run wrote
  // A trim failed: the log goes on growing for the rest of the run.
  bool trimFailed_ = false;
};

}  // namespace updater
