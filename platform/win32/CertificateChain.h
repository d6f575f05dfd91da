// A certificate's chain as this machine builds it, for the server checks of
// the TLS stream and the signer checks of a program's signature.
#pragma once

#include <windows.h>
#include <wincrypt.h>

namespace platform::win32 {

struct TChainStatus {
  bool built = false;       // false: the system could not build one
  DWORD lastError = 0;      // why not, when not built
  DWORD errorStatus = 0;    // CERT_TRUST_* error bits of the whole chain
  bool selfSigned = false;  // a single certificate that signed itself
};

// Built from the system's roots and the certificates in `carried`, for one
// extended key usage (`usageOid`), at the present time. No revocation check
// and nothing fetched: at a click there may be no network beyond the servers.
TChainStatus BuildChain(PCCERT_CONTEXT certificate, HCERTSTORE carried, const char* usageOid);

}  // namespace platform::win32
