// Fetching a file's signature from the server and checking the file with it.
#include "updater/UpdateSignature.h"

#include <utility>

#include "ftp/IdReplyRFC.h"

namespace updater {
namespace {

constexpr const char* kSignatureSuffix = ".sig";

// A small file held in memory up to its limit; the bytes past that end the
// transfer.
class TSmallFileStream : public rtl::TStream {
 public:
  struct TTooLong {};

  explicit TSmallFileStream(std::size_t maxBytes) : maxBytes_(maxBytes) {}

  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    bytes_.append(static_cast<const char*>(buffer), static_cast<std::size_t>(count));
    if (bytes_.size() > maxBytes_) throw TTooLong();
    return count;
  }
  std::int64_t Seek(std::int64_t, rtl::TSeekOrigin) override { return static_cast<std::int64_t>(bytes_.size()); }
  void SetSize(std::int64_t) override {}

  std::string& Bytes() { return bytes_; }

 private:
  std::size_t maxBytes_;
  std::string bytes_;
};

// The client's progress events, silent for as long as it lives: the window's
// gauge shows the file, not its signature.
class TQuietProgress {
 public:
  explicit TQuietProgress(ftp::TIdFTP& ftp)
      : ftp_(ftp),
        begin_(std::exchange(ftp.OnWorkBegin, nullptr)),
        work_(std::exchange(ftp.OnWork, nullptr)),
        end_(std::exchange(ftp.OnWorkEnd, nullptr)) {}
  ~TQuietProgress() {
    ftp_.OnWorkBegin = std::move(begin_);
    ftp_.OnWork = std::move(work_);
    ftp_.OnWorkEnd = std::move(end_);
  }
  TQuietProgress(const TQuietProgress&) = delete;
  TQuietProgress& operator=(const TQuietProgress&) = delete;

 private:
  ftp::TIdFTP& ftp_;
  decltype(ftp::TIdFTP::OnWorkBegin) begin_;
  decltype(ftp::TIdFTP::OnWork) work_;
  decltype(ftp::TIdFTP::OnWorkEnd) end_;
};

// The server has no such file. Any other refusal (a 522 for a data connection
// it will not take over TLS, a 530) is a failure to tell as it is, never a
// file the vendor did not publish.
bool IsAbsent(const ftp::EIdReplyRFCError& e) { return e.ErrorCode() == 550; }

}  // namespace

std::string SignatureFileName(const std::string& file) { return file + kSignatureSuffix; }

TUpdateSignatures::TUpdateSignatures(const std::string& keyPem) : required_(!keyPem.empty()) {
  if (!required_) return;
  std::string why;
  if (!platform::crypto::ParseRsaPublicKeyPem(keyPem, key_, why)) {
    keyFault_ = why;
    return;
  }
  const std::size_t bits = key_.ModulusBits();
  if (bits < kMinUpdateKeyBits || bits > kMaxUpdateKeyBits)
    keyFault_ = rtl::Format("the key has %d bits, not 2048 to 8192", static_cast<std::int64_t>(bits));
}

std::optional<std::string> FetchSmallFile(ftp::TIdFTP& ftp, const std::string& name, std::size_t maxBytes) {
  TQuietProgress quiet(ftp);
  if (ftp.QueryFileSize(name) > static_cast<std::int64_t>(maxBytes)) return std::string(maxBytes + 1, '\0');
  TSmallFileStream file(maxBytes);
  try {
    ftp.DownloadToStream(name, file);
  } catch (const TSmallFileStream::TTooLong&) {
    // Longer than allowed: kept cut one byte past the limit, so that it is refused.
  } catch (const ftp::EIdReplyRFCError& e) {
    if (!IsAbsent(e)) throw;
    return std::nullopt;
  }
  return std::move(file.Bytes());
}

std::optional<std::string> TUpdateSignatures::Fetch(ftp::TIdFTP& ftp, const std::string& remoteName) {
  return FetchSmallFile(ftp, SignatureFileName(remoteName), kMaxSignatureBytes);
}

TSignatureVerdict TUpdateSignatures::Check(std::string_view bytes, const std::optional<std::string>& signature) const {
  if (!signature) return TSignatureVerdict::kMissing;
  if (!keyFault_.empty()) return TSignatureVerdict::kInvalid;
  return platform::crypto::VerifyRsaSha256Signature(key_, platform::crypto::TSHA256Managed::ComputeHash(bytes),
                                                    *signature)
             ? TSignatureVerdict::kVerified
             : TSignatureVerdict::kInvalid;
}

