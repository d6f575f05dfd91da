// What both systems' TLS streams share: the protocols' names.
#include "platform/Tls.h"

namespace platform::tls {

std::string ProtocolName(TProtocol protocol) {
  switch (protocol) {
    case TProtocol::kTls12: return "TLS 1.2";
    case TProtocol::kTls13: return "TLS 1.3";
    case TProtocol::kNone: break;
  }
  return "";
}

}  // namespace platform::tls
