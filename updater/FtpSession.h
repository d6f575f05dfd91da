// The FTP session a download runs on: the account and folder the window's
// fields hold, the silence limits, and the encryption the policy asks for.
// Under the opportunistic policy a failed TLS start is logged once and the
// session starts again in clear for the rest of that download, unless the
// server has completed TLS with this program before (TlsMemory): such a server
// is taken only over TLS.
#pragma once

#include <string>

#include "ftp/IdFTP.h"
#include "updater/JobContext.h"

namespace updater {

class TFtpSession {
 public:
  TFtpSession(const TJobContext& job, ftp::TIdFTP& ftp) : job_(job), ftp_(ftp) {}

  // The client set for `account` and the settings' silence limit; a new
  // download starts with TLS again where the policy asks for it.
  void Prepare(const TFtpAccount& account);
  // A new control connection with the encryption the policy asks for (none
  // after a failed TLS start under the opportunistic policy); a failed TLS
  // start is tried once more in clear where the policy allows.
  void Open();
  // Login and change of folder on a new control connection.
  void Reconnect();
  // Under the opportunistic policy, the first failed TLS start of this
  // download: logged, and the session goes on in clear. False otherwise.
  bool FallBackToClear(const rtl::Exception& failure);

 private:
  // A server that has used TLS before asked to be taken in clear: logged once
  // per download.
  void RefuseClear(const rtl::Exception& failure);

  const TJobContext& job_;
  ftp::TIdFTP& ftp_;
  std::string folder_;
  bool inClear_ = false;
  // The server has completed TLS with this program in an earlier download.
  bool usedTls_ = false;
  bool clearRefused_ = false;
};

}  // namespace updater
