// TSHA1Managed: the SHA-1 hash (FIPS 180-1), which the 4.1 password scramble
// is built from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mysql {

class TSHA1Managed {
 public:
  static constexpr std::size_t kHashSize = 20;
  using Digest = std::array<std::uint8_t, kHashSize>;

  TSHA1Managed() { Initialize(); }

  void Initialize();
  void Update(const void* data, std::size_t count);
  // The digest of everything given since Initialize; the object starts afresh.
  Digest Final();

  static Digest ComputeHash(const void* data, std::size_t count);
  static Digest ComputeHash(std::string_view bytes) { return ComputeHash(bytes.data(), bytes.size()); }

 private:
  void Transform(const std::uint8_t* block);

  std::array<std::uint32_t, 5> state_{};
  std::array<std::uint8_t, 64> block_{};
  std::size_t blockLength_ = 0;
  std::uint64_t totalLength_ = 0;
};

}  // namespace mysql
