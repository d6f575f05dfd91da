// The cryptographic primitives the MySQL logins need from below: the
// operating system's random bytes, and the RSA public-key operation.
//
// The RSA operation is written here rather than taken from the system: the
// Windows crypto under Wine does not do OAEP encryption, and the operation
// uses no secret, so plain (not constant-time) arithmetic is enough. The
// padding and the key's text form belong to the caller. Nothing here throws.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::crypto {

// Fills `count` bytes with the system's cryptographic random bytes; false
// when the system cannot give them.
bool RandomBytes(void* buffer, std::size_t count);

// block ^ exponent mod modulus, all big-endian byte strings; the result is as
// long as `modulus`. "" when the modulus is even or shorter than 8 bytes, the
// exponent is zero, or the block is not below the modulus.
std::string RsaPublicOperation(std::string_view modulus, std::string_view exponent, std::string_view block);

}  // namespace platform::crypto
