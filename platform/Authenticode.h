// The Authenticode signature of a Windows program: whether its signed digest
// still matches its bytes, and who signed it. The certificate chain decides
// nothing here (Wine does not check chains, and a shop's machine may not know
// a vendor's root): whether the publisher is the right one is the caller's
// own comparison.
#pragma once

#include <string>

namespace platform {

struct TAuthenticode {
  enum class TState { kUnsigned, kValid, kInvalid, kUnavailable };
  TState state = TState::kUnavailable;
  // The signer certificate's subject as Windows-1252 text, "O=<organisation>, CN=<common name>"
  // (only kValid and kInvalid with a readable signer fill it). A character
  // Windows-1252 lacks is written as \uXXXX (its UTF-16 code unit in hexadecimal),
  // so that two publishers never read alike.
  std::string publisher;
  // For kInvalid (and kUnavailable): why, as Windows-1252 text (e.g. the digest does not match).
  std::string reason;
};

// Reads the Authenticode signature of the program file at `path` (UTF-8): its digest checked with
// WinVerifyTrust, no revocation check over the network, no user interface. On systems without
// Authenticode (POSIX): kUnavailable with a reason.
TAuthenticode ReadAuthenticode(const std::string& path);

}  // namespace platform
