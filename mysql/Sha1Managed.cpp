// SHA-1 as FIPS 180-1 defines it: 512-bit blocks, 80 rounds, big-endian words.
#include "mysql/Sha1Managed.h"

namespace mysql {
namespace {

// Rotation by n is only defined for n from 1 to 31, since n = 0 would shift by 32; the callers
// here use 1, 5 and 30.
std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void TSHA1Managed::Initialize() {
  Restart({0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u});
}

// Folds one 64-byte block into state_: the 16 big-endian words are expanded into an 80-word
// schedule, then mixed through 80 rounds.
void TSHA1Managed::Transform(const std::uint8_t* block) {
  std::uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = BigEndianWord(block + 4 * i);
  for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
  for (int i = 0; i < 80; ++i) {
    std::uint32_t f, k;
    // The round function and constant change every 20 rounds: choose, parity, majority, then
    // parity again.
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
  // Adding the block's result to the previous state, instead of replacing it, chains each block
  // onto all the ones before it.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
}

}  // namespace mysql
