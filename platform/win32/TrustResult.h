// What a WinVerifyTrust result says about a program's signature: unsigned,
// digest intact, or refused (with the reason for the run log); and what it and
// the signer's chain say about that chain.
#pragma once

#include <windows.h>

#include <string>

#include "platform/Authenticode.h"

namespace platform::win32 {

struct TTrustResult {
  TAuthenticode::TState state = TAuthenticode::TState::kUnavailable;
  std::string reason;  // Windows-1252; "" for kValid and kUnsigned
};

// `result` as WinVerifyTrust returned it and `lastError` the thread's error
// code right after the call (which tells a missing signature from an
// unreadable one).
TTrustResult TrustResultOf(LONG result, DWORD lastError);

// The signer's chain from WinVerifyTrust's `result` and the error status bits
// (CERT_TRUST_*) of the chain built for the signer's certificate; the worse of
// the two counts (Wine's WinVerifyTrust does not check chains at all).
TAuthenticode::TChain ChainOf(LONG result, DWORD chainErrorStatus);

}  // namespace platform::win32
