// The RSA public-key operation with Montgomery multiplication over 32-bit
// limbs. Public data only: no effort to hide timing.
#include <cstdint>
#include <vector>

#include "platform/Crypto.h"

namespace platform::crypto {
namespace {

using Limbs = std::vector<std::uint32_t>;  // least significant limb first

// Big-endian bytes are turned into `limbs` words, least significant first. Leading bytes beyond
// that width are dropped. For example, 01 02 03 04 05 with two limbs gives 0x02030405 and 0x01.
Limbs FromBytes(std::string_view bytes, std::size_t limbs) {
  Limbs out(limbs, 0);
  std::size_t bit = 0;
  for (std::size_t i = bytes.size(); i-- > 0; bit += 8)
    if (bit / 32 < limbs) out[bit / 32] |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) << (bit % 32);
  return out;
}

// Leading zero bytes are not counted, so an empty or all-zero string gives 0.
std::size_t SignificantBytes(std::string_view bytes) {
  std::size_t skip = 0;
  while (skip < bytes.size() && bytes[skip] == 0) ++skip;
  return bytes.size() - skip;
}

// a >= b, both of the same length.
bool NotBelow(const Limbs& a, const Limbs& b) {
  for (std::size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] > b[i];
  return true;
}

void Subtract(Limbs& a, const Limbs& b) {
  std::uint64_t borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::uint64_t d = static_cast<std::uint64_t>(a[i]) - b[i] - borrow;
    a[i] = static_cast<std::uint32_t>(d);
    // A negative difference wraps to at least 2^64 - 2^32, so bit 32 is set exactly when a borrow
    // is needed.
    borrow = (d >> 32) & 1;
  }
}

class Montgomery {
 public:
  explicit Montgomery(Limbs modulus) : n_(std::move(modulus)) {
    // -n^-1 mod 2^32 by Newton's iteration (n is odd).
    std::uint32_t inverse = 1;
    // An odd n is its own inverse modulo 2, and each step doubles the correct low bits: 1, 2, 4,
    // 8, 16, 32.
    for (int i = 0; i < 5; ++i) inverse *= 2 - n_[0] * inverse;
    // Negated so that m = t[0] * nPrime_ makes t + m*n divisible by 2^32, letting each round shift
    // down one limb.
    nPrime_ = 0u - inverse;
  }

  // a * b / R mod n, for a, b below n.
  Limbs Multiply(const Limbs& a, const Limbs& b) const {
    const std::size_t k = n_.size();
    std::vector<std::uint32_t> t(k + 2, 0);
    for (std::size_t i = 0; i < k; ++i) {
      std::uint64_t carry = 0;
      for (std::size_t j = 0; j < k; ++j) {
        const std::uint64_t v = t[j] + static_cast<std::uint64_t>(a[j]) * b[i] + carry;
        t[j] = static_cast<std::uint32_t>(v);
        carry = v >> 32;
      }
      std::uint64_t v = static_cast<std::uint64_t>(t[k]) + carry;
      t[k] = static_cast<std::uint32_t>(v);
      t[k + 1] = static_cast<std::uint32_t>(v >> 32);
      // Each round adds a*b[i] and then m*n and drops the zero low limb. This keeps t below 2n, so
      // one final subtraction is enough.
      const std::uint32_t m = t[0] * nPrime_;
      carry = (static_cast<std::uint64_t>(m) * n_[0] + t[0]) >> 32;
      for (std::size_t j = 1; j < k; ++j) {
        const std::uint64_t w = t[j] + static_cast<std::uint64_t>(m) * n_[j] + carry;
        t[j - 1] = static_cast<std::uint32_t>(w);
        carry = w >> 32;
      }
      v = static_cast<std::uint64_t>(t[k]) + carry;
      t[k - 1] = static_cast<std::uint32_t>(v);
      t[k] = t[k + 1] + static_cast<std::uint32_t>(v >> 32);
    }
    Limbs result(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(k));
    // A set t[k] means t is at least 2^(32k), which is above n.
    if (t[k] != 0 || NotBelow(result, n_)) Subtract(result, n_);
    return result;
  }

  // 2^bits mod n, by doubling.
  Limbs PowerOfTwo(std::size_t bits) const {
    Limbs r(n_.size(), 0);
    r[0] = 1;
    for (std::size_t i = 0; i < bits; ++i) {
      std::uint32_t carry = 0;
      for (auto& limb : r) {
        const std::uint32_t next = limb >> 31;
        limb = (limb << 1) | carry;
        carry = next;
      }
      // r stays below n, so 2r is below 2n and one subtraction brings it back into range.
      if (carry != 0 || NotBelow(r, n_)) Subtract(r, n_);
    }
    return r;
  }

 private:
  Limbs n_;
  std::uint32_t nPrime_ = 0;
};

}  // namespace

std::string RsaPublicOperation(std::string_view modulus, std::string_view exponent, std::string_view block) {
  const std::size_t modulusBytes = SignificantBytes(modulus);
  if (modulusBytes < 8 || (static_cast<std::uint8_t>(modulus.back()) & 1) == 0) return {};
  // Because a block longer than the modulus's significant bytes is refused, FromBytes only drops
  // zero bytes.
  if (SignificantBytes(exponent) == 0 || SignificantBytes(block) > modulusBytes) return {};
  const std::size_t k = (modulusBytes + 3) / 4;
  const Limbs n = FromBytes(modulus, k);
  const Limbs x = FromBytes(block, k);
  if (NotBelow(x, n)) return {};

  const Montgomery mont(n);
  // Multiplying x by R^2 mod n gives x*R^2/R = xR, which is x in Montgomery form.
  const Limbs r2 = mont.PowerOfTwo(2 * 32 * k);  // R^2 mod n, R = 2^(32k)
  const Limbs xm = mont.Multiply(x, r2);
  Limbs acc = mont.PowerOfTwo(32 * k);  // 1 in Montgomery form
  // Left-to-right square-and-multiply over every bit of every exponent byte. Leading zero bits
  // only square 1. For exponent 0x03, the last two bits leave acc at x^3.
  for (unsigned char byte : exponent)
    for (int bit = 7; bit >= 0; --bit) {
      acc = mont.Multiply(acc, acc);
      if ((byte >> bit) & 1) acc = mont.Multiply(acc, xm);
    }
  Limbs one(k, 0);
  one[0] = 1;
  // Multiplying by a plain 1 divides by R, taking the result out of Montgomery form.
  const Limbs y = mont.Multiply(acc, one);

  // The output is big-endian and as long as the modulus's significant bytes, with leading zeros
  // kept.
  std::string out(modulusBytes, '\0');
  for (std::size_t i = 0; i < modulusBytes; ++i)
    out[modulusBytes - 1 - i] = static_cast<char>(y[i / 4] >> (8 * (i % 4)));
  return out;
}

}  // namespace platform::crypto
