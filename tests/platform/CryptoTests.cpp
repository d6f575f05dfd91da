// The RSA public-key operation against values computed independently (Python's
// pow), its refusals, and the system's random bytes.
#include <gtest/gtest.h>

#include <string>

#include "platform/Crypto.h"
#include "tests/support/Hex.h"

using testing_support::FromHex;

namespace {

const std::string kModulus1024 = FromHex(
    "b63d2ec5c6ee074eb98097ea0baba838e17771f22d8aaf15fa6e58a7d63573f5e9d0ea79112abefe6193280907878b47093ab30b82e2a9f"
    "8752ecfdce709265565258a5956ed04c1711942813e6b4437981392b8302dbdc013b2a5e7d4c567f22b2272fae3e80613ca92148aaabfb5"
    "bae6b9e8026c03ec1841aa180b374a04bb");

}  // namespace

TEST(Crypto, RsaPublicOperationMatchesIndependentValues) {
  const struct {
    std::string exponent, block, result;
  } cases[] = {
      {FromHex("010001"),
       "986e86cb0ab8ab67a26b7f62b1852f27e3eff9c0cf44dd3f89e7d15f17362f25244caf9c4dabb4817253edc6181879932fa91425cb0088"
       "539d2c67eda13ffe7979cb9e86830c71c2cdcc69292f45e678309d6b79965eda32dae445508201e2bd73ab48767734d7c1c7fde805ec99"
       "108ddb5b5fab8f4d3e27dda1494c73cf256d",
       "7f1c7551f48a3ad3b6949c19fd9815d966e1f2ee228459c2cb3b4cdb7b08666c559b97fcab4add235578ecb455cafcc95d5ca458c8b5dc"
       "124601531aa1710d539abfc1b1c8da35ae5c3f3a9c1285be08a4844dcd7953a713410c6a63640443b76c389d94db4795c97919fd15a5d6"
       "5f629cda3ee9aa8a586eea231d46953f9460"},
      {FromHex("03"),
       "4b4d8474a3ea284d3bd0334684e55160320094ead7a94ded97491e2370c6a5b85387f61376c468aec7321cc007b37e14998092253deffa"
       "38e12b2b8f30b17d0b09208a650f3ebdd3102b938b8743feb6d4ea65d003d716849f8558a628518867a66b0d389d95847ebd299753a767"
       "779673f778aaf6fa5db8656abd72fb710734",
       "53c81513b049921e7d47782b0a1fae5d4735ef9c401df36dd53990b5a24c4351cf8fd89ded49eec0f493a8fc249fa6f812a5789b4da87a"
       "1af80f0f616d3c486b63900c41c4d41862642d9f0bf7ae6f2fa3f08450d797957a3580080c47c8dbc8e267b27459d7d17c309c76e8cd22"
       "a98f0cf2d80f419329b36ae3ae01979d8a77"},
      {FromHex("f123456789abcdef"),
       "111b8aaa62f28d1a4a789cb3d8b9b45c1b98fbe466809a111ba1192ec42b7170902a174f11fa2ac0079dd25a49fe85b0834c687a3acb62"
       "66c20ba2c250b601fc4105cca7b53302fc154cd2aad7185ddaee82ec3ffee5a5b28d1fe1daff6665896822a6b24735af1ca7a114907513"
       "923715c1d2dfa9964aef012d0ea67ff12229",
       "129d1cb99b0483ade9cdbdb9efc59e0233f73978ef9b443b1401857a504c2472722ba4990e4a33f99de21cd24b5536c654a6871bd8b6ea"
       "000d270641e75cc8e4ee0bf3d95051fa45f04a02a90fac41809dc9c5d30c855af18a111aa2420f0faf61bafa28eb710edab098d84fcf79"
       "86156bf3a8a3055a3833b577fa5f523ea6c4"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::crypto::RsaPublicOperation(kModulus1024, c.exponent, FromHex(c.block)), FromHex(c.result));
  // Leading zero bytes change nothing; the result keeps the modulus's length.
  const std::string one = platform::crypto::RsaPublicOperation(std::string(3, '\0') + kModulus1024, "\x03", "\x02");
  EXPECT_EQ(one, std::string(127, '\0') + "\x08");
}

TEST(Crypto, RsaPublicOperationRefusesWhatIsNotAKey) {
  std::string even = kModulus1024;
  even.back() = static_cast<char>(even.back() & ~1);
  const struct {
    std::string modulus, exponent, block;
  } cases[] = {
      {even, "\x03", "\x02"},
      {kModulus1024.substr(0, 6) + "\x01", "\x03", "\x02"},  // shorter than 8 bytes
      {kModulus1024, std::string(2, '\0'), "\x02"},
      {kModulus1024, "\x03", kModulus1024},                   // not below the modulus
      {kModulus1024, "\x03", "\x01" + kModulus1024},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::crypto::RsaPublicOperation(c.modulus, c.exponent, c.block), "");
}

TEST(Crypto, RandomBytesDiffer) {
  std::string a(32, '\0'), b(32, '\0');
  ASSERT_TRUE(platform::crypto::RandomBytes(a.data(), a.size()));
  ASSERT_TRUE(platform::crypto::RandomBytes(b.data(), b.size()));
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::string(32, '\0'));
}
