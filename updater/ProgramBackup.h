// The installed program kept under a time-stamped name while the update
// runs, and put back when no new program takes its place.
#pragma once

#include <string>

#include "platform/Clock.h"
#include "updater/JobContext.h"

namespace updater {

// "_ddmmyyyy_hhmmss" for a local date and time.
std::string BackupTimeStamp(const platform::LocalDateTime& t);

// A run ended halfway (killed, a shutdown, a power cut) may have left the
// program only as its backup: when there is no program, the newest backup
// goes back under its name, and the run log says so.
void RecoverUnfinishedRun(const TJobContext& job);

class TProgramBackup {
 public:
  // The backup of this run: "Torvaquelim" + `timeStamp` + ".exe" in the program folder.
  TProgramBackup(const TJobContext& job, const std::string& timeStamp);

  const std::string& Path() const { return path_; }
  // True once the installed program has moved to the backup name.
  bool Made() const { return made_; }

  // Moves the installed program, if there is one, to the backup name. A
  // program that cannot move (in use, the name taken) is told in a box and
  // ends the job silently (EAbort).
  void Make();
  // Puts the backup back under the program's name; a backup that cannot go
  // back is told by name, so that the user can rename it.
  void Restore();

 private:
  const TJobContext& job_;
  std::string path_;
  bool made_ = false;
};

}  // namespace updater
