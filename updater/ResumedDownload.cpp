// The attempts of one download, and what ends or repeats them.
#include "updater/ResumedDownload.h"

#include "ftp/IdReplyRFC.h"
#include "platform/Clock.h"
#include "platform/Waiting.h"
#include "platform/Files.h"
#include "rtl/SysUtils.h"

namespace updater {
namespace {

enum class TFailure { kBreak, kRefusal, kLocalFile, kTls };

// What ended an attempt: a break that a new attempt may get past (every 4xx
// reply is transient; so is a TLS transfer cut short), a refusal it would only
// meet again (5xx), a fault of the local file, which no attempt mends, or TLS
// that would not start, which only a change of policy mends.
TFailure Classify(const rtl::Exception& e) {
  if (dynamic_cast<const ftp::EIdTLSStartFailed*>(&e) != nullptr ||
      dynamic_cast<const ftp::EIdTLSCertificateNotVerified*>(&e) != nullptr ||
      dynamic_cast<const ftp::EIdTLSClientTLSNotAvailable*>(&e) != nullptr)
    return TFailure::kTls;
  if (const auto* reply = dynamic_cast<const ftp::EIdReplyRFCError*>(&e))
    return reply->ErrorCode() / 100 == 4 ? TFailure::kBreak : TFailure::kRefusal;
  if (dynamic_cast<const rtl::EInOutError*>(&e) != nullptr || dynamic_cast<const rtl::EStreamError*>(&e) != nullptr)
    return TFailure::kLocalFile;
  return TFailure::kBreak;
}

// The system's own words for a failure of the local file.
std::string LocalErrorText(const rtl::Exception& e) {
  if (const auto* io = dynamic_cast<const rtl::EInOutError*>(&e)) return platform::SystemErrorMessage(io->ErrorCode());
  return e.Message();
}

std::int64_t Held(const std::string& path) { return platform::FileExists(path) ? platform::FileSize(path) : 0; }

// More bytes arrived than the server announced: what it sends is not the file
// it measured, so the transfer stops as at a break.
class ETransferPastSize : public rtl::Exception {
 public:
  explicit ETransferPastSize(std::int64_t size)
      : rtl::Exception(std::string("More bytes arrived than the ") + rtl::IntToStr(size) + " announced") {}
};

// The temporary file of a download, which refuses to grow past the announced
// size (when there is one) by more than the write that passed it.
class TDownloadFile : public platform::TFileStream {
 public:
  TDownloadFile(const std::string& path, platform::TFile::Mode mode, std::int64_t size)
      : TFileStream(path, mode), size_(size) {}

  std::int64_t Write(const void* buffer, std::int64_t count) override {
    const std::int64_t written = TFileStream::Write(buffer, count);
    if (size_ >= 0 && Position() > size_) throw ETransferPastSize(size_);
    return written;
  }

 private:
  std::int64_t size_;
};

// The file's modification time where the server names MDTM; empty elsewhere.
std::string FileDate(ftp::TIdFTP& ftp, const std::string& remoteName) {
  return ftp.IsFeature("MDTM") ? ftp.QueryFileDate(remoteName) : std::string();
}

// RETR into the file made anew (an existing one is cut to nothing).
void FetchWhole(ftp::TIdFTP& ftp, const std::string& remoteName, const std::string& path, std::int64_t size) {
  TDownloadFile file(path, platform::TFile::Mode::kCreate, size);
  file.ReserveAhead();
  ftp.DownloadToStream(remoteName, file, false);
}

// RETR into the file from its end, after REST; from byte 0 when the server
// will not restart, after telling `transferStart` so.
void Resume(ftp::TIdFTP& ftp, const std::string& remoteName, const std::string& path, std::int64_t size,
            const std::function<void(std::int64_t)>& transferStart) {
  try {
    TDownloadFile file(path, platform::TFile::Mode::kReadWrite, size);
    file.Seek(0, rtl::TSeekOrigin::soEnd);
    file.ReserveAhead();
    ftp.TransferData("RETR " + remoteName, file, true);
    return;
  } catch (const ftp::EIdFTPRestartRefused&) {
    // The server cannot restart: fetch the whole file again below.
  }
  if (transferStart) transferStart(0);
  FetchWhole(ftp, remoteName, path, size);
}

}  // namespace

TDownloadOutcome TResumedDownload::Run(ftp::TIdFTP& ftp, const std::string& remoteName, const std::string& partialPath,
                                       std::int64_t size) {
  TDownloadOutcome outcome;
  bool fromStart = true;
  // The modification time of the release whose bytes the file holds.
  std::string date;
  for (outcome.attempts = 1; outcome.attempts <= kDownloadAttempts; ++outcome.attempts) {
    bool broke = false;
    try {
      if (outcome.attempts > 1) {
        platform::SleepMs(pauseMs, WhileWaiting);
        Reconnect();
        const std::int64_t now = ftp.QueryFileSize(remoteName);
        const std::string nowDate = FileDate(ftp, remoteName);
        // Compared with the attempt before, so that the bytes of a file that
        // changed once still count for a later break of the new one.
        if (nowDate != date) {
          fromStart = true;
          date = nowDate;
        }
        if (now != size) {
          fromStart = true;
          size = now;
          if (OnSizeChanged) OnSizeChanged(size);
        }
      } else {
        date = FileDate(ftp, remoteName);
      }
      const std::int64_t held = fromStart ? 0 : Held(partialPath);
      if (OnTransferStart) OnTransferStart(held);
      if (held > 0)
        Resume(ftp, remoteName, partialPath, size, OnTransferStart);
      else
        FetchWhole(ftp, remoteName, partialPath, size);
    } catch (const rtl::Exception& e) {
      TFailure failure = Classify(e);
      if (failure == TFailure::kTls && dynamic_cast<const ftp::EIdTLSStartFailed*>(&e) != nullptr &&
          OnTlsStartFailed && OnTlsStartFailed(e))
        failure = TFailure::kBreak;
      if (failure != TFailure::kBreak) {
        if (failure == TFailure::kLocalFile) outcome.localError = LocalErrorText(e);
        if (failure == TFailure::kTls) outcome.tlsError = e.Message();
        outcome.bytes = Held(partialPath);
        return outcome;
      }
      broke = true;
    }
    outcome.bytes = Held(partialPath);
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
