// One file of the update fetched into the program folder: the FTP session,
// the server's listing of the file and its size, the transfer under a
// temporary name resumed after a break, the checks of the file (its line in
// the release's description, and for the program its publisher), and the
// move to its own name. A failed
// download is told in a box and the job goes on; the failures before the
// transfer (no session, no folder, no listing) end the job.
#pragma once

#include <cstdint>
#include <string>

#include "ftp/IdFTP.h"
#include "updater/FtpSession.h"
#include "updater/JobContext.h"
#include "updater/ReleaseDescription.h"
#include "updater/UpdateSignature.h"

namespace updater {

class TFileDownload {
 public:
  // Reports the progress of every transfer `ftp` makes.
  TFileDownload(const TJobContext& job, ftp::TIdFTP& ftp);

  // Fetches `remoteName` from the folder of the account the reports give;
  // `installedProgram` is the
  // path of the program the new one replaces (checked for the program's
  // publisher), "" when there is none. True when the file is now complete
  // under its own name in the program folder. ESignatureRefused when the file
  // arrived but its checks refused it.
  bool Run(const std::string& remoteName, const std::string& installedProgram);

  // The size of the file being fetched, from SIZE (-1: none given).
  std::int64_t FileSize() const { return fileSize_; }
  const TUpdateSignatures& Signatures() const { return signatures_; }
  // The release whose lines the files of a program built with a key must
  // match (it outlives the downloads); without it such a program refuses them.
  void FollowRelease(const TReleaseDescription& release) { release_ = &release; }

 private:
  // The checks of a downloaded file at `path` before it takes its name;
  // ESignatureRefused when it fails one.
  void Check(const std::string& remoteName, const std::string& path, const std::string& installedProgram);

  const TJobContext& job_;
  ftp::TIdFTP& ftp_;
  TFtpSession session_;
  TUpdateSignatures signatures_;
  const TReleaseDescription* release_ = nullptr;
  // The line's size the transfer must not pass (-1: none).
  std::int64_t sizeLimit_ = -1;
  std::int64_t fileSize_ = 0;
  // The bytes a resumed transfer already held, so that progress goes on from them.
  std::int64_t bytesHeld_ = 0;
};

}  // namespace updater
