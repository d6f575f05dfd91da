// What the updater takes from its surroundings: the folders, the FTP host, the
// clock, the limits of its waits, the update key and the encryption policy.
// The program entries pass the real ones; a test builds them for any folder
// and any instant.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "updater/ResumedDownload.h"

namespace updater {

// How long the updater waits for the FTP server (the connect, a reply, the
// next bytes of a listing or a file) before it gives that step up.
inline constexpr int kFtpSilenceLimitMs = 30000;

// When the FTP and database connections are encrypted: never; whenever the
// server offers it (a certificate that does not verify is still used, and a
// failed TLS start is tried once more in clear); or always, with a verified
// certificate, or the step fails.
enum class TTlsPolicy { kOff, kOpportunistic, kStrict };

// The policy named "off", "opportunistic" or "strict"; opportunistic for any other name.
TTlsPolicy TlsPolicyNamed(const std::string& name);

struct TUpdaterSettings {
  std::string programFolder;
  std::string fallbackFolder;
  std::string ftpHost;
  std::function<platform::LocalDateTime()> clock;
  // The machine's clock in UTC (seconds since the epoch), for a release's expiry.
  std::function<std::int64_t()> utcClock;
  int ftpSilenceLimitMs = kFtpSilenceLimitMs;
  unsigned retryPauseMs = kRetryPauseMs;
  // How long a rename, replace or removal of the update's files waits for a
  // file another program holds.
  unsigned heldFileLimitMs = platform::kHeldFileLimitMs;
  // The vendor's public key (PEM) the downloaded files' signatures must
  // verify under; "" asks for no signature.
  std::string updateKeyPem;
  TTlsPolicy tlsPolicy = TTlsPolicy::kOpportunistic;
  // More names the FTP server's certificate may carry besides the FTP host.
  std::vector<std::string> ftpTlsNames;

  // The running program's folder, the configured fallback folder and FTP host,
  // the local clock, and the update key its entry was built with.
  static TUpdaterSettings ForThisProgram(std::string updateKeyPem);

  // A file of the program folder.
  std::string ProgramFile(const std::string& name) const { return platform::JoinPath(programFolder, name); }
};

}  // namespace updater
