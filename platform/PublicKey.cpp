// Public keys in their text form: a PEM "PUBLIC KEY" block, base64 of the
// DER SubjectPublicKeyInfo that holds an RSA modulus and exponent. Every DER
// length is checked against the bytes that are left before it is used, and
// the DER must be the one encoding of its key: minimal lengths and integers,
// NULL algorithm parameters, nothing inside an element past its last part.
// A key read otherwise could hide bytes the check of the key never saw.
#include <cstdint>
#include <utility>

#include "platform/Crypto.h"

namespace platform::crypto {

std::size_t TRsaPublicKey::ModulusBits() const {
  if (modulus.empty()) return 0;
  std::size_t bits = 8 * (modulus.size() - 1);
  for (auto top = static_cast<std::uint8_t>(modulus[0]); top != 0; top >>= 1) ++bits;
  return bits;
}

namespace {

// Bounds on what a key may ask of the arithmetic: no caller waits long on it.
constexpr std::size_t kMaxRsaModulusBytes = 1024;  // 8192 bits
constexpr std::size_t kMaxRsaExponentBytes = 8;

// Why a key text was refused; thrown inside this file only.
struct TKeyFault {
  std::string why;
};

[[noreturn]] void FailKey(std::string why) { throw TKeyFault{std::move(why)}; }

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string DecodeBase64(std::string_view text) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  std::size_t padding = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int v = Base64Value(c);
    if (v < 0 || padding > 0) FailKey("the PEM text holds a character that is not base64");
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  if (count == 1 || padding > 2 || (static_cast<std::size_t>(count) + padding) % 4 != 0)
    FailKey("the PEM text is cut short");
  if (count == 2) out += static_cast<char>(bits >> 4);
  if (count == 3) {
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2);
  }
  return out;
}

// A reader of DER: each element's length is checked against what is left.
class TDerReader {
 public:
  explicit TDerReader(std::string_view bytes) : rest_(bytes) {}

  // The contents of the next element, which must carry `tag`.
  std::string_view Next(std::uint8_t tag) {
    if (rest_.size() < 2 || static_cast<std::uint8_t>(rest_[0]) != tag) FailKey("the DER structure is not a key");
    std::size_t length = static_cast<std::uint8_t>(rest_[1]);
    std::size_t header = 2;
    if (length & 0x80) {
      const std::size_t octets = length & 0x7F;
      if (octets == 0 || octets > 4 || rest_.size() < 2 + octets) FailKey("a DER length is malformed");
      length = 0;
      for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | static_cast<std::uint8_t>(rest_[2 + i]);
      header += octets;
      // The long form only where the short one cannot say it, without leading zero octets.
      if (length < 0x80 || rest_[2] == 0) FailKey("a DER length is not in its shortest form");
    }
    if (length > rest_.size() - header) FailKey("a DER length runs past the key");
    const std::string_view contents = rest_.substr(header, length);
    rest_.remove_prefix(header + length);
    return contents;
  }
  bool AtEnd() const { return rest_.empty(); }
  // Refuses bytes left after the last part of an element.
  void ExpectEnd() const {
    if (!rest_.empty()) FailKey("bytes follow the last part of a DER element of the key");
  }

 private:
  std::string_view rest_;
};

// A positive INTEGER in its shortest form, without the zero byte that keeps
// its top bit from reading as a sign.
std::string PositiveInteger(std::string_view contents) {
  if (contents.empty() || (static_cast<std::uint8_t>(contents[0]) & 0x80) != 0)
    FailKey("an integer of the key is not positive");
  if (contents.size() > 1 && contents[0] == 0) {
    if ((static_cast<std::uint8_t>(contents[1]) & 0x80) == 0) FailKey("an integer of the key is not in its shortest form");
    contents.remove_prefix(1);
  }
  if (contents.size() == 1 && contents[0] == 0) FailKey("an integer of the key is zero");
  return std::string(contents);
}

TRsaPublicKey ReadRsaPublicKeyPem(std::string_view pem) {
  constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----";
  constexpr std::string_view kEnd = "-----END PUBLIC KEY-----";
  const std::size_t begin = pem.find(kBegin);
  const std::size_t end = begin == std::string_view::npos ? begin : pem.find(kEnd, begin + kBegin.size());
  if (end == std::string_view::npos) FailKey("the text is not a PEM public key");
  const std::string der = DecodeBase64(pem.substr(begin + kBegin.size(), end - begin - kBegin.size()));

  // SubjectPublicKeyInfo: SEQUENCE { SEQUENCE { OID rsaEncryption, NULL }, BIT STRING { RSAPublicKey } }.
  constexpr std::string_view kRsaEncryption("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01", 9);
  TDerReader outer(der);
  TDerReader info(outer.Next(0x30));
  if (!outer.AtEnd()) FailKey("bytes follow the key");
  TDerReader algorithm(info.Next(0x30));
  if (algorithm.Next(0x06) != kRsaEncryption) FailKey("the key is not an RSA key");
  if (!algorithm.Next(0x05).empty()) FailKey("the key's algorithm parameters are not NULL");
  algorithm.ExpectEnd();
  std::string_view bits = info.Next(0x03);
  info.ExpectEnd();
  if (bits.empty() || bits[0] != 0) FailKey("the key's bit string is malformed");
  bits.remove_prefix(1);
  TDerReader wrapped(bits);
  TDerReader rsa(wrapped.Next(0x30));
  wrapped.ExpectEnd();
  TRsaPublicKey key;
  key.modulus = PositiveInteger(rsa.Next(0x02));
  key.exponent = PositiveInteger(rsa.Next(0x02));
  rsa.ExpectEnd();
  if (key.modulus.size() > kMaxRsaModulusBytes) FailKey("the modulus is longer than 8192 bits");
  if (key.exponent.size() > kMaxRsaExponentBytes) FailKey("the public exponent is longer than 64 bits");
  // With 1 every block is its own signature; an even exponent is no RSA key.
  const auto lowest = static_cast<std::uint8_t>(key.exponent.back());
  if ((lowest & 1) == 0 || (key.exponent.size() == 1 && lowest < 3))
    FailKey("the public exponent is not an odd number of at least 3");
  return key;
}

}  // namespace

bool ParseRsaPublicKeyPem(std::string_view pem, TRsaPublicKey& key, std::string& why) {
  try {
    key = ReadRsaPublicKeyPem(pem);
    return true;
  } catch (const TKeyFault& fault) {
    why = fault.why;
    return false;
  }
}

}  // namespace platform::crypto
