// The settings the program entries pass: the build's configuration and the
// running program's own folder and clock.
#include "updater/UpdaterSettings.h"

#include "rtl/Classes.h"
#include "rtl/SysUtils.h"
#include "updater/UpdaterConfig.h"

namespace updater {

// Fills each field from the build's configuration and the running program; the silence limit,
// retry pause and held-file limit keep the defaults the struct declares.
TUpdaterSettings TUpdaterSettings::ForThisProgram(std::string updateKeyPem) {
  TUpdaterSettings settings;
  settings.programFolder = platform::ProgramFolder();
  settings.fallbackFolder = kFallbackFolder;
  settings.ftpHost = kFtpHost;
  settings.clock = platform::LocalNow;
  settings.utcClock = platform::UtcSeconds;
  settings.updateKeyPem = std::move(updateKeyPem);
  settings.tlsPolicy = TlsPolicyNamed(kTlsPolicyName);
  rtl::TStringList names;
  names.SetText(kFtpTlsNames);
  // Each line of kFtpTlsNames is trimmed, and blank lines are skipped, so "a\n \nb" yields two
  // names.
  for (const std::string& name : names)
    if (!rtl::Trim(name).empty()) settings.ftpTlsNames.push_back(rtl::Trim(name));
  return settings;
}

// Only the exact names "off" and "strict" select those policies; "Strict" or "" falls through to
// opportunistic.
TTlsPolicy TlsPolicyNamed(const std::string& name) {
  if (name == "off") return TTlsPolicy::kOff;
  if (name == "strict") return TTlsPolicy::kStrict;
  return TTlsPolicy::kOpportunistic;
}

}  // namespace updater
