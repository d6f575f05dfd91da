// The vendor's signatures on the update, and the publisher's check of a new
// program before it is used.
//
// The built-in key: a program built with the vendor's public key
// (ATUALIZADOR_UPDATE_KEY) takes an update only when the server also holds
// the release's description, versao.txt, with versao.txt.sig, its RSA
// signature (PKCS #1 v1.5, SHA-256) made with the vendor's private key, and
// that signature verifies under the built-in key (see ReleaseStage.h). The
// FTP account's password ships inside every copy of the program, so the
// folder on the server is no proof of origin; the key is. A program built
// without a key asks for nothing.
//
// The publisher (Windows): when the installed Torvaquelim.exe carries an
// Authenticode signature, the new one must carry a valid one from the same
// publisher: (a) its signer's key is the installed program's signer's key, or
// (b) both signers' chains reach a root this machine trusts and their
// subjects' organisation and common name are equal, field by field. Names
// alone prove nothing (anyone can make a certificate with the vendor's names);
// a renewal with a new key passes only where a trusted CA vouches for both.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ftp/IdFTP.h"
#include "platform/Authenticode.h"
#include "platform/Crypto.h"
#include "rtl/SysUtils.h"

namespace updater {

// The longest signature there is: that of an 8192-bit key.
inline constexpr std::size_t kMaxSignatureBytes = 1024;
// The key sizes the program accepts for its built-in key.
inline constexpr std::size_t kMinUpdateKeyBits = 2048;
inline constexpr std::size_t kMaxUpdateKeyBits = 8192;

// The file `name` from the server's current folder, read into memory: nullopt
// when the server has none (a refusal of SIZE and RETR); one longer than
// `maxBytes` is cut one byte past it. Failures of the connection pass on. The
// client's progress events stay quiet.
std::optional<std::string> FetchSmallFile(ftp::TIdFTP& ftp, const std::string& name, std::size_t maxBytes);

// The name of a file's signature on the server.
std::string SignatureFileName(const std::string& file);

enum class TSignatureVerdict { kVerified, kMissing, kInvalid };

// An update its signatures do not vouch for (a release refused, a file its
// description or its publisher does not vouch for); the message
// (Windows-1252) says what is wrong.
class ESignatureRefused : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

class TUpdateSignatures {
 public:
  // `keyPem`: the built-in key's PEM text; "" for a program built without one.
  explicit TUpdateSignatures(const std::string& keyPem);

  bool Required() const { return required_; }
  // Why a built-in key cannot be used (not an RSA public key of 2048 to 8192
  // bits); "" when it can. Such a program refuses every file.
  const std::string& KeyFault() const { return keyFault_; }

  // The signature of `remoteName` from the server's current folder, as
  // FetchSmallFile fetches it: one longer than kMaxSignatureBytes, which no
  // key verifies, is cut past that.
  static std::optional<std::string> Fetch(ftp::TIdFTP& ftp, const std::string& remoteName);

  // Checks `bytes` against `signature`.
  TSignatureVerdict Check(std::string_view bytes, const std::optional<std::string>& signature) const;

 private:
  bool required_ = false;
  std::string keyFault_;
  platform::crypto::TRsaPublicKey key_;
};

// The publisher rule for a new program: `record` is the run log's line (which
// rule held, or why each failed), and `refusal`, when not empty, the box's
// text refusing the new program.
struct TPublisherCheck {
  std::string record;
  std::string refusal;
};
TPublisherCheck ComparePublishers(const std::string& file, const platform::TAuthenticode& installed,
                                  const platform::TAuthenticode& fresh);

// The run log's line for a file checked.
std::string SignatureRecord(const std::string& file, TSignatureVerdict verdict);

}  // namespace updater
