// The Authenticode signature of a Windows program: whether its signed digest
// still matches its bytes, who signed it (the subject's names and the key),
// and whether the signer's chain reaches a root this machine trusts. Which
// publisher is the right one is the caller's own decision from these.
#pragma once

#include <string>

namespace platform {

struct TAuthenticode {
  enum class TState { kUnsigned, kValid, kInvalid, kUnavailable };
  // What the signer's certificate chain is worth on this machine. Only kTrusted
  // vouches for the subject's names: anyone can make a certificate that names
  // any publisher. Dates and revocation not checked offline are not held
  // against a chain (a program stays signed after its certificate expires).
  enum class TChain {
    kNotChecked,     // no signer read, or no system to ask
    kTrusted,        // complete, to a root this machine trusts
    kUntrustedRoot,  // complete, to a root this machine does not trust (a self-made certificate)
    kBroken,         // an issuer missing, a signature in it wrong, or not for code signing
    kDistrusted,     // revoked, or explicitly distrusted on this machine
  };
  TState state = TState::kUnavailable;
  // The signer certificate's subject: its organisation and common name, each
  // decoded on its own into Windows-1252 text; a character Windows-1252 lacks,
  // and the backslash, are written as \uXXXX (the UTF-16 code unit in
  // hexadecimal), so that two values never read alike. Filled, like
  // `signerKey` and `chain`, for kValid and kInvalid with a readable signer.
  std::string organisation;
  std::string commonName;
  // The SHA-256 (32 bytes) of the signer certificate's SubjectPublicKeyInfo;
  // "" when no signer was read.
  std::string signerKey;
  TChain chain = TChain::kNotChecked;
  // For kInvalid (and kUnavailable): why, as Windows-1252 text (e.g. the digest does not match).
  std::string reason;

  bool HasSigner() const { return !signerKey.empty(); }
  // "O=<organisation>, CN=<common name>" for a person to read; never compared,
  // since a comma inside a value makes two subjects read alike.
  std::string Publisher() const { return "O=" + organisation + ", CN=" + commonName; }
};

// Reads the Authenticode signature of the program file at `path` (UTF-8): its digest checked with
// WinVerifyTrust, the signer's chain built from the system's roots and the certificates the
// signature carries, no revocation check over the network, no user interface. On systems without
// Authenticode (POSIX): kUnavailable with a reason.
TAuthenticode ReadAuthenticode(const std::string& path);

}  // namespace platform
