// SHA-256 as FIPS 180-2 defines it: 512-bit blocks, 64 rounds, big-endian words.
#include "mysql/Sha256Managed.h"

#include <algorithm>
#include <cstring>

namespace mysql {
namespace {

// One constant per round, indexed by the round number i in Transform.
constexpr std::uint32_t kRound[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u,
};

// n must lie from 1 to 31, since n = 0 would shift by 32; the calls here use 2 to 25.
std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

// Resets the chaining state and both counters; Final calls this, so one object can hash several
// messages in turn.
void TSHA256Managed::Initialize() {
  state_ = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au, 0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
  blockLength_ = 0;
  totalLength_ = 0;
}

void TSHA256Managed::Transform(const std::uint8_t* block) {
  std::uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = static_cast<std::uint32_t>(block[4 * i]) << 24 | static_cast<std::uint32_t>(block[4 * i + 1]) << 16 |
           static_cast<std::uint32_t>(block[4 * i + 2]) << 8 | static_cast<std::uint32_t>(block[4 * i + 3]);
  // Extends the 16 block words to 64, each from four earlier words mixed by the small sigma
  // functions s0 and s1.
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  for (int i = 0; i < 64; ++i) {
    // t1 mixes e through the big sigma and the choose function; t2 mixes a through the big sigma
    // and majority; only e and a take new values, the other words shift down.
    const std::uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
    const std::uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
}

// Buffers input in block_ and transforms each time 64 bytes gather: with blockLength_ 60 and count
// 10, 4 bytes complete the block, it is transformed, and 6 bytes stay with blockLength_ 6.
void TSHA256Managed::Update(const void* data, std::size_t count) {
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

TSHA256Managed::Digest TSHA256Managed::Final() {
  // The bit count is taken before padding, because the Update calls below also add to
  // totalLength_.
  const std::uint64_t bits = totalLength_ * 8;
  static const std::uint8_t kPad[64] = {0x80};
  // Pads with 0x80 and zeros up to 56 bytes into a block, leaving 8 for the length: blockLength_
  // 55 takes 1 pad byte; 60 takes 60 and spills into a new block, 60 + 60 = 120 = 64 + 56.
  std::size_t padLength = blockLength_ < 56 ? 56 - blockLength_ : 120 - blockLength_;
  Update(kPad, padLength);
  std::uint8_t length[8];
  // The bit count goes in big-endian, its highest byte first.
  for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  Update(length, 8);
  Digest digest;
  // Each state word is written big-endian into four digest bytes.
  for (std::size_t i = 0; i < 8; ++i)
    for (std::size_t j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * j));
  // Restarting here lets the object hash a new message without an explicit Initialize call.
  Initialize();
  return digest;
}

TSHA256Managed::Digest TSHA256Managed::ComputeHash(const void* data, std::size_t count) {
  TSHA256Managed sha;
  sha.Update(data, count);
  return sha.Final();
}

}  // namespace mysql
