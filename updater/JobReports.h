// What the update job tells whoever shows it: a transfer's progress, the
// listing of the file being fetched, the script's progress, the boxes that
// speak to the user, and that it is waiting. The window turns these into its
// caption, gauge, list and message boxes, and answers its messages while the
// job waits; a test records them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace updater {

// Where the update lies: the host, port and login of the FTP account, and the
// folder on the server.
struct TFtpAccount {
  std::string host;
  int port = 21;
  std::string username;
  std::string password;
  std::string folder;
};

enum class TBoxIcon { kWarning, kError, kInformation };

// The shortest time between two reports of the script's progress.
inline constexpr int kScriptProgressMs = 100;

class TJobReports {
 public:
  virtual ~TJobReports() = default;

  // The download of `remoteName` begins: the account to fetch it with.
  virtual TFtpAccount DownloadBegins(const std::string& remoteName) = 0;
  // A transfer on the FTP data connection (a listing or a file) begins while
  // the job knows `fileSize` as the size of the file it fetches (-1: none
  // given), has `bytes` of the file so far (counted from a resumed file's
  // start), and ends.
  virtual void TransferBegins(std::int64_t fileSize) = 0;
  virtual void TransferProgress(std::int64_t bytes) = 0;
  virtual void TransferEnds() = 0;
  // The server's names for the file about to be fetched, shown while it
  // downloads, and the end of that download.
  virtual void FileListed(const std::vector<std::string>& names) = 0;
  virtual void DownloadEnded() = 0;
  // The script step: `answered` of the script's `total` lines have their
  // replies (reported by time, at most every kScriptProgressMs, and once at
  // the end), and the end of the step.
  virtual void ScriptProgress(std::int64_t answered, std::int64_t total) = 0;
  virtual void ScriptEnded() = 0;
  // Called between the slices (kWaitSliceMs at most) of every wait of the
  // job: the connects, the servers' replies and data, the pauses before a
  // new attempt and while another program holds a file.
  virtual void Waiting() = 0;
  // A message box (Windows-1252 texts) the user must acknowledge.
  virtual void Box(const std::string& text, const std::string& caption, TBoxIcon icon) = 0;
};

}  // namespace updater
