// The check of an RSA signature (RSASSA-PKCS1-v1_5, SHA-256). The expected
// encoded block is built whole from the digest and compared with what the
// public operation gives: nothing of the signed block is parsed, so a block
// with other padding, another algorithm's digest or bytes after the digest
// can never pass for a good one.
#include "platform/Crypto.h"

namespace platform::crypto {
namespace {

// DER of DigestInfo { AlgorithmIdentifier { sha256, NULL }, OCTET STRING (32 bytes) }
// up to the digest itself.
constexpr std::string_view kSha256DigestInfo("\x30\x31\x30\x0D\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20",
                                             19);
// 0x00 0x01, at least eight 0xFF, 0x00: the shortest frame around DigestInfo.
constexpr std::size_t kMinPadding = 11;

}  // namespace

bool VerifyRsaSha256Signature(const TRsaPublicKey& key, const TSHA256Managed::Digest& digest,
                              std::string_view signature) {
  const std::size_t k = key.modulus.size();
  const std::size_t t = kSha256DigestInfo.size() + digest.size();
  if (k < t + kMinPadding || signature.size() != k) return false;
  std::string expected(k, '\xFF');
  expected[0] = '\x00';
  expected[1] = '\x01';
  expected[k - t - 1] = '\x00';
  expected.replace(k - t, kSha256DigestInfo.size(), kSha256DigestInfo);
  expected.replace(k - digest.size(), digest.size(), reinterpret_cast<const char*>(digest.data()), digest.size());
  const std::string recovered = RsaPublicOperation(key.modulus, key.exponent, signature);
  return !recovered.empty() && recovered == expected;
}

}  // namespace platform::crypto
