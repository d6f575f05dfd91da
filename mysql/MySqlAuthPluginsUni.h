// The authentication methods ("plugins") a login may be asked for, and what
// each sends: the first response over the server's nonce, and the RSA-sealed
// password of caching_sha2_password's full authentication.
//
// mysql_native_password and mysql_old_password are the 4.1 and pre-4.1
// scrambles of the session. caching_sha2_password sends a SHA-256 scramble;
// a server that has no cached entry for the account then asks for the
// password itself, which over a plain connection goes out encrypted under the
// server's RSA public key (OAEP with SHA-1), XORed with the nonce first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Sha256Managed.h"

namespace mysql {

// The hash lives with the rest of the cryptography below the protocol layers.
using platform::crypto::TSHA256Managed;

inline constexpr std::string_view kNativePassword = "mysql_native_password";
inline constexpr std::string_view kOldPassword = "mysql_old_password";
inline constexpr std::string_view kCachingSha2Password = "caching_sha2_password";

// caching_sha2_password's markers after 0x01 (more data) and its request.
inline constexpr std::uint8_t kSha2FastAuthOk = 3;
inline constexpr std::uint8_t kSha2FullAuth = 4;
inline constexpr std::uint8_t kSha2PublicKeyRequest = 2;

// Moduli under this many bits are refused.
inline constexpr std::size_t kMinRsaModulusBits = 1024;

// SHA256(password) XOR SHA256(SHA256(SHA256(password)) + nonce20).
TSHA256Managed::Digest ScrambleCachingSha2(std::string_view password, const std::uint8_t* nonce20);

// EME-OAEP with SHA-1 and MGF1-SHA-1, empty label: the block of `k` bytes that
// RSA encrypts. EMySqlException 2000 when the message is too long.
std::string OaepSha1Encode(std::string_view message, std::size_t k, const std::uint8_t* seed20);

// The full-authentication answer: (password + NUL) XOR the nonce repeated,
// OAEP-padded with fresh random bytes and encrypted under the PEM key.
// EMySqlException 2000 for a key that does not parse or is under 1024 bits.
std::string EncryptPasswordCachingSha2(std::string_view password, const std::uint8_t* nonce,
                                       std::size_t nonceLength, std::string_view pem);

}  // namespace mysql
