// The release: its description fetched and checked, then its program and
// script put in place together.
#include "updater/ReleaseStage.h"

#include <optional>
#include <vector>

#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/Sha256Managed.h"
#include "updater/FileDownload.h"
#include "updater/FtpSession.h"
#include "updater/InstalledRelease.h"
#include "updater/UpdateSignature.h"

namespace updater {
namespace {

// Hashing reads the file in pieces of this size, so a large program never has to fit in memory at
// once.
constexpr std::size_t kReadPiece = 64 * 1024;

std::string Number(std::uint64_t n) { return std::to_string(n); }

}  // namespace

TSha256Digest FileSha256(const std::string& path) {
  platform::crypto::TSHA256Managed sha;
  platform::TFileStream file(path, platform::TFile::Mode::kRead);
  std::vector<char> piece(kReadPiece);
  for (;;) {
    const std::int64_t n = file.Read(piece.data(), static_cast<std::int64_t>(piece.size()));
    // A read of zero or fewer bytes ends the loop, so the digest covers exactly the bytes read up
    // to that point.
    if (n <= 0) break;
    sha.Update(piece.data(), static_cast<std::size_t>(n));
  }
  return sha.Final();
}

bool MatchesReleaseLine(const TReleaseFile& line, const std::string& path) {
  // Existence is checked first and the size before the hash, so a file whose size already differs
  // is never read through.
  return platform::FileExists(path) && platform::FileSize(path) == line.size && FileSha256(path) == line.sha256;
}

std::string ReleaseRefusal(const std::string& reason) { return "A atualiza\xE7\xE3o foi recusada: " + reason + "."; }

std::string FileMismatch(const std::string& file) {
  return "arquivo " + file + " n\xE3o confere com a descri\xE7\xE3o";
}

TReleaseStage::TReleaseStage(const TJobContext& job, ftp::TIdFTP& ftp, TFileDownload& download)
    : job_(job), ftp_(ftp), download_(download) {}

std::string TReleaseStage::StatePath() const { return job_.settings.ProgramFile(kInstalledReleaseName); }

// Every refusal is logged before the throw, and the function never returns, so no check after a
// failed one runs.
void TReleaseStage::Refuse(const std::string& reason) const {
  job_.log.Write("vers\xE3o recusada: " + reason);
  throw ESignatureRefused(ReleaseRefusal(reason));
}

void TReleaseStage::Verify() {
  const TFtpAccount account = job_.reports.DownloadBegins(kReleaseDescriptionFile);
  TFtpSession session(job_, ftp_);
  session.Prepare(account);
  std::optional<std::string> bytes;
  std::optional<std::string> signature;
  // Twice at most: once more in clear when TLS failed to start.
  for (int pass = 1;; ++pass) {
    try {
      // Each pass drops any earlier connection first, so the pass in clear after a failed TLS
      // start opens a fresh session.
      ftp_.Disconnect();
      session.Open();
      ftp_.ChangeDirectory(account.folder);
      bytes = FetchSmallFile(ftp_, kReleaseDescriptionFile, kMaxReleaseDescriptionBytes);
      // The signature is asked for only when the description itself arrived.
      if (bytes) signature = TUpdateSignatures::Fetch(ftp_, kReleaseDescriptionFile);
      break;
    } catch (const ftp::EIdTLSStartFailed& e) {
      // Only the first pass may fall back to clear; a second TLS failure, or a refused fallback,
      // propagates.
      if (pass == 1 && session.FallBackToClear(e)) continue;
      throw;
    }
  }
  ftp_.Disconnect();
  job_.reports.DownloadEnded();

  if (!bytes) Refuse(std::string("falta a descri\xE7\xE3o de vers\xE3o (") + kReleaseDescriptionFile + ")");
  // The signature is checked before parsing, so bytes that do not verify are never parsed.
  const TSignatureVerdict verdict = download_.Signatures().Check(*bytes, signature);
  job_.log.Write(SignatureRecord(kReleaseDescriptionFile, verdict));
  if (verdict != TSignatureVerdict::kVerified)
    Refuse(std::string("assinatura de ") + kReleaseDescriptionFile +
           (verdict == TSignatureVerdict::kMissing ? " ausente" : " inv\xE1lida"));
  std::string why;
  if (!ParseReleaseDescription(*bytes, release_, why))
    Refuse(std::string("descri\xE7\xE3o de vers\xE3o inv\xE1lida (") + why + ")");

  const std::optional<std::uint64_t> recorded = ReadInstalledRelease(StatePath());
  if (!recorded)
    job_.log.Write(std::string("vers\xE3o instalada: ") + kInstalledReleaseName +
                   " ausente ou ileg\xEDvel, tomada como 0");
  // A missing or unreadable record counts as 0, so any release passes: with 42 recorded, 41 is
  // refused and 42 or 43 taken.
  const std::uint64_t installed = recorded.value_or(0);
  if (release_.release < installed)
    Refuse("vers\xE3o " + Number(release_.release) + " mais antiga que a instalada (" + Number(installed) + ")");
  // The comparison is strict, so a description is still taken at the very second its expiry names.
  if (release_.expires && job_.settings.utcClock() > *release_.expires)
    Refuse("descri\xE7\xE3o de vers\xE3o expirada em " + UtcTimeText(*release_.expires));
  // Both lines are required here, so Install can dereference File() for either name without a null
  // check.
  for (const std::string& file : {ManagedProgramFile(), std::string(kScriptFile)})
    if (release_.File(file) == nullptr) Refuse("arquivo " + file + " ausente da descri\xE7\xE3o");
  job_.log.Write("vers\xE3o " + Number(release_.release) + " verificada (publicada em " +
                 UtcTimeText(release_.published) + ", instalada " + Number(installed) + ")");
  // The download follows the release only once every check has passed.
  download_.FollowRelease(release_);
}

void TReleaseStage::Install(TProgramBackup& backup) {
  const std::string program = job_.settings.ProgramFile(ManagedProgramFile());
  const std::string version = "vers\xE3o " + Number(release_.release);
  bool newProgram = false;
  // Install must follow a successful Verify: only Verify guarantees that this line exists.
  if (MatchesReleaseLine(*release_.File(ManagedProgramFile()), program)) {
    job_.log.Write(ManagedProgramFile() + " j\xE1 \xE9 o da " + version);
  } else {
    // The backup is made only when the program will be replaced; an already matching program is
    // left untouched.
    backup.Make();
    bool inPlace = false;
    try {
      inPlace = download_.Run(ManagedProgramFile(), backup.Path());
    } catch (...) {
      // Whatever the download throws, the old program is restored before the exception propagates.
      if (backup.Made()) backup.Restore();
      throw;
    }
    if (!inPlace) {
      if (backup.Made()) backup.Restore();
      throw rtl::EAbort();
    }
    newProgram = true;
  }

  // The new program does not stay without its own script.
  auto oldProgramBack = [&] {
    // When the program was not replaced there is nothing to undo, so the backup is never restored
    // over a good program.
    if (!newProgram) return;
    // The new program is removed first, waiting while another process holds it, so the restored
    // backup does not collide with it.
    job_.WaitingWhileHeld(program, [&] { return platform::RemoveFile(program); });
    if (backup.Made()) backup.Restore();
  };
  bool scriptInPlace = false;
  try {
    // The script gets no backup path, so nothing of it is restored when it fails.
    scriptInPlace = download_.Run(kScriptFile, "");
  } catch (...) {
    oldProgramBack();
    throw;
  }
  if (!scriptInPlace) {
    oldProgramBack();
    throw rtl::EAbort();
  }

  std::string why;
  // The release is recorded only after both files are in place; a failed record is only logged,
  // and the installation stands.
  if (WriteInstalledRelease(StatePath(), release_.release, why))
    job_.log.Write(version + " instalada");
  else
    job_.log.Write(version + " instalada, mas n\xE3o registrada em " + kInstalledReleaseName + ": " + why);
}

}  // namespace updater
