// What every stage of the update job shares: the settings it was given, the
// run log, the reports to whoever shows the job, and the two acts each stage
// may need (a box that is also logged, a file call that waits while another
// program holds the file).
#pragma once

#include <functional>
#include <string>

#include "platform/Waiting.h"
#include "updater/JobReports.h"
#include "updater/RunLog.h"
#include "updater/UpdaterSettings.h"

namespace updater {

inline constexpr const char* kManagedProgram = "Torvaquelim";
// "Torvaquelim.exe", the file the update replaces.
std::string ManagedProgramFile();
// The script the update runs against the database.
inline constexpr const char* kScriptFile = "at.txt";

// The caption of the job's boxes.
inline constexpr const char* kCaptionAtencao = "Aten\xE7\xE3o";

struct TJobContext {
  const TUpdaterSettings& settings;
  TRunLog& log;
  TJobReports& reports;

  // Shows a message box and records its text.
  void Box(const std::string& text, TBoxIcon icon) const;
  // Runs `fileCall`, a rename, replace or removal of `path`, waiting while
  // another program holds the file; a wait goes into the run log.
  bool WaitingWhileHeld(const std::string& path, const std::function<bool()>& fileCall) const;
  // What the job's waits call between their slices: the Waiting report.
  platform::TWhileWaiting WhileWaiting() const {
    return [&reports = reports] { reports.Waiting(); };
  }
};

}  // namespace updater
