// Linux has no Authenticode: a program's signature cannot be read here.
#include "platform/Authenticode.h"

namespace platform {

TAuthenticode ReadAuthenticode(const std::string&) {
  TAuthenticode signature;
  signature.reason = "assinaturas Authenticode n\xE3o s\xE3o verificadas neste sistema";
  return signature;
}

}  // namespace platform
