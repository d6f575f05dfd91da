// The attempts of one download, and what ends or repeats them.
#include "updater/ResumedDownload.h"

#include "ftp/IdReplyRFC.h"
#include "platform/Clock.h"
#include "platform/Files.h"

namespace updater {
namespace {

// A failure that says the transfer broke, as opposed to a refusal that a new
// attempt would only meet again.
bool IsBreak(const rtl::Exception& e) {
  const auto* reply = dynamic_cast<const ftp::EIdReplyRFCError*>(&e);
  return reply == nullptr || reply->ErrorCode() == 426 || reply->ErrorCode() == 451;
}

// RETR into the file from its end, after REST; from byte 0 when the server
// will not restart.
void Resume(ftp::TIdFTP& ftp, const std::string& remoteName, const std::string& path) {
  try {
    platform::TFileStream file(path, platform::TFile::Mode::kReadWrite);
    file.Seek(0, rtl::TSeekOrigin::soEnd);
    ftp.TransferData("RETR " + remoteName, file, true);
    return;
  } catch (const ftp::EIdFTPRestartRefused&) {
    // The server cannot restart: fetch the whole file again below.
  }
  platform::TFileStream file(path, platform::TFile::Mode::kCreate);
  ftp.TransferData("RETR " + remoteName, file, false);
}

}  // namespace

TDownloadOutcome TResumedDownload::Run(ftp::TIdFTP& ftp, const std::string& remoteName, const std::string& partialPath,
                                       std::int64_t size) {
  TDownloadOutcome outcome;
  const std::int64_t firstSize = size;
  bool fromStart = true;
  for (outcome.attempts = 1; outcome.attempts <= kDownloadAttempts; ++outcome.attempts) {
    bool broke = false;
    try {
      if (outcome.attempts > 1) {
        platform::SleepMs(pauseMs);
        Reconnect();
        const std::int64_t now = ftp.QueryFileSize(remoteName);
        if (now != firstSize) fromStart = true;
        if (now != size) {
          size = now;
          if (OnSizeChanged) OnSizeChanged(size);
        }
      }
      const bool resume = !fromStart && platform::FileExists(partialPath);
      if (OnTransferStart) OnTransferStart(resume ? platform::FileSize(partialPath) : 0);
      if (resume)
        Resume(ftp, remoteName, partialPath);
      else
        ftp.DownloadToFile(remoteName, partialPath, true, false);
    } catch (const rtl::Exception& e) {
      if (!IsBreak(e)) {
        outcome.bytes = platform::FileExists(partialPath) ? platform::FileSize(partialPath) : 0;
        return outcome;
      }
      broke = true;
    }
    outcome.bytes = platform::FileExists(partialPath) ? platform::FileSize(partialPath) : 0;
    // The byte count is the only sign of a cut that the server still confirmed.
    if (size >= 0 ? outcome.bytes == size : !broke) {
      outcome.complete = true;
      return outcome;
    }
    fromStart = size >= 0 && outcome.bytes > size;
  }
  outcome.attempts = kDownloadAttempts;
  return outcome;
}

}  // namespace updater
