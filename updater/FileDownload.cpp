// The download of one file of the update.
#include "updater/FileDownload.h"

#include "platform/Files.h"
#include "platform/UrlCache.h"
#include "updater/FileListing.h"
#include "updater/ReleaseStage.h"
#include "updater/ResumedDownload.h"

namespace updater {
namespace {

constexpr const char* kDownloadWarning = "N\xE3o foi poss\xEDvel atualizar, por favor, tente mais tarde";

// A download goes to this name first and takes the file's own name only when
// it arrived whole.
constexpr const char* kPartialSuffix = ".baixando";

// More bytes arrived than the release's line allows: the transfer ends there.
struct TPastLineSize {};

}  // namespace

TFileDownload::TFileDownload(const TJobContext& job, ftp::TIdFTP& ftp)
    : job_(job), ftp_(ftp), session_(job, ftp), signatures_(job.settings.updateKeyPem) {
  ftp_.OnWorkBegin = [this](rtl::TObject*, ftp::TWorkMode, std::int32_t) { job_.reports.TransferBegins(fileSize_); };
  ftp_.OnWork = [this](rtl::TObject*, ftp::TWorkMode, std::int32_t count) {
    if (sizeLimit_ >= 0 && bytesHeld_ + count > sizeLimit_) throw TPastLineSize();
    job_.reports.TransferProgress(bytesHeld_ + count);
  };
  ftp_.OnWorkEnd = [this](rtl::TObject*, ftp::TWorkMode) { job_.reports.TransferEnds(); };
  ftp_.OnConnectionSecurity = [this](rtl::TObject*, bool data, const platform::tls::TSecurity& security) {
    job_.log.Connection(data ? "FTP dados" : "FTP controle", security);
  };
}

bool TFileDownload::Run(const std::string& remoteName, const std::string& installedProgram) {
  platform::PurgeUrlCache();
  const TFtpAccount account = job_.reports.DownloadBegins(remoteName);
  const std::string& folder = job_.settings.programFolder;
  if (!platform::DirectoryExists(folder)) platform::ForceDirectories(folder);
  session_.Prepare(account);

  const std::uint64_t started = platform::TickCount();
  auto logDownload = [&](std::int64_t bytes, int attempts, bool complete) {
    job_.log.Download(remoteName, bytes, attempts, complete, static_cast<std::int64_t>(platform::TickCount() - started));
  };
  std::int64_t size = -1;
  // Twice at most: once more in clear when the listing's TLS failed to start.
  for (int pass = 1;; ++pass) {
    try {
      ftp_.Disconnect();
      try {
        session_.Open();
      } catch (const ftp::EIdTLSStartFailed&) {
        throw;
      } catch (const ftp::EIdTLSCertificateNotVerified&) {
        throw;
      } catch (const ftp::EIdTLSClientTLSNotAvailable&) {
        throw;
      } catch (const rtl::Exception&) {
        // Not reported here: the change of folder below fails and says why.
      }
      ftp_.ChangeDirectory(account.folder);

      rtl::TStringList names;
      ListServerFile(ftp_, remoteName, names);
      job_.reports.FileListed(std::vector<std::string>(names.begin(), names.end()));

      size = ftp_.QueryFileSize(remoteName);
      break;
    } catch (const ftp::EIdTLSStartFailed& e) {
      if (pass == 1 && session_.FallBackToClear(e)) continue;
      logDownload(0, 1, false);
      throw;
    } catch (...) {
      logDownload(0, 1, false);
      throw;
    }
  }
  fileSize_ = size;

  // A broken or refused transfer must not leave a cut file in place of a good
  // one: the file is fetched under a temporary name and takes its own name
  // only when all of it arrived; a break is resumed from what arrived.
  const std::string target = platform::JoinPath(folder, remoteName);
  const std::string partial = target + kPartialSuffix;
  TResumedDownload download;
  download.pauseMs = job_.settings.retryPauseMs;
  download.WhileWaiting = job_.WhileWaiting();
  download.Reconnect = [this] { session_.Reconnect(); };
  download.OnTlsStartFailed = [this](const rtl::Exception& e) { return session_.FallBackToClear(e); };
  download.OnSizeChanged = [this](std::int64_t newSize) { fileSize_ = newSize; };
  download.OnTransferStart = [this](std::int64_t held) { bytesHeld_ = held; };
  auto removePartial = [&] { job_.WaitingWhileHeld(partial, [&] { return platform::RemoveFile(partial); }); };
  const TReleaseFile* line = release_ != nullptr ? release_->File(remoteName) : nullptr;
  sizeLimit_ = line != nullptr ? line->size : -1;
  TDownloadOutcome outcome;
  try {
    outcome = download.Run(ftp_, remoteName, partial, size);
  } catch (const TPastLineSize&) {
    sizeLimit_ = -1;
    logDownload(platform::FileExists(partial) ? platform::FileSize(partial) : 0, 1, false);
    job_.log.Write("download: " + remoteName + ": interrompido, mais bytes que os " + rtl::IntToStr(line->size) +
                   " da descri\xE7\xE3o");
    removePartial();
    ftp_.Disconnect();
    job_.reports.DownloadEnded();
    throw ESignatureRefused(ReleaseRefusal(FileMismatch(remoteName)));
  }
  sizeLimit_ = -1;
  bytesHeld_ = 0;
  if (outcome.complete) {
    try {
      Check(remoteName, partial, installedProgram);
    } catch (...) {
      logDownload(outcome.bytes, outcome.attempts, false);
      removePartial();
      throw;
    }
  }
  const bool complete =
      outcome.complete && job_.WaitingWhileHeld(partial, [&] { return platform::ReplaceFileWith(partial, target); });
  logDownload(outcome.bytes, outcome.attempts, complete);
  // The box says only that the update failed; support finds the reason here.
  if (!outcome.localError.empty()) job_.log.Write("download: " + remoteName + ": " + outcome.localError);
  if (!outcome.tlsError.empty()) job_.log.Write("download: " + remoteName + ": " + outcome.tlsError);
  if (!complete) {
    removePartial();
    job_.Box(kDownloadWarning, TBoxIcon::kWarning);
  }

  ftp_.Disconnect();
  job_.reports.DownloadEnded();
  return complete;
}

// A file the vendor's release does not vouch for, or a program from another
// publisher than the installed one's, must never be used: the refusal says
// which file and why.
void TFileDownload::Check(const std::string& remoteName, const std::string& path,
                          const std::string& installedProgram) {
  if (signatures_.Required()) {
    const TReleaseFile* line = release_ != nullptr ? release_->File(remoteName) : nullptr;
    const bool matches = line != nullptr && MatchesReleaseLine(*line, path);
    job_.log.Write(remoteName + (matches ? " confere" : " n\xE3o confere") + " com a descri\xE7\xE3o de vers\xE3o");
    if (!matches) throw ESignatureRefused(ReleaseRefusal(FileMismatch(remoteName)));
  }
  if (remoteName != ManagedProgramFile()) return;
  if (installedProgram.empty() || !platform::FileExists(installedProgram)) {
    job_.log.Write("assinatura Authenticode de " + remoteName +
                   ": nenhum programa instalado, o editor do novo n\xE3o \xE9 comparado");
    return;
  }
  const TPublisherCheck publisher =
      ComparePublishers(remoteName, platform::ReadAuthenticode(installedProgram), platform::ReadAuthenticode(path));
  job_.log.Write(publisher.record);
  if (!publisher.refusal.empty()) throw ESignatureRefused(publisher.refusal);
}

}  // namespace updater
