// The authentication plugins' responses: the SHA-256 scramble, the PEM/DER
// reader of the server's RSA key, OAEP padding, and the sealed password.
#include "mysql/MySqlAuthPluginsUni.h"

#include <algorithm>
#include <cstring>

#include "mysql/MySqlErrorsUni.h"
#include "mysql/Sha1Managed.h"
#include "platform/Crypto.h"

namespace mysql {
namespace {

// Bounds on what a key may ask of the arithmetic: a login never waits on it.
constexpr std::size_t kMaxRsaModulusBytes = 1024;  // 8192 bits
constexpr std::size_t kMaxRsaExponentBytes = 8;

[[noreturn]] void FailKey(const std::string& why) {
  throw EMySqlException(CR_UNKNOWN_ERROR, "The server's RSA public key cannot be used: " + why);
}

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
    }
    if (length > rest_.size() - header) FailKey("a DER length runs past the key");
    const std::string_view contents = rest_.substr(header, length);
    rest_.remove_prefix(header + length);
    return contents;
  }
  bool AtEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// A positive INTEGER without its leading zero bytes.
std::string PositiveInteger(std::string_view contents) {
  if (contents.empty() || (static_cast<std::uint8_t>(contents[0]) & 0x80) != 0)
    FailKey("an integer of the key is not positive");
  while (!contents.empty() && contents[0] == 0) contents.remove_prefix(1);
  if (contents.empty()) FailKey("an integer of the key is zero");
  return std::string(contents);
}

// MGF1 with SHA-1: `length` mask bytes XORed into `target`.
void XorMgf1(const char* seed, std::size_t seedLength, char* target, std::size_t length) {
  for (std::uint32_t counter = 0; length > 0; ++counter) {
    const std::uint8_t c[4] = {static_cast<std::uint8_t>(counter >> 24), static_cast<std::uint8_t>(counter >> 16),
                               static_cast<std::uint8_t>(counter >> 8), static_cast<std::uint8_t>(counter)};
    TSHA1Managed sha;
    sha.Update(seed, seedLength);
    sha.Update(c, sizeof c);
    const TSHA1Managed::Digest mask = sha.Final();
    const std::size_t n = std::min(length, mask.size());
    for (std::size_t i = 0; i < n; ++i) target[i] = static_cast<char>(target[i] ^ mask[i]);
    target += n;
    length -= n;
  }
}

}  // namespace

TSHA256Managed::Digest ScrambleCachingSha2(std::string_view password, const std::uint8_t* nonce20) {
  const TSHA256Managed::Digest stage1 = TSHA256Managed::ComputeHash(password);
  const TSHA256Managed::Digest stage2 = TSHA256Managed::ComputeHash(stage1.data(), stage1.size());
  TSHA256Managed sha;
  sha.Update(stage2.data(), stage2.size());
  sha.Update(nonce20, 20);
  TSHA256Managed::Digest result = sha.Final();
  for (std::size_t i = 0; i < result.size(); ++i) result[i] ^= stage1[i];
  return result;
}

std::size_t TRsaPublicKey::ModulusBits() const {
  if (modulus.empty()) return 0;
  std::size_t bits = 8 * (modulus.size() - 1);
  for (auto top = static_cast<std::uint8_t>(modulus[0]); top != 0; top >>= 1) ++bits;
  return bits;
}

TRsaPublicKey ParseRsaPublicKeyPem(std::string_view pem) {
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
  std::string_view bits = info.Next(0x03);
  if (bits.empty() || bits[0] != 0) FailKey("the key's bit string is malformed");
  bits.remove_prefix(1);
  TDerReader wrapped(bits);
  TDerReader rsa(wrapped.Next(0x30));
  TRsaPublicKey key;
  key.modulus = PositiveInteger(rsa.Next(0x02));
  key.exponent = PositiveInteger(rsa.Next(0x02));
  if (key.modulus.size() > kMaxRsaModulusBytes) FailKey("the modulus is longer than 8192 bits");
  if (key.exponent.size() > kMaxRsaExponentBytes) FailKey("the public exponent is longer than 64 bits");
  return key;
}

std::string OaepSha1Encode(std::string_view message, std::size_t k, const std::uint8_t* seed20) {
  constexpr std::size_t h = TSHA1Managed::kHashSize;
  if (k < 2 * h + 2 || message.size() > k - 2 * h - 2)
    throw EMySqlException(CR_UNKNOWN_ERROR, "The password is too long for the server's RSA public key");
  std::string em(k, '\0');
  char* seed = em.data() + 1;
  char* db = seed + h;
  const std::size_t dbLength = k - h - 1;
  const TSHA1Managed::Digest labelHash = TSHA1Managed::ComputeHash("", 0);
  std::memcpy(db, labelHash.data(), h);
  db[dbLength - message.size() - 1] = 1;
  std::memcpy(db + dbLength - message.size(), message.data(), message.size());
  std::memcpy(seed, seed20, h);
  XorMgf1(seed, h, db, dbLength);
  XorMgf1(db, dbLength, seed, h);
  return em;
}

std::string EncryptPasswordCachingSha2(std::string_view password, const std::uint8_t* nonce,
                                       std::size_t nonceLength, std::string_view pem) {
  const TRsaPublicKey key = ParseRsaPublicKeyPem(pem);
  const std::size_t bits = key.ModulusBits();
  if (bits < kMinRsaModulusBits)
    FailKey(rtl::Format("its modulus has %d bits, fewer than %d", static_cast<std::int64_t>(bits),
                        static_cast<std::int64_t>(kMinRsaModulusBits)));
  std::string message(password);
  message += '\0';
  if (nonceLength > 0)
    for (std::size_t i = 0; i < message.size(); ++i)
      message[i] = static_cast<char>(message[i] ^ nonce[i % nonceLength]);
  std::uint8_t seed[TSHA1Managed::kHashSize];
  if (!platform::crypto::RandomBytes(seed, sizeof seed))
    throw EMySqlException(CR_UNKNOWN_ERROR, "The system gave no random bytes to encrypt the password with");
  const std::string block = OaepSha1Encode(message, key.modulus.size(), seed);
  std::string sealed = platform::crypto::RsaPublicOperation(key.modulus, key.exponent, block);
  if (sealed.empty()) FailKey("the modulus is even");
  return sealed;
}

}  // namespace mysql
