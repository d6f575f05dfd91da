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

// "Torvaquelim_ddmmyyyy_hhmmss.exe": its time stamp as "yyyymmddhhmmss", which
// sorts by time; "" for any other name.
std::string BackupTime(const std::string& name) {
  // The name must be exactly the prefix, 15 stamp characters and ".exe": 12 + 15 + 4 = 31
  // characters.
  const std::string prefix = std::string(kManagedProgram) + "_";
  const std::size_t stampDigits = 15;  // "ddmmyyyy_hhmmss"
  if (name.size() != prefix.size() + stampDigits + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - 4, 4, ".exe") != 0)
    return "";
  const std::string stamp = name.substr(prefix.size(), stampDigits);
  for (std::size_t i = 0; i < stamp.size(); ++i)
    if (i == 8 ? stamp[i] != '_' : (stamp[i] < '0' || stamp[i] > '9')) return "";
  // ddmmyyyy_hhmmss is reordered to yyyy, mm, dd, hhmmss. All results have the same length and
  // hold only digits, so string order is time order.
  return stamp.substr(4, 4) + stamp.substr(2, 2) + stamp.substr(0, 2) + stamp.substr(9);
}

}  // namespace

void RecoverUnfinishedRun(const TJobContext& job) {
  const std::string installed = job.settings.ProgramFile(ManagedProgramFile());
  // A program in place means no run was left halfway, and nothing is touched.
  if (platform::FileExists(installed)) return;
  std::string newest;
  std::string newestTime;
  for (const std::string& name : platform::FileNames(job.settings.programFolder)) {
    const std::string time = BackupTime(name);
    // newestTime starts empty, so the first valid backup always wins; a later one wins only when
    // it is strictly newer.
    if (!time.empty() && time > newestTime) {
      newest = name;
      newestTime = time;
    }
  }
  if (newest.empty()) return;
  const std::string backup = job.settings.ProgramFile(newest);
  // The move does not replace, so a program that appears meanwhile is never overwritten. Success
  // and failure both go into the run log.
  if (job.WaitingWhileHeld(backup, [&] { return platform::MoveFileNoReplace(backup, installed); }))
    job.log.Write("programa devolvido: " + platform::PathText(newest) +
                  ", deixado por uma atualiza\xE7\xE3o interrompida, voltou a ser " + ManagedProgramFile());
  else
    job.log.Write("programa n\xE3o devolvido: " + platform::PathText(newest) + " (" +
                  platform::SystemErrorMessage(platform::LastError()) + ")");
}

std::string BackupTimeStamp(const platform::LocalDateTime& t) {
  // %.2d pads each field to two digits (%.4d pads the year to four), giving the shape BackupTime
  // accepts, so RecoverUnfinishedRun can find this run's backup.
  return rtl::Format("_%.2d%.2d%.4d_%.2d%.2d%.2d", t.day, t.month, t.year, t.hour, t.minute, t.second);
}

TProgramBackup::TProgramBackup(const TJobContext& job, const std::string& timeStamp)
    : job_(job), path_(job.settings.ProgramFile(std::string(kManagedProgram) + timeStamp + ".exe")) {}

void TProgramBackup::Make() {
  const std::string installed = job_.settings.ProgramFile(ManagedProgramFile());
  // With no installed program nothing moves, and Made stays false.
  if (!platform::FileExists(installed)) return;
  if (!job_.WaitingWhileHeld(installed, [&] { return platform::MoveFileNoReplace(installed, path_); })) {
    job_.Box(kRenameWarning, TBoxIcon::kWarning);
    throw rtl::EAbort();
  }
  // Made turns true only once the move has happened.
  made_ = true;
}

void TProgramBackup::Restore() {
  const std::string installed = job_.settings.ProgramFile(ManagedProgramFile());
  if (job_.WaitingWhileHeld(path_, [&] { return platform::MoveFileNoReplace(path_, installed); })) return;
  // A failed restore raises nothing: the job goes on after the box.
  job_.Box(rtl::Format(kRestoreFailed, platform::PathText(path_), kManagedProgram), TBoxIcon::kWarning);
}

}  // namespace updater
