// Conversions between Endpoint and the socket API's address records, shared by
// the BSD and the Winsock implementations. Internal to platform/: include it
// after the system's socket headers, which declare the records it uses.
#pragma once

#include <cstring>

#include "platform/Sockets.h"

namespace platform::net::detail {

template <typename LengthType>
LengthType ToSockaddr(const Endpoint& ep, sockaddr_storage& ss) {
  std::memset(&ss, 0, sizeof ss);
  if (ep.family == Family::kIPv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(ep.port);
    std::memcpy(&a->sin6_addr, ep.address.data(), 16);
    return static_cast<LengthType>(sizeof(sockaddr_in6));
  }
  auto* a = reinterpret_cast<sockaddr_in*>(&ss);
  a->sin_family = AF_INET;
  a->sin_port = htons(ep.port);
  std::memcpy(&a->sin_addr, ep.address.data(), 4);
  return static_cast<LengthType>(sizeof(sockaddr_in));
}

inline bool FromSockaddr(const sockaddr* sa, Endpoint& ep) {
  ep = Endpoint();
  if (sa->sa_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(sa);
    ep.family = Family::kIPv6;
    ep.port = ntohs(a->sin6_port);
    std::memcpy(ep.address.data(), &a->sin6_addr, 16);
    return true;
  }
  if (sa->sa_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(sa);
    ep.family = Family::kIPv4;
    ep.port = ntohs(a->sin_port);
    std::memcpy(ep.address.data(), &a->sin_addr, 4);
    return true;
  }
  return false;
}

}  // namespace platform::net::detail
