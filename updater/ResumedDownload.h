// The transfer of one file into its temporary name, resumed after a break.
//
// The first attempt runs on the connection the caller prepared and sends what
// a plain download sends. When the transfer breaks (the data connection ends
// short of the size, a reset, the silence limit, or any 4xx reply: a 421
// greeting of a host that still counts the cut connection, a 425 on PASV, a
// 450 or 426 on RETR), up to kDownloadAttempts attempts are made in all,
// kRetryPauseMs apart: a new control connection, SIZE, and REST with the bytes
// already held before RETR, appending to the file. A refused REST starts that
// attempt again from byte 0; so does a size or a modification time (MDTM)
// other than the attempt before's: the file was replaced by another release
// in between, whose bytes must not be joined to the old one's. The time is
// asked only of a server that names MDTM among its features; one that names
// none, or answers none, is resumed by its size alone. A transfer that brings
// more bytes than the announced size is stopped as a break. A 5xx refusal
// (550, login refused) is never retried, and neither is a failure of the
// local file (a full disk): a new attempt would only meet it again.
// A failed TLS start (or a certificate refused) ends the download too, unless
// OnTlsStartFailed lets the next attempt run in clear.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ftp/IdFTP.h"
#include "platform/Waiting.h"

namespace updater {

inline constexpr int kDownloadAttempts = 3;
inline constexpr unsigned kRetryPauseMs = 1000;

struct TDownloadOutcome {
  // With a known size: exactly that many bytes are held; without one: the
  // server confirmed the transfer.
  bool complete = false;
  int attempts = 0;
  std::int64_t bytes = 0;  // bytes held in the temporary file at the end
  // The system's text of a failure of the local file; empty for any other end.
  std::string localError;
  // The failure of TLS that ended the download; empty for any other end.
  std::string tlsError;
};

class TResumedDownload {
 public:
  // A new control connection, login and change of folder for a later attempt.
  std::function<void()> Reconnect;
  // The size a later attempt's SIZE gave, when it differs from the first.
  std::function<void(std::int64_t size)> OnSizeChanged;
  // The bytes the file holds as a transfer starts, so progress goes on from
  // them; called again with 0 when a refused REST starts the file anew.
  std::function<void(std::int64_t held)> OnTransferStart;
  // A TLS start failed: true when the next attempt is to run (in clear).
  std::function<bool(const rtl::Exception& failure)> OnTlsStartFailed;
  unsigned pauseMs = kRetryPauseMs;
  // Called between the slices of the pause before a later attempt.
  platform::TWhileWaiting WhileWaiting;

  // Fetches `remoteName` into `partialPath`; `size` is the first SIZE (-1: unknown).
  TDownloadOutcome Run(ftp::TIdFTP& ftp, const std::string& remoteName, const std::string& partialPath,
                       std::int64_t size);
};

}  // namespace updater
