// What SHA-1 and SHA-256 share: the message cut into 64-byte blocks, each
// handed to the hash's own Transform, the last one padded with 0x80, zeros and
// the message's length in bits, and the state read out as big-endian words.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace platform::crypto {

// Hash derives from TBlockHash<Hash, kStateWords> and has Initialize (which
// calls Restart with its initial state) and Transform(const std::uint8_t* block).
template <typename Hash, std::size_t kStateWords>
class TBlockHash {
 public:
  static constexpr std::size_t kHashSize = 4 * kStateWords;
  using Digest = std::array<std::uint8_t, kHashSize>;

  void Update(const void* data, std::size_t count) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    totalLength_ += count;
    while (count > 0) {
      const std::size_t n = std::min(count, block_.size() - blockLength_);
      std::memcpy(block_.data() + blockLength_, p, n);
      blockLength_ += n;
      p += n;
      count -= n;
      if (blockLength_ == block_.size()) {
        static_cast<Hash*>(this)->Transform(block_.data());
        blockLength_ = 0;
      }
    }
  }

  // The digest of everything given since Initialize; the object starts afresh.
  Digest Final() {
    const std::uint64_t bits = totalLength_ * 8;
    static const std::uint8_t kPad[64] = {0x80};
    Update(kPad, blockLength_ < 56 ? 56 - blockLength_ : 120 - blockLength_);
    std::uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    Update(length, 8);
    Digest digest;
    for (std::size_t i = 0; i < kStateWords; ++i)
      for (std::size_t j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * j));
    static_cast<Hash*>(this)->Initialize();
    return digest;
  }

  static Digest ComputeHash(const void* data, std::size_t count) {
    Hash hash;
    hash.Update(data, count);
    return hash.Final();
  }
  static Digest ComputeHash(std::string_view bytes) { return ComputeHash(bytes.data(), bytes.size()); }

 protected:
  void Restart(const std::array<std::uint32_t, kStateWords>& initial) {
    state_ = initial;
    blockLength_ = 0;
    totalLength_ = 0;
  }

  static std::uint32_t BigEndianWord(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
  }

  std::array<std::uint32_t, kStateWords> state_{};

 private:
  std::array<std::uint8_t, 64> block_{};
  std::size_t blockLength_ = 0;
  std::uint64_t totalLength_ = 0;
};

}  // namespace platform::crypto
