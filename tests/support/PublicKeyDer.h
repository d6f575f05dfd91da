// RSA public keys put together byte by byte, so that a test can give the key
// reader what no key tool writes: an exponent of 1, lengths in a longer form
// than needed, bytes inside an element past its parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testing_support {

// A DER element: `tag`, the length in its shortest form, `contents`.
inline std::string Der(std::uint8_t tag, const std::string& contents) {
  std::string element(1, static_cast<char>(tag));
  const std::size_t n = contents.size();
  if (n < 0x80) {
    element += static_cast<char>(n);
  } else if (n < 0x100) {
    element += "\x81";
    element += static_cast<char>(n);
  } else {
    element += "\x82";
    element += static_cast<char>(n >> 8);
    element += static_cast<char>(n);
  }
  element.append(contents);
  return element;
}

// A positive INTEGER's contents for the big-endian `magnitude` (no leading zeros).
inline std::string DerPositive(const std::string& magnitude) {
  std::string contents;
  if ((static_cast<std::uint8_t>(magnitude[0]) & 0x80) != 0) contents.push_back('\0');
  return contents.append(magnitude);
}

// The parts of a SubjectPublicKeyInfo for RSA, each a place a test may spoil.
struct TRsaKeyParts {
  std::string algorithm = Der(0x06, std::string("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01", 9)) + Der(0x05, "");
  std::string modulus;   // INTEGER element
  std::string exponent;  // INTEGER element
  std::string afterExponent;     // inside the RSAPublicKey
  std::string afterRsaKey;       // inside the BIT STRING
  std::string afterBitString;    // inside the SubjectPublicKeyInfo

  TRsaKeyParts(const std::string& modulusMagnitude, const std::string& exponentMagnitude)
      : modulus(Der(0x02, DerPositive(modulusMagnitude))), exponent(Der(0x02, DerPositive(exponentMagnitude))) {}

  std::string SubjectPublicKeyInfo() const {
    const std::string rsa = Der(0x30, modulus + exponent + afterExponent);
    std::string bits(1, '\0');  // no unused bits
    bits.append(rsa).append(afterRsaKey);
    return Der(0x30, Der(0x30, algorithm) + Der(0x03, bits) + afterBitString);
  }
};

inline std::string Base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    std::uint32_t group = static_cast<std::uint8_t>(bytes[at]) << 16;
    if (at + 1 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[at + 1]) << 8;
    if (at + 2 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[at + 2]);
    text += kDigits[group >> 18];
    text += kDigits[(group >> 12) & 63];
    text += at + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
    text += at + 2 < bytes.size() ? kDigits[group & 63] : '=';
  }
  return text;
}

// The PEM "PUBLIC KEY" text of `der`, 64 characters a line.
inline std::string PublicKeyPem(const std::string& der) {
  const std::string body = Base64(der);
  std::string pem = "-----BEGIN PUBLIC KEY-----\n";
  for (std::size_t at = 0; at < body.size(); at += 64) pem += body.substr(at, 64) + "\n";
  return pem + "-----END PUBLIC KEY-----\n";
}

}  // namespace testing_support
