// The authentication plugins' responses: the SHA-256 scramble, OAEP padding,
// and the password sealed under the server's RSA key.
#include "mysql/MySqlAuthPluginsUni.h"

#include <algorithm>
#include <cstring>

#include "mysql/MySqlErrorsUni.h"
#include "mysql/Sha1Managed.h"
#include "platform/Crypto.h"

namespace mysql {
namespace {

[[noreturn]] void FailKey(const std::string& why) {
  // CR_UNKNOWN_ERROR is 2000; every key fault reports that one code with its reason appended.
  throw EMySqlException(CR_UNKNOWN_ERROR, "The server's RSA public key cannot be used: " + why);
}

// MGF1 with SHA-1: `length` mask bytes XORed into `target`.
void XorMgf1(const char* seed, std::size_t seedLength, char* target, std::size_t length) {
  // The counter is appended as four big-endian bytes, and each round masks at most 20 bytes: a
  // length of 45 takes rounds 0, 1 and 2, masking 20, 20 and 5 bytes.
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

// The server's key; EMySqlException 2000 naming the fault when it does not parse.
platform::crypto::TRsaPublicKey ParseServerKey(std::string_view pem) {
  platform::crypto::TRsaPublicKey key;
  std::string why;
  if (!platform::crypto::ParseRsaPublicKeyPem(pem, key, why)) FailKey(why);
  return key;
}

}  // namespace

TSHA256Managed::Digest ScrambleCachingSha2(std::string_view password, const std::uint8_t* nonce20) {
  // The result is SHA256(SHA256(stage1) || nonce) XOR stage1, where stage1 is SHA256(password).
  const TSHA256Managed::Digest stage1 = TSHA256Managed::ComputeHash(password);
  const TSHA256Managed::Digest stage2 = TSHA256Managed::ComputeHash(stage1.data(), stage1.size());
  TSHA256Managed sha;
  sha.Update(stage2.data(), stage2.size());
  sha.Update(nonce20, 20);
  TSHA256Managed::Digest result = sha.Final();
  for (std::size_t i = 0; i < result.size(); ++i) result[i] ^= stage1[i];
  return result;
}

std::string OaepSha1Encode(std::string_view message, std::size_t k, const std::uint8_t* seed20) {
  constexpr std::size_t h = TSHA1Managed::kHashSize;
  // The block needs room for two hashes and two marker bytes: with k = 256 the message may hold at
  // most 256 − 40 − 2 = 214 bytes.
  if (k < 2 * h + 2 || message.size() > k - 2 * h - 2)
    throw EMySqlException(CR_UNKNOWN_ERROR, "The password is too long for the server's RSA public key");
  std::string em(k, '\0');
  char* seed = em.data() + 1;
  char* db = seed + h;
  const std::size_t dbLength = k - h - 1;
  const TSHA1Managed::Digest labelHash = TSHA1Managed::ComputeHash("", 0);
  std::memcpy(db, labelHash.data(), h);
  // The 0x01 byte sits just before the message; the zero-filled string leaves only zeros between
  // the label hash and it.
  db[dbLength - message.size() - 1] = 1;
  std::memcpy(db + dbLength - message.size(), message.data(), message.size());
  std::memcpy(seed, seed20, h);
  // The data block is masked from the seed first, and the seed is then masked from the already
  // masked block; the reverse order would yield a different block.
  XorMgf1(seed, h, db, dbLength);
  XorMgf1(db, dbLength, seed, h);
  return em;
}

std::string EncryptPasswordCachingSha2(std::string_view password, const std::uint8_t* nonce,
                                       std::size_t nonceLength, std::string_view pem) {
  const platform::crypto::TRsaPublicKey key = ParseServerKey(pem);
  const std::size_t bits = key.ModulusBits();
  if (bits < kMinRsaModulusBits)
    FailKey(rtl::Format("its modulus has %d bits, fewer than %d", static_cast<std::int64_t>(bits),
                        static_cast<std::int64_t>(kMinRsaModulusBits)));
  std::string message(password);
  message += '\0';
  // A zero-length nonce leaves the message unmasked; otherwise the nonce repeats, so byte 25 is
  // XORed with nonce[5] when the nonce is 20 bytes long.
  if (nonceLength > 0)
    for (std::size_t i = 0; i < message.size(); ++i)
      message[i] = static_cast<char>(message[i] ^ nonce[i % nonceLength]);
  std::uint8_t seed[TSHA1Managed::kHashSize];
  if (!platform::crypto::RandomBytes(seed, sizeof seed))
    throw EMySqlException(CR_UNKNOWN_ERROR, "The system gave no random bytes to encrypt the password with");
  // The padded block is exactly as long as the modulus in bytes.
  const std::string block = OaepSha1Encode(message, key.modulus.size(), seed);
  std::string sealed = platform::crypto::RsaPublicOperation(key.modulus, key.exponent, block);
  // An empty result from the RSA operation is reported as an even modulus.
  if (sealed.empty()) FailKey("the modulus is even");
  return sealed;
}

}  // namespace mysql