namespace {

std::string ChainText(platform::TAuthenticode::TChain chain) {
  using TChain = platform::TAuthenticode::TChain;
  switch (chain) {
    case TChain::kTrusted: return "confi\xE1vel";
    case TChain::kUntrustedRoot: return "raiz n\xE3o confi\xE1vel neste computador";
    case TChain::kBroken: return "cadeia incompleta ou inv\xE1lida";
    case TChain::kDistrusted: return "certificado revogado ou marcado como n\xE3o confi\xE1vel";
    case TChain::kNotChecked: break;
  }
  return "cadeia n\xE3o verificada";
}

// Why two signers with different keys are not taken for one publisher; "" when
// they are: both chains reach a root this machine trusts, and the subjects'
// organisations and common names, each decoded on its own, are equal.
std::string NotTheSameNamedPublisher(const platform::TAuthenticode& installed, const platform::TAuthenticode& fresh) {
  using TChain = platform::TAuthenticode::TChain;
  if (fresh.chain != TChain::kTrusted) return "a cadeia do certificado do novo n\xE3o vale (" + ChainText(fresh.chain) + ")";
  if (installed.chain != TChain::kTrusted)
    return "a cadeia do certificado do programa instalado n\xE3o vale (" + ChainText(installed.chain) + ")";
  if (fresh.organisation != installed.organisation) return "a organiza\xE7\xE3o difere";
  if (fresh.commonName != installed.commonName) return "o nome comum difere";
  // A subject with no common name names no one.
  if (fresh.commonName.empty()) return "o certificado n\xE3o tem nome comum";
  return "";
}

}  // namespace

TPublisherCheck ComparePublishers(const std::string& file, const platform::TAuthenticode& installed,
                                  const platform::TAuthenticode& fresh) {
  using TState = platform::TAuthenticode::TState;
  const std::string prefix = "assinatura Authenticode de " + file + ": ";
  if (installed.state == TState::kUnavailable)
    return {prefix + "n\xE3o verificada (" + installed.reason + ")", ""};
  if (installed.state == TState::kUnsigned)
    return {prefix + "o programa instalado n\xE3o tem assinatura, o editor do novo n\xE3o \xE9 comparado", ""};
  if (!installed.HasSigner())
    return {prefix + "o editor do programa instalado n\xE3o p\xF4" "de ser lido (" + installed.reason +
                "), o do novo n\xE3o \xE9 comparado",
            ""};
  const std::string expected = "programa instalado de " + installed.Publisher();
  const std::string refused = "O arquivo " + file + " foi recusado: ";
  if (fresh.state == TState::kUnsigned)
    return {prefix + "ausente; " + expected,
            refused + "falta a assinatura digital do editor do programa instalado (" + installed.Publisher() + ")."};
  if (fresh.state != TState::kValid || !fresh.HasSigner())
    return {prefix + "inv\xE1lida (" + fresh.reason + "); " + expected,
            refused + "a assinatura digital n\xE3o \xE9 v\xE1lida (" + fresh.reason + ")."};
  const std::string same = prefix + "v\xE1lida, do mesmo editor (" + fresh.Publisher() + "): ";
  if (fresh.signerKey == installed.signerKey) return {same + "a mesma chave p\xFA" "blica do programa instalado", ""};
  const std::string why = NotTheSameNamedPublisher(installed, fresh);
  if (why.empty())
    return {same + "outra chave p\xFA" "blica, as duas cadeias confi\xE1veis neste computador, "
                   "a mesma organiza\xE7\xE3o e o mesmo nome comum",
            ""};
  return {prefix + "de outro editor (" + fresh.Publisher() + "); " + expected + ": outra chave p\xFA" "blica e " + why,
          refused + "a assinatura digital \xE9 de outro editor (" + fresh.Publisher() +
              "), n\xE3o do editor do programa instalado (" + installed.Publisher() + ")."};
}

std::string SignatureRecord(const std::string& file, TSignatureVerdict verdict) {
  const char* state = verdict == TSignatureVerdict::kVerified  ? "verificada"
                      : verdict == TSignatureVerdict::kMissing ? "ausente"
                                                               : "inv\xE1lida";
  return "assinatura de " + file + " (" + SignatureFileName(file) + "): " + state;
}

}  // namespace updater
