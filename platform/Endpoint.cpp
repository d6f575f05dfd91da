// Endpoint: an address and port, independent of the socket API.
#include <cstdio>

#include "platform/Sockets.h"

namespace platform::net {

Endpoint Endpoint::IPv4(std::uint32_t hostOrderAddress, std::uint16_t port) {
  Endpoint ep;
  ep.family = Family::kIPv4;
  ep.address[0] = static_cast<std::uint8_t>(hostOrderAddress >> 24);
  ep.address[1] = static_cast<std::uint8_t>(hostOrderAddress >> 16);
  ep.address[2] = static_cast<std::uint8_t>(hostOrderAddress >> 8);
  ep.address[3] = static_cast<std::uint8_t>(hostOrderAddress);
  ep.port = port;
  return ep;
}

std::string Endpoint::AddressText() const {
  char buf[48];
  if (family != Family::kIPv6) {
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
    return buf;
  }
  // Eight groups in hexadecimal, the longest run of zero groups written "::".
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<unsigned>(address[2 * i] << 8 | address[2 * i + 1]);
  int bestStart = -1, bestLength = 0;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > bestLength && j - i > 1) {
      bestStart = i;
      bestLength = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string text;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      text += "::";
      i += bestLength - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    std::snprintf(buf, sizeof buf, "%x", groups[i]);
    text += buf;
  }
  return text;
}

}  // namespace platform::net
