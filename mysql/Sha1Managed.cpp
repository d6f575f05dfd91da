// SHA-1 as FIPS 180-1 defines it: 512-bit blocks, 80 rounds, big-endian words.
#include "mysql/Sha1Managed.h"

#include <algorithm>
#include <cstring>

namespace mysql {
namespace {

std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void TSHA1Managed::Initialize() {
  state_ = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  blockLength_ = 0;
  totalLength_ = 0;
}

void TSHA1Managed::Transform(const std::uint8_t* block) {
  std::uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = static_cast<std::uint32_t>(block[4 * i]) << 24 | static_cast<std::uint32_t>(block[4 * i + 1]) << 16 |
           static_cast<std::uint32_t>(block[4 * i + 2]) << 8 | static_cast<std::uint32_t>(block[4 * i + 3]);
  for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
  for (int i = 0; i < 80; ++i) {
    std::uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    std::uint32_t t = Rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = t;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
}

void TSHA1Managed::Update(const void* data, std::size_t count) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  totalLength_ += count;
  while (count > 0) {
    std::size_t n = std::min(count, block_.size() - blockLength_);
    std::memcpy(block_.data() + blockLength_, p, n);
    blockLength_ += n;
    p += n;
    count -= n;
    if (blockLength_ == block_.size()) {
      Transform(block_.data());
      blockLength_ = 0;
    }
  }
}

TSHA1Managed::Digest TSHA1Managed::Final() {
  const std::uint64_t bits = totalLength_ * 8;
  static const std::uint8_t kPad[64] = {0x80};
  std::size_t padLength = blockLength_ < 56 ? 56 - blockLength_ : 120 - blockLength_;
  Update(kPad, padLength);
  std::uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  Update(length, 8);
  Digest digest;
  for (std::size_t i = 0; i < 5; ++i)
    for (std::size_t j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * j));
  Initialize();
  return digest;
}

TSHA1Managed::Digest TSHA1Managed::ComputeHash(const void* data, std::size_t count) {
  TSHA1Managed sha;
  sha.Update(data, count);
  return sha.Final();
}

}  // namespace mysql
