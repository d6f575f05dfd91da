// What both systems' TLS streams share: the protocols' names and the host-name
// rule, kept here so that both decide trust alike.
#include "platform/Tls.h"

#include <array>
#include <cstdint>
#include <optional>

namespace platform::tls {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A dotted quad of four decimal numbers 0-255, nothing else.
std::optional<std::array<std::uint8_t, 4>> ParseIPv4(const std::string& text) {
  std::array<std::uint8_t, 4> out{};
  std::size_t pos = 0;
  for (std::size_t part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    std::size_t start = pos;
    unsigned value = 0;
    while (pos < text.size() && IsDigit(text[pos]) && pos - start < 3) value = value * 10 + unsigned(text[pos++] - '0');
    if (pos == start || value > 255) return std::nullopt;
    out[part] = static_cast<std::uint8_t>(value);
  }
  if (pos != text.size()) return std::nullopt;
  return out;
}

// The IPv6 text form: eight groups of up to four hex digits, one "::" for a run
// of zero groups, and a dotted quad in place of the last two groups.
std::optional<std::array<std::uint8_t, 16>> ParseIPv6(const std::string& text) {
  std::array<std::uint16_t, 8> groups{};
  std::size_t count = 0;
  std::optional<std::size_t> gap;
  std::size_t pos = 0;
  if (text.compare(0, 2, "::") == 0) {
    gap = 0;
    pos = 2;
  }
  while (pos < text.size()) {
    std::size_t end = text.find(':', pos);
    std::string group = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (group.find('.') != std::string::npos) {
      // The embedded dotted quad ends the address.
      auto quad = ParseIPv4(group);
      if (!quad || end != std::string::npos || count > 6) return std::nullopt;
      groups[count++] = static_cast<std::uint16_t>((*quad)[0] << 8 | (*quad)[1]);
      groups[count++] = static_cast<std::uint16_t>((*quad)[2] << 8 | (*quad)[3]);
      pos = text.size();
      break;
    }
    if (group.empty() || group.size() > 4 || count >= 8) return std::nullopt;
    unsigned value = 0;
    for (char c : group) {
      int v = HexValue(c);
      if (v < 0) return std::nullopt;
      value = value * 16 + unsigned(v);
    }
    groups[count++] = static_cast<std::uint16_t>(value);
    if (end == std::string::npos) {
      pos = text.size();
    } else if (text.compare(end, 2, "::") == 0) {
      if (gap) return std::nullopt;
      gap = count;
      pos = end + 2;
    } else {
      pos = end + 1;
      if (pos == text.size()) return std::nullopt;  // a lone trailing ':'
    }
  }
  if (gap ? count > 7 : count != 8) return std::nullopt;
  std::array<std::uint16_t, 8> full{};
  std::size_t head = gap ? *gap : count;
  for (std::size_t i = 0; i < head; ++i) full[i] = groups[i];
  for (std::size_t i = head; i < count; ++i) full[8 - (count - i)] = groups[i];
  std::array<std::uint8_t, 16> out{};
  for (std::size_t i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(full[i] >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>(full[i] & 0xFF);
  }
  return out;
}

// A DNS name as compared: lower case, without its one trailing dot; nullopt
// for anything but letters, digits and hyphens in non-empty labels (which
// refuses raw international names and every other oddity). `wildcard` allows
// a "*" as the whole first label.
std::optional<std::string> CanonicalName(const std::string& name, bool wildcard) {
  std::string out = name;
  if (!out.empty() && out.back() == '.') out.pop_back();
  if (out.empty() || out.size() > 253) return std::nullopt;
  // A last label of digits alone is no host name (it is how an address that
  // failed to parse looks).
  std::size_t lastDot = out.rfind('.');
  if (out.find_first_not_of("0123456789", lastDot == std::string::npos ? 0 : lastDot + 1) == std::string::npos)
    return std::nullopt;
  std::size_t labelStart = 0;
  for (std::size_t i = 0; i <= out.size(); ++i) {
    if (i == out.size() || out[i] == '.') {
      std::size_t length = i - labelStart;
      if (length == 0 || length > 63) return std::nullopt;
      if (out[labelStart] == '-' || out[i - 1] == '-') return std::nullopt;
      labelStart = i + 1;
      continue;
    }
    char c = Lower(out[i]);
    out[i] = c;
    bool plain = (c >= 'a' && c <= 'z') || IsDigit(c) || c == '-';
    if (plain) continue;
    if (c == '*' && wildcard && i == 0 && (out.size() == 1 || out[1] == '.')) continue;
    return std::nullopt;
  }
  return out;
}

bool DnsNameMatches(const std::string& host, const std::string& pattern) {
  auto name = CanonicalName(pattern, true);
  if (!name) return false;
  if (name->front() != '*') return *name == host;
  // "*.example.com": exactly one label in place of the star, and at least two
  // labels after it (never "*.com").
  std::string suffix = name->substr(1);
  if (suffix.find('.', 1) == std::string::npos) return false;
  if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  return host.find('.') == host.size() - suffix.size();
}

}  // namespace

std::string ProtocolName(TProtocol protocol) {
  switch (protocol) {
    case TProtocol::kTls12: return "TLS 1.2";
    case TProtocol::kTls13: return "TLS 1.3";
    case TProtocol::kNone: break;
  }
  return "";
}

bool NameMatches(const std::string& host, const std::vector<std::string>& dnsNames,
                 const std::vector<std::string>& ipAddresses) {
  std::string address;
  if (auto v4 = ParseIPv4(host)) {
    address.assign(v4->begin(), v4->end());
  } else if (auto v6 = ParseIPv6(host)) {
    address.assign(v6->begin(), v6->end());
  }
  if (!address.empty()) {
    for (const auto& entry : ipAddresses)
      if (entry == address) return true;
    return false;
  }
  auto name = CanonicalName(host, false);
  if (!name) return false;
  for (const auto& pattern : dnsNames)
    if (DnsNameMatches(*name, pattern)) return true;
  return false;
}

}  // namespace platform::tls
