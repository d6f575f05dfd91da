// Appending to the run log, and keeping it small.
#include "updater/RunLog.h"

#include <algorithm>

#include "platform/Files.h"
#include "rtl/Encoding.h"
#include "rtl/SysUtils.h"

namespace updater {
namespace {

// The characters of a line that a server's message or a script line may
// carry but that would break the log's one-event-per-line form.
std::string OneLine(std::string text) {
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return text;
}

// The line that stands for the lines of a long run left out of the log.
std::string OmittedText(std::int64_t lines) {
  return rtl::IntToStr(lines) + " linha(s) desta execu\xE7\xE3o omitida(s)";
}

}  // namespace

TRunLog::TRunLog(std::string path, std::function<platform::LocalDateTime()> clock)
    : path_(std::move(path)), clock_(std::move(clock)) {}

void TRunLog::RunStarted(const std::string& version) { Write("in\xED" "cio da atualiza\xE7\xE3o, vers\xE3o " + version); }

void TRunLog::DatabaseLogin(const std::string& host, const std::string& database, int attempt) {
  const std::string where = "banco de dados: servidor " + host + ", base " + database + ", ";
  Write(attempt > 0 ? where + "conectado com senha " + rtl::IntToStr(attempt) : where + "nenhuma senha aceita");
}

void TRunLog::Download(const std::string& file, std::int64_t bytes, int attempts, bool complete,
                       std::int64_t milliseconds) {
  Write(rtl::Format("download: %s, %d bytes, %d tentativa(s), %s, %d.%.3d s", file, bytes, attempts,
                    complete ? "conclu\xED" "do" : "falhou", milliseconds / 1000, milliseconds % 1000));
}

void TRunLog::ScriptLineFailed(int lineNumber, int errorNumber, const std::string& message, const std::string& line) {
  std::string text = "linha " + rtl::IntToStr(lineNumber) + ": ";
  if (errorNumber != 0) text += "erro " + rtl::IntToStr(errorNumber) + ": ";
  text += rtl::Trim(OneLine(message)) + " | " + OneLine(line.substr(0, kScriptLineShown));
  Write(text);
}

void TRunLog::ScriptNotRun(const std::string& reason) { Write("script n\xE3o executado: " + reason); }

void TRunLog::ScriptStopped(int stopLine, int errorNumber, const std::string& message, int lastSent,
                            const std::string& line) {
  std::string text = "script interrompido na linha " + rtl::IntToStr(stopLine) + ": ";
  if (errorNumber != 0) text += "erro " + rtl::IntToStr(errorNumber) + ": ";
  text += rtl::Trim(OneLine(message)) + "; ";
  if (lastSent > stopLine)
    text += "resultado desconhecido das linhas " + rtl::IntToStr(stopLine) + " a " + rtl::IntToStr(lastSent) +
            ", as seguintes n\xE3o foram executadas";
  else if (lastSent == stopLine)
    text += "resultado desconhecido da linha " + rtl::IntToStr(stopLine) + ", as seguintes n\xE3o foram executadas";
  else
    text += "nenhuma linha executada a partir desta";
  text += " | " + OneLine(line.substr(0, kScriptLineShown));
  Write(text);
}

void TRunLog::ScriptFinished(int linesRun, int linesFailed) {
  Write("script: " + rtl::IntToStr(linesRun) + " linha(s) executada(s), " + rtl::IntToStr(linesFailed) +
        " com falha");
}

void TRunLog::Connection(const std::string& what, const platform::tls::TSecurity& security) {
  std::string text = "conex\xE3o " + what + ": ";
  if (!security.encrypted) {
    text += "sem criptografia";
    if (!security.reason.empty()) text += " (" + OneLine(security.reason) + ")";
  } else {
    text += "criptografada, " + platform::tls::ProtocolName(security.protocol) + ", ";
    text += security.certificateVerified ? "certificado verificado"
                                         : "certificado n\xE3o verificado: " + OneLine(security.reason);
  }
  Write(text);
}

void TRunLog::MessageShown(const std::string& text) { Write("mensagem: " + OneLine(text)); }

void TRunLog::FileHeld(const std::string& path, std::uint64_t waitedMs, int error) {
  const std::string seconds = rtl::Format("%d,%d s", waitedMs / 1000, waitedMs % 1000 / 100);
  const std::string held = "arquivo " + platform::PathText(path) + " em uso por outro programa: ";
  if (error == 0)
    Write(held + "aguardou " + seconds);
  else
    Write(held + platform::SystemErrorMessage(error) + " (erro " + rtl::IntToStr(error) + "), tentado por " + seconds);
}

std::string TRunLog::Line(const std::string& text) const {
  const platform::LocalDateTime t = clock_();
  return rtl::Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d ", t.year, t.month, t.day, t.hour, t.minute, t.second) +
         rtl::Cp1252ToUtf8(text) + "\n";
}

void TRunLog::Write(const std::string& text) {
  try {
    const std::string line = Line(text);
    if (!open_) Open();
    if (!open_) return;
    if (!trimFailed_ && size_ + static_cast<std::int64_t>(line.size()) > kRunLogLimit) {
      try {
        KeepNewest();
      } catch (...) {
        // A log that cannot be cut keeps every line rather than losing the next ones.
        trimFailed_ = true;
        size_ = file_.Seek(0, rtl::TSeekOrigin::soEnd);
      }
    }
    if (runStart_ < 0) runStart_ = size_;
    file_.Write(line.data(), line.size());
    size_ += static_cast<std::int64_t>(line.size());
    ++runLines_;
    if (!headFull_ && static_cast<std::int64_t>(head_.size() + line.size()) <= kRunLogHeadKept) {
      head_ += line;
      ++headLines_;
    } else {
      headFull_ = true;
    }
  } catch (...) {
    // A record that cannot be kept must not change what the job does; the
    // next line opens the log again.
    Close();
  }
}

void TRunLog::Open() {
  int error = 0;
  const bool exists = platform::FileExists(path_);
  if (!file_.Open(path_, exists ? platform::TFile::Mode::kReadWrite : platform::TFile::Mode::kCreate, error)) return;
  open_ = true;
  size_ = file_.Seek(0, rtl::TSeekOrigin::soEnd);
}

void TRunLog::Close() {
  if (!open_) return;
  open_ = false;
  file_.Close();
}

std::string TRunLog::ReadAt(std::int64_t offset, std::int64_t count) {
  std::string bytes(static_cast<std::size_t>(count), '\0');
  file_.Seek(offset, rtl::TSeekOrigin::soBeginning);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const std::size_t n = file_.Read(bytes.data() + got, bytes.size() - got);
    if (n == 0) break;
    got += n;
  }
  bytes.resize(got);
  return bytes;
}

