/*
 * Builds the certificate's chain with the default chain engine, at the present time, for the one
 * extended key usage asked for, and reduces it to a TChainStatus. The chain context is freed
 * before returning, so callers get copied status bits and never a pointer into it.
 */
#include "platform/win32/CertificateChain.h"

#include <string>

namespace platform::win32 {

TChainStatus BuildChain(PCCERT_CONTEXT certificate, HCERTSTORE carried, const char* usageOid) {
  // The usage array wants a mutable char pointer; the copy gives one without casting const away.
  std::string usage = usageOid;
  LPSTR usages[] = {usage.data()};
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof parameters;
  parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
  parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  TChainStatus status;
  if (!::CertGetCertificateChain(nullptr, certificate, nullptr, carried, &parameters,
                                 CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, nullptr, &chain)) {
    status.lastError = ::GetLastError();
    return status;
  }
  status.built = true;
  status.errorStatus = chain->TrustStatus.dwErrorStatus;
  status.selfSigned = chain->cChain == 1 && chain->rgpChain[0]->cElement == 1 &&
                      (chain->rgpChain[0]->rgpElement[0]->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED) != 0;
  ::CertFreeCertificateChain(chain);
  return status;
}

}  // namespace platform::win32
