// The acts every stage of the job shares.
#include "updater/JobContext.h"

#include <cstdint>

#include "platform/Files.h"

namespace updater {

std::string ManagedProgramFile() { return std::string(kManagedProgram) + ".exe"; }

void TJobContext::Box(const std::string& text, TBoxIcon icon) const {
  // The text is logged first, before the box waits for the user to acknowledge it.
  log.MessageShown(text);
  reports.Box(text, kCaptionAtencao, icon);
}

bool TJobContext::WaitingWhileHeld(const std::string& path, const std::function<bool()>& fileCall) const {
  std::uint64_t waitedMs = 0;
  const bool done = platform::RetryWhileHeld(fileCall, waitedMs, settings.heldFileLimitMs, WhileWaiting());
  // A call that did not wait is not logged; an error code of 0 marks a wait that ended in success.
  if (waitedMs > 0) log.FileHeld(path, waitedMs, done ? 0 : platform::LastError());
  return done;
}

}  // namespace updater
