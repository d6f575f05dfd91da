// The certificate host-name rule both systems' TLS streams share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Tls.h"

namespace {

// The explicit length of 4 keeps the zero bytes, which a std::string built from a bare literal
// would cut at the first zero; IP entries are raw address bytes, and the rows show host text
// matched against them by address.
const std::string kLoopback4("\x7F\x00\x00\x01", 4);
// Fifteen zero bytes plus one more make the 16 bytes of an IPv6 entry; "::1" and "0:0:0:0:0:0:0:1"
// both match it.
const std::string kLoopback6(std::string(15, '\0') + "\x01");
// Differs from kLoopback4, so its row checks that a different address is refused.
const std::string kOther4("\xC0\x00\x02\x07", 4);

// One row: the host asked for, the certificate's name and address entries, and whether NameMatches
// must accept the host.
struct TNameCase {
  const char* host;
  std::vector<std::string> dnsNames;
  std::vector<std::string> ipAddresses;
  bool matches;
};

TEST(TlsNames, MatchAsTheRuleSays) {
  // "b\xFC" "cher" is split because a hex escape takes every following hex digit, so the c would
  // join it; the 25 in the embedded-zero row counts 15 bytes of name, the zero and 9 more, keeping
  // the tail past the zero.
  const TNameCase cases[] = {
      // Exact names, in any case, with or without the root's trailing dot.
      {"ftp.example.com", {"ftp.example.com"}, {}, true},
      {"FTP.Example.COM", {"ftp.example.com"}, {}, true},
      {"ftp.example.com", {"FTP.EXAMPLE.COM"}, {}, true},
      {"ftp.example.com.", {"ftp.example.com"}, {}, true},
      {"ftp.example.com", {"ftp.example.com."}, {}, true},
      {"ftp.example.com..", {"ftp.example.com"}, {}, false},
      {"ftp.example.com", {"www.example.com", "ftp.example.com"}, {}, true},
      {"ftp.example.com", {"www.example.com"}, {}, false},
      {"ftp.example.com", {"example.com"}, {}, false},
      {"example.com", {"ftp.example.com"}, {}, false},
      {"ftp.example.com", {}, {}, false},
      {"", {""}, {}, false},
      // One wildcard, as the whole left-most label, for exactly one label.
      {"ftp.example.com", {"*.example.com"}, {}, true},
      {"FTP.example.com", {"*.EXAMPLE.com"}, {}, true},
      {"example.com", {"*.example.com"}, {}, false},
      {"a.ftp.example.com", {"*.example.com"}, {}, false},
      {"ftp.example.com", {"f*.example.com"}, {}, false},
      {"ftp.example.com", {"*tp.example.com"}, {}, false},
      {"ftp.example.com", {"ftp.*.com"}, {}, false},
      {"a.b.example.com", {"*.*.example.com"}, {}, false},
      {"example.com", {"*.com"}, {}, false},
      {"com", {"*"}, {}, false},
      {"*.example.com", {"*.example.com"}, {}, false},
      // An IP address only against IP entries, never against names or wildcards.
      {"127.0.0.1", {}, {kLoopback4}, true},
      {"127.0.0.1", {"127.0.0.1"}, {}, false},
      {"127.0.0.1", {"*.0.0.1"}, {}, false},
      {"127.0.0.1", {}, {kOther4}, false},
      {"127.0.0.1", {}, {kLoopback6}, false},
      {"::1", {}, {kLoopback6}, true},
      {"0:0:0:0:0:0:0:1", {}, {kLoopback6}, true},
      {"::1", {}, {kLoopback4}, false},
      {"::ffff:127.0.0.1", {}, {std::string(10, '\0') + "\xFF\xFF" + kLoopback4}, true},
      {"::ffff:127.0.0.1", {}, {kLoopback4}, false},
      {"localhost", {"localhost"}, {kLoopback4}, true},
      {"localhost", {}, {kLoopback4}, false},
      // Not addresses, so names, and not valid ones either.
      {"127.0.0.256", {"127.0.0.256"}, {}, false},
      {"1::2::3", {}, {kLoopback6}, false},
      // Raw international names, stray characters and empty labels are refused.
      {"b\xFC" "cher.example.com", {"b\xFC" "cher.example.com"}, {}, false},
      {"xn--bcher-kva.example.com", {"xn--bcher-kva.example.com"}, {}, true},
      {"ftp.example.com", {std::string("ftp.example.com\0.evil.com", 25)}, {}, false},
      {"ftp example.com", {"ftp example.com"}, {}, false},
      {"ftp..example.com", {"ftp..example.com"}, {}, false},
      {"-ftp.example.com", {"-ftp.example.com"}, {}, false},
      {".example.com", {"*.example.com"}, {}, false},
  };
  for (const auto& c : cases) {
    // The first name entry is added only when there is one, since front() on an empty vector is
    // undefined.
    SCOPED_TRACE(std::string("host ") + c.host + (c.dnsNames.empty() ? "" : " against " + c.dnsNames.front()));
    // EXPECT_EQ does not stop the loop, so every row runs and each failure carries its own trace.
    EXPECT_EQ(platform::tls::NameMatches(c.host, c.dnsNames, c.ipAddresses), c.matches);
  }
}

TEST(TlsNames, ProtocolNames) {
  EXPECT_EQ(platform::tls::ProtocolName(platform::tls::TProtocol::kTls12), "TLS 1.2");
  EXPECT_EQ(platform::tls::ProtocolName(platform::tls::TProtocol::kTls13), "TLS 1.3");
  EXPECT_EQ(platform::tls::ProtocolName(platform::tls::TProtocol::kNone), "");
}

}  // namespace
