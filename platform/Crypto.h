// The cryptographic primitives the MySQL logins and the update's signature
// check need from below: the operating system's random bytes, the RSA
// public-key operation, public keys in their PEM text form, and the check of
// an RSA signature over a SHA-256 digest.
//
// The RSA operation is written here rather than taken from the system: the
// Windows crypto under Wine does not do OAEP encryption, and the operation
// uses no secret, so plain (not constant-time) arithmetic is enough. The
// encryption padding belongs to the caller. Nothing here throws.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/Sha256Managed.h"

namespace platform::crypto {

// Fills `count` bytes with the system's cryptographic random bytes; false
// when the system cannot give them.
bool RandomBytes(void* buffer, std::size_t count);

// block ^ exponent mod modulus, all big-endian byte strings; the result is as
// long as `modulus`. "" when the modulus is even or shorter than 8 bytes, the
// exponent is zero, or the block is not below the modulus.
std::string RsaPublicOperation(std::string_view modulus, std::string_view exponent, std::string_view block);

struct TRsaPublicKey {
  std::string modulus;   // big-endian, no leading zero bytes
  std::string exponent;  // big-endian, no leading zero bytes
  std::size_t ModulusBits() const;
};

// The key of a PEM "PUBLIC KEY" (a SubjectPublicKeyInfo holding an RSA key of
// at most 8192 bits and an odd exponent of 3 to 64 bits, in strict DER: NULL
// algorithm parameters, minimal lengths and integers, no bytes inside an
// element past its parts); false, with the fault in `why`, when the text is
// not such a key.
bool ParseRsaPublicKeyPem(std::string_view pem, TRsaPublicKey& key, std::string& why);

// RSASSA-PKCS1-v1_5 with SHA-256: true only when `signature` is exactly as
// long as the modulus and the public operation turns it into the one encoded
// block that `digest` gives, compared byte for byte.
bool VerifyRsaSha256Signature(const TRsaPublicKey& key, const TSHA256Managed::Digest& digest,
                              std::string_view signature);

}  // namespace platform::crypto
