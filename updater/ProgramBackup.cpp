// The backup of the installed program.
#include "updater/ProgramBackup.h"

#include "platform/Files.h"
#include "rtl/Format.h"
#include "rtl/SysUtils.h"

namespace updater {
namespace {

constexpr const char* kRenameWarning =
    "N\xE3o \xE9 poss\xEDvel renomear o arquivo. Verifique se h\xE1 algu\xE9m utilizando o sistema";
constexpr const char* kRestoreFailed =
    "N\xE3o foi poss\xEDvel devolver o programa ao seu nome. O programa est\xE1 no arquivo %s: renomeie este arquivo "
    "para %s.exe";

}  // namespace

std::string BackupTimeStamp(const platform::LocalDateTime& t) {
  return rtl::Format("_%.2d%.2d%.4d_%.2d%.2d%.2d", t.day, t.month, t.year, t.hour, t.minute, t.second);
}

TProgramBackup::TProgramBackup(const TJobContext& job, const std::string& timeStamp)
    : job_(job), path_(job.settings.ProgramFile(std::string(kManagedProgram) + timeStamp + ".exe")) {}

void TProgramBackup::Make() {
  const std::string installed = job_.settings.ProgramFile(ManagedProgramFile());
  if (!platform::FileExists(installed)) return;
  if (!job_.WaitingWhileHeld(installed, [&] { return platform::MoveFileNoReplace(installed, path_); })) {
    job_.Box(kRenameWarning, TBoxIcon::kWarning);
    throw rtl::EAbort();
  }
  made_ = true;
}

void TProgramBackup::Restore() {
  const std::string installed = job_.settings.ProgramFile(ManagedProgramFile());
  if (job_.WaitingWhileHeld(path_, [&] { return platform::MoveFileNoReplace(path_, installed); })) return;
  job_.Box(rtl::Format(kRestoreFailed, platform::PathText(path_), kManagedProgram), TBoxIcon::kWarning);
}

}  // namespace updater
