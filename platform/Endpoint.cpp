// Endpoint: an address and port, independent of the socket API.
#include <algorithm>
#include <cstdio>
#include <string_view>

#include "platform/Sockets.h"

namespace platform::net {

// The host-order value is stored most significant byte first, so 0xC0A80001 gives the bytes 192,
// 168, 0, 1.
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
  // Any family other than IPv6 prints its first four bytes as a dotted quad.
  if (family != Family::kIPv6) {
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
    return buf;
  }
  // Eight groups in hexadecimal, the longest run of zero groups written "::".
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<unsigned>(address[2 * i] << 8 | address[2 * i + 1]);
  int bestStart = -1, bestLength = 0;
  // Only runs of two or more zero groups count, and the strict comparison keeps the earliest of
  // equal runs. For 2001:db8:0:0:1:0:0:0 the run at index 5 (length 3) wins, giving
  // "2001:db8:0:0:1::".
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > bestLength && j - i > 1) {
      bestStart = i;
      bestLength = j - i;
    }
    // Jumps past a run of zeros, or moves one group when the group is not zero.
    i = j == i ? i + 1 : j;
  }
  std::string text;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      text += "::";
      i += bestLength - 1;
      continue;
    }
    // A colon goes only between groups: not first, and not after "::".
    if (!text.empty() && text.back() != ':') text += ':';
    std::snprintf(buf, sizeof buf, "%x", groups[i]);
    text += buf;
  }
  return text;
}

namespace {

bool IsDecimal(char c) { return c >= '0' && c <= '9'; }
bool IsNumberCharacter(char c) {
  return IsDecimal(c) || c == 'x' || c == 'X' || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Four decimal parts 0-255 without leading zeros, nothing else.
bool StrictDottedQuad(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text[0] != '.') return false;
      text.remove_prefix(1);
    }
    std::size_t length = 0;
    unsigned value = 0;
    while (length < text.size() && length < 4 && IsDecimal(text[length]))
      value = value * 10 + static_cast<unsigned>(text[length++] - '0');
    // The loop stops after four digits, so a length of 4 marks a part that is too long. "010"
    // fails on its leading zero.
    if (length == 0 || length > 3 || value > 255 || (length > 1 && text[0] == '0')) return false;
    text.remove_prefix(length);
  }
  return text.empty();
}

}  // namespace

bool LooseIPv4Text(const std::string& host) {
  std::string_view text = host;
  const std::size_t colon = text.rfind(':');
  if (colon != std::string_view::npos) {
    text.remove_prefix(colon + 1);
    if (text.find('.') == std::string_view::npos) return false;
  }
  if (text.empty()) return false;
  // A name has a part that begins with a letter; a number's parts begin with a digit.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t dot = std::min(text.find('.', at), text.size());
    // A part that begins with a non-digit makes the text a name. An empty part is skipped here and
    // later fails StrictDottedQuad.
    if (dot > at && !IsDecimal(text[at])) return false;
    for (std::size_t i = at; i < dot; ++i)
      if (!IsNumberCharacter(text[i])) return false;
    at = dot + 1;
  }
  return !StrictDottedQuad(text);
}

}  // namespace platform::net
