// What a WinVerifyTrust result says about a program's signature: unsigned,
// digest intact, or refused (with the reason for the run log).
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

}  // namespace platform::win32
