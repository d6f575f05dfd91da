// The stage of a program built with the vendor's key: the release. Before any
// file is touched it fetches the release's description, versao.txt, and its
// signature, versao.txt.sig, on the job's FTP session, and refuses the whole
// update when the signature does not verify under the built-in key, the
// description is malformed, its release is older than the last one installed
// on this machine (atualizador.versao), it has expired by the machine's clock,
// or it has no line for the program or the script. An equal release is taken:
// a second click applies the current release again.
//
// Then the program and the script go in as one release: each file is checked
// against its line (size and SHA-256; the transfer stops at the first byte
// past the size), a program already the release's is neither backed up nor
// fetched again, and a new program stays only together with a script that
// matches its line: otherwise the old program goes back. The release is
// recorded as installed once both are in place. A refusal installs nothing,
// is logged and ends the job with ESignatureRefused, whose text the one box
// shows.
#pragma once

#include <cstdint>
#include <string>

#include "ftp/IdFTP.h"
#include "updater/JobContext.h"
#include "updater/ProgramBackup.h"
#include "updater/ReleaseDescription.h"

namespace updater {

class TFileDownload;

class TReleaseStage {
 public:
  TReleaseStage(const TJobContext& job, ftp::TIdFTP& ftp, TFileDownload& download);

  // Fetches and checks the description; ESignatureRefused when refused.
  // `download` then checks each file against it.
  void Verify();
  // Puts the program (through `backup`) and the script of the release in
  // place and records the release. ESignatureRefused when a file is refused,
  // rtl::EAbort when one did not arrive (its box shown): the old program is
  // back either way.
  void Install(TProgramBackup& backup);

 private:
  [[noreturn]] void Refuse(const std::string& reason) const;
  std::string StatePath() const;

  const TJobContext& job_;
  ftp::TIdFTP& ftp_;
  TFileDownload& download_;
  TReleaseDescription release_;
};

// The SHA-256 of the file at `path`, read in pieces.
TSha256Digest FileSha256(const std::string& path);
// True when the file at `path` has the size and SHA-256 of `line`.
bool MatchesReleaseLine(const TReleaseFile& line, const std::string& path);
// The box's text refusing the update for `reason`.
std::string ReleaseRefusal(const std::string& reason);
// The reason for a file its line does not vouch for.
std::string FileMismatch(const std::string& file);

}  // namespace updater