// Writes what is kept over the start of the log and cuts it there: the
// newest lines that fit in kRunLogKept bytes, from the start of a line. When
// this run began before them, its head comes first and a line counts what
// was left out between.
void TRunLog::KeepNewest() {
  std::string kept;
  // A run that began within the newest bytes is kept whole, with older lines before it.
  if (runStart_ < 0 || runStart_ > size_ - kRunLogKept) {
    const std::int64_t keep = std::min(size_, kRunLogKept);
    kept = ReadAt(size_ - keep, keep);
    if (keep < size_) {
      const std::size_t lineStart = kept.find('\n');
      kept.erase(0, lineStart == std::string::npos ? kept.size() : lineStart + 1);
    }
    if (runStart_ >= 0) runStart_ -= size_ - static_cast<std::int64_t>(kept.size());
  } else {
    // The count line is measured with room for the largest count it can hold.
    const std::int64_t room = kRunLogKept - static_cast<std::int64_t>(head_.size()) -
                              static_cast<std::int64_t>(Line(OmittedText(runLines_)).size());
    std::string tail = ReadAt(size_ - room, room);
    const std::size_t lineStart = tail.find('\n');
    tail.erase(0, lineStart == std::string::npos ? tail.size() : lineStart + 1);
    const std::int64_t tailLines = std::count(tail.begin(), tail.end(), '\n');
    kept = head_ + Line(OmittedText(runLines_ - headLines_ - tailLines)) + tail;
    runStart_ = 0;
  }
  file_.Seek(0, rtl::TSeekOrigin::soBeginning);
  file_.Write(kept.data(), kept.size());
  file_.Truncate();
  size_ = static_cast<std::int64_t>(kept.size());
}

}  // namespace updater
