// TSHA256Managed: the SHA-256 hash (FIPS 180-2), which the
// caching_sha2_password scramble is built from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mysql {

class TSHA256Managed {
 public:
  static constexpr std::size_t kHashSize = 32;
  using Digest = std::array<std::uint8_t, kHashSize>;

  TSHA256Managed() { Initialize(); }

  void Initialize();
  void Update(const void* data, std::size_t count);
  // The digest of everything given since Initialize; the object starts afresh.
  Digest Final();

  static Digest ComputeHash(const void* data, std::size_t count);
  static Digest ComputeHash(std::string_view bytes) { return ComputeHash(bytes.data(), bytes.size()); }

 private:
  void Transform(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_{};
  std::array<std::uint8_t, 64> block_{};
  std::size_t blockLength_ = 0;
  std::uint64_t totalLength_ = 0;
};

}  // namespace mysql
